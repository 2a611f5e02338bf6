// Status codes of JPEG 2000 writing (509xx).
#pragma once

#include <cstdint>

namespace Halcyra {

constexpr int32_t J2K_UNSUPPORTED_COLOR_SPACE = 50902; // colour space not grey, RGB or multispectral
constexpr int32_t J2K_UNSUPPORTED_DATA_TYPE = 50903;   // bands mixed or not 8/16-bit integers
constexpr int32_t J2K_TOO_MANY_TILES = 50917;          // more than 65535 tiles
constexpr int32_t J2K_BAD_PRECINCTS = 50919;           // too many records, or not powers of two
constexpr int32_t J2K_BAD_CODEBLOCK_SIZE = 50921;      // code-blocks out of range
constexpr int32_t J2K_MERGE_INCOMPATIBLE = 50923;      // merge sources differ, or are not reversible
constexpr int32_t J2K_PROFILE_BROKEN = 50924;          // the parameters break the profile asked for
constexpr int32_t J2K_IMAGE_TOO_LARGE = 50925;         // a side past 2^31 - 1, or an empty image
constexpr int32_t J2K_ROI_UNSUPPORTED = 50944;         // regions of interest cannot be encoded here
constexpr int32_t J2K_ROI_UNKNOWN_REGION = 50945;      // a mask request for no known tile-component
constexpr int32_t J2K_ROI_OUT_OF_ORDER = 50946;        // a mask request out of row order
constexpr int32_t J2K_WRITE_OPENING = 50940;           // an exception while the file was opened
constexpr int32_t J2K_WRITE_HEADERS = 50941;           // an exception while the headers were written
constexpr int32_t J2K_WRITE_CODESTREAMS = 50942;       // an exception while codestreams were written
constexpr int32_t J2K_WRITE_NO_ENTRY = 50943;          // write, or an entry query, without that entry
constexpr int32_t J2K_METADATA_CHUNK_SIZE = 50982;     // serialised metadata chunks not of their size

} // namespace Halcyra
