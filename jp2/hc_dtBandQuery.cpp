/*
 * Turns the band query of a content URL into the data the decoder needs. extractBandQuery cuts out
 * the list text. parseBandList turns it into the 0-based request order and the distinct bands,
 * held as the keys of a map. getBandList must run before getBandMap: it writes each map value as
 * that band's position in the re-opened band list, and getBandMap reads those positions back in
 * request order. needsBandMap tells whether the map is needed at all.
 */
#include "hc_dtBandQuery.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Halcyra {

HRESULT extractBandQuery(const std::string& url, std::string& query)
{
    query.clear();
    // std::string::find returns the earliest match, so a later marker becomes part of the list
    // text.
    const size_t marker = url.find(kBandQueryMarker);
    if (marker == std::string::npos)
        return S_FALSE;
    const size_t start = marker + std::strlen(kBandQueryMarker);
    // The list runs to the closing quote, which ends the URL; a URL that
    // stops before it is cut short.
    if (url.size() <= start || url.back() != '"')
        return E_INVALIDARG;
    // The length leaves out the closing quote: for `a?bands="3,2,1"` the text is 3,2,1, and for
    // `?bands=""` it is empty.
    query = url.substr(start, url.size() - 1 - start);
    return S_OK;
}

HRESULT parseBandList(const char* query, std::vector<uint32_t>& order, std::map<uint32_t, uint32_t>& map,
                      uint32_t& maxIndex)
{
    order.clear();
    map.clear();
    maxIndex = 0;
    if (!query)
        return E_INVALIDARG;
    const char* p = query;
    while (*p) {
        char* end = nullptr;
        // strtol sets errno only on failure, so a stale ERANGE from an earlier call would
        // otherwise refuse a good number.
        errno = 0;
        const long number = std::strtol(p, &end, 10);
        // No digits here: this refuses a leading comma, a doubled comma and white space before a
        // comma, as in "1,,2" or "1, 2 ,3".
        if (end == p)
            return E_INVALIDARG;
        // Anything outside 1 to 65536 (an overflow included) is refused.
        if (errno == ERANGE || static_cast<unsigned long>(number - 1) > 0xFFFFul)
            return E_INVALIDARG;
        // "3" gives index 2, and 65536 gives 65535, so every index fits the 16-bit band map.
        const uint32_t index = static_cast<uint32_t>(number - 1);
        order.push_back(index);
        // A repeated band keeps a single key, so "2,2" leaves one map entry while order holds
        // both.
        map[index] = 0;
        if (index > maxIndex)
            maxIndex = index;
        p = end;
        // Only one comma is skipped. Any other character is left for the next strtol, which skips
        // white space and refuses the rest; a comma at the end reaches the terminator and ends the
        // loop.
        if (*p == ',')
            ++p;
    }
    return S_OK;
}

std::vector<uint32_t> getBandList(std::map<uint32_t, uint32_t>& map, uint32_t numSourceBands, bool sourceHasAlpha)
{
    std::vector<uint32_t> list;
    list.reserve(map.size() + 1);
    // std::map iterates its keys in rising order, so "3,3,1" gives the list {0,2} and the map 0→0,
    // 2→1.
    for (auto& entry : map) {
        entry.second = static_cast<uint32_t>(list.size());
        list.push_back(entry.first);
    }
    if (sourceHasAlpha && numSourceBands > 0)
        list.push_back(numSourceBands - 1);
    return list;
}

bool needsBandMap(const std::vector<uint32_t>& order)
{
    // Strictly rising order needs no map. {0,1,2} passes, while {1,1} and {1,0} fail at k = 1.
    for (size_t k = 1; k < order.size(); ++k)
        if (order[k] <= order[k - 1])
            return true;
    return false;
}

std::vector<uint16_t> getBandMap(const std::vector<uint32_t>& order, const std::map<uint32_t, uint32_t>& map,
                                 bool sourceHasAlpha)
{
    std::vector<uint16_t> bandMap;
    bandMap.reserve(order.size() + 1);
    for (uint32_t index : order)
        bandMap.push_back(static_cast<uint16_t>(map.at(index)));
    if (sourceHasAlpha)
        bandMap.push_back(static_cast<uint16_t>(map.size()));
    return bandMap;
}

} // namespace Halcyra
