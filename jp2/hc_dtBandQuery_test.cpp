/*
 * Table-driven tests of the band query. One test covers how the list is cut from a URL. Another
 * covers which number and separator forms the parser accepts or refuses. The last checks, for
 * decoder cases, the band list that is re-opened, whether a band map is needed and the map put on
 * top.
 */
#include "hc_dtBandQuery.h"

#include <gtest/gtest.h>

using namespace Halcyra;

namespace {

TEST(BandQuery, TheListRunsToTheClosingQuoteThatEndsTheUrl)
{
    const struct {
        const char* url;
        HRESULT result;
        const char* query;
    } cases[] = {
        {"file:///img/a.jp2?bands=\"3,2,1\"", S_OK, "3,2,1"},
        {"file:///img/a.jp2?bands=\"\"", S_OK, ""},
        {"file:///img/a.jp2", S_FALSE, ""},
        {"file:///img/a.jp2?bands=3", S_FALSE, ""},            // no quote: no query
        {"file:///img/a.jp2?bands=\"3,2,1", E_INVALIDARG, ""},  // ends before the quote
        {"file:///img/a.jp2?bands=\"", E_INVALIDARG, ""},       // nothing after the marker
        {"a?bands=\"1\"?bands=\"2\"", S_OK, "1\"?bands=\"2"},   // the first marker counts
    };
    for (const auto& c : cases) {
        // The stale text checks that query is cleared on every outcome, including S_FALSE and
        // E_INVALIDARG.
        std::string query = "stale";
        EXPECT_EQ(extractBandQuery(c.url, query), c.result) << c.url;
        EXPECT_EQ(query, c.query) << c.url;
    }
}

TEST(BandQuery, ParsesNumbersOneTo65536)
{
    const struct {
        const char* text;
        HRESULT result;
        std::vector<uint32_t> order;
        uint32_t maxIndex;
    } cases[] = {
        {"3,2,1", S_OK, {2, 1, 0}, 2},
        {"1, 2, 3", S_OK, {0, 1, 2}, 2}, // white space before a number
        {"1, 2 ,3", E_INVALIDARG, {}, 0}, // but not before a comma
        {" +2", S_OK, {1}, 1},
        {"1 2", S_OK, {0, 1}, 1},        // another character is left for the next number
        {"2,2", S_OK, {1, 1}, 1},
        {"65536", S_OK, {65535}, 65535},
        {"1,2,", S_OK, {0, 1}, 1},       // a trailing comma ends the list
        {"", S_OK, {}, 0},
        {"0", E_INVALIDARG, {}, 0},
        {"65537", E_INVALIDARG, {}, 0},
        {"-1", E_INVALIDARG, {}, 0},
        {"99999999999999999999", E_INVALIDARG, {}, 0},
        {"a", E_INVALIDARG, {}, 0},
        {"1,,2", E_INVALIDARG, {}, 0},
        {"1;2", E_INVALIDARG, {}, 0},
        {",1", E_INVALIDARG, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> order;
        std::map<uint32_t, uint32_t> map;
        // On S_OK, maxIndex starts stale so the expected value proves that the parser reset it.
        uint32_t maxIndex = 99;
        const HRESULT hr = parseBandList(c.text, order, map, maxIndex);
        EXPECT_EQ(hr, c.result) << c.text;
        // Order and maxIndex are compared only on success, because a refused list can leave a
        // partial order; "1,,2" pushes 0 before it fails.
        if (hr == S_OK) {
            EXPECT_EQ(order, c.order) << c.text;
            EXPECT_EQ(maxIndex, c.maxIndex) << c.text;
        }
    }
    std::vector<uint32_t> order;
    std::map<uint32_t, uint32_t> map;
    uint32_t maxIndex = 0;
    // A null text is refused, where an empty text is an empty list.
    EXPECT_EQ(parseBandList(nullptr, order, map, maxIndex), E_INVALIDARG);
}

// The decoder's cases: what is re-opened and what is mapped on top.
TEST(BandQuery, BandListAndBandMap)
{
    const struct {
        const char* query;
        uint32_t sourceBands;
        bool alpha;
        std::vector<uint32_t> bandList;
        bool needsMap;
        std::vector<uint16_t> bandMap;
    } cases[] = {
        {"2,1", 3, false, {0, 1}, true, {1, 0}},
        {"3,2,1", 3, false, {0, 1, 2}, true, {2, 1, 0}},
        {"1,2,3", 3, false, {0, 1, 2}, false, {0, 1, 2}},
        {"1", 4, true, {0, 3}, false, {0, 1}},          // alpha kept, last
        {"3,3,1", 5, false, {0, 2}, true, {1, 1, 0}},
        {"2,1,3", 4, true, {0, 1, 2, 3}, true, {1, 0, 2, 3}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> order;
        std::map<uint32_t, uint32_t> map;
        uint32_t maxIndex = 0;
        // ASSERT stops the case on a parse failure, since the following calls need a filled map.
        ASSERT_EQ(parseBandList(c.query, order, map, maxIndex), S_OK);
        // getBandList must run before getBandMap: it writes the positions that getBandMap reads.
        // For "3,3,1" with five bands, order is {2,2,0}, the list is {0,2}, the map is 0→0, 2→1
        // and the band map is {1,1,0}.
        EXPECT_EQ(getBandList(map, c.sourceBands, c.alpha), c.bandList) << c.query;
        EXPECT_EQ(needsBandMap(order), c.needsMap) << c.query;
        // With alpha, the band map ends with the alpha band's list position. For "1" over four
        // bands, the list {0,3} gives the map {0,1}.
        EXPECT_EQ(getBandMap(order, map, c.alpha), c.bandMap) << c.query;
    }
}

} // namespace
