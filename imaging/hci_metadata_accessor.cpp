/*
 * Reads and writes an image's standard properties as entries of the HCIMetadataDatabase reached
 * through m_db: georeference, colour scheme and sample type, dynamic range, background and no-data
 * values, lookup table, provenance texts and areas of interest. Setters build the new entry first,
 * then remove any old entry with the key, then add the new one, so a failed build leaves the old
 * value in place. Typed getters go through findTyped, which checks both the type the caller
 * declares and the type stored in the entry. The values they return are pointers into database
 * entries, so they stay valid only while those entries do. Group setters and removers stop at the
 * first failing status and keep whatever they wrote before it.
 */
#include "hci_metadata_accessor.h"

#include "hc_status.h"
#include "hc_utils.h"
#include "hci_geocoord.h"
#include "hci_lookuptable.h"
#include "hci_stage.h"
#include "hci_status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace Halcyra {

namespace {

// Key texts of the standard entries. Lookups compare them byte for byte and case-sensitively, so a
// key written under any other spelling is a different entry.
constexpr const char* kXYOrigin = "IMAGE::XY_ORIGIN";
constexpr const char* kXResolution = "IMAGE::X_RESOLUTION";
constexpr const char* kYResolution = "IMAGE::Y_RESOLUTION";
constexpr const char* kXRotation = "IMAGE::X_ROTATION";
constexpr const char* kYRotation = "IMAGE::Y_ROTATION";
constexpr const char* kWKT = "IMAGE::WKT";
constexpr const char* kWidth = "IMAGE::WIDTH";
constexpr const char* kHeight = "IMAGE::HEIGHT";
constexpr const char* kColorScheme = "IMAGE::COLOR_SCHEME";
constexpr const char* kDataType = "IMAGE::DATA_TYPE";
constexpr const char* kBitsPerSample = "IMAGE::BITS_PER_SAMPLE";
constexpr const char* kWindow = "IMAGE::DYNAMIC_RANGE_WINDOW";
constexpr const char* kLevel = "IMAGE::DYNAMIC_RANGE_LEVEL";
constexpr const char* kDefaultValue = "IMAGE::DEFAULT_DATA_VALUE";
constexpr const char* kNoDataValue = "IMAGE::NO_DATA_VALUE";
constexpr const char* kTransparentValue = "IMAGE::TRANSPARENT_DATA_VALUE";
constexpr const char* kInputLut = "IMAGE::INPUT_LUT";
constexpr const char* kInputFormat = "IMAGE::INPUT_FORMAT";
constexpr const char* kInputName = "IMAGE::INPUT_NAME";
constexpr const char* kInputFileSize = "IMAGE::INPUT_FILE_SIZE";
constexpr const char* kEncodingApplication = "IMAGE::ENCODING_APPLICATION";
constexpr const char* kEncodingComment = "IMAGE::ENCODING_COMMENT";
constexpr const char* kFormat = "IMAGE::FORMAT";
constexpr const char* kPkitVersion = "IMAGE::HCI_PKIT_VERSION";
constexpr const char* kModifications = "IMAGE::MODIFICATIONS";

// One row of a two-way code table: the value the pixel classes use, and the number written to the
// metadata entry.
struct CodePair {
    uint32_t ours;
    uint32_t stored;
};

// Colour space against "IMAGE::COLOR_SCHEME".
const CodePair kColorSchemes[] = {
    {HCI_CS_RGB, 0},
    {HCI_CS_CMYK, 2},
    {HCI_CS_GREY, 3},
    {HCI_CS_MULTISPECTRAL, 10},
    {HCI_CS_GREY | HCI_CS_ALPHA, 11},
    {HCI_CS_GREY | HCI_CS_ALPHA_FLAGS, 12},
    {HCI_CS_RGB | HCI_CS_ALPHA, 13},
    {HCI_CS_RGB | HCI_CS_ALPHA_FLAGS, 14},
    {HCI_CS_CMYK | HCI_CS_ALPHA, 15},
    {HCI_CS_CMYK | HCI_CS_ALPHA_FLAGS, 16},
};

// Sample data type against "IMAGE::DATA_TYPE".
const CodePair kDataTypes[] = {
    {HCI_SAMPLE_UINT8, 0},  {HCI_SAMPLE_FLOAT32, 1}, {HCI_SAMPLE_UINT16, 2}, {HCI_SAMPLE_INT8, 10},
    {HCI_SAMPLE_INT16, 11}, {HCI_SAMPLE_INT32, 12},  {HCI_SAMPLE_UINT32, 14}, {HCI_SAMPLE_FLOAT64, 16},
};

// Linear search for the first row whose own code matches. When nothing matches, stored is left
// untouched and false is returned, so the caller can skip writing.
template <size_t N>
bool toStored(const CodePair (&table)[N], uint32_t ours, uint32_t& stored)
{
    for (const CodePair& pair : table)
        if (pair.ours == ours) {
            stored = pair.stored;
            return true;
        }
    return false;
}

// Reverse of toStored. An unknown stored number leaves ours unchanged, so getPixelProps keeps the
// pixel's current value.
template <size_t N>
bool fromStored(const CodePair (&table)[N], uint32_t stored, uint32_t& ours)
{
    for (const CodePair& pair : table)
        if (pair.stored == stored) {
            ours = pair.ours;
            return true;
        }
    return false;
}

struct ModificationWord {
    const char* word;
    uint32_t flag;
};

// Words accepted in "IMAGE::MODIFICATIONS" and the flag bit each one sets. getModifications
// matches them in any letter case.
const ModificationWord kModificationWords[] = {
    {"COMPRESSED", HCI_MOD_COMPRESSED},
    {"CROPPED", HCI_MOD_CROPPED},
    {"EMBEDDED", HCI_MOD_EMBEDDED},
    {"SCALED", HCI_MOD_SCALED},
    {"MASKED", HCI_MOD_MASKED},
    {"INTERPRETED-ALPHA", HCI_MOD_INTERPRETED_ALPHA},
    {"REORDERED-BANDS", HCI_MOD_REORDERED_BANDS},
    {"TRANSFORMED-COLORSPACE", HCI_MOD_TRANSFORMED_COLORSPACE},
    {"CHANGED-DATATYPE", HCI_MOD_CHANGED_DATATYPE},
    {"ALTERED-COLOR", HCI_MOD_ALTERED_COLOR},
    {"MOSAICKED", HCI_MOD_MOSAICKED},
    {"REPROJECTED", HCI_MOD_REPROJECTED},
    {"WATERMARKED", HCI_MOD_WATERMARKED},
    {"OVERLAID", HCI_MOD_OVERLAID},
};

// Compares the first length bytes of word, which are not NUL-terminated, with name. Only the
// letters of word are uppercased, so name must already be uppercase. The final check requires name
// to end exactly at length. For example, "cropped" with length 7 matches "CROPPED", while "crop"
// with length 4 fails because name[4] is 'P' and not NUL.
bool equalsNoCase(const char* word, size_t length, const char* name)
{
    for (size_t i = 0; i < length; ++i) {
        char a = word[i];
        char b = name[i];
        if (b == '\0')
            return false;
        if (a >= 'a' && a <= 'z')
            a = static_cast<char>(a - 'a' + 'A');
        if (a != b)
            return false;
    }
    return name[length] == '\0';
}

// A double truncated toward zero as a 64-bit integer; NaN, infinities and
// values beyond the range give 0.
int64_t truncateToInt64(double v)
{
    // The comparison is negated so that NaN, which fails both bounds, also returns 0. The bounds
    // are exactly -2^63 and 2^63, so the cast below cannot overflow.
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0))
        return 0;
    return static_cast<int64_t>(v);
}

// Significant bits of (window truncated) - 1, kept to 32 bits.
uint32_t windowBits(double window)
{
    // The window is truncated and then reduced by one in 64-bit unsigned arithmetic before being
    // cut to 32 bits. For example, window 256.9 gives n 256, m 255 and 8 bits; window 1 gives 0
    // bits; window 0 wraps to 0xFFFFFFFF and gives 32 bits.
    const int64_t n = truncateToInt64(window);
    const uint32_t m = static_cast<uint32_t>(static_cast<uint64_t>(n) - 1u);
    uint32_t bits = 0;
    for (uint32_t v = m; v != 0; v >>= 1)
        ++bits;
    return bits;
}

bool approxEqual(double a, double b)
{
    // Relative tolerance of about 5e-7 of the magnitudes, plus an absolute floor from the +1. For
    // example, 100 and 100.00001 differ by 1e-5 against a bound of 201 × 5e-7 ≈ 1.0e-4, so they
    // count as equal.
    return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1.0) * 5e-7;
}

// "IMAGE::AOI::<area>::<suffix>"
struct AOIKey {
    // Formats the full key into the fixed buffer. The longest key built in this file, for area
    // 65535 with suffix "REGION::VECTOROVERLAY_LAYER", is 46 characters, well inside the 64 bytes.
    AOIKey(uint16_t area, const char* suffix)
    {
        std::snprintf(text, sizeof text, "IMAGE::AOI::%d::%s", static_cast<int>(area), suffix);
    }
    // Lets an AOIKey temporary be passed wherever a key text is expected. The pointer lives only
    // as long as the temporary, which is to the end of the full expression.
    operator const char*() const { return text; }
    char text[64];
};

} // namespace

// ---- typed access ----

int32_t HCIMetadataAccessor::setRaw(const char* key, HCIMetadataDataType dataType,
                                    HCIMetadataDataType expected, const void* values, uint32_t count,
                                    bool scalar)
{
    // A tag outside the table reaches here as a null key through the tag overloads.
    if (!key)
        return HC_NULL_ARGUMENT;
    // dataType is the caller's declared type and expected is the type fixed by the overload (for
    // example HCI_MD_FLOAT64 for double). A mismatch is refused before any entry is built.
    if (dataType != expected)
        return HCI_METADATA_TYPE_MISMATCH;
    try {
        // Built before the old entry goes, so that a failure keeps it.
        const HCIMetadataEntry entry = scalar ? HCIMetadataEntry(key, dataType, values)
                                              : HCIMetadataEntry(key, dataType, values, count);
        // Any old entry is removed only after the copy succeeded, and add then cannot meet a
        // duplicate key.
        const int32_t status = removeIfPresent(key);
        if (status != HC_OK)
            return status;
        return m_db->add(entry);
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

// Succeeds only when the declared type, the overload's type and the stored entry's type all agree.
// A stored entry of another type gives HCI_METADATA_TYPE_MISMATCH rather than a converted value.
int32_t HCIMetadataAccessor::findTyped(const char* key, HCIMetadataDataType dataType,
                                       HCIMetadataDataType expected, const HCIMetadataEntry*& entry) const
{
    if (dataType != expected)
        return HCI_METADATA_TYPE_MISMATCH;
    const int32_t status = m_db->getEntry(key, entry);
    if (status != HC_OK)
        return status;
    if (entry->getDataType() != dataType)
        return HCI_METADATA_TYPE_MISMATCH;
    return HC_OK;
}

int32_t HCIMetadataAccessor::getScalarRaw(const char* key, HCIMetadataDataType dataType,
                                          HCIMetadataDataType expected, const void*& value) const
{
    const HCIMetadataEntry* entry = nullptr;
    const int32_t status = findTyped(key, dataType, expected, entry);
    if (status != HC_OK)
        return status;
    // An entry counts as a scalar only with one dimension of size 1, so vectors and arrays fail
    // here. Callers such as getDynamicRange use this status to fall back to getVector.
    if (!entry->isScalar())
        return HCI_METADATA_NOT_SCALAR_OR_VECTOR;
    value = entry->getScalarData();
    return HC_OK;
}

int32_t HCIMetadataAccessor::getVectorRaw(const char* key, HCIMetadataDataType dataType,
                                          HCIMetadataDataType expected, const void*& values,
                                          uint32_t& count) const
{
    const HCIMetadataEntry* entry = nullptr;
    const int32_t status = findTyped(key, dataType, expected, entry);
    if (status != HC_OK)
        return status;
    // A scalar is a one-dimensional entry as well, so it is also returned here as a vector of
    // count 1.
    if (!entry->isVector())
        return HCI_METADATA_NOT_SCALAR_OR_VECTOR;
    values = entry->getVectorData(count);
    return HC_OK;
}

int32_t HCIMetadataAccessor::removeIfPresent(const char* key)
{
    // Turns "absent" into success, so a remove-then-add sequence works whether or not the key
    // existed.
    return m_db->has(key) ? m_db->remove(key) : HC_OK;
}

// Writes text as an ASCII scalar over any existing entry with the key. A null text is stored as a
// null element.
int32_t HCIMetadataAccessor::replaceText(const char* key, const char* text)
{
    return setScalar(key, HCI_MD_ASCII, text);
}

// Defines, for one C++ type and its metadata type, the scalar and vector setters and getters by
// key and by tag. Tag overloads look the key up in the tag table. Getters copy a scalar out with
// memcpy, but vector getters return a pointer into the database entry. For the text type the
// scalar copied out is the entry's own text pointer, so neither result is a copy.
#define HCI_TYPED_ACCESS(Type, MdType)                                                                    \
    int32_t HCIMetadataAccessor::setScalar(const char* key, HCIMetadataDataType dataType, Type value)     \
    {                                                                                                     \
        return setRaw(key, dataType, MdType, &value, 1, true);                                            \
    }                                                                                                     \
    int32_t HCIMetadataAccessor::setScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, Type value)  \
    {                                                                                                     \
        return setScalar(HCIMetadataTagTable::getKey(tag), dataType, value);                              \
    }                                                                                                     \
    int32_t HCIMetadataAccessor::setVector(const char* key, HCIMetadataDataType dataType,                 \
                                           const Type* values, uint32_t count)                            \
    {                                                                                                     \
        return setRaw(key, dataType, MdType, values, count, false);                                       \
    }                                                                                                     \
    int32_t HCIMetadataAccessor::setVector(HCIMetadataTag tag, HCIMetadataDataType dataType,              \
                                           const Type* values, uint32_t count)                            \
    {                                                                                                     \
        return setVector(HCIMetadataTagTable::getKey(tag), dataType, values, count);                      \
    }                                                                                                     \
    int32_t HCIMetadataAccessor::getScalar(const char* key, HCIMetadataDataType dataType, Type& value)    \
        const                                                                                             \
    {                                                                                                     \
        const void* data = nullptr;                                                                       \
        const int32_t status = getScalarRaw(key, dataType, MdType, data);                                 \
        if (status == HC_OK)                                                                              \
            std::memcpy(&value, data, sizeof(Type));                                                      \
        return status;                                                                                    \
    }                                                                                                     \
    int32_t HCIMetadataAccessor::getScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, Type& value) \
        const                                                                                             \
    {                                                                                                     \
        return getScalar(HCIMetadataTagTable::getKey(tag), dataType, value);                              \
    }                                                                                                     \
    int32_t HCIMetadataAccessor::getVector(const char* key, HCIMetadataDataType dataType,                 \
                                           const Type*& values, uint32_t& count) const                    \
    {                                                                                                     \
        const void* data = nullptr;                                                                       \
        const int32_t status = getVectorRaw(key, dataType, MdType, data, count);                          \
        if (status == HC_OK)                                                                              \
            values = static_cast<const Type*>(data);                                                      \
        return status;                                                                                    \
    }                                                                                                     \
    int32_t HCIMetadataAccessor::getVector(HCIMetadataTag tag, HCIMetadataDataType dataType,              \
                                           const Type*& values, uint32_t& count) const                    \
    {                                                                                                     \
        return getVector(HCIMetadataTagTable::getKey(tag), dataType, values, count);                      \
    }

// Instantiations of the typed accessors. For TextPointer a scalar is one owned text pointer, and a
// vector is an array of such pointers.
HCI_TYPED_ACCESS(uint16_t, HCI_MD_UINT16)
HCI_TYPED_ACCESS(uint32_t, HCI_MD_UINT32)
HCI_TYPED_ACCESS(int32_t, HCI_MD_INT32)
HCI_TYPED_ACCESS(double, HCI_MD_FLOAT64)
using TextPointer = const char*;
HCI_TYPED_ACCESS(TextPointer, HCI_MD_ASCII)

#undef HCI_TYPED_ACCESS

HCIMetadataDataType HCIMetadataAccessor::toMetadataDataType(HCISampleDataType sampleType)
{
    // Sample types in this range share their numeric codes with the metadata types and pass
    // through unchanged; only the two float types are remapped. Anything else gives 0, which
    // setPixelValue rejects.
    if (sampleType >= HCI_SAMPLE_UINT8 && sampleType <= HCI_SAMPLE_INT32)
        return sampleType;
    if (sampleType == HCI_SAMPLE_FLOAT32)
        return HCI_MD_FLOAT32;
    if (sampleType == HCI_SAMPLE_FLOAT64)
        return HCI_MD_FLOAT64;
    return 0;
}

HCISampleDataType HCIMetadataAccessor::toSampleDataType(HCIMetadataDataType metadataType)
{
    // Inverse mapping of toMetadataDataType. ASCII and unknown codes give HCI_SAMPLE_UNKNOWN.
    if (metadataType >= HCI_MD_UINT8 && metadataType <= HCI_MD_INT32)
        return metadataType;
    if (metadataType == HCI_MD_FLOAT32)
        return HCI_SAMPLE_FLOAT32;
    if (metadataType == HCI_MD_FLOAT64)
        return HCI_SAMPLE_FLOAT64;
    return HCI_SAMPLE_UNKNOWN;
}

// ---- georeference ----

int32_t HCIMetadataAccessor::setGeoCoord(const HCIGeoCoord& geoCoord)
{
    // The origin is stored as a two-element vector so that getGeoCoord can check its shape.
    const double origin[2] = {geoCoord.getX(), geoCoord.getY()};
    int32_t status = setVector(kXYOrigin, HCI_MD_FLOAT64, origin, 2);
    if (status == HC_OK)
        status = setScalar(kXResolution, HCI_MD_FLOAT64, geoCoord.getXRes());
    if (status == HC_OK)
        status = setScalar(kYResolution, HCI_MD_FLOAT64, -geoCoord.getYRes());
    // Rotation keys are written only when either rotation is nonzero. Old rotation or WKT entries
    // left from an earlier write are not removed here.
    if (status == HC_OK && (geoCoord.getXRot() != 0.0 || geoCoord.getYRot() != 0.0)) {
        status = setScalar(kXRotation, HCI_MD_FLOAT64, geoCoord.getXRot());
        if (status == HC_OK)
            status = setScalar(kYRotation, HCI_MD_FLOAT64, geoCoord.getYRot());
    }
    if (status == HC_OK && geoCoord.getWKT())
        status = setScalar(kWKT, HCI_MD_ASCII, geoCoord.getWKT());
    return status;
}

int32_t HCIMetadataAccessor::getGeoCoord(HCIGeoCoord& geoCoord) const
{
    const double* origin = nullptr;
    uint32_t count = 0;
    int32_t status = getVector(kXYOrigin, HCI_MD_FLOAT64, origin, count);
    if (status != HC_OK)
        return status;
    // Any origin length other than 2 is refused before the resolutions are read.
    if (count != 2)
        return HCI_METADATA_BAD_SHAPE;
    double xRes = 0.0;
    double yRes = 0.0;
    if ((status = getScalar(kXResolution, HCI_MD_FLOAT64, xRes)) != HC_OK)
        return status;
    if ((status = getScalar(kYResolution, HCI_MD_FLOAT64, yRes)) != HC_OK)
        return status;
    double xRot = 0.0;
    double yRot = 0.0;
    // Rotations are read only when both keys exist; with one or neither present they stay 0.
    if (m_db->has(kXRotation) && m_db->has(kYRotation)) {
        if ((status = getScalar(kXRotation, HCI_MD_FLOAT64, xRot)) != HC_OK)
            return status;
        if ((status = getScalar(kYRotation, HCI_MD_FLOAT64, yRot)) != HC_OK)
            return status;
    }
    // A stored resolution of exactly 0 is replaced: X becomes 1 and the Y passed to the coordinate
    // becomes -1. Otherwise the stored Y is negated back; for example, a stored Y of 0.5 gives
    // -0.5.
    geoCoord.set(origin[0], origin[1], xRes == 0.0 ? 1.0 : xRes, yRes == 0.0 ? -1.0 : -yRes, xRot,
                 yRot);
    if (m_db->has(kWKT)) {
        const char* wkt = nullptr;
        if ((status = getScalar(kWKT, HCI_MD_ASCII, wkt)) != HC_OK)
            return status;
        try {
            // The WKT text is handed over only after the coordinate has been set, so a failure
            // here returns an error after geoCoord was already changed.
            geoCoord.setWKT(wkt);
        } catch (const HCUtilException& e) {
            return e.code();
        }
    }
    return HC_OK;
}

int32_t HCIMetadataAccessor::removeGeoCoord()
{
    // Removes each georeference key if present and stops at the first removal error.
    for (const char* key : {kXYOrigin, kXResolution, kYResolution, kXRotation, kYRotation, kWKT}) {
        const int32_t status = removeIfPresent(key);
        if (status != HC_OK)
            return status;
    }
    return HC_OK;
}

int32_t HCIGeoCoord::writeToMetadata(HCIMetadataDatabase& database) const
{
    // Writes through a temporary accessor over the given database.
    return HCIMetadataAccessor(database).setGeoCoord(*this);
}

int32_t HCIGeoCoord::readFromMetadata(const HCIMetadataDatabase& database, bool& found)
{
    // found is reset first, so it reads true only after a complete successful read.
    found = false;
    // Only read through the accessor.
    const HCIMetadataAccessor accessor(const_cast<HCIMetadataDatabase&>(database));
    const int32_t status = accessor.getGeoCoord(*this);
    // A missing required key means "no georeference": success with found false. Other errors are
    // returned with found false.
    if (status == HCI_METADATA_KEY_ABSENT)
        return HC_OK;
    found = status == HC_OK;
    return status;
}

// ---- pixel description ----

int32_t HCIMetadataAccessor::setColorScheme(const HCIPixel& pixel, bool forceBits)
{
    uint32_t code = 0;
    int32_t status = HC_OK;
    // A colour space or data type missing from its table is not written, and any old entry for it
    // is left in place.
    if (toStored(kColorSchemes, pixel.getColorSpace(), code))
        status = setScalar(kColorScheme, HCI_MD_UINT32, code);
    if (status == HC_OK && toStored(kDataTypes, pixel.getDataType(), code))
        status = setScalar(kDataType, HCI_MD_UINT32, code);
    if (status == HC_OK)
        status = setBitsPerSample(pixel, forceBits);
    return status;
}

int32_t HCIMetadataAccessor::setBitsPerSample(const HCIPixel& pixel, bool forceBits)
{
    uint32_t precision = 0;
    // precision ends as the largest precision over all bands; it stays 0 for a pixel without
    // bands.
    for (uint16_t band = 0; band < pixel.getNumBands(); ++band)
        precision = std::max(precision, pixel.getSample(band)->getPrecision());
    const uint32_t bits = pixel.getMaxBytesPerSample() * 8;
    // When no entry exists, the precision fills the bytes exactly and writing is not forced, no
    // key is added. For example, 16-bit samples in 2 bytes skip writing, while 12-bit samples in 2
    // bytes write 12. An existing entry is always rewritten so that it cannot go stale.
    if (!m_db->has(kBitsPerSample) && precision == bits && !forceBits)
        return HC_OK;
    return setScalar(kBitsPerSample, HCI_MD_UINT16, static_cast<uint16_t>(precision));
}

int32_t HCIMetadataAccessor::getPixelProps(HCIPixel& pixel) const
{
    // The result starts from the pixel's own colour space and type, so absent keys and unknown
    // stored codes keep them.
    HCIColorSpaceCode colorSpace = pixel.getColorSpace();
    HCISampleDataType dataType = pixel.getDataType();
    int32_t status = HC_OK;
    uint32_t stored = 0;
    if (m_db->has(kColorScheme)) {
        if ((status = getScalar(kColorScheme, HCI_MD_UINT32, stored)) != HC_OK)
            return status;
        fromStored(kColorSchemes, stored, colorSpace);
    }
    if (m_db->has(kDataType)) {
        if ((status = getScalar(kDataType, HCI_MD_UINT32, stored)) != HC_OK)
            return status;
        fromStored(kDataTypes, stored, dataType);
    }
    try {
        // The new pixel is built aside and assigned only at the end, so an early error leaves the
        // caller's pixel unchanged.
        HCIPixel result(colorSpace, pixel.getNumBands(), dataType);
        const uint16_t bands = result.getNumBands();
        // Precision comes from the bits-per-sample key unless the type is FLOAT32. Otherwise, for
        // FLOAT32 or when that key is absent, it comes from the window, but only when both window
        // and level keys exist.
        if (dataType != HCI_SAMPLE_FLOAT32 && m_db->has(kBitsPerSample)) {
            uint16_t bits = 0;
            if ((status = getScalar(kBitsPerSample, HCI_MD_UINT16, bits)) != HC_OK)
                return status;
            // The writer stores the largest band precision here.
            if (bits != 0)
                for (uint16_t band = 0; band < bands; ++band)
                    result.getSample(band)->setPrecision(bits);
        } else if (m_db->has(kWindow) && m_db->has(kLevel)) {
            double window = 0.0;
            status = getScalar(kWindow, HCI_MD_FLOAT64, window);
            if (status == HC_OK) {
                // A scalar window sets the same precision on every band. A window that yields 0
                // bits, such as 1, leaves the default precision.
                const uint32_t bits = windowBits(window);
                if (bits != 0)
                    for (uint16_t band = 0; band < bands; ++band)
                        result.getSample(band)->setPrecision(bits);
            } else if (status == HCI_METADATA_NOT_SCALAR_OR_VECTOR) {
                const double* windows = nullptr;
                uint32_t count = 0;
                if ((status = getVector(kWindow, HCI_MD_FLOAT64, windows, count)) != HC_OK)
                    return status;
                if (count != bands)
                    return HCI_METADATA_NOT_SCALAR_OR_VECTOR;
                for (uint16_t band = 0; band < bands; ++band)
                    result.getSample(band)->setPrecision(windowBits(windows[band]));
            } else {
                return status;
            }
        }
        pixel = result;
    } catch (const HCUtilException& e) {
        return e.code();
    }
    return HC_OK;
}

int32_t HCIMetadataAccessor::removeColorScheme()
{
    for (const char* key : {kColorScheme, kDataType, kBitsPerSample}) {
        const int32_t status = removeIfPresent(key);
        if (status != HC_OK)
            return status;
    }
    return HC_OK;
}

// ---- dynamic range ----

int32_t HCIMetadataAccessor::setDynamicRange(const HCIPixel& minimum, const HCIPixel& maximum)
{
    const uint16_t bands = minimum.getNumBands();
    // The maximum may have more bands than the minimum; only the minimum's band count is used.
    if (bands == 0 || maximum.getNumBands() < bands)
        return 3;
    std::vector<double> windows;
    std::vector<double> levels;
    try {
        // Reserved before the loop so that running out of memory is reported as a status rather
        // than thrown.
        windows.resize(bands);
        levels.resize(bands);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    bool allEqual = true;
    double low0 = 0.0;
    double high0 = 0.0;
    for (uint16_t band = 0; band < bands; ++band) {
        const HCISample* low = minimum.getSample(band);
        const HCISampleDataType type = low->getDataType();
        // Only sample types between UINT8 and FLOAT64 are accepted. Any other band type stops the
        // write before anything is stored.
        if (type < HCI_SAMPLE_UINT8 || type > HCI_SAMPLE_FLOAT64)
            return HCI_UNSUPPORTED_DATA_TYPE;
        // The maximum's bytes read by the minimum's data type.
        const HCISample high(low->getColor(), type, maximum.getSampleValueBytes(band));
        // Each band's minimum and maximum are converted to a window and level pair by the shared
        // conversion in HCITypes.
        const double lowValue = low->getValueAsDouble();
        const double highValue = high.getValueAsDouble();
        HCITypes::minMaxToWindowLevel(lowValue, highValue, windows[band], levels[band]);
        // Band 0 is the reference for the pair that decides scalar or vector storage.
        if (band == 0) {
            low0 = lowValue;
            high0 = highValue;
        } else if (lowValue != low0 || highValue != high0) {
            allEqual = false;
        }
    }
    int32_t status;
    // Identical ranges on all bands are stored as single scalars. For example, three bands of
    // 0..255 give one window and one level instead of two three-element vectors.
    if (allEqual) {
        status = setScalar(kWindow, HCI_MD_FLOAT64, windows[0]);
        if (status == HC_OK)
            status = setScalar(kLevel, HCI_MD_FLOAT64, levels[0]);
    } else {
        // Window and level are both written as vectors of one value per band. If the level write
        // fails, the window has already been replaced.
        status = setVector(kWindow, HCI_MD_FLOAT64, windows.data(), bands);
        if (status == HC_OK)
            status = setVector(kLevel, HCI_MD_FLOAT64, levels.data(), bands);
    }
    return status;
}

int32_t HCIMetadataAccessor::getDynamicRange(HCIPixel& minimum, HCIPixel& maximum) const
{
    // Both pixels must have the same band count; their types are checked per band below.
    const uint16_t bands = minimum.getNumBands();
    if (maximum.getNumBands() != bands)
        return 3;
    double window = 0.0;
    double level = 0.0;
    const double* windows = nullptr;
    const double* levels = nullptr;
    const int32_t windowStatus = getScalar(kWindow, HCI_MD_FLOAT64, window);
    const int32_t levelStatus = getScalar(kLevel, HCI_MD_FLOAT64, level);
    // Either key not being a scalar sends both keys through the vector path. A scalar key there
    // reads as a vector of count 1, so it passes only for a one-band pixel.
    if (windowStatus == HCI_METADATA_NOT_SCALAR_OR_VECTOR || levelStatus == HCI_METADATA_NOT_SCALAR_OR_VECTOR) {
        uint32_t windowCount = 0;
        uint32_t levelCount = 0;
        int32_t status = getVector(kWindow, HCI_MD_FLOAT64, windows, windowCount);
        if (status != HC_OK)
            return status;
        if ((status = getVector(kLevel, HCI_MD_FLOAT64, levels, levelCount)) != HC_OK)
            return status;
        // A stored vector must have exactly one value per band; mismatched lengths are refused
        // before any sample is changed.
        if (windowCount != bands || levelCount != bands)
            return HCI_METADATA_NOT_SCALAR_OR_VECTOR;
    } else if (windowStatus != HC_OK) {
        return windowStatus;
    } else if (levelStatus != HC_OK) {
        return levelStatus;
    }
    for (uint16_t band = 0; band < bands; ++band) {
        double low = 0.0;
        double high = 0.0;
        // With vectors each band uses its own pair; otherwise every band uses the shared scalar
        // pair.
        HCITypes::windowLevelToMinMax(windows ? windows[band] : window, levels ? levels[band] : level, low, high);
        HCISample* lowSample = minimum.getSample(band);
        HCISample* highSample = maximum.getSample(band);
        const HCISampleDataType type = lowSample->getDataType();
        // Bands must agree in type between the two pixels. Bands before the failing one have
        // already been written.
        if (highSample->getDataType() != type)
            return 3;
        if (type < HCI_SAMPLE_UINT8 || type > HCI_SAMPLE_FLOAT64)
            return HCI_UNSUPPORTED_DATA_TYPE;
        // Integers truncate and keep their type's low bits (through a 64-bit
        // integer), floats round to single precision.
        lowSample->setValueFromDouble(low);
        highSample->setValueFromDouble(high);
    }
    return HC_OK;
}

int32_t HCIMetadataAccessor::removeDynamicRange()
{
    for (const char* key : {kWindow, kLevel}) {
        const int32_t status = removeIfPresent(key);
        if (status != HC_OK)
            return status;
    }
    return HC_OK;
}

// ---- background, transparent and no-data values ----

int32_t HCIMetadataAccessor::setPixelValue(const char* key, const HCIPixel& pixel)
{
    // Pixel data types with no metadata equivalent are refused before anything is built.
    const HCIMetadataDataType type = toMetadataDataType(pixel.getDataType());
    if (type == 0)
        return HCI_UNSUPPORTED_DATA_TYPE;
    const uint16_t bands = pixel.getNumBands();
    const uint32_t size = HCIMetadataEntry::getElementSize(type);
    try {
        // The entry holds one element per band, filled from each band's value bytes in the element
        // size of the pixel's data type. For example, three FLOAT32 bands make a 12-byte vector of
        // 3.
        std::vector<uint8_t> bytes(static_cast<size_t>(bands) * size);
        for (uint16_t band = 0; band < bands; ++band)
            std::memcpy(bytes.data() + static_cast<size_t>(band) * size, pixel.getSampleValueBytes(band), size);
        // Built before the old entry is removed, so that a failed build keeps the previous value.
        const HCIMetadataEntry entry(key, type, bytes.data(), bands);
        const int32_t status = removeIfPresent(key);
        if (status != HC_OK)
            return status;
        return m_db->add(entry);
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCIMetadataAccessor::getPixelValue(const char* key, HCIPixel& pixel) const
{
    const HCIMetadataEntry* entry = nullptr;
    const int32_t status = m_db->getEntry(key, entry);
    if (status != HC_OK)
        return status;
    uint32_t count = 0;
    // The data is read before the shape check, but is used only when the entry is a vector, which
    // a scalar also counts as.
    const uint8_t* bytes = static_cast<const uint8_t*>(entry->getVectorData(count));
    if (!entry->isVector())
        return HCI_METADATA_NOT_A_VECTOR;
    // Value bytes only (a text entry has none), and never past their end.
    const size_t available = entry->getValueByteSize();
    // Copies no more bands than both the entry and the pixel have. The stored type is not checked
    // against the pixel's type.
    const uint16_t bands = static_cast<uint16_t>(std::min<uint32_t>(count, pixel.getNumBands()));
    size_t offset = 0;
    for (uint16_t band = 0; band < bands; ++band) {
        // Each band takes the next bytes at the pixel's own sample size, not the entry's element
        // size. For example, an entry of three uint16 values (6 bytes) read into a four-band 8-bit
        // pixel copies bytes 0, 1 and 2. The loop stops as soon as the remaining bytes cannot fill
        // a band; a text entry has 0 bytes and copies nothing, yet the call still succeeds.
        const size_t size = pixel.getSample(band)->getBytesPerSample();
        if (available - offset < size)
            break;
        pixel.setSampleValueBytes(band, bytes + offset);
        offset += size;
    }
    return HC_OK;
}

int32_t HCIMetadataAccessor::setBackgroundPixel(const HCIPixel& pixel)
{
    // The background is stored under the no-data key for 8-bit pixels and under the default-value
    // key for any other type.
    return setPixelValue(pixel.getDataType() == HCI_SAMPLE_UINT8 ? kNoDataValue : kDefaultValue, pixel);
}

int32_t HCIMetadataAccessor::getBackgroundPixel(HCIPixel& pixel) const
{
    // The default-value key is preferred whenever it exists; the no-data key is read only for an
    // 8-bit pixel without it.
    const bool useDefault = m_db->has(kDefaultValue) || pixel.getDataType() != HCI_SAMPLE_UINT8;
    return getPixelValue(useDefault ? kDefaultValue : kNoDataValue, pixel);
}

int32_t HCIMetadataAccessor::removeBackgroundPixel()
{
    // Both background keys are removed, whichever one was written.
    int32_t status = removeIfPresent(kDefaultValue);
    if (status == HC_OK)
        status = removeIfPresent(kNoDataValue);
    return status;
}

// The no-data pixel is kept under the transparent-value key.
int32_t HCIMetadataAccessor::setNoDataPixel(const HCIPixel& pixel)
{
    return setPixelValue(kTransparentValue, pixel);
}

int32_t HCIMetadataAccessor::getNoDataPixel(HCIPixel& pixel) const
{
    return getPixelValue(kTransparentValue, pixel);
}

int32_t HCIMetadataAccessor::removeNoDataPixel()
{
    return removeIfPresent(kTransparentValue);
}

// ---- lookup table ----

int32_t HCIMetadataAccessor::setLookupTable(const HCIPixelLookupTable& table)
{
    // Only three-band 8-bit tables are stored.
    if (table.getDataType() != HCI_SAMPLE_UINT8 || table.getNumBands() != 3)
        return HCI_BAD_ARGUMENT;
    // The table is stored as a two-dimensional array: bands by entries.
    const uint32_t dims[2] = {table.getNumBands(), table.getNumEntries()};
    try {
        const HCIMetadataEntry entry(kInputLut, toMetadataDataType(table.getDataType()), table.getTable(), 2,
                                     dims);
        const int32_t status = removeIfPresent(kInputLut);
        if (status != HC_OK)
            return status;
        return m_db->add(entry);
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

int32_t HCIMetadataAccessor::getLookupTable(const HCIPixel& pixelProps, HCIPixelLookupTable*& table) const
{
    table = nullptr;
    const HCIMetadataEntry* entry = nullptr;
    // Any lookup failure, including an absent key, reports success with table left null, so
    // callers must test the pointer.
    if (m_db->getEntry(kInputLut, entry) != HC_OK)
        return HC_OK;
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    const void* values = entry->getArrayData(numDims, dims);
    const HCISampleDataType type = toSampleDataType(entry->getDataType());
    // The array must be two-dimensional and numeric, and its type must equal the type of the given
    // pixel properties.
    if (numDims != 2 || type == HCI_SAMPLE_UNKNOWN || type != pixelProps.getDataType())
        return HCI_METADATA_BAD_SHAPE;
    // The band count must fit the 16-bit band count of a pixel and cannot be 0.
    if (dims[0] == 0 || dims[0] > 0xFFFF)
        return HCI_METADATA_BAD_SHAPE;
    const uint16_t bands = static_cast<uint16_t>(dims[0]);
    HCIColorSpaceCode colorSpace = pixelProps.getColorSpace();
    // When the stored band count differs from the given pixel, the colour space is chosen from the
    // count alone: 1 grey, 3 RGB, 4 CMYK, anything else multispectral.
    if (bands != pixelProps.getNumBands()) {
        switch (bands) {
        case 1:
            colorSpace = HCI_CS_GREY;
            break;
        case 3:
            colorSpace = HCI_CS_RGB;
            break;
        case 4:
            colorSpace = HCI_CS_CMYK;
            break;
        default:
            colorSpace = HCI_CS_MULTISPECTRAL;
            break;
        }
    }
    try {
        std::unique_ptr<HCIPixelLookupTable> made(
            new HCIPixelLookupTable(HCIPixel(colorSpace, bands, type), dims[1]));
        // The table built from the stored shape must have exactly the entry's byte size. For
        // example, 3 bands by 256 entries of 8-bit values must be 768 bytes.
        if (made->getTableSize() != entry->getValueByteSize())
            return HCI_METADATA_BAD_SHAPE;
        if (made->getTableSize() > 0) {
            const int32_t status = made->setTable(values, entry->getValueByteSize());
            if (status != HC_OK)
                return status;
        }
        // Ownership passes to the caller only on full success; every earlier return frees the
        // table through the unique pointer.
        table = made.release();
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

// ---- whole images ----

int32_t HCIMetadataAccessor::setImageProperties(const HCIImage& image)
{
    // Properties are written in a fixed order, and each step runs only if all earlier ones
    // succeeded. A failure leaves the earlier keys written.
    int32_t status = setScalar(kWidth, HCI_MD_UINT32, image.getWidth());
    if (status == HC_OK)
        status = setScalar(kHeight, HCI_MD_UINT32, image.getHeight());
    const HCIPixel* pixel = image.getPixelProps();
    if (status == HC_OK && pixel)
        status = setColorScheme(*pixel, false);
    const HCIPixel* minimum = image.getMinDynamicRange();
    const HCIPixel* maximum = image.getMaxDynamicRange();
    // The dynamic range is written only when both pixels exist and the image does not report a
    // full range. An old range entry is left untouched otherwise.
    if (status == HC_OK && minimum && maximum && !image.hasFullDynamicRange())
        status = setDynamicRange(*minimum, *maximum);
    if (status == HC_OK && image.getPixelLookupTable())
        status = setLookupTable(*image.getPixelLookupTable());
    if (status == HC_OK && image.getBackgroundPixel())
        status = setBackgroundPixel(*image.getBackgroundPixel());
    if (status == HC_OK && image.getNoDataPixel())
        status = setNoDataPixel(*image.getNoDataPixel());
    // An implicit georeference is not written.
    if (status == HC_OK && !image.isGeoCoordImplicit() && image.getGeoCoord())
        status = setGeoCoord(*image.getGeoCoord());
    return status;
}

int32_t HCIMetadataAccessor::removeImageProperties()
{
    // Removes the same groups that setImageProperties writes, stopping at the first removal error.
    int32_t status = removeIfPresent(kWidth);
    if (status == HC_OK)
        status = removeIfPresent(kHeight);
    if (status == HC_OK)
        status = removeColorScheme();
    if (status == HC_OK)
        status = removeDynamicRange();
    if (status == HC_OK)
        status = removeIfPresent(kInputLut);
    if (status == HC_OK)
        status = removeBackgroundPixel();
    if (status == HC_OK)
        status = removeNoDataPixel();
    if (status == HC_OK)
        status = removeGeoCoord();
    return status;
}

// ---- provenance ----

int32_t HCIMetadataAccessor::setInputFormat(const char* text)
{
    // Text setters store their text as an ASCII scalar, replacing any existing entry.
    return setScalar(kInputFormat, HCI_MD_ASCII, text);
}

int32_t HCIMetadataAccessor::setInputName(const char* text)
{
    return setScalar(kInputName, HCI_MD_ASCII, text);
}

int32_t HCIMetadataAccessor::getInputName(const char*& text) const
{
    return getScalar(kInputName, HCI_MD_ASCII, text);
}

int32_t HCIMetadataAccessor::setInputFileSize(double size)
{
    return setScalar(kInputFileSize, HCI_MD_FLOAT64, size);
}

int32_t HCIMetadataAccessor::getInputFileSize(double& size) const
{
    return getScalar(kInputFileSize, HCI_MD_FLOAT64, size);
}

int32_t HCIMetadataAccessor::setEncodingApplication(const char* text)
{
    return replaceText(kEncodingApplication, text);
}

int32_t HCIMetadataAccessor::setEncodingComment(const char* text)
{
    return replaceText(kEncodingComment, text);
}

int32_t HCIMetadataAccessor::setFormat(const char* text)
{
    return replaceText(kFormat, text);
}

void HCIMetadataAccessor::getSdkVersionText(char (&text)[71])
{
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t revision = 0;
    uint32_t build = 0;
    const char* label = nullptr;
    HCITypes::getSdkVersion(major, minor, revision, build, label);
    // A null label and the label "default" both leave the label out; any other label is appended
    // after a dot.
    const bool plain = !label || std::strcmp(label, "default") == 0;
    static const char kSpaces[] = "                                                                        ";
    static_assert(sizeof kSpaces == 73, "a run of 72 spaces");
    char full[256];
    std::snprintf(full, sizeof full, "%u.%u.%u.%u%s%s win32-vc9/Release%s", major, minor, revision, build,
                  plain ? "" : ".", plain ? "" : label, kSpaces);
    // Cut to 70 characters.
    std::memcpy(text, full, 70);
    // The result is therefore always exactly 70 characters plus its NUL.
    text[70] = '\0';
}

int32_t HCIMetadataAccessor::setSdkVersion()
{
    char text[71];
    getSdkVersionText(text);
    // The version text replaces any earlier version entry.
    return replaceText(kPkitVersion, text);
}

int32_t HCIMetadataAccessor::getModifications(uint32_t& flags) const
{
    const char* text = nullptr;
    const int32_t status = getScalar(kModifications, HCI_MD_ASCII, text);
    if (status != HC_OK)
        return status;
    // A stored null text gives the unknown flag rather than an error.
    if (!text) {
        flags = HCI_MOD_UNKNOWN;
        return HC_OK;
    }
    // "LOSSLESS" in any letter case, as the whole text, stands alone and excludes every other
    // word.
    if (HCStringUtils::compare_no_case(text, "LOSSLESS") == 0) {
        flags = HCI_MOD_LOSSLESS;
        return HC_OK;
    }
    uint32_t result = 0;
    const char* p = text;
    for (;;) {
        // Words are separated by runs of spaces only; tabs and other characters belong to the
        // words.
        while (*p == ' ')
            ++p;
        const char* word = p;
        while (*p && *p != ' ')
            ++p;
        const size_t length = static_cast<size_t>(p - word);
        // An empty word means only spaces or the end remain.
        if (length == 0)
            break;
        // A word not in the table adds the unknown bit to the result alongside any recognised
        // bits. For example, "cropped foo" gives the cropped flag combined with HCI_MOD_UNKNOWN.
        uint32_t bit = HCI_MOD_UNKNOWN;
        for (const ModificationWord& known : kModificationWords)
            if (equalsNoCase(word, length, known.word)) {
                bit = known.flag;
                break;
            }
        result |= bit;
    }
    // Text with no words at all, such as "" or "   ", also gives the unknown flag.
    flags = result == 0 ? HCI_MOD_UNKNOWN : result;
    return HC_OK;
}

// ---- areas of interest ----

int32_t HCIMetadataAccessor::setAOI(uint16_t area, const double* x, const double* y, uint32_t numPoints,
                                    double magnification, int32_t method, double weight, const char* overlay,
                                    int32_t layer, const char* name, const char* comment, const char* url)
{
    // The point count is checked before the pointers.
    if (numPoints < 1)
        return HC_FAILURE;
    if (!x || !y)
        return HC_NULL_ARGUMENT;
    // The method text is what getAOI parses back; unrecognised codes are written as "unknown"
    // followed by the number and read back as HCI_AOI_UNKNOWN.
    char methodText[32];
    switch (method) {
    case HCI_AOI_WEIGHT:
        std::snprintf(methodText, sizeof methodText, "weight");
        break;
    case HCI_AOI_SHIFT_INNER:
        std::snprintf(methodText, sizeof methodText, "shift inner");
        break;
    case HCI_AOI_SHIFT_OUTER:
        std::snprintf(methodText, sizeof methodText, "shift outer");
        break;
    default:
        std::snprintf(methodText, sizeof methodText, "unknown %d", static_cast<int>(method));
        break;
    }
    // Written in a fixed order, each step only after the earlier ones succeeded. Optional keys
    // (weight, overlay, layer, name, comment, URL) are skipped when not given, and stale values of
    // them from an earlier write stay in place.
    int32_t status = setVector(AOIKey(area, "REGION::X"), HCI_MD_FLOAT64, x, numPoints);
    if (status == HC_OK)
        status = setVector(AOIKey(area, "REGION::Y"), HCI_MD_FLOAT64, y, numPoints);
    if (status == HC_OK)
        status = setScalar(AOIKey(area, "METHOD"), HCI_MD_ASCII, static_cast<const char*>(methodText));
    if (status == HC_OK)
        status = setScalar(AOIKey(area, "MAGNIFICATION"), HCI_MD_FLOAT64, magnification);
    if (status == HC_OK && method == HCI_AOI_WEIGHT)
        status = setScalar(AOIKey(area, "WEIGHT"), HCI_MD_FLOAT64, weight);
    if (status == HC_OK && overlay) {
        status = setScalar(AOIKey(area, "REGION::VECTOROVERLAY"), HCI_MD_ASCII, overlay);
        // The layer is written only together with an overlay; -1 means no layer.
        if (status == HC_OK && layer != -1)
            status = setScalar(AOIKey(area, "REGION::VECTOROVERLAY_LAYER"), HCI_MD_INT32, layer);
    }
    if (status == HC_OK && name)
        status = setScalar(AOIKey(area, "NAME"), HCI_MD_ASCII, name);
    if (status == HC_OK && comment)
        status = setScalar(AOIKey(area, "COMMENT"), HCI_MD_ASCII, comment);
    if (status == HC_OK && url)
        status = setScalar(AOIKey(area, "URL"), HCI_MD_ASCII, url);
    return status;
}

int32_t HCIMetadataAccessor::setAOIRect(uint16_t area, const HCISceneRect& scene, int32_t method, double weight,
                                        const char* overlay, int32_t layer, const char* name,
                                        const char* comment, const char* url)
{
    const double left = static_cast<double>(scene.getUpperLeftColumn());
    const double right = static_cast<double>(scene.getLowerRightColumn());
    const double top = static_cast<double>(scene.getUpperLeftRow());
    const double bottom = static_cast<double>(scene.getLowerRightRow());
    // The corners go upper-left, upper-right, lower-left, lower-right, which is the layout
    // getAOIRect recognises as a rectangle.
    const double x[4] = {left, right, left, right};
    const double y[4] = {top, top, bottom, bottom};
    // The magnification is taken from the scene rectangle itself.
    return setAOI(area, x, y, 4, scene.magnification, method, weight, overlay, layer, name, comment, url);
}

int32_t HCIMetadataAccessor::getAOI(uint16_t area, const double*& x, const double*& y, uint32_t& numPoints,
                                    double& magnification, int32_t& method, double& weight,
                                    const char** overlay, int32_t* layer, const char** name,
                                    const char** comment, const char** url) const
{
    const double* xs = nullptr;
    const double* ys = nullptr;
    uint32_t xCount = 0;
    uint32_t yCount = 0;
    int32_t status = getVector(AOIKey(area, "REGION::X"), HCI_MD_FLOAT64, xs, xCount);
    if (status != HC_OK)
        return status;
    if ((status = getVector(AOIKey(area, "REGION::Y"), HCI_MD_FLOAT64, ys, yCount)) != HC_OK)
        return status;
    // Both region vectors must have the same length, and at least one point.
    if (xCount != yCount)
        return HCI_METADATA_NOT_SCALAR_OR_VECTOR;
    if (yCount == 0)
        return HC_FAILURE;
    // Outputs are set only after the region is validated; the pointers point into the database
    // entries.
    x = xs;
    y = ys;
    numPoints = yCount;

    const char* methodText = nullptr;
    if ((status = getScalar(AOIKey(area, "METHOD"), HCI_MD_ASCII, methodText)) != HC_OK)
        return status;
    // Method texts are matched exactly and case-sensitively; a null or unrecognised text gives
    // HCI_AOI_UNKNOWN.
    if (methodText && std::strcmp(methodText, "shift inner") == 0)
        method = HCI_AOI_SHIFT_INNER;
    else if (methodText && std::strcmp(methodText, "shift outer") == 0)
        method = HCI_AOI_SHIFT_OUTER;
    else if (methodText && std::strcmp(methodText, "weight") == 0)
        method = HCI_AOI_WEIGHT;
    else
        method = HCI_AOI_UNKNOWN;

    magnification = 1.0;
    if ((status = getScalar(AOIKey(area, "MAGNIFICATION"), HCI_MD_FLOAT64, magnification)) != HC_OK)
        return status;
    weight = 0.0;
    // A weight is required, and read, only for the weight method; otherwise it reads as 0.
    if (method == HCI_AOI_WEIGHT &&
        (status = getScalar(AOIKey(area, "WEIGHT"), HCI_MD_FLOAT64, weight)) != HC_OK)
        return status;

    if (overlay) {
        // The overlay text is optional: an absent key is accepted, and the output is then left as
        // the caller set it.
        status = getScalar(AOIKey(area, "REGION::VECTOROVERLAY"), HCI_MD_ASCII, *overlay);
        if (status != HC_OK && status != HCI_METADATA_KEY_ABSENT)
            return status;
        // The layer is read only when the caller passes a value other than -1 in *layer. It is
        // first reset to -1, so an absent key reads back as -1.
        if (layer && *layer != -1) {
            *layer = -1;
            status = getScalar(AOIKey(area, "REGION::VECTOROVERLAY_LAYER"), HCI_MD_INT32, *layer);
            if (status != HC_OK && status != HCI_METADATA_KEY_ABSENT)
                return status;
        }
    }
    // Name, comment and URL are read best effort: any failure, absent key included, is ignored and
    // leaves the output as it was.
    if (name)
        getScalar(AOIKey(area, "NAME"), HCI_MD_ASCII, *name);
    if (comment)
        getScalar(AOIKey(area, "COMMENT"), HCI_MD_ASCII, *comment);
    if (url)
        getScalar(AOIKey(area, "URL"), HCI_MD_ASCII, *url);
    return HC_OK;
}

int32_t HCIMetadataAccessor::getAOIRect(uint16_t area, HCISceneRect& scene, int32_t& method, double& weight,
                                        const char** overlay, int32_t* layer, const char** name,
                                        const char** comment, const char** url) const
{
    const double* x = nullptr;
    const double* y = nullptr;
    uint32_t count = 0;
    double magnification = 1.0;
    const int32_t status =
        getAOI(area, x, y, count, magnification, method, weight, overlay, layer, name, comment, url);
    if (status != HC_OK)
        return status;
    // Four points in setAOIRect's corner order, within approxEqual tolerance, are taken as an
    // exact rectangle. The size is inclusive: left 10 and right 19 give width 10.
    if (count == 4 && approxEqual(x[0], x[2]) && approxEqual(x[1], x[3]) && approxEqual(y[0], y[1]) &&
        approxEqual(y[2], y[3])) {
        scene = HCISceneRect(x[0], y[0], x[1] - x[0] + 1.0, y[2] - y[0] + 1.0, magnification);
        return HC_OK;
    }
    // Any other outline gives its inclusive bounding box, with magnification as read.
    double minX = x[0];
    double maxX = x[0];
    double minY = y[0];
    double maxY = y[0];
    for (uint32_t i = 1; i < count; ++i) {
        minX = std::min(minX, x[i]);
        maxX = std::max(maxX, x[i]);
        minY = std::min(minY, y[i]);
        maxY = std::max(maxY, y[i]);
    }
    scene = HCISceneRect(minX, minY, maxX - minX + 1.0, maxY - minY + 1.0, magnification);
    // The scene is still filled in, but the status tells the caller the area was not a rectangle.
    return HCI_AOI_NOT_RECTANGLE;
}

int32_t HCIMetadataAccessor::appendAOI(uint16_t& area, const HCISceneRect& scene, int32_t method, double weight,
                                       const char* overlay, int32_t layer, const char* name,
                                       const char* comment, const char* url)
{
    // The first number without a region, so that no existing area (of any
    // shape) is overwritten.
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        const uint16_t candidate = static_cast<uint16_t>(n);
        if (m_db->has(AOIKey(candidate, "REGION::X")) || m_db->has(AOIKey(candidate, "REGION::Y")))
            continue;
        area = candidate;
        // area is set before the write, so it names the chosen number even when setAOIRect fails.
        return setAOIRect(candidate, scene, method, weight, overlay, layer, name, comment, url);
    }
    // Every one of the 65536 area numbers already has a region.
    return HCI_METADATA_KEY_EXISTS;
}

} // namespace Halcyra
