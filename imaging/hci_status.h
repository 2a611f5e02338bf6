// Status codes of the image-stage framework: image stages and readers
// (500xx, 501xx) and filters (502xx). Metadata (505xx) and world-file codes
// live with their own classes. The pixel mismatch codes 50016, 50017 and
// 50018 are HCI_PIXEL_* in hc_pixel.h.
#pragma once

#include "hc_pixel.h"
#include "hc_status.h"

#include <cstdint>

namespace Halcyra {

// Plain constants (not an enum) so that they mix with the support codes in
// expressions without enum-compare warnings.
constexpr int32_t HCI_DIMS_MAG_OUT_OF_RANGE = 3;              // getDimsAtMag outside the magnification range
constexpr int32_t HCI_UNSUPPORTED_DATA_TYPE = 50001;     // a sample data type an operation cannot handle
constexpr int32_t HCI_BAD_ARGUMENT = 50003;              // an argument outside what the operation accepts
constexpr int32_t HCI_ROW_POINTERS_FAILED = 50008;       // row pointer tables cannot be allocated
constexpr int32_t HCI_BAD_WINDOW = 50012;                // a band-buffer window does not fit its planes
constexpr int32_t HCI_SCENE_OUTSIDE = 50013;             // scene wholly outside the image
constexpr int32_t HCI_SCENE_PARTLY_OUTSIDE = 50014;      // scene outside the image by half a pixel or more
constexpr int32_t HCI_MAGNIFICATION_OUT_OF_RANGE = 50015;
constexpr int32_t HCI_METADATA_TYPE_MISMATCH = 50021;    // entry data type differs from the one asked for
constexpr int32_t HCI_STREAM_SIZE_MISMATCH = 50025;      // raw stream size differs from the image size
constexpr int32_t HCI_BUFFER_TOO_SMALL = 50027;          // caller's buffer smaller than the scene
constexpr int32_t HCI_METADATA_BAD_SHAPE = 50028;        // entry without the expected shape or type
constexpr int32_t HCI_METADATA_NOT_SCALAR_OR_VECTOR = 50029;
constexpr int32_t HCI_BAD_STRIP_HEIGHT = 50030;          // a strip height of 0
constexpr int32_t HCI_UNKNOWN_LAYOUT = 50110;            // raw reader layout not BIP, BSQ or BIL
constexpr int32_t HCI_AOI_NOT_RECTANGLE = 50112;
constexpr int32_t HCI_FILTER_UNSUPPORTED_DATA_TYPE = 50201;
constexpr int32_t HCI_FILTER_CONVERSION_UNSUPPORTED = 50202;
constexpr int32_t HCI_FILTER_BUFFER_DATA_TYPE = 50204;
constexpr int32_t HCI_FILTER_SCRATCH_FAILED = 50216;     // scratch buffers cannot grow for a strip
constexpr int32_t HCI_FILTER_BAD_RANGE = 50217;          // output maximum at or below the minimum
constexpr int32_t HCI_FILTER_BAD_SOURCE_BAND = 50231;    // a source band beyond its stage's band count

} // namespace Halcyra
