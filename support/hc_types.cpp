/*
 * Pure helpers on colour-space codes, sample data types, window/level pairs and magnified sizes.
 * Each reads only its arguments and returns or writes its results, with no shared state.
 */
#include "hc_types.h"

#include <cmath>

namespace Halcyra {
namespace HCITypes {

uint8_t getNumBands(HCIColorSpaceCode colorSpace)
{
    // Byte 1 of the code is the band count: 0x301 gives 3, and with HCI_CS_ALPHA set, 4.
    uint32_t bands = (colorSpace >> 8) & 0xFFu;
    // 255 marks multispectral, counted here as 1 band.
    if (bands == 0xFFu)
        bands = 1;
    if (hasAlpha(colorSpace))
        ++bands;
    return static_cast<uint8_t>(bands);
}

HCIColorSpaceCode stripAlpha(HCIColorSpaceCode colorSpace)
{
    return colorSpace & ~HCI_CS_ALPHA_FLAGS;
}

bool hasAlpha(HCIColorSpaceCode colorSpace)
{
    return (colorSpace & HCI_CS_ALPHA_FLAGS) != 0;
}

uint32_t getNumBytes(HCISampleDataType dataType)
{
    switch (dataType) {
    case HCI_SAMPLE_UINT8:
    case HCI_SAMPLE_INT8:
        return 1;
    case HCI_SAMPLE_UINT16:
    case HCI_SAMPLE_INT16:
        return 2;
    case HCI_SAMPLE_UINT32:
    case HCI_SAMPLE_INT32:
    case HCI_SAMPLE_FLOAT32:
        return 4;
    case HCI_SAMPLE_FLOAT64:
        return 8;
    default:
        return 0;
    }
}

bool isSigned(HCISampleDataType dataType)
{
    switch (dataType) {
    case HCI_SAMPLE_INT8:
    case HCI_SAMPLE_INT16:
    case HCI_SAMPLE_INT32:
    case HCI_SAMPLE_FLOAT32:
    case HCI_SAMPLE_FLOAT64:
        return true;
    default:
        return false;
    }
}

bool needsByteSwap(HCISampleDataType dataType, int32_t byteOrder)
{
    if (dataType == HCI_SAMPLE_UINT8 || dataType == HCI_SAMPLE_INT8)
        return false;
    // Byte-order codes other than 1 and 2 all need swapping.
    return byteOrder != 1 && byteOrder != 2;
}

void windowLevelToMinMax(double window, double level, double& minimum, double& maximum)
{
    // Window 256, level 128 gives minimum 0.5 and maximum 255.5.
    minimum = (2.0 * level - window + 1.0) * 0.5;
    maximum = window + minimum - 1.0;
}

void minMaxToWindowLevel(double minimum, double maximum, double& window, double& level)
{
    // Inverse of the above: 0.5 and 255.5 give window 256 and level 128.
    window = maximum - minimum + 1.0;
    level = (maximum + minimum) * 0.5;
}

namespace {

// ceil(size x magnification) without an undefined conversion.
uint32_t scaledDim(uint32_t size, double magnification)
{
    // Size 3 at 0.5 gives ceil(1.5), which is 2.
    const double v = std::ceil(static_cast<double>(size) * magnification);
    // The negated test also catches NaN, for which every comparison is false.
    if (!(v > 0.0))
        return 0; // NaN, zero or negative
    // Clamped because converting a double above the uint32_t range is undefined.
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

} // namespace

int32_t getDimsAtMag(uint32_t width, uint32_t height, double magnification,
                     uint32_t& widthAtMag, uint32_t& heightAtMag)
{
    widthAtMag = scaledDim(width, magnification);
    heightAtMag = scaledDim(height, magnification);
    // Returns 0 whatever the inputs.
    return 0;
}

void getSdkVersion(uint32_t& major, uint32_t& minor, uint32_t& revision, uint32_t& build,
                   const char*& label)
{
    major = 8;
    minor = 1;
    revision = 0;
    build = 3251;
    label = "default";
}

} // namespace HCITypes
} // namespace Halcyra
