/*
 * Keeps a pixel as an owned array of band samples, each holding its value as raw bytes in an
 * 8-byte buffer tagged with a data type, colour role, byte width and precision. Typed accessors
 * and the double conversions copy through that buffer with memcpy in host byte order. The per-type
 * extremes table drives the minimum, maximum and lowest operations. HCIPixel builds its array
 * through allocate, then either copies given samples into it or gives roles from the colour space,
 * and passes bulk value operations to each sample in band order. The compatibility checks compare
 * band counts first, then colour-space codes, then each band's data type.
 */
#include "hc_pixel.h"

#include "hc_status.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Halcyra {

// Checked at compile time because the extreme checks compare converted values for exact equality,
// and the float store depends on IEEE conversion results.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "float samples rely on IEEE 754 conversions");

namespace {

// The data type's extremes; false for data types outside 1 to 8.
bool extremes(HCISampleDataType dataType, double& minimum, double& maximum)
{
    // Float types report 0.0 to 1.0, not their representable range, so setToMaximum on a float
    // sample stores 1.0 and a value of 7 counts as neither extreme.
    switch (dataType) {
    case HCI_SAMPLE_UINT8:
        minimum = 0.0;
        maximum = 255.0;
        return true;
    case HCI_SAMPLE_INT8:
        minimum = -128.0;
        maximum = 127.0;
        return true;
    case HCI_SAMPLE_UINT16:
        minimum = 0.0;
        maximum = 65535.0;
        return true;
    case HCI_SAMPLE_INT16:
        minimum = -32768.0;
        maximum = 32767.0;
        return true;
    case HCI_SAMPLE_UINT32:
        minimum = 0.0;
        maximum = 4294967295.0;
        return true;
    case HCI_SAMPLE_INT32:
        minimum = -2147483648.0;
        maximum = 2147483647.0;
        return true;
    case HCI_SAMPLE_FLOAT32:
    case HCI_SAMPLE_FLOAT64:
        minimum = 0.0;
        maximum = 1.0;
        return true;
    default:
        return false;
    }
}

// v truncated toward zero as the bits of a 64-bit integer; 0 for NaN,
// infinities and values outside the 64-bit range.
uint64_t truncatedBits(double v)
{
    // This is 2^63. Both bounds are exact in double, and [-2^63, 2^63) is exactly the int64 range,
    // so the cast below never overflows.
    constexpr double kTwo63 = 9223372036854775808.0;
    // Written as a negated range test so that NaN, which fails every comparison, also returns 0.
    // Infinities and values such as 1e19 fall outside the range too.
    if (!(v >= -kTwo63 && v < kTwo63))
        return 0;
    // Going through int64 keeps negatives as two's-complement bits, so a caller that narrows keeps
    // the low bits: -2 becomes all ones except the lowest bit, which a 32-bit store reads back as
    // 4294967294.
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

// Reads a T from the start of a byte buffer through memcpy, in host byte order, without the buffer
// having to be typed as T.
template <class T>
T load(const uint8_t* bytes)
{
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Writes only sizeof(T) bytes, so a one-byte store leaves the other seven bytes of the value as
// they were.
template <class T>
void store(uint8_t* bytes, T v)
{
    std::memcpy(bytes, &v, sizeof v);
}

} // namespace

// ---- HCISample ----

HCISample::HCISample() : HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT8, nullptr) {}

// m_value is zero-initialised before setValueBytes runs. A null value, or a data type with 0 bytes
// per sample, therefore leaves all eight bytes at 0, and a 0-byte type also gets precision 0.
HCISample::HCISample(HCISampleColor color, HCISampleDataType dataType, const void* value)
    : m_value{}, m_dataType(dataType), m_color(color),
      m_bytesPerSample(HCITypes::getNumBytes(dataType)), m_precision(8 * m_bytesPerSample)
{
    setValueBytes(value);
}

HCISample::~HCISample() = default;

// Copies field by field. Unlike setValueBytes, it always copies all eight value bytes, whatever
// the width.
void HCISample::assign(const HCISample& other)
{
    std::memcpy(m_value, other.m_value, sizeof m_value);
    m_dataType = other.m_dataType;
    m_color = other.m_color;
    m_bytesPerSample = other.m_bytesPerSample;
    m_precision = other.m_precision;
}

// Worked cases: 0 or 1 gives 1; 12 on unsigned 8-bit clamps to 8; 12 on 16-bit stays 12; 5 on a
// type of 0 bytes clamps to 0. On that 0-byte type, 1 still gives 1, because the first branch runs
// before the clamp.
void HCISample::setPrecision(uint32_t bits)
{
    if (bits < 2)
        m_precision = 1;
    else
        m_precision = bits < 8 * m_bytesPerSample ? bits : 8 * m_bytesPerSample;
}

void HCISample::setValueBytes(const void* bytes)
{
    // Bytes per sample never exceeds the value's 8 bytes.
    if (bytes != nullptr)
        std::memcpy(m_value, bytes, m_bytesPerSample);
}

uint8_t HCISample::getValueUInt8() const { return m_value[0]; }
int8_t HCISample::getValueInt8() const { return static_cast<int8_t>(getValueUInt8()); }
uint16_t HCISample::getValueUInt16() const { return load<uint16_t>(m_value); }
int16_t HCISample::getValueInt16() const { return static_cast<int16_t>(getValueUInt16()); }
float HCISample::getValueFloat32() const { return load<float>(m_value); }
void HCISample::setValueUInt8(uint8_t v) { m_value[0] = v; }
void HCISample::setValueInt8(int8_t v) { setValueUInt8(static_cast<uint8_t>(v)); }
void HCISample::setValueUInt16(uint16_t v) { store(m_value, v); }
void HCISample::setValueInt16(int16_t v) { setValueUInt16(static_cast<uint16_t>(v)); }
void HCISample::setValueFloat32(float v) { store(m_value, v); }

// Signed and unsigned integers share one path per width, because signedness only changes how the
// same low bits read back: 200 stored in a signed 8-bit sample reads -56.
void HCISample::setValueFromDouble(double v)
{
    switch (m_dataType) {
    case HCI_SAMPLE_UINT8:
    case HCI_SAMPLE_INT8:
        store(m_value, static_cast<uint8_t>(truncatedBits(v)));
        break;
    case HCI_SAMPLE_UINT16:
    case HCI_SAMPLE_INT16:
        store(m_value, static_cast<uint16_t>(truncatedBits(v)));
        break;
    case HCI_SAMPLE_UINT32:
    case HCI_SAMPLE_INT32:
        store(m_value, static_cast<uint32_t>(truncatedBits(v)));
        break;
    case HCI_SAMPLE_FLOAT32:
        store(m_value, static_cast<float>(v)); // IEEE: out of range gives +/-inf
        break;
    case HCI_SAMPLE_FLOAT64:
        store(m_value, v);
        break;
    default:
        break;
    }
}

// Each case reads exactly the data type's width and sign, so the same bits read differently by
// type: the bits of -1 in 16 bits read as 65535 when unsigned and as -1 when signed.
double HCISample::getValueAsDouble() const
{
    switch (m_dataType) {
    case HCI_SAMPLE_UINT8:
        return load<uint8_t>(m_value);
    case HCI_SAMPLE_INT8:
        return load<int8_t>(m_value);
    case HCI_SAMPLE_UINT16:
        return load<uint16_t>(m_value);
    case HCI_SAMPLE_INT16:
        return load<int16_t>(m_value);
    case HCI_SAMPLE_UINT32:
        return load<uint32_t>(m_value);
    case HCI_SAMPLE_INT32:
        return load<int32_t>(m_value);
    case HCI_SAMPLE_FLOAT32:
        return load<float>(m_value);
    case HCI_SAMPLE_FLOAT64:
        return load<double>(m_value);
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// Stores through setValueFromDouble, so the extreme is truncated and written at the type's width
// like any other double.
void HCISample::setToMinimum()
{
    double minimum, maximum;
    if (extremes(m_dataType, minimum, maximum))
        setValueFromDouble(minimum);
}

void HCISample::setToMaximum()
{
    double minimum, maximum;
    if (extremes(m_dataType, minimum, maximum))
        setValueFromDouble(maximum);
}

bool HCISample::isMinimum() const
{
    // Every value of types 1 to 8 converts to double exactly (floats widen).
    double minimum, maximum;
    return extremes(m_dataType, minimum, maximum) && getValueAsDouble() == minimum;
}

// Starts from the type's minimum and narrows it only for signed integers held in fewer bits than
// their container. Precision 5 in 8 bits gives -ldexp(1, 4) = -16, and precision 1 gives -1.
// Unsigned and float types keep the minimum.
bool HCISample::lowest(double& value) const
{
    double minimum, maximum;
    if (!extremes(m_dataType, minimum, maximum))
        return false;
    value = minimum;
    const uint32_t container = 8 * m_bytesPerSample;
    if ((m_dataType == HCI_SAMPLE_INT8 || m_dataType == HCI_SAMPLE_INT16 || m_dataType == HCI_SAMPLE_INT32) &&
        m_precision >= 1 && m_precision < container)
        value = -std::ldexp(1.0, int(m_precision) - 1);
    return true;
}

void HCISample::setToLowest()
{
    double value;
    if (lowest(value))
        setValueFromDouble(value);
}

bool HCISample::isLowest() const
{
    double value;
    return lowest(value) && getValueAsDouble() == value;
}

bool HCISample::isMaximum() const
{
    double minimum, maximum;
    return extremes(m_dataType, minimum, maximum) && getValueAsDouble() == maximum;
}

// ---- HCIPixel ----

std::unique_ptr<HCISample[]> HCIPixel::allocate(uint16_t numBands)
{
    // Zero bands allocate nothing. m_samples then stays null, and every loop and getSample is
    // bounded by m_numBands, so none of them touches it.
    if (numBands == 0)
        return nullptr;
    // The nothrow form turns an allocation failure into a null pointer. That pointer is then
    // passed to throwOutOfMemory, so callers see the exception the header documents rather than
    // std::bad_alloc.
    std::unique_ptr<HCISample[]> samples(new (std::nothrow) HCISample[numBands]);
    if (!samples)
        throwOutOfMemory();
    return samples;
}

// The array is allocated in the initialiser list, before either fill runs, so both branches write
// into bands that exist.
HCIPixel::HCIPixel(HCIColorSpaceCode colorSpace, uint16_t numBands, HCISampleDataType dataType,
                   const HCISample* samples)
    : m_samples(allocate(numBands)), m_numBands(numBands), m_colorSpace(colorSpace)
{
    // Given samples are each copied whole, so dataType is ignored and roles, types and precisions
    // come from the array. That array must hold at least numBands samples.
    if (samples != nullptr) {
        for (uint16_t i = 0; i < m_numBands; ++i)
            m_samples[i].assign(samples[i]);
    } else {
        assignRoles(dataType);
    }
}

HCIPixel::HCIPixel(const HCISample* samples, uint16_t numBands, HCIColorSpaceCode colorSpace)
    : HCIPixel(colorSpace, numBands, HCI_SAMPLE_UINT8, samples)
{
}

// Passing the other pixel's array means its samples are copied, not regenerated, and the data type
// argument goes unused. A zero-band source has a null array and falls through to assignRoles,
// which has nothing to fill.
HCIPixel::HCIPixel(const HCIPixel& other)
    : HCIPixel(other.m_colorSpace, other.m_numBands, HCI_SAMPLE_UINT8, other.m_samples.get())
{
}

HCIPixel& HCIPixel::operator=(const HCIPixel& other)
{
    if (this == &other)
        return *this;
    // The new array is built and filled before any member changes. If allocate throws, the pixel
    // keeps its old bands, colour space and values.
    std::unique_ptr<HCISample[]> samples = allocate(other.m_numBands);
    for (uint16_t i = 0; i < other.m_numBands; ++i)
        samples[i].assign(other.m_samples[i]);
    // Moving the new array in releases the old one only after the copy has succeeded.
    m_samples = std::move(samples);
    m_numBands = other.m_numBands;
    m_colorSpace = other.m_colorSpace;
    return *this;
}

HCIPixel::~HCIPixel() = default;

// Named roles come from a table chosen by the base colour space. Codes other than grey, RGB and
// CMYK have no table, so all their colour bands get the other role.
void HCIPixel::assignRoles(HCISampleDataType dataType)
{
    static const HCISampleColor kGrey[] = {HCI_COLOR_GREY};
    static const HCISampleColor kRgb[] = {HCI_COLOR_RED, HCI_COLOR_GREEN, HCI_COLOR_BLUE};
    static const HCISampleColor kCmyk[] = {HCI_COLOR_CYAN, HCI_COLOR_MAGENTA, HCI_COLOR_YELLOW,
                                           HCI_COLOR_BLACK};
    const HCISampleColor* named = nullptr;
    uint16_t numNamed = 0;
    switch (getBaseColorSpace()) {
    case HCI_CS_GREY:
        named = kGrey;
        numNamed = 1;
        break;
    case HCI_CS_RGB:
        named = kRgb;
        numNamed = 3;
        break;
    case HCI_CS_CMYK:
        named = kCmyk;
        numNamed = 4;
        break;
    default:
        break;
    }

    // The alpha band, when flagged, is the last band; colour roles go only
    // to the bands below it.
    const uint16_t colorBands = getNumBandsWithoutAlpha();
    // Worked cases: RGB with 5 bands gives R, G, B, other, other. RGB with alpha and 6 bands gives
    // R, G, B, other, other, alpha. RGB with alpha and 1 band gives just alpha, because colorBands
    // is 0. When both alpha flags are set, the premultiplied role wins.
    for (uint16_t i = 0; i < m_numBands; ++i) {
        HCISampleColor role = HCI_COLOR_OTHER;
        if (i >= colorBands)
            role = (m_colorSpace & HCI_CS_PREMULTIPLIED_ALPHA) ? HCI_COLOR_PREMULTIPLIED_ALPHA
                                                               : HCI_COLOR_ALPHA;
        else if (i < numNamed)
            role = named[i];
        // Each band is replaced by a fresh sample, so values start at zero and precision starts at
        // the type's full width.
        m_samples[i] = HCISample(role, dataType);
    }
}

HCIColorSpaceCode HCIPixel::getBaseColorSpace() const
{
    return HCITypes::stripAlpha(m_colorSpace);
}

bool HCIPixel::hasAlpha() const
{
    return HCITypes::hasAlpha(m_colorSpace);
}

uint16_t HCIPixel::getNumBandsWithoutAlpha() const
{
    // The band-count guard keeps a zero-band pixel with an alpha flag at 0 instead of wrapping to
    // 65535.
    return (hasAlpha() && m_numBands > 0) ? static_cast<uint16_t>(m_numBands - 1) : m_numBands;
}

HCISampleDataType HCIPixel::getDataType() const
{
    if (m_numBands == 0)
        return HCI_SAMPLE_UNKNOWN;
    // A pixel built from mixed samples, such as signed 8-bit and 64-bit float, has no common type
    // and reports unknown.
    const HCISampleDataType first = m_samples[0].getDataType();
    for (uint16_t i = 1; i < m_numBands; ++i) {
        if (m_samples[i].getDataType() != first)
            return HCI_SAMPLE_UNKNOWN;
    }
    return first;
}

bool HCIPixel::isSigned() const
{
    const HCISampleDataType type = getDataType();
    // Unknown is ruled out first, so a mixed pixel counts as unsigned even when some of its bands
    // are signed.
    return type != HCI_SAMPLE_UNKNOWN && HCITypes::isSigned(type);
}

uint32_t HCIPixel::getNumBytes() const
{
    uint32_t total = 0;
    // Sums per band because bands may differ in width: signed 8-bit, 64-bit float and signed 8-bit
    // give 1 + 8 + 1 = 10.
    for (uint16_t i = 0; i < m_numBands; ++i)
        total += m_samples[i].getBytesPerSample();
    return total;
}

uint32_t HCIPixel::getMaxBytesPerSample() const
{
    uint32_t largest = 0;
    for (uint16_t i = 0; i < m_numBands; ++i) {
        if (m_samples[i].getBytesPerSample() > largest)
            largest = m_samples[i].getBytesPerSample();
    }
    return largest;
}

HCISample* HCIPixel::getSample(uint16_t band)
{
    // The band index is checked here, so the value-byte accessors and setSampleValueBytes below
    // share this out-of-range behaviour.
    return band < m_numBands ? &m_samples[band] : nullptr;
}

const HCISample* HCIPixel::getSample(uint16_t band) const
{
    return band < m_numBands ? &m_samples[band] : nullptr;
}

uint8_t* HCIPixel::getSampleValueBytes(uint16_t band)
{
    HCISample* sample = getSample(band);
    return sample ? sample->getValueBytes() : nullptr;
}

const uint8_t* HCIPixel::getSampleValueBytes(uint16_t band) const
{
    const HCISample* sample = getSample(band);
    return sample ? sample->getValueBytes() : nullptr;
}

void HCIPixel::setSampleValueBytes(uint16_t band, const void* bytes)
{
    if (HCISample* sample = getSample(band))
        sample->setValueBytes(bytes);
}

// Each band converts the same double by its own type: -1.5 becomes 255 in unsigned 8-bit, -1 in
// signed 16-bit and -1.5 in 32-bit float.
void HCIPixel::setAllValues(double v)
{
    for (uint16_t i = 0; i < m_numBands; ++i)
        m_samples[i].setValueFromDouble(v);
}

void HCIPixel::setToMinimum()
{
    for (uint16_t i = 0; i < m_numBands; ++i)
        m_samples[i].setToMinimum();
}

void HCIPixel::setToMaximum()
{
    for (uint16_t i = 0; i < m_numBands; ++i)
        m_samples[i].setToMaximum();
}

void HCIPixel::setToLowest()
{
    for (uint16_t i = 0; i < m_numBands; ++i)
        m_samples[i].setToLowest();
}

// One band of a data type outside 1 to 8 makes this false, because isMinimum is false on such a
// sample.
bool HCIPixel::isMinimum() const
{
    for (uint16_t i = 0; i < m_numBands; ++i) {
        if (!m_samples[i].isMinimum())
            return false;
    }
    return true;
}

bool HCIPixel::isMaximum() const
{
    for (uint16_t i = 0; i < m_numBands; ++i) {
        if (!m_samples[i].isMaximum())
            return false;
    }
    return true;
}

int32_t HCIPixel::checkCompatibility(const HCIPixel& other, bool compareColorSpaces) const
{
    // Band counts are compared first so that the per-band loop can index both arrays with the same
    // bound.
    if (m_numBands != other.m_numBands)
        return HCI_PIXEL_BAND_COUNT_MISMATCH;
    // Colour spaces are compared before data types. RGB 8-bit against YIQ 16-bit therefore reports
    // a colour-space mismatch when colour spaces are compared, and a data type mismatch when they
    // are not.
    if (compareColorSpaces && m_colorSpace != other.m_colorSpace)
        return HCI_PIXEL_COLOR_SPACE_MISMATCH;
    for (uint16_t i = 0; i < m_numBands; ++i) {
        if (m_samples[i].getDataType() != other.m_samples[i].getDataType())
            return HCI_PIXEL_DATA_TYPE_MISMATCH;
    }
    return HC_OK;
}

int32_t HCIPixel::checkCompatibilityIgnoringAlpha(const HCIPixel& other) const
{
    // Alpha bands are left out of the count and the type loop, and alpha flags out of the
    // colour-space comparison. RGB against RGB with alpha passes, while RGB with alpha against
    // RGBK fails on band count, 3 against 4.
    const uint16_t colorBands = getNumBandsWithoutAlpha();
    if (colorBands != other.getNumBandsWithoutAlpha())
        return HCI_PIXEL_BAND_COUNT_MISMATCH;
    if (getBaseColorSpace() != other.getBaseColorSpace())
        return HCI_PIXEL_COLOR_SPACE_MISMATCH;
    for (uint16_t i = 0; i < colorBands; ++i) {
        if (m_samples[i].getDataType() != other.m_samples[i].getDataType())
            return HCI_PIXEL_DATA_TYPE_MISMATCH;
    }
    return HC_OK;
}

} // namespace Halcyra
