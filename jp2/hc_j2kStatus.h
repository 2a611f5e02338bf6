// Status codes of JPEG 2000 reading (509xx).
#pragma once

#include <cstdint>

namespace Halcyra {

constexpr int32_t J2K_TOO_MANY_COMPONENTS = 50902;   // more than 65535 components, or a band the codestream lacks
constexpr int32_t J2K_BIT_DEPTH_TOO_HIGH = 50903;    // components deeper than 16 bits
constexpr int32_t J2K_UNEXPECTED_EXCEPTION = 50904;  // a non-status exception inside a reader operation
constexpr int32_t J2K_KIT_ERROR = 50905;             // the JPEG 2000 kit reported an error
constexpr int32_t J2K_SCENE_OUTSIDE = 50906;         // a scene that does not meet the image
constexpr int32_t J2K_BOX_UNREADABLE = 50910;        // a box shorter than it must be, or unreadable
constexpr int32_t J2K_BOX_NOT_FOUND = 50911;         // no uuid box with the id
constexpr int32_t J2K_UNKNOWN_PROGRESSION = 50920;   // progression order outside 0 to 4
constexpr int32_t J2K_BANDS_DIFFER = 50926;          // bands of different depth, signedness or size
constexpr int32_t J2K_NO_SUCH_FILE = 50950;
constexpr int32_t J2K_CANNOT_OPEN = 50951;           // file cannot be opened or its first bytes read
constexpr int32_t J2K_NOT_JPEG2000 = 50952;          // neither JP2 nor codestream, or a structure refused
constexpr int32_t J2K_SECOND_READ = 50953;           // second read of a non-persistent reader
constexpr int32_t J2K_BAD_CODESTREAM_INDEX = 50954;
constexpr int32_t J2K_BAD_METADATA_CHUNKS = 50983;   // malformed metadata-chunk block
constexpr int32_t J2K_REPEATED_BAND = 50984;         // a band listed twice

} // namespace Halcyra
