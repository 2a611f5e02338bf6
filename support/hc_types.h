// Codes that describe samples and pixels, and free functions on them.
#pragma once

#include <cstdint>

namespace Halcyra {

// Sample data type. Codes outside 1 to 8 (0 included) have 0 bytes and are
// unsigned.
using HCISampleDataType = uint32_t;
constexpr HCISampleDataType HCI_SAMPLE_UNKNOWN = 0;
constexpr HCISampleDataType HCI_SAMPLE_UINT8 = 1;
constexpr HCISampleDataType HCI_SAMPLE_INT8 = 2;
constexpr HCISampleDataType HCI_SAMPLE_UINT16 = 3;
constexpr HCISampleDataType HCI_SAMPLE_INT16 = 4;
constexpr HCISampleDataType HCI_SAMPLE_UINT32 = 5;
constexpr HCISampleDataType HCI_SAMPLE_INT32 = 6;
constexpr HCISampleDataType HCI_SAMPLE_FLOAT32 = 7;
constexpr HCISampleDataType HCI_SAMPLE_FLOAT64 = 8;

// Colour-space code: byte 0 the kind, byte 1 the band count without alpha
// (255 for multispectral), plus the alpha flags. Combine with '|'.
using HCIColorSpaceCode = uint32_t;
constexpr HCIColorSpaceCode HCI_CS_NONE = 0;
constexpr HCIColorSpaceCode HCI_CS_GREY = 0x101;
constexpr HCIColorSpaceCode HCI_CS_RGB = 0x301;
constexpr HCIColorSpaceCode HCI_CS_CMY = 0x302;
constexpr HCIColorSpaceCode HCI_CS_YIQ = 0x303;
constexpr HCIColorSpaceCode HCI_CS_RGBK = 0x401;
constexpr HCIColorSpaceCode HCI_CS_CMYK = 0x402;
constexpr HCIColorSpaceCode HCI_CS_YIQK = 0x403;
constexpr HCIColorSpaceCode HCI_CS_MULTISPECTRAL = 0xFF01;
// An alpha band follows the colour bands.
constexpr HCIColorSpaceCode HCI_CS_ALPHA = 0x10000;
// A premultiplied alpha band follows the colour bands.
constexpr HCIColorSpaceCode HCI_CS_PREMULTIPLIED_ALPHA = 0x20000;
constexpr HCIColorSpaceCode HCI_CS_ALPHA_FLAGS = 0x30000;

// Colour role of a sample.
using HCISampleColor = uint32_t;
constexpr HCISampleColor HCI_COLOR_RED = 1;
constexpr HCISampleColor HCI_COLOR_GREEN = 2;
constexpr HCISampleColor HCI_COLOR_BLUE = 3;
constexpr HCISampleColor HCI_COLOR_CYAN = 4;
constexpr HCISampleColor HCI_COLOR_MAGENTA = 5;
constexpr HCISampleColor HCI_COLOR_YELLOW = 6;
constexpr HCISampleColor HCI_COLOR_BLACK = 7;
constexpr HCISampleColor HCI_COLOR_GREY = 8;
constexpr HCISampleColor HCI_COLOR_OTHER = 9; // a band without a named colour
constexpr HCISampleColor HCI_COLOR_ALPHA = 10;
constexpr HCISampleColor HCI_COLOR_PREMULTIPLIED_ALPHA = 11;

// Pure functions; safe from any thread.
namespace HCITypes {

// Bands of a colour space: byte 1 of the code (1 when it is 255), plus 1
// when an alpha flag is set.
uint8_t getNumBands(HCIColorSpaceCode colorSpace);
// The code without the alpha flags.
HCIColorSpaceCode stripAlpha(HCIColorSpaceCode colorSpace);
bool hasAlpha(HCIColorSpaceCode colorSpace);

// Bytes per sample: 1, 1, 2, 2, 4, 4, 4, 8 for types 1 to 8, else 0.
uint32_t getNumBytes(HCISampleDataType dataType);
// True for types 2, 4, 6, 7 and 8.
bool isSigned(HCISampleDataType dataType);
// False for the 1-byte types; otherwise false only for byte-order codes 1
// and 2.
bool needsByteSwap(HCISampleDataType dataType, int32_t byteOrder);

void windowLevelToMinMax(double window, double level, double& minimum, double& maximum);
void minMaxToWindowLevel(double minimum, double maximum, double& window, double& level);

// Each dimension times the magnification, rounded up. Always gives 0. A
// result that is NaN or not above 0 gives 0; one beyond 32 bits gives
// 0xFFFFFFFF.
int32_t getDimsAtMag(uint32_t width, uint32_t height, double magnification,
                     uint32_t& widthAtMag, uint32_t& heightAtMag);

// The kit version: 8.1.0.3251, label "default" (static text, not owned).
void getSdkVersion(uint32_t& major, uint32_t& minor, uint32_t& revision, uint32_t& build,
                   const char*& label);

} // namespace HCITypes

} // namespace Halcyra
