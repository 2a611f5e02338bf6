// The band query of a content URL: `?bands="3,2,1"` picks and orders the
// bands of an image. The decoder re-opens the image with the distinct bands
// (its band list) and, when the query reorders or repeats them, puts a band
// selection with a band map on top.
#pragma once

#include "hccom_types.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Halcyra {

// The marker, closing quote excluded; the first one in a URL counts.
inline constexpr char kBandQueryMarker[] = "?bands=\"";

// The list text between the marker and the closing double quote, which must
// be the URL's last character. S_FALSE (query empty) when the URL has no
// marker; E_INVALIDARG when the URL ends before the closing quote.
HRESULT extractBandQuery(const std::string& url, std::string& query);

// Parses a comma-separated list of decimal band numbers 1 to 65536 (white
// space and a sign before a number are accepted; one comma after a number
// is skipped). order receives the 0-based indices in request order, map
// every distinct index (its value 0 here), maxIndex the largest index.
// E_INVALIDARG for a list that is not of that form; an empty text is an
// empty list.
HRESULT parseBandList(const char* query, std::vector<uint32_t>& order, std::map<uint32_t, uint32_t>& map,
                      uint32_t& maxIndex);

// The distinct requested bands in rising order, then the alpha band
// (numSourceBands - 1) when the source has one; each map value becomes its
// band's position in that list.
std::vector<uint32_t> getBandList(std::map<uint32_t, uint32_t>& map, uint32_t numSourceBands, bool sourceHasAlpha);

// Whether the request needs a band map: a repeat, or a band before a smaller
// one.
bool needsBandMap(const std::vector<uint32_t>& order);

// For each requested band in order, its position in the band list; then
// the alpha band's position when the source has one.
std::vector<uint16_t> getBandMap(const std::vector<uint32_t>& order, const std::map<uint32_t, uint32_t>& map,
                                 bool sourceHasAlpha);

} // namespace Halcyra
