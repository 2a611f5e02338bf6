/*
 * Maps numeric metadata tags to text keys, stores typed metadata values with their dimensions, and
 * keeps a database of entries with distinct keys. Every tag-based constructor or lookup turns the
 * tag into its key through the table; a tag not in the table gives a null key, which build rejects
 * and find treats as absent. An entry deep-copies its key, dimensions and values when built, and
 * for text data it also copies each string. The database owns copies of the entries it is given
 * and reports failures as status codes, turning the exceptions that build throws into codes in
 * add.
 */
#include "hci_metadata.h"

#include "hc_status.h"
#include "hc_utils.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// Looked up by linear scan, so when two rows share a tag the first one wins.
const HCIMetadataTagTable::Row kTagRows[] = {
    {0, "(invalid)"},
    {2, "TEST::TestScalar"},
    {3, "TEST::TestVector"},
    {4, "TEST::TestArray"},
    {10, "IMAGE::SOM"},
    {11, "IMAGE::EOM"},
    {100, "IMAGE::INPUT_FORMAT"},
    {101, "IMAGE::CREATION_DATE"},
    {102, "IMAGE::INPUT_NAME"},
    {103, "IMAGE::NO_DATA_VALUE"},
    {104, "IMAGE::INPUT_LUT"},
    {105, "IMAGE::NO_DITHER"},
    {106, "IMAGE::INPUT_FILE_SIZE"},
    {107, "IMAGE::DYNAMIC_RANGE_WINDOW"},
    {108, "IMAGE::DYNAMIC_RANGE_LEVEL"},
    {109, "IMAGE::TARGET_COMPRESSION_RATIO"},
    {110, "IMAGE::COMPRESSION_WEIGHT"},
    {111, "IMAGE::COMPRESSION_KWEIGHT"},
    {112, "IMAGE::COMPRESSION_GAMMA"},
    {113, "IMAGE::WIDTH"},
    {114, "IMAGE::HEIGHT"},
    {115, "IMAGE::COMPRESSION_BLOCK_SIZE"},
    {116, "IMAGE::COLOR_SCHEME"},
    {117, "IMAGE::COMPRESSION_NLEV"},
    {118, "IMAGE::COMPRESSION_VERSION"},
    {119, "IMAGE::DEFAULT_DATA_VALUE"},
    {120, "IMAGE::TRANSPARENT_DATA_VALUE"},
    {121, "IMAGE::FILE_IS_LOCKED"},
    {122, "IMAGE::KEY"},
    {123, "IMAGE::SIGNATURE"},
    {124, "IMAGE::XY_ORIGIN"},
    {125, "IMAGE::Z_ORIGIN"},
    {126, "IMAGE::X_RESOLUTION"},
    {127, "IMAGE::Y_RESOLUTION"},
    {128, "IMAGE::Z_RESOLUTION"},
    {129, "IMAGE::X_ROTATION"},
    {130, "IMAGE::BITS_PER_SAMPLE"},
    {131, "IMAGE::HORIZONTAL_UNITS"},
    {132, "IMAGE::VERTICAL_UNITS"},
    {133, "IMAGE::DATA_TYPE"},
    {134, "IMAGE::Z_UNITS"},
    {135, "IMAGE::Y_ROTATION"},
    {137, "IMAGE::WKT"},
    {138, "IMAGE::ENCODING_APPLICATION"},
    {139, "IMAGE::HCI_PKIT_VERSION"},
    {140, "IMAGE::MODIFICATIONS"},
    {141, "IMAGE::ENCODING_COMMENT"},
    {142, "IMAGE::FORMAT"},
    {200, "GEO::PCSCitationGeoKey"},
    {201, "GEO::HORIZONTAL_DATUM"},
    {202, "GEO::ModelTypeGeoKey"},
    {203, "GEO::ProjectedCSTypeGeoKey"},
    {204, "GEO::HORIZONTAL_COORDSYSTEMZONE"},
    {300, "USGS::QUADCOMMENT:"},
    {301, "USGS::QUADRECT:"},
    {400, "IMG::CLASSNAME:"},
    {401, "IMG::HORIZONTAL_UNITS"},
    {402, "IMG::TIME_STAMP"},
    {403, "IMG::PROJECTION:NAME"},
    {404, "IMG::PROJECTION:TYPE"},
    {405, "IMG::PROJECTION:PARAMETERS"},
    {406, "IMG::SPHEROID:NAME"},
    {407, "IMG::BYTE_ORDER"},
    {408, "IMG::SPHEROID:SEMI_MAJOR_AXIS"},
    {409, "IMG::SPHEROID:SEMI_MINOR_AXIS"},
    {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED"},
    {411, "IMG::SPHEROID:RADIUS"},
    {412, "IMG::STATISTICS:MEAN"},
    {413, "IMG::STATISTICS:MEDIAN"},
    {414, "IMG::STATISTICS:MODE"},
    {415, "IMG::STATISTICS:STDDEV"},
    {416, "IMG::PROJECTION:NUMBER"},
    {417, "IMG::PROJECTION:ZONE"},
    {500, "ICC::Profile"},
    {501, "PShop::ImageResources"},
    {600, "USER::COMPANY_NAME"},
    {601, "USER::COPYRIGHT"},
    {602, "USER::CREDIT"},
    {603, "USER::SUMMARY"},
    {604, "USER::KEYWORDS"},
    {605, "USER::COMMENTS"},
    {606, "USER::IMAGE_ID"},
    {607, "USER::IMAGING_DATE"},
    {608, "USER::IMAGING_TIME"},
    {609, "USER::SOURCE_DEVICE"},
    {610, "USER::SCAN_INFO"},
    {611, "USER::GEOGRAPHIC_LOCATION"},
    {700, "ASCII::COMMENT"},
    {800, "GDAL::COORDINATE_SYSTEM"},
    {900, "IMAGE::STATISTICS:MIN"},
    {901, "IMAGE::STATISTICS:MAX"},
    {902, "IMAGE::STATISTICS:MEAN"},
    {903, "IMAGE::STATISTICS:STANDARD_DEVIATION"},
    {1, ""},
    {10000, ""},
};

// Largest value block an entry may hold.
constexpr uint64_t kMaxValueBytes = 0x7FFFFFFFu;

// Returns null for a tag that has no row in the table.
const char* keyOfTag(HCIMetadataTag tag)
{
    return HCIMetadataTagTable::getKey(tag);
}

} // namespace

const char* HCIMetadataTagTable::getKey(uint32_t tag)
{
    for (const Row& row : kTagRows)
        if (row.tag == tag)
            return row.key;
    return nullptr;
}

const HCIMetadataTagTable::Row* HCIMetadataTagTable::getRows(size_t& count)
{
    // The count includes every row, the ones with empty keys too.
    count = sizeof kTagRows / sizeof kTagRows[0];
    return kTagRows;
}

// ---- HCIMetadataEntry ----

HCIMetadataEntry::HCIMetadataEntry(const char* key, HCIMetadataDataType dataType, const void* value)
{
    // A scalar is one dimension of length 1.
    const uint32_t one = 1;
    build(key, dataType, value, 1, &one);
}

HCIMetadataEntry::HCIMetadataEntry(const char* key, HCIMetadataDataType dataType, const void* values,
                                   uint32_t count)
{
    // A vector is one dimension of length count.
    build(key, dataType, values, 1, &count);
}

HCIMetadataEntry::HCIMetadataEntry(const char* key, HCIMetadataDataType dataType, const void* values,
                                   uint32_t numDims, const uint32_t* dims)
{
    build(key, dataType, values, numDims, dims);
}

HCIMetadataEntry::HCIMetadataEntry(HCIMetadataTag tag, HCIMetadataDataType dataType, const void* value)
    : HCIMetadataEntry(keyOfTag(tag), dataType, value)
{
}

HCIMetadataEntry::HCIMetadataEntry(HCIMetadataTag tag, HCIMetadataDataType dataType, const void* values,
                                   uint32_t count)
    : HCIMetadataEntry(keyOfTag(tag), dataType, values, count)
{
}

HCIMetadataEntry::HCIMetadataEntry(HCIMetadataTag tag, HCIMetadataDataType dataType, const void* values,
                                   uint32_t numDims, const uint32_t* dims)
    : HCIMetadataEntry(keyOfTag(tag), dataType, values, numDims, dims)
{
}

HCIMetadataEntry::HCIMetadataEntry(const HCIMetadataEntry& other)
{
    // Rebuilds from the other entry's own storage. For text data, data() yields its pointer array,
    // so every string is copied again, not shared.
    build(other.m_key.get(), other.m_dataType, other.data(), other.m_numDims, other.m_dims.get());
}

HCIMetadataEntry::~HCIMetadataEntry() = default;

// Text elements are counted as pointer-sized, but getValueByteSize reports 0 for them because the
// strings live apart. Any other type gives 0, which leaves the entry with no elements.
uint32_t HCIMetadataEntry::getElementSize(HCIMetadataDataType dataType)
{
    switch (dataType) {
    case HCI_MD_UINT8:
    case HCI_MD_INT8:
        return 1;
    case HCI_MD_UINT16:
    case HCI_MD_INT16:
        return 2;
    case HCI_MD_UINT32:
    case HCI_MD_INT32:
    case HCI_MD_FLOAT32:
        return 4;
    case HCI_MD_FLOAT64:
        return 8;
    case HCI_MD_ASCII:
        return sizeof(const char*);
    default:
        return 0;
    }
}

void HCIMetadataEntry::build(const char* key, HCIMetadataDataType dataType, const void* values,
                             uint32_t numDims, const uint32_t* dims)
{
    // The null key that an unknown tag produces ends here as an HC_NULL_ARGUMENT exception thrown
    // out of the constructor.
    if (!key)
        throw HCUtilException(HC_NULL_ARGUMENT);
    const uint32_t one = 1;
    // Missing dimensions are treated as a scalar shape {1}.
    if (numDims == 0 || !dims) {
        numDims = 1;
        dims = &one;
    }
    const uint32_t elementSize = getElementSize(dataType);
    // A dimension of 0 anywhere leaves no elements, however large the others.
    uint64_t elements = elementSize && std::find(dims, dims + numDims, 0u) == dims + numDims ? 1 : 0;
    // Checking after each multiplication keeps the 64-bit product from wrapping. The running count
    // stays at or below kMaxValueBytes before it is multiplied by at most 2^32 − 1. For example,
    // dims {65536, 65536} with one-byte elements reach 2^32 on the second step and throw.
    for (uint32_t i = 0; i < numDims && elements; ++i) {
        elements *= dims[i];
        if (elements * elementSize > kMaxValueBytes)
            throwOutOfMemory();
    }

    m_key = copyTextOrThrow(key);
    m_dataType = dataType;
    // With zero elements the dimensions are still stored, so getArrayData reports the requested
    // shape while data() is null.
    m_dims.reset(new (std::nothrow) uint32_t[numDims]);
    if (!m_dims)
        throwOutOfMemory();
    std::memcpy(m_dims.get(), dims, numDims * sizeof(uint32_t));
    m_numDims = numDims;
    m_numElements = elements;
    copyValues(values);
}

void HCIMetadataEntry::copyValues(const void* values)
{
    // No value storage is allocated when there are no elements, so data() returns null.
    if (m_numElements == 0)
        return;
    const size_t count = static_cast<size_t>(m_numElements);
    if (m_dataType == HCI_MD_ASCII) {
        // The pointer array is value-initialised to null, so if values is null every text pointer
        // stays null.
        m_texts.reset(new (std::nothrow) const char*[count]());
        if (!m_texts)
            throwOutOfMemory();
        try {
            // m_textStore owns the string copies, and m_texts points into it so that data() can
            // hand out a plain const char* array.
            m_textStore.resize(count);
        } catch (const std::bad_alloc&) {
            throwOutOfMemory();
        }
        const char* const* texts = static_cast<const char* const*>(values);
        if (texts) {
            for (size_t i = 0; i < count; ++i) {
                m_textStore[i] = copyTextOrThrow(texts[i]);
                m_texts[i] = m_textStore[i].get();
            }
        }
        return;
    }
    const size_t bytes = getValueByteSize();
    // The buffer is zero-filled, so a null values argument leaves every element at zero.
    m_values.reset(new (std::nothrow) uint8_t[bytes]());
    if (!m_values)
        throwOutOfMemory();
    if (values)
        std::memcpy(m_values.get(), values, bytes);
}

size_t HCIMetadataEntry::getValueByteSize() const
{
    if (m_dataType == HCI_MD_ASCII)
        return 0;
    return static_cast<size_t>(m_numElements * getElementSize(m_dataType));
}

const void* HCIMetadataEntry::data() const
{
    if (m_dataType == HCI_MD_ASCII)
        return m_texts.get();
    return m_values.get();
}

bool HCIMetadataEntry::isScalar() const
{
    // Only the shape {1} counts; a 1 by 1 array with two dimensions is not a scalar.
    return m_numDims == 1 && m_dims[0] == 1;
}

bool HCIMetadataEntry::isVector() const
{
    return m_numDims == 1;
}

const void* HCIMetadataEntry::getScalarData() const
{
    return isScalar() ? data() : nullptr;
}

const void* HCIMetadataEntry::getVectorData(uint32_t& count) const
{
    // count is left untouched when the entry is not one-dimensional.
    if (!isVector())
        return nullptr;
    count = m_dims[0];
    return data();
}

const void* HCIMetadataEntry::getArrayData(uint32_t& numDims, const uint32_t*& dims) const
{
    numDims = m_numDims;
    dims = m_dims.get();
    return data();
}

// ---- HCIMetadataDatabase ----

HCIMetadataDatabase::HCIMetadataDatabase() = default;

HCIMetadataDatabase::HCIMetadataDatabase(const HCIMetadataDatabase& other)
{
    // Goes through merge into an empty database, so each entry is deep-copied in the other's
    // order.
    merge(other);
}

HCIMetadataDatabase::~HCIMetadataDatabase() = default;

ptrdiff_t HCIMetadataDatabase::find(const char* key) const
{
    // A null key, such as one from an unknown tag, never matches, so tag lookups for unknown tags
    // report absent.
    if (!key)
        return -1;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (std::strcmp(m_entries[i]->getKey(), key) == 0)
            return static_cast<ptrdiff_t>(i);
    return -1;
}

int32_t HCIMetadataDatabase::getEntryByIndex(uint32_t index, const HCIMetadataEntry*& entry) const
{
    // entry is cleared first so a caller never keeps a stale pointer after a failed lookup.
    entry = nullptr;
    if (index >= m_entries.size())
        return HCI_METADATA_KEY_ABSENT;
    entry = m_entries[index].get();
    return HC_OK;
}

int32_t HCIMetadataDatabase::getEntry(const char* key, const HCIMetadataEntry*& entry) const
{
    const ptrdiff_t i = find(key);
    entry = i < 0 ? nullptr : m_entries[static_cast<size_t>(i)].get();
    return entry ? int32_t(HC_OK) : int32_t(HCI_METADATA_KEY_ABSENT);
}

int32_t HCIMetadataDatabase::getEntry(HCIMetadataTag tag, const HCIMetadataEntry*& entry) const
{
    return getEntry(keyOfTag(tag), entry);
}

bool HCIMetadataDatabase::has(const char* key) const
{
    return find(key) >= 0;
}

bool HCIMetadataDatabase::has(HCIMetadataTag tag) const
{
    return has(keyOfTag(tag));
}

int32_t HCIMetadataDatabase::remove(const char* key)
{
    const ptrdiff_t i = find(key);
    if (i < 0)
        return HCI_METADATA_KEY_ABSENT;
    // Erasing keeps the other entries in their order, and indexes after i shift down by one.
    m_entries.erase(m_entries.begin() + i);
    return HC_OK;
}

int32_t HCIMetadataDatabase::remove(HCIMetadataTag tag)
{
    return remove(keyOfTag(tag));
}

int32_t HCIMetadataDatabase::add(const HCIMetadataEntry& entry)
{
    // Keys must be unique, so a duplicate is refused before anything is copied.
    if (find(entry.getKey()) >= 0)
        return HCI_METADATA_KEY_EXISTS;
    try {
        // The room is reserved before the entry is copied. A failure to grow therefore happens
        // with the database unchanged, and push_back then needs no reallocation.
        m_entries.reserve(m_entries.size() + 1);
        m_entries.push_back(std::make_unique<HCIMetadataEntry>(entry));
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIMetadataDatabase::merge(const HCIMetadataDatabase& other)
{
    // The first pass checks every entry before any is added. A null entry or a key already present
    // returns with this database unchanged.
    for (const auto& entry : other.m_entries) {
        if (!entry)
            return HCI_METADATA_MISSING_ENTRY;
        if (find(entry->getKey()) >= 0)
            return HCI_METADATA_KEY_EXISTS;
    }
    // A database merged into itself failed above unless it is empty.
    for (const auto& entry : other.m_entries) {
        // add can still fail here, on memory, and entries added before the failure stay.
        const int32_t status = add(*entry);
        if (status != HC_OK)
            return status;
    }
    return HC_OK;
}

int32_t HCIMetadataDatabase::removeAll()
{
    m_entries.clear();
    return HC_OK;
}

void HCIMetadataDatabase::sortByKey()
{
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const std::unique_ptr<HCIMetadataEntry>& a, const std::unique_ptr<HCIMetadataEntry>& b) {
                         // Keys are ordered by byte value through strcmp, so "GEO::..." sorts
                         // before "IMAGE::..." and upper case before lower case.
                         return std::strcmp(a->getKey(), b->getKey()) < 0;
                     });
}

} // namespace Halcyra
