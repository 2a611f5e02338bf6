/*
 * Reads and writes the GeoTIFF tags of a TIFF directory and moves them to and from a metadata
 * database. HCIGeoTiffDirectory keeps its entries sorted by tag, with values in host byte order.
 * read parses the directory at a classic or BigTIFF header's offset into it, and each entry's
 * writeEntry and writeData put it back. HCIGeoKeyList turns the GeoKeyDirectory, with its double
 * and ASCII parameter tags, into keys sorted by id and back. importGeoKeys stores the keys and the
 * georeference of the model tags in a database, exportGeoKeys does the reverse, and writeGeoTiff
 * wraps the result in a one-pixel little-endian TIFF.
 */
#include "hci_geotiff.h"

#include "hc_mutex.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hc_streamutils.h"
#include "hci_geocoord.h"
#include "hci_geotiff_gtif.h"
#include "hci_geoutils.h"
#include "hci_metadata.h"
#include "hci_metadata_accessor.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace Halcyra {

void hciGdalFree(void* text)
{
    // Releases text that GDAL or libgeotiff allocated, through GDAL's own allocator rather than
    // free or delete.
    VSIFree(text);
}

namespace {

constexpr char kNumPrefix[] = "GEOTIFF_NUM::";
constexpr uint16_t kRasterTypeKey = 1025;

// The byte-swap unit of a TIFF type (1: none).
uint32_t swapUnit(uint16_t type)
{
    // A rational is two 4-byte integers, so it swaps in halves, not as one 8-byte value; a type of
    // unknown size gives 1, so it is not swapped.
    switch (type) {
    case HCI_TIFF_RATIONAL:
    case HCI_TIFF_SRATIONAL:
        return 4;
    default:
        return std::max<uint32_t>(1, hciTiffTypeSize(type));
    }
}

void swapInPlace(uint8_t* data, uint64_t bytes, uint32_t unit)
{
    if (unit < 2)
        return;
    // A trailing part shorter than a unit is left as it is.
    for (uint64_t at = 0; at + unit <= bytes; at += unit)
        std::reverse(data + at, data + at + unit);
}

bool hostIsBigEndian()
{
    // Uses the byte-order macros that GCC and Clang predefine.
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
}

// Reads an unsigned number of size bytes in the file's byte order.
bool readNumber(HCIOStreamInf* stream, uint32_t size, bool bigEndian, uint64_t& value)
{
    uint8_t b[8];
    if (stream->read(b, size) != size)
        return false;
    value = 0;
    // Byte i goes to shift 8*(size-1-i): big-endian bytes 01 02 give 0x0102, and the same bytes
    // read little-endian give 0x0201.
    for (uint32_t i = 0; i < size; ++i)
        value |= uint64_t(b[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
    return true;
}

bool writeNumber(HCIOStreamInf* stream, uint64_t value, uint32_t size, bool bigEndian)
{
    uint8_t b[8];
    for (uint32_t i = 0; i < size; ++i) {
        // The low byte goes last in big-endian order and first in little-endian order, the inverse
        // of readNumber.
        const uint8_t byte = uint8_t(value >> (8 * i));
        b[bigEndian ? size - 1 - i : i] = byte;
    }
    return stream->write(b, size) == size;
}

// The values in the file's byte order.
std::vector<uint8_t> fileOrder(const HCIGeoTiffEntry& entry, bool swap)
{
    std::vector<uint8_t> bytes(entry.getValues(), entry.getValues() + entry.getByteSize());
    // swap is the file's big-endian flag: the host-order values are reversed only when it differs
    // from the host's order.
    if (swap != hostIsBigEndian())
        swapInPlace(bytes.data(), bytes.size(), swapUnit(entry.getType()));
    return bytes;
}

// The type a GeoTIFF tag must have, or 0 for other tags.
uint16_t requiredType(uint16_t tag)
{
    switch (tag) {
    case HCI_TAG_GEO_KEY_DIRECTORY:
        return HCI_TIFF_SHORT;
    case HCI_TAG_GEO_DOUBLE_PARAMS:
    case HCI_TAG_MODEL_PIXEL_SCALE:
    case HCI_TAG_MODEL_TIEPOINT:
    case HCI_TAG_MODEL_TRANSFORMATION:
        return HCI_TIFF_DOUBLE;
    case HCI_TAG_GEO_ASCII_PARAMS:
        return HCI_TIFF_ASCII;
    default:
        return 0;
    }
}

// The doubles of an entry of type DOUBLE (null otherwise).
const double* doublesOf(const HCIGeoTiffEntry* entry, uint64_t& count)
{
    count = 0;
    if (!entry || entry->getType() != HCI_TIFF_DOUBLE)
        return nullptr;
    count = entry->getCount();
    // Entries hold values in host order after read, so the bytes are used as doubles directly.
    return reinterpret_cast<const double*>(entry->getValues());
}

// The raster type of the database: 1 (area) unless a GTRasterTypeGeoKey
// says otherwise.
uint16_t rasterTypeOf(const HCIMetadataDatabase& database)
{
    // The named key overrides the bare one; importGeoKeys writes the named form.
    HCIMetadataAccessor accessor(const_cast<HCIMetadataDatabase&>(database));
    uint16_t type = 1;
    uint16_t value = 0;
    if (accessor.getScalar("GEOTIFF_NUM::1025", HCI_MD_UINT16, value) == HC_OK)
        type = value;
    if (accessor.getScalar("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", HCI_MD_UINT16, value) == HC_OK)
        type = value;
    return type;
}

struct WktDeleter {
    void operator()(char* p) const { delete[] p; }
};

char* copyText(const char* text)
{
    const size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// A handle freed on every way out.
struct GtifHandle {
    gtiff* handle;
    // Holds the gtiff handle and passes it to hciGtifFree when it goes out of scope, so every
    // return path releases it.
    ~GtifHandle() { hciGtifFree(handle); }
};

// The unnamed local system that libgeotiff and GDAL report for keys that
// name no coordinate system, in the old form and in GDAL 3's (with axes).
bool isUnnamedLocal(const char* wkt)
{
    return std::strcmp(wkt, "LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1]]") == 0 ||
           std::strcmp(wkt, "LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1],AXIS[\"Easting\",EAST],"
                            "AXIS[\"Northing\",NORTH]]") == 0;
}

// The local system OGR makes of GMLJP2's image CRS (a grid without a
// coordinate system): the metres in it are OGR's, not the image's.
bool isImageGridLocal(const char* wkt)
{
    OGRSpatialReference grid;
    char* text = nullptr;
    // Compares against OGR's own export of a local CS named "UNKNOWN", so the text matches
    // whatever form the linked GDAL writes.
    const bool made = grid.SetLocalCS("UNKNOWN") == OGRERR_NONE && grid.exportToWkt(&text) == OGRERR_NONE;
    const bool same = made && text && std::strcmp(text, wkt) == 0;
    CPLFree(text);
    return same;
}

} // namespace

uint32_t hciTiffTypeSize(uint16_t type)
{
    switch (type) {
    case HCI_TIFF_BYTE:
    case HCI_TIFF_ASCII:
    case HCI_TIFF_SBYTE:
    case HCI_TIFF_UNDEFINED:
        return 1;
    case HCI_TIFF_SHORT:
    case HCI_TIFF_SSHORT:
        return 2;
    case HCI_TIFF_LONG:
    case HCI_TIFF_SLONG:
    case HCI_TIFF_FLOAT:
    case HCI_TIFF_IFD:
        return 4;
    case HCI_TIFF_RATIONAL:
    case HCI_TIFF_SRATIONAL:
    case HCI_TIFF_DOUBLE:
    case HCI_TIFF_LONG8:
    case HCI_TIFF_SLONG8:
    case HCI_TIFF_IFD8:
        return 8;
    default:
        return 0;
    }
}

// HCIGeoTiffEntry

HCIGeoTiffEntry::HCIGeoTiffEntry(uint16_t tag, uint16_t type, uint64_t count, const void* values)
    : m_tag(tag), m_type(type), m_count(count)
{
    // Caps the values at 2^40 bytes; for doubles, a count above 2^37 throws before any allocation.
    // A type of unknown size stores no bytes.
    const uint64_t size = hciTiffTypeSize(type);
    if (size && count > (uint64_t(1) << 40) / size)
        throw HCUtilException(HC_OUT_OF_MEMORY);
    try {
        m_values.resize(size_t(count * size));
    } catch (const std::bad_alloc&) {
        throw HCUtilException(HC_OUT_OF_MEMORY);
    }
    // With null values the bytes stay zero-filled, which read relies on before it reads into them.
    if (values && !m_values.empty())
        std::memcpy(m_values.data(), values, m_values.size());
}

int32_t HCIGeoTiffEntry::writeEntry(HCIOStreamInf* stream, bool swap, bool bigTiff) const
{
    const uint32_t field = bigTiff ? 8 : 4;
    if (!writeNumber(stream, m_tag, 2, swap) || !writeNumber(stream, m_type, 2, swap) ||
        !writeNumber(stream, m_count, field, swap))
        return HCI_GEOTIFF_SHORT_WRITE;
    // Values that do not fit the offset field are referred to by m_dataOffset, which only
    // writeData sets, so writeData must run first for the offset to be valid.
    if (m_values.size() > field)
        return writeNumber(stream, m_dataOffset, field, swap) ? HC_OK : HCI_GEOTIFF_SHORT_WRITE;
    std::vector<uint8_t> bytes = fileOrder(*this, swap);
    // Values that fit the field are written inline, zero-padded to 4 bytes (or 8 for BigTIFF).
    bytes.resize(field, 0);
    return stream->write(bytes.data(), field) == field ? HC_OK : HCI_GEOTIFF_SHORT_WRITE;
}

int32_t HCIGeoTiffEntry::writeData(HCIOStreamInf* stream, bool swap, bool bigTiff)
{
    const uint32_t field = bigTiff ? 8 : 4;
    if (m_values.size() <= field)
        return HC_OK;
    if (m_values.size() > UINT32_MAX)
        return HCI_GEOTIFF_SHORT_WRITE;
    const int64_t position = stream->tell();
    if (position < 0)
        return HCI_GEOTIFF_SHORT_WRITE;
    // Records the absolute stream position; a caller whose file starts elsewhere must subtract its
    // own start.
    m_dataOffset = uint64_t(position);
    const std::vector<uint8_t> bytes = fileOrder(*this, swap);
    return stream->write(bytes.data(), uint32_t(bytes.size())) == bytes.size() ? HC_OK : HCI_GEOTIFF_SHORT_WRITE;
}

// HCIGeoTiffDirectory

HCIGeoTiffEntry* HCIGeoTiffDirectory::findEntry(uint16_t tag) const
{
    for (const auto& entry : m_entries)
        if (entry->getTag() == tag)
            return entry.get();
    return nullptr;
}

HCIGeoTiffEntry* HCIGeoTiffDirectory::getEntryAt(uint64_t index) const
{
    return index < m_entries.size() ? m_entries[size_t(index)].get() : nullptr;
}

int32_t HCIGeoTiffDirectory::addEntry(std::unique_ptr<HCIGeoTiffEntry> entry)
{
    if (!entry)
        return HC_NULL_ARGUMENT;
    // Keeps entries sorted by tag, as TIFF directories must be; a second entry with the same tag
    // replaces the first.
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), entry->getTag(),
                               [](const std::unique_ptr<HCIGeoTiffEntry>& e, uint16_t tag) {
                                   return e->getTag() < tag;
                               });
    try {
        if (at != m_entries.end() && (*at)->getTag() == entry->getTag())
            *at = std::move(entry);
        else
            m_entries.insert(at, std::move(entry));
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIGeoTiffDirectory::addShort(uint16_t tag, uint16_t value)
{
    try {
        return addEntry(std::make_unique<HCIGeoTiffEntry>(tag, HCI_TIFF_SHORT, 1, &value));
    } catch (...) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCIGeoTiffDirectory::addLong(uint16_t tag, uint32_t value)
{
    try {
        return addEntry(std::make_unique<HCIGeoTiffEntry>(tag, HCI_TIFF_LONG, 1, &value));
    } catch (...) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCIGeoTiffDirectory::addRational(uint16_t tag, double value)
{
    // The denominator: the smallest power of 8 (at most 8^10) that brings
    // the value to 2^28 or more, for values in (0, 2^28); else 1.
    const double limit = 268435456.0;
    // Worked value 72: 72*8^7 = 150994944 is below 2^28 = 268435456, so the denominator is 8^8 =
    // 16777216 and the numerator 1207959552. For value 1 the denominator stops at 8^10.
    double denominator = 1.0;
    if (value > 0 && value < limit) {
        while (value * denominator < limit && denominator < 1073741824.0)
            denominator *= 8.0;
    }
    const double scaled = value * denominator + 0.5;
    uint32_t numerator = 0;
    if (std::isfinite(scaled) && std::fabs(scaled) < 9.2e18)
        numerator = uint32_t(uint64_t(int64_t(scaled))); // low 32 bits
    const uint32_t parts[2] = {numerator, uint32_t(denominator)};
    try {
        return addEntry(std::make_unique<HCIGeoTiffEntry>(tag, HCI_TIFF_RATIONAL, 1, parts));
    } catch (...) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCIGeoTiffDirectory::read(HCIOStreamInf* stream)
{
    if (!stream)
        return HC_NULL_ARGUMENT;
    const int64_t base = stream->tell();
    const int64_t size = getStreamSize(stream);
    if (base < 0 || size < 0)
        return HCI_GEOTIFF_SHORT_READ;
    // Offsets count from the header; nothing may reach past the stream.
    const uint64_t limit = size > base ? uint64_t(size - base) : 0;

    uint8_t order[2];
    if (stream->read(order, 2) != 2)
        return HCI_GEOTIFF_SHORT_READ;
    bool bigEndian = false;
    if (order[0] == 'I' && order[1] == 'I')
        bigEndian = false;
    else if (order[0] == 'M' && order[1] == 'M')
        bigEndian = true;
    else
        return HC_FAILURE;
    uint64_t magic = 0;
    if (!readNumber(stream, 2, bigEndian, magic))
        return HCI_GEOTIFF_SHORT_READ;
    if (magic != 42 && magic != 43)
        return HC_FAILURE;
    // BigTIFF (magic 43) adds an offset size that must be 8 and a zero word, and uses 8-byte
    // counts, offsets and entry counts.
    const bool bigTiff = magic == 43;
    if (bigTiff) {
        uint64_t offsetSize = 0, zero = 0;
        if (!readNumber(stream, 2, bigEndian, offsetSize) || !readNumber(stream, 2, bigEndian, zero))
            return HCI_GEOTIFF_SHORT_READ;
        if (offsetSize != 8 || zero != 0)
            return HC_FAILURE;
    }
    const uint32_t field = bigTiff ? 8 : 4;
    const uint32_t entrySize = bigTiff ? 20 : 12;
    uint64_t offset = 0;
    if (!readNumber(stream, field, bigEndian, offset))
        return HCI_GEOTIFF_SHORT_READ;
    if (offset > limit)
        return HCI_GEOTIFF_SHORT_READ;
    if (stream->seek(base + int64_t(offset), HC_SEEK_SET) != HC_OK) {
        const int32_t error = stream->getLastError();
        return error != HC_OK ? error : HC_FAILURE;
    }
    uint64_t numEntries = 0;
    if (!readNumber(stream, bigTiff ? 8 : 2, bigEndian, numEntries))
        return HCI_GEOTIFF_SHORT_READ;
    // Each entry takes 12 bytes, or 20 in BigTIFF, so a count that cannot fit between the
    // directory offset and the end is refused before any allocation.
    if (numEntries > (limit - offset) / entrySize)
        return HCI_GEOTIFF_SHORT_READ;

    uint64_t allocated = 0;
    for (uint64_t i = 0; i < numEntries; ++i) {
        uint64_t tag = 0, type = 0, count = 0;
        if (!readNumber(stream, 2, bigEndian, tag) || !readNumber(stream, 2, bigEndian, type) ||
            !readNumber(stream, field, bigEndian, count))
            return HCI_GEOTIFF_SHORT_READ;
        const int64_t fieldPosition = stream->tell();
        if (fieldPosition < 0)
            return HCI_GEOTIFF_SHORT_READ;
        // A GeoTIFF tag of the wrong type fails the whole read, so later code can reinterpret its
        // values by type.
        const uint16_t required = requiredType(uint16_t(tag));
        if (required && type != required)
            return HC_FAILURE;
        const uint32_t valueSize = hciTiffTypeSize(uint16_t(type));
        if (valueSize && count > limit / valueSize)
            return HCI_GEOTIFF_SHORT_READ; // more than the whole stream holds
        const uint64_t bytes = count * valueSize;
        // Every value lies in its own bytes of a sound file: all values
        // together cannot exceed the stream, however entries overlap.
        allocated += bytes;
        if (allocated > limit)
            return HCI_GEOTIFF_SHORT_READ;
        // Values too big for the field are read from their offset; smaller ones are read from the
        // field itself, where the stream already is.
        if (bytes > field) {
            uint64_t dataOffset = 0;
            if (!readNumber(stream, field, bigEndian, dataOffset))
                return HCI_GEOTIFF_SHORT_READ;
            if (dataOffset > limit || bytes > limit - dataOffset)
                return HCI_GEOTIFF_SHORT_READ;
            if (stream->seek(base + int64_t(dataOffset), HC_SEEK_SET) != HC_OK)
                return HCI_GEOTIFF_SHORT_READ;
        }
        std::unique_ptr<HCIGeoTiffEntry> entry;
        try {
            entry = std::make_unique<HCIGeoTiffEntry>(uint16_t(tag), uint16_t(type), count, nullptr);
        } catch (...) {
            return HC_OUT_OF_MEMORY;
        }
        if (bytes && stream->read(entry->getValues(), uint32_t(bytes)) != bytes)
            return HCI_GEOTIFF_SHORT_READ;
        // Values are stored in host order: read swaps them here, and fileOrder swaps them back
        // when writing.
        if (bigEndian != hostIsBigEndian())
            swapInPlace(entry->getValues(), bytes, swapUnit(uint16_t(type)));
        // Returns to the end of this entry's field, whether the values were inline or not, so the
        // next entry is read from the right place.
        if (stream->seek(fieldPosition + field, HC_SEEK_SET) != HC_OK)
            return HCI_GEOTIFF_SHORT_READ;
        const int32_t status = addEntry(std::move(entry));
        if (status != HC_OK)
            return status;
    }
    return HC_OK;
}

// HCIGeoKey and HCIGeoKeyList

uint16_t HCIGeoKey::getCount() const
{
    switch (type) {
    case HCI_TIFF_SHORT:
        return uint16_t(shorts.size());
    case HCI_TIFF_DOUBLE:
        return uint16_t(doubles.size());
    case HCI_TIFF_ASCII:
        return uint16_t(text.size());
    default:
        return 0;
    }
}

int32_t HCIGeoKeyList::add(HCIGeoKey key)
{
    auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key.id,
                               [](const HCIGeoKey& k, uint16_t id) { return k.id < id; });
    try {
        if (at != m_keys.end() && at->id == key.id)
            *at = std::move(key);
        else
            m_keys.insert(at, std::move(key));
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIGeoKeyList::readFromDirectory(const HCIGeoTiffDirectory& directory)
{
    const HCIGeoTiffEntry* keys = directory.findEntry(HCI_TAG_GEO_KEY_DIRECTORY);
    if (!keys)
        return HC_OK;
    if (keys->getType() != HCI_TIFF_SHORT)
        return HC_FAILURE;
    const uint16_t* values = reinterpret_cast<const uint16_t*>(keys->getValues());
    const uint64_t count = keys->getCount();
    // Fewer than four shorts hold no header, so the entry counts as having no keys.
    if (count < 4)
        return HC_OK;
    // NumberOfKeys may claim more keys than the entry holds.
    const uint64_t numKeys = std::min<uint64_t>(values[3], count / 4 - 1);
    const HCIGeoTiffEntry* doubles = directory.findEntry(HCI_TAG_GEO_DOUBLE_PARAMS);
    const HCIGeoTiffEntry* ascii = directory.findEntry(HCI_TAG_GEO_ASCII_PARAMS);
    try {
        for (uint64_t k = 0; k < numKeys; ++k) {
            const uint16_t* row = values + 4 * (k + 1);
            const uint16_t location = row[1];
            const uint16_t n = row[2];
            const uint16_t at = row[3];
            HCIGeoKey key;
            key.id = row[0];
            if (location == 0) {
                // A value in the offset field is one value, whatever the
                // count says.
                key.type = HCI_TIFF_SHORT;
                key.shorts.assign(1, at);
            } else if (location == HCI_TAG_GEO_DOUBLE_PARAMS) {
                // Location, count and offset are id, location, count and value of the key row; the
                // slice must lie inside the parameter tag.
                if (!doubles || doubles->getType() != HCI_TIFF_DOUBLE || uint64_t(at) + n > doubles->getCount())
                    return HC_FAILURE;
                key.type = HCI_TIFF_DOUBLE;
                const double* d = reinterpret_cast<const double*>(doubles->getValues());
                key.doubles.assign(d + at, d + at + n);
            } else if (location == HCI_TAG_GEO_ASCII_PARAMS) {
                if (!ascii || ascii->getType() != HCI_TIFF_ASCII || n == 0 || uint64_t(at) + n > ascii->getCount())
                    return HC_FAILURE;
                key.type = HCI_TIFF_ASCII;
                const char* c = reinterpret_cast<const char*>(ascii->getValues());
                key.text.assign(c + at, c + at + n);
                // Replaces the '|' that ends each GeoTIFF ASCII value with the string terminator;
                // n == 0 was refused so back() exists.
                key.text.back() = 0; // the "|" that ends it
                // A 0 inside the text ends it early; keep what it says.
                key.text.resize(std::strlen(key.text.data()) + 1);
            } else {
                return HC_FAILURE;
            }
            const int32_t status = add(std::move(key));
            if (status != HC_OK)
                return status;
        }
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIGeoKeyList::writeToDirectory(HCIGeoTiffDirectory& directory) const
{
    if (m_keys.empty())
        return HC_OK;
    try {
        // Header: version 1, revision 1, minor revision 0, and the number of keys.
        std::vector<uint16_t> dir = {1, 1, 0, uint16_t(m_keys.size())};
        std::vector<double> doubles;
        std::vector<char> ascii;
        for (const HCIGeoKey& key : m_keys) {
            const uint64_t count = key.type == HCI_TIFF_SHORT    ? key.shorts.size()
                                   : key.type == HCI_TIFF_DOUBLE ? key.doubles.size()
                                                                 : key.text.size();
            switch (key.type) {
            case HCI_TIFF_SHORT:
                if (key.shorts.empty() || count > 0xFFFF)
                    return HC_FAILURE;
                // A short key is written inline with its first value only, so its count is
                // whatever the key holds.
                dir.insert(dir.end(), {key.id, 0, uint16_t(count), key.shorts[0]});
                break;
            case HCI_TIFF_DOUBLE:
                if (count > 0xFFFF || doubles.size() > 0xFFFF)
                    return HC_FAILURE;
                // The last field is the offset of this key's first value in the combined double
                // array.
                dir.insert(dir.end(), {key.id, HCI_TAG_GEO_DOUBLE_PARAMS, uint16_t(count), uint16_t(doubles.size())});
                doubles.insert(doubles.end(), key.doubles.begin(), key.doubles.end());
                break;
            case HCI_TIFF_ASCII: {
                if (key.text.empty() || count > 0xFFFF || ascii.size() > 0xFFFF)
                    return HC_FAILURE;
                dir.insert(dir.end(), {key.id, HCI_TAG_GEO_ASCII_PARAMS, uint16_t(count), uint16_t(ascii.size())});
                ascii.insert(ascii.end(), key.text.begin(), key.text.end());
                // The key's terminating zero becomes the '|' separator: "WGS 84" with its zero,
                // count 7, becomes "WGS 84|".
                ascii.back() = '|';
                break;
            }
            default:
                return HC_FAILURE;
            }
        }
        int32_t status =
            directory.addEntry(std::make_unique<HCIGeoTiffEntry>(HCI_TAG_GEO_KEY_DIRECTORY, HCI_TIFF_SHORT,
                                                                 dir.size(), dir.data()));
        if (status == HC_OK && !doubles.empty())
            status = directory.addEntry(std::make_unique<HCIGeoTiffEntry>(
                HCI_TAG_GEO_DOUBLE_PARAMS, HCI_TIFF_DOUBLE, doubles.size(), doubles.data()));
        if (status == HC_OK && !ascii.empty()) {
            // The whole ASCII tag gets one terminating zero after the last '|'.
            ascii.push_back(0);
            status = directory.addEntry(std::make_unique<HCIGeoTiffEntry>(HCI_TAG_GEO_ASCII_PARAMS, HCI_TIFF_ASCII,
                                                                          ascii.size(), ascii.data()));
        }
        return status;
    } catch (...) {
        return HC_OUT_OF_MEMORY;
    }
}

// HCIGeoTiffMetadata

namespace HCIGeoTiffMetadata {

gtiff* newGTIF(HCIGeoTiffDirectory& directory)
{
    // libgeotiff trusts the key count of the directory: hand it only keys
    // rebuilt from the validated list.
    HCIGeoKeyList keys;
    if (keys.readFromDirectory(directory) != HC_OK)
        return nullptr;
    // With no valid keys, any parameter tags left over are replaced by empty ones, so libgeotiff
    // sees no stale values.
    if (keys.getNumKeys() == 0) {
        try {
            for (uint16_t tag : {HCI_TAG_GEO_KEY_DIRECTORY, HCI_TAG_GEO_DOUBLE_PARAMS, HCI_TAG_GEO_ASCII_PARAMS})
                if (directory.findEntry(tag)) // stale parameters without keys
                    directory.addEntry(std::make_unique<HCIGeoTiffEntry>(tag, requiredType(tag), 0, nullptr));
        } catch (...) {
            return nullptr;
        }
    } else if (keys.writeToDirectory(directory) != HC_OK) {
        return nullptr;
    }
    // libgeotiff runs under the global GDAL mutex of HCIGeoUtils, like every other call into it
    // here.
    HCWinMutexLock lock(&HCIGeoUtils::getGlobalMutex());
    return hciGtifNew(directory);
}

int32_t getWkt(const HCIGeoTiffDirectory& directory, char*& wkt)
{
    wkt = nullptr;
    const int32_t dataStatus = HCIGeoUtils::checkGdalData();
    if (dataStatus != HC_OK)
        return dataStatus;
    // A working copy of the key tags: newGTIF rebuilds them.
    HCIGeoTiffDirectory copy;
    try {
        for (uint16_t tag : {HCI_TAG_GEO_KEY_DIRECTORY, HCI_TAG_GEO_DOUBLE_PARAMS, HCI_TAG_GEO_ASCII_PARAMS})
            if (const HCIGeoTiffEntry* e = directory.findEntry(tag))
                copy.addEntry(std::make_unique<HCIGeoTiffEntry>(e->getTag(), e->getType(), e->getCount(),
                                                                e->getValues()));
    } catch (...) {
        return HC_OUT_OF_MEMORY;
    }
    GtifHandle handle{newGTIF(copy)};
    if (!handle.handle)
        return HC_FAILURE;
    HCWinMutexLock lock(&HCIGeoUtils::getGlobalMutex());
    HCIGdalMessageScope messages;
    char* text = hciGtifGetOGISDefn(handle.handle);
    // Frees the libgeotiff text on every return, before the lock is released since it is declared
    // after it.
    std::unique_ptr<char, void (*)(void*)> owned(text, hciGdalFree);
    if (!text || !*text)
        return HC_FAILURE;
    // The unnamed local system stands for keys without a CRS: success with wkt still null.
    // Otherwise the caller owns wkt and frees it with delete[].
    if (isUnnamedLocal(text))
        return HC_OK;
    wkt = copyText(text);
    return wkt ? HC_OK : HC_OUT_OF_MEMORY;
}

int32_t setFromWkt(const char* wkt, HCIGeoTiffDirectory& directory)
{
    const int32_t dataStatus = HCIGeoUtils::checkGdalData();
    if (dataStatus != HC_OK)
        return dataStatus;
    if (!wkt)
        return HC_FAILURE;
    // No coordinate system, as a GeoTIFF without keys reads.
    if (isImageGridLocal(wkt))
        return HC_OK;
    GtifHandle handle{newGTIF(directory)};
    if (!handle.handle)
        return HC_FAILURE;
    HCWinMutexLock lock(&HCIGeoUtils::getGlobalMutex());
    HCIGdalMessageScope messages;
    if (!hciGtifSetFromOGISDefn(handle.handle, wkt))
        return HC_FAILURE;
    // GDAL names the geographic CRS by its datum alone (4326 for any CRS on
    // WGS 84, in grads too): a code whose CRS is another gives way to a
    // user-defined one.
    const int geographic = hciGtifGeographicType(handle.handle);
    // Codes of 0 or less, and 32767 or more, name no EPSG CRS (32767 is user-defined), so there is
    // nothing to check.
    if (geographic <= 0 || geographic >= 32767)
        return HC_OK;
    OGRSpatialReference srs;
    if (srs.importFromWkt(wkt) != OGRERR_NONE)
        return HC_OK;
    std::unique_ptr<OGRSpatialReference> base(srs.CloneGeogCS());
    char* baseWkt = nullptr;
    bool same = false;
    if (base && base->exportToWkt(&baseWkt) == OGRERR_NONE && baseWkt)
        HCIGeoUtils::isEpsgCrs(baseWkt, geographic, same);
    CPLFree(baseWkt);
    // Keeps the code when its CRS is the WKT's base geographic CRS; also stops if the base cannot
    // be cloned.
    if (same || !base)
        return HC_OK;
    // The datum and ellipsoid by their own codes, else by those of the CRS
    // GDAL took them for (it chose the code by the datum).
    OGRSpatialReference named;
    const bool known = named.importFromEPSG(geographic) == OGRERR_NONE;
    const auto epsgCode = [&](const char* node) {
        // Looks first at the WKT's own EPSG code for the node, then at the CRS of the chosen code,
        // which is only tried when that code imported.
        for (const OGRSpatialReference* crs : {base.get(), known ? &named : nullptr}) {
            const char* authority = crs ? crs->GetAuthorityName(node) : nullptr;
            const char* code = crs ? crs->GetAuthorityCode(node) : nullptr;
            if (authority && code && EQUAL(authority, "EPSG"))
                return std::atoi(code);
            // The ellipsoid code of the chosen CRS is not borrowed when its axes differ by more
            // than one part in 10^9 from the WKT's; the code is then 0.
            if (crs == base.get() && std::string(node) == "GEOGCS|DATUM|SPHEROID" &&
                (std::fabs(base->GetSemiMajor() - named.GetSemiMajor()) > 1e-9 * base->GetSemiMajor() ||
                 std::fabs(base->GetInvFlattening() - named.GetInvFlattening()) > 1e-9 * base->GetInvFlattening()))
                return 0; // another ellipsoid than that CRS's
        }
        return 0;
    };
    // The meridian's longitude in the CRS's angular unit, as the key holds it.
    const double radiansPerUnit = base->GetAngularUnits(nullptr);
    // OGR gives the meridian in degrees; it is converted to radians and divided by the unit's
    // radians. 2.33722917 degrees in grads (π/200 radians each) gives 2.5969213. A unit of 0 or
    // less falls back to degrees.
    const double longitude = base->GetPrimeMeridian(nullptr) * (M_PI / 180.0) /
                             (radiansPerUnit > 0.0 ? radiansPerUnit : M_PI / 180.0);
    return hciGtifSetUserGeographic(handle.handle, epsgCode("GEOGCS|DATUM"), epsgCode("GEOGCS|DATUM|SPHEROID"),
                                    base->GetSemiMajor(), base->GetInvFlattening(), epsgCode("GEOGCS|PRIMEM"),
                                    longitude)
               ? HC_OK
               : HC_FAILURE;
}

int32_t importGeoKeys(const HCIGeoTiffDirectory& directory, HCIMetadataDatabase& database)
{
    HCIGeoKeyList keys;
    int32_t status = keys.readFromDirectory(directory);
    if (status != HC_OK)
        return status;
    HCIMetadataAccessor accessor(database);
    try {
        for (const HCIGeoKey& key : keys.keys()) {
            std::string name;
            {
                // libgeotiff answers unknown codes in a static buffer.
                HCWinMutexLock lock(&HCIGeoUtils::getGlobalMutex());
                // The name is copied into a std::string while the lock is held, before another
                // call can overwrite the buffer.
                name = hciGeoKeyName(key.id);
            }
            // Metadata key "GEOTIFF_NUM::<id>::<name>", the form rasterTypeOf and exportGeoKeys
            // read back.
            const std::string numKey = kNumPrefix + std::to_string(key.id) + "::" + name;
            switch (key.type) {
            case HCI_TIFF_ASCII:
                status = accessor.setScalar(numKey.c_str(), HCI_MD_ASCII, key.text.data());
                break;
            case HCI_TIFF_SHORT:
                status = accessor.setVector(numKey.c_str(), HCI_MD_UINT16, key.shorts.data(),
                                            uint32_t(key.shorts.size()));
                // A single short also gets a "GEOTIFF_CHAR::<name>" entry holding the name of its
                // value; exportGeoKeys skips those entries.
                if (status == HC_OK && key.shorts.size() == 1) {
                    std::string value;
                    {
                        HCWinMutexLock lock(&HCIGeoUtils::getGlobalMutex());
                        value = hciGeoValueName(key.id, key.shorts[0]);
                    }
                    const std::string charKey = "GEOTIFF_CHAR::" + name;
                    status = accessor.setScalar(charKey.c_str(), HCI_MD_ASCII, value.c_str());
                }
                break;
            case HCI_TIFF_DOUBLE:
                status = accessor.setVector(numKey.c_str(), HCI_MD_FLOAT64, key.doubles.data(),
                                            uint32_t(key.doubles.size()));
                break;
            default:
                break;
            }
            if (status != HC_OK)
                return status;
        }
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }

    double x = 0, y = 0, xRes = 0, yRes = 0, xRot = 0, yRot = 0;
    uint64_t nScale = 0, nTie = 0, nMatrix = 0;
    const double* scale = doublesOf(directory.findEntry(HCI_TAG_MODEL_PIXEL_SCALE), nScale);
    const double* tie = doublesOf(directory.findEntry(HCI_TAG_MODEL_TIEPOINT), nTie);
    const double* matrix = doublesOf(directory.findEntry(HCI_TAG_MODEL_TRANSFORMATION), nMatrix);
    if (scale && nScale >= 2 && scale[0] != 0 && scale[1] != 0) {
        xRes = scale[0];
        // The model y axis points up while rows go down, so y resolution is negative whatever sign
        // the scale has.
        yRes = -std::fabs(scale[1]);
        // A scale without a tiepoint gives no origin, so no georeference is stored, and that is
        // not an error.
        if (!tie || nTie < 6)
            return HC_OK;
        // The tiepoint maps raster (I, J) to model (X, Y). Tie (0, 0) -> (100, 200) with scale (2,
        // 2) gives x 100, y 200, and then 101 and 199 after the area shift below.
        x = tie[3] - tie[0] * xRes;
        y = tie[4] - tie[1] * yRes;
    } else if (matrix && nMatrix == 16) {
        // A 4x4 matrix in row order: elements 0, 1 and 3 make the x row, and 4, 5 and 7 the y row.
        xRes = matrix[0];
        xRot = matrix[1];
        x = matrix[3];
        yRot = matrix[4];
        yRes = matrix[5];
        y = matrix[7];
    } else {
        return HC_OK;
    }
    // The keys were stored above, so the raster type read here is the file's own.
    if (rasterTypeOf(database) == 1) {
        // The model names the corner of the upper-left pixel; the
        // georeference its centre, half a pixel in along both image axes.
        x += (xRes + xRot) / 2;
        y += (yRot + yRes) / 2;
    }
    char* wkt = nullptr;
    // A failed WKT leaves wkt null, and the georeference is stored without a CRS.
    getWkt(directory, wkt);
    std::unique_ptr<char[], WktDeleter> owned(wkt);
    try {
        return accessor.setGeoCoord(HCIGeoCoord(x, y, xRes, yRes, xRot, yRot, wkt));
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t exportGeoKeys(const HCIMetadataDatabase& database, HCIGeoTiffDirectory& directory)
{
    HCIMetadataAccessor accessor(const_cast<HCIMetadataDatabase&>(database));
    try {
        HCIGeoCoord geo;
        if (accessor.getGeoCoord(geo) == HC_OK) {
            double x = geo.getX(), y = geo.getY();
            const double xRes = geo.getXRes(), yRes = geo.getYRes(), xRot = geo.getXRot(), yRot = geo.getYRot();
            if (rasterTypeOf(database) == 1) {
                // The inverse of importGeoKeys's area shift: centre (101, 199) with steps 2 and -2
                // gives corner (100, 200).
                x -= (xRes + xRot) / 2;
                y -= (yRot + yRes) / 2;
            }
            // A south-up grid (positive y resolution) as a matrix: a pixel
            // scale is read as north-up.
            if (xRot != 0 || yRot != 0 || yRes > 0) {
                const double m[16] = {xRes, xRot, 0, x, yRot, yRes, 0, y, 0, 0, 0, 0, 0, 0, 0, 1};
                directory.addEntry(
                    std::make_unique<HCIGeoTiffEntry>(HCI_TAG_MODEL_TRANSFORMATION, HCI_TIFF_DOUBLE, 16, m));
            } else {
                // The scale holds the y step positive and the tiepoint ties raster (0, 0) to the
                // corner, as importGeoKeys expects when it reads them back.
                const double s[3] = {xRes, -yRes, 0};
                const double t[6] = {0, 0, 0, x, y, 0};
                directory.addEntry(
                    std::make_unique<HCIGeoTiffEntry>(HCI_TAG_MODEL_PIXEL_SCALE, HCI_TIFF_DOUBLE, 3, s));
                directory.addEntry(std::make_unique<HCIGeoTiffEntry>(HCI_TAG_MODEL_TIEPOINT, HCI_TIFF_DOUBLE, 6, t));
            }
        }

        HCIGeoKeyList keys;
        for (uint32_t i = 0; i < database.getNumEntries(); ++i) {
            const HCIMetadataEntry* entry = nullptr;
            if (database.getEntryByIndex(i, entry) != HC_OK)
                continue;
            const char* name = entry->getKey();
            HCIGeoKey key;
            // strtoul stops at the "::" after the number, so
            // "GEOTIFF_NUM::1025::GTRasterTypeGeoKey" gives id 1025.
            if (std::strncmp(name, kNumPrefix, sizeof kNumPrefix - 1) == 0)
                key.id = uint16_t(std::strtoul(name + sizeof kNumPrefix - 1, nullptr, 10));
            else if (std::strcmp(name, "GEO::ModelTypeGeoKey") == 0)
                key.id = 1024;
            else if (std::strcmp(name, "GEO::ProjectedCSTypeGeoKey") == 0)
                key.id = 3072;
            else if (std::strcmp(name, "GEO::PCSCitationGeoKey") == 0)
                key.id = 3073;
            else
                continue;
            uint32_t count = 0;
            const void* data = entry->getVectorData(count);
            switch (entry->getDataType()) {
            case HCI_MD_UINT16:
            case HCI_MD_INT16:
                if (!data)
                    return HC_FAILURE;
                key.type = HCI_TIFF_SHORT;
                key.shorts.assign(static_cast<const uint16_t*>(data), static_cast<const uint16_t*>(data) + count);
                break;
            case HCI_MD_FLOAT64:
                if (!data)
                    return HC_FAILURE;
                key.type = HCI_TIFF_DOUBLE;
                key.doubles.assign(static_cast<const double*>(data), static_cast<const double*>(data) + count);
                break;
            case HCI_MD_ASCII: {
                const void* scalar = entry->getScalarData();
                if (!scalar)
                    return HC_FAILURE;
                const char* text = *static_cast<const char* const*>(scalar);
                if (!text)
                    text = "";
                key.type = HCI_TIFF_ASCII;
                key.text.assign(text, text + std::strlen(text) + 1);
                break;
            }
            default:
                return HC_FAILURE;
            }
            // add replaces a key with the same id, so of two entries with one id the later one in
            // the database wins.
            const int32_t status = keys.add(std::move(key));
            if (status != HC_OK)
                return status;
        }
        if (keys.getNumKeys() > 0)
            return keys.writeToDirectory(directory);
        // Without any keys, the WKT of the image is turned into keys instead.
        const char* wkt = nullptr;
        if (accessor.getScalar("IMAGE::WKT", HCI_MD_ASCII, wkt) == HC_OK && wkt)
            return setFromWkt(wkt, directory);
        return HC_OK;
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t writeGeoTiff(const HCIMetadataDatabase& database, HCIOStreamInf* stream)
{
    if (!stream)
        return HC_NULL_ARGUMENT;
    HCIMetadataAccessor accessor(const_cast<HCIMetadataDatabase&>(database));
    HCIGeoTiffDirectory directory;
    double xResolution = 1, yResolution = 1;
    if (accessor.getScalar("IMAGE::X_RESOLUTION", HCI_MD_FLOAT64, xResolution) != HC_OK)
        xResolution = 1;
    if (accessor.getScalar("IMAGE::Y_RESOLUTION", HCI_MD_FLOAT64, yResolution) != HC_OK)
        yResolution = 1;
    uint16_t unit = 1;
    // The horizontal unit is used, else the vertical one; when neither exists the unit stays 1.
    if (database.has("IMAGE::HORIZONTAL_UNITS") || database.has("IMAGE::VERTICAL_UNITS")) {
        if (accessor.getScalar("IMAGE::HORIZONTAL_UNITS", HCI_MD_UINT16, unit) != HC_OK) {
            const int32_t status = accessor.getScalar("IMAGE::VERTICAL_UNITS", HCI_MD_UINT16, unit);
            if (status != HC_OK)
                return status;
        }
    }
    int32_t status = HC_OK;
    for (auto [tag, value] : {std::pair<uint16_t, uint16_t>{256, 1}, {257, 1}, {259, 1}, {262, 1}})
        if (status == HC_OK)
            status = directory.addShort(tag, value);
    if (status == HC_OK)
        status = directory.addLong(273, 8);
    if (status == HC_OK)
        status = directory.addShort(278, 1);
    if (status == HC_OK)
        status = directory.addShort(279, 1);
    if (status == HC_OK)
        status = directory.addRational(282, xResolution);
    if (status == HC_OK)
        status = directory.addRational(283, yResolution);
    if (status == HC_OK)
        status = directory.addShort(296, unit);
    if (status != HC_OK)
        return status;

    const uint64_t before = directory.getNumEntries();
    // Whether it added entries decides whether anything is written, so a database without a
    // georeference or keys writes no bytes and succeeds.
    exportGeoKeys(database, directory);
    if (directory.getNumEntries() == before)
        return HC_OK;

    const int64_t start = stream->tell();
    if (start < 0)
        return stream->getLastError() ? stream->getLastError() : HC_FAILURE;
    auto seekTo = [&](int64_t position) -> int32_t {
        if (stream->seek(position, HC_SEEK_SET) == HC_OK)
            return HC_OK;
        const int32_t error = stream->getLastError();
        return error != HC_OK ? error : HC_FAILURE;
    };
    // The directory offset is left 0 here and set to 8 at the end, so a stream cut short shows no
    // directory.
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (stream->write(header, 8) != 8 || !writeNumber(stream, directory.getNumEntries(), 2, false))
        return HCI_GEOTIFF_SHORT_WRITE;
    // First pass: writes the entries so that the pixel and the out-of-line data land after them;
    // the offsets in it are not final yet.
    for (uint64_t i = 0; i < directory.getNumEntries(); ++i)
        if ((status = directory.getEntryAt(i)->writeEntry(stream, false, false)) != HC_OK)
            return status;
    const uint8_t tail[5] = {0, 0, 0, 0, 0}; // next directory 0, the pixel
    if (stream->write(tail, 4) != 4)
        return HCI_GEOTIFF_SHORT_WRITE;
    // The pixel's position is taken before writing it; this is the offset the strip offset entry
    // must hold.
    const int64_t pixel = stream->tell();
    if (stream->write(tail + 4, 1) != 1)
        return HCI_GEOTIFF_SHORT_WRITE;
    // Offsets in the file count from its header.
    uint32_t stripOffset = uint32_t(pixel - start);
    // The strip offset is stored as host bytes into a LONG value, which writeEntry writes in
    // little-endian order.
    std::memcpy(directory.findEntry(273)->getValues(), &stripOffset, 4);
    for (uint64_t i = 0; i < directory.getNumEntries(); ++i)
        if ((status = directory.getEntryAt(i)->writeData(stream, false, false)) != HC_OK)
            return status;
    const int64_t end = stream->tell();
    // start + 10 is the first entry: 8 header bytes and the 2-byte count.
    if ((status = seekTo(start + 10)) != HC_OK)
        return status;
    for (uint64_t i = 0; i < directory.getNumEntries(); ++i) {
        HCIGeoTiffEntry* entry = directory.getEntryAt(i);
        // writeData recorded stream positions; the file wants offsets from
        // its header.
        if (entry->getByteSize() > 4) {
            // writeData recorded absolute positions, so the file's offset is that position minus
            // start.
            const uint64_t offset = entry->getDataOffset() - uint64_t(start);
            if (!writeNumber(stream, entry->getTag(), 2, false) || !writeNumber(stream, entry->getType(), 2, false) ||
                !writeNumber(stream, entry->getCount(), 4, false) || !writeNumber(stream, offset, 4, false))
                return HCI_GEOTIFF_SHORT_WRITE;
            continue;
        }
        if ((status = entry->writeEntry(stream, false, false)) != HC_OK)
            return status;
    }
    if ((status = seekTo(start + 4)) != HC_OK)
        return status;
    // Sets the directory offset in the header only after the directory is complete, then returns
    // to the end of what was written.
    if (!writeNumber(stream, 8, 4, false))
        return HCI_GEOTIFF_SHORT_WRITE;
    return seekTo(end);
}

} // namespace HCIGeoTiffMetadata

} // namespace Halcyra
