/*
 * Tests the metadata core. It covers the tag table that maps numeric tags to keys, entries that
 * hold a typed array of values with its dimensions, and the database that keeps entries in the
 * order they were added. Entries are built from a key or a tag and keep their own copies of the
 * key, the values and the texts. They throw HCUtilException on a null key, an unknown tag or a
 * size that cannot be allocated. The database tests go through adding, lookup by key, tag or
 * index, removal, all-or-nothing merges and byte-order sorting, and read the order back through
 * getEntryByIndex.
 */
#include "hci_metadata.h"

#include "hc_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

std::vector<std::string> keysOf(const HCIMetadataDatabase& db)
{
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < db.getNumEntries(); ++i) {
        const HCIMetadataEntry* e = nullptr;
        // getEntryByIndex walks the entries in their current order, so this vector shows the
        // effect of adding, removing and sorting.
        EXPECT_EQ(db.getEntryByIndex(i, e), 0);
        keys.push_back(e->getKey());
    }
    return keys;
}

HCIMetadataEntry scalarU32(const char* key, uint32_t v)
{
    // The entry copies the value, so the local v may end with this call.
    return HCIMetadataEntry(key, HCI_MD_UINT32, &v);
}

} // namespace

TEST(HCIMetadataTagTableTest, RowsAndLookups)
{
    size_t count = 0;
    const HCIMetadataTagTable::Row* rows = HCIMetadataTagTable::getRows(count);
    // 95 rows: row 0 holds tag 0 as "(invalid)", and the last two rows hold tags 1 and 10000.
    ASSERT_EQ(count, 95u);
    EXPECT_EQ(rows[0].tag, 0u);
    EXPECT_STREQ(rows[0].key, "(invalid)");
    EXPECT_EQ(rows[93].tag, 1u);
    EXPECT_EQ(rows[94].tag, 10000u);

    // Every row is found by its own tag (tags are unique).
    std::set<uint32_t> tags;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(tags.insert(rows[i].tag).second) << rows[i].tag;
        // Pointer equality: getKey returns the row's own key pointer, not a copy.
        EXPECT_EQ(HCIMetadataTagTable::getKey(rows[i].tag), rows[i].key);
    }

    struct Case {
        uint32_t tag;
        const char* key;
    } cases[] = {
        {139, "IMAGE::HCI_PKIT_VERSION"},
        {HCI_TAG_WIDTH, "IMAGE::WIDTH"},
        {HCI_TAG_HEIGHT, "IMAGE::HEIGHT"},
        {HCI_TAG_XY_ORIGIN, "IMAGE::XY_ORIGIN"},
        {HCI_TAG_X_ROTATION, "IMAGE::X_ROTATION"},
        {HCI_TAG_Y_ROTATION, "IMAGE::Y_ROTATION"},
        {HCI_TAG_WKT, "IMAGE::WKT"},
        {HCI_TAG_TRANSPARENT_DATA_VALUE, "IMAGE::TRANSPARENT_DATA_VALUE"},
        {HCI_TAG_FORMAT, "IMAGE::FORMAT"},
        {300, "USGS::QUADCOMMENT:"},
        {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED"},
        {501, "PShop::ImageResources"},
        {800, "GDAL::COORDINATE_SYSTEM"},
        {903, "IMAGE::STATISTICS:STANDARD_DEVIATION"},
        {1, ""},
        {10000, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(HCIMetadataTagTable::getKey(c.tag), c.key) << c.tag;
    // Tags between rows and past the last row give nullptr, while tags 1 and 10000 give an empty
    // key.
    for (uint32_t absent : {136u, 5u, 143u, 999u, 0xFFFFFFFFu})
        EXPECT_EQ(HCIMetadataTagTable::getKey(absent), nullptr) << absent;
}

TEST(HCIMetadataEntryTest, ShapesAndData)
{
    const uint16_t v16[3] = {1, 2, 0xFFFF};
    const HCIMetadataEntry vector("V", HCI_MD_UINT16, v16, 3);
    EXPECT_TRUE(vector.isVector());
    EXPECT_FALSE(vector.isScalar());
    // Three elements make no scalar, so there is no scalar pointer.
    EXPECT_EQ(vector.getScalarData(), nullptr);
    uint32_t count = 0;
    const uint16_t* data = static_cast<const uint16_t*>(vector.getVectorData(count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(data[2], 0xFFFF);
    EXPECT_EQ(vector.getValueByteSize(), 6u);

    const double d = 2.5;
    const HCIMetadataEntry scalar("S", HCI_MD_FLOAT64, &d);
    EXPECT_TRUE(scalar.isScalar());
    // A scalar also counts as a vector of one.
    EXPECT_TRUE(scalar.isVector());
    EXPECT_EQ(*static_cast<const double*>(scalar.getScalarData()), 2.5);

    // No dimensions: one dimension of size 1.
    const HCIMetadataEntry zeroDims("Z", HCI_MD_FLOAT64, &d, 0, nullptr);
    EXPECT_TRUE(zeroDims.isScalar());
    EXPECT_EQ(zeroDims.getNumDims(), 1u);
    EXPECT_EQ(zeroDims.getDims()[0], 1u);

    const int32_t a[6] = {1, 2, 3, 4, 5, -6};
    const uint32_t dims[2] = {2, 3};
    const HCIMetadataEntry array("A", HCI_MD_INT32, a, 2, dims);
    EXPECT_FALSE(array.isVector());
    // Two dimensions above 1 do not make a vector, and the count out-parameter keeps the 3 from
    // the earlier call.
    EXPECT_EQ(array.getVectorData(count), nullptr);
    EXPECT_EQ(count, 3u); // untouched
    uint32_t numDims = 0;
    const uint32_t* outDims = nullptr;
    const int32_t* values = static_cast<const int32_t*>(array.getArrayData(numDims, outDims));
    ASSERT_EQ(numDims, 2u);
    EXPECT_EQ(outDims[0], 2u);
    EXPECT_EQ(outDims[1], 3u);
    EXPECT_EQ(values[5], -6);
    EXPECT_EQ(array.getNumElements(), 6u);

    // A dimension of 0: no elements.
    const HCIMetadataEntry empty("E", HCI_MD_INT32, nullptr, 0u);
    EXPECT_TRUE(empty.isVector());
    EXPECT_EQ(empty.getNumElements(), 0u);

    // A dimension of 0 after sizes whose product alone would be refused.
    const uint32_t emptyDims[3] = {0xFFFF, 0xFF000000u, 0};
    const HCIMetadataEntry emptyArray("E", HCI_MD_FLOAT64, nullptr, 3, emptyDims);
    EXPECT_EQ(emptyArray.getNumElements(), 0u);
    EXPECT_EQ(emptyArray.getNumDims(), 3u);
    EXPECT_EQ(emptyArray.getDims()[1], 0xFF000000u);
}

TEST(HCIMetadataEntryTest, ElementSizes)
{
    // Byte size for each type number from 0 to 12. A type of size 0 holds no values, and type 11
    // holds one pointer per value.
    const uint32_t expected[13] = {0, 1, 1, 2, 2, 4, 4, 0, 0, 4, 8, sizeof(const char*), 0};
    for (uint32_t type = 0; type < 13; ++type)
        EXPECT_EQ(HCIMetadataEntry::getElementSize(type), expected[type]) << type;

    // A type outside the table holds no values.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Type 7 has size 0, so the four bytes are not kept: no elements, no bytes and no vector data,
    // yet the count still reports the dimension 4.
    const HCIMetadataEntry odd("odd", 7, bytes, 4u);
    EXPECT_EQ(odd.getNumElements(), 0u);
    EXPECT_EQ(odd.getValueByteSize(), 0u);
    uint32_t count = 0;
    EXPECT_EQ(odd.getVectorData(count), nullptr);
    EXPECT_EQ(count, 4u);
}

TEST(HCIMetadataEntryTest, CopiesEveryPartIncludingTexts)
{
    std::string first = "alpha";
    std::string second = "beta";
    const char* texts[3] = {first.c_str(), nullptr, second.c_str()};
    std::vector<char> key = {'K', 'E', 'Y', '\0'};
    // Each input is changed after construction, to show that the entry holds its own key and its
    // own copies of the texts.
    HCIMetadataEntry entry(key.data(), HCI_MD_ASCII, texts, 3u);
    first[0] = 'X';
    second.clear();
    key[0] = 'X';
    texts[0] = "changed";
    EXPECT_STREQ(entry.getKey(), "KEY");
    uint32_t count = 0;
    const char* const* held = static_cast<const char* const*>(entry.getVectorData(count));
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(held[0], "alpha");
    // A null text stays null rather than becoming an empty string.
    EXPECT_EQ(held[1], nullptr);
    EXPECT_STREQ(held[2], "beta");
    // For texts the value byte size is 0, so byte compares do not cover them.
    EXPECT_EQ(entry.getValueByteSize(), 0u);

    const HCIMetadataEntry copy(entry);
    const char* const* copied = static_cast<const char* const*>(copy.getVectorData(count));
    // The copy constructor duplicates the pointer array, each text and the key once more.
    EXPECT_NE(copied, held);
    EXPECT_NE(copied[0], held[0]);
    EXPECT_STREQ(copied[0], "alpha");
    EXPECT_EQ(copied[1], nullptr);
    EXPECT_STREQ(copy.getKey(), "KEY");
    EXPECT_NE(copy.getKey(), entry.getKey());

    // Numbers too.
    uint32_t v = 7;
    const HCIMetadataEntry n("n", HCI_MD_UINT32, &v);
    v = 8;
    const HCIMetadataEntry nCopy(n);
    EXPECT_EQ(*static_cast<const uint32_t*>(nCopy.getScalarData()), 7u);
}

TEST(HCIMetadataEntryTest, ConstructionFailuresThrow)
{
    const uint32_t v = 1;
    try {
        // A null key throws HCUtilException with HC_NULL_ARGUMENT instead of returning a status.
        HCIMetadataEntry e(static_cast<const char*>(nullptr), HCI_MD_UINT32, &v);
        FAIL() << "a null key was accepted";
    } catch (const HCUtilException& e) {
        EXPECT_EQ(e.code(), HC_NULL_ARGUMENT);
    }
    // A tag outside the table has no key.
    EXPECT_THROW(HCIMetadataEntry(HCIMetadataTag(136), HCI_MD_UINT32, &v), HCUtilException);

    // Sizes are computed in 64 bits and refused before allocating.
    const uint32_t huge[3] = {0x10000, 0x10000, 0x10000};
    try {
        HCIMetadataEntry e("big", HCI_MD_FLOAT64, nullptr, 3, huge);
        FAIL() << "a 2^51-byte entry was accepted";
    } catch (const HCUtilException& e) {
        EXPECT_EQ(e.code(), HC_OUT_OF_MEMORY);
    }
    // 0xFFFFFFFF text pointers are refused in the same way.
    EXPECT_THROW(HCIMetadataEntry("big", HCI_MD_ASCII, nullptr, 0xFFFFFFFFu), HCUtilException);

    // The tag becomes its table key when the entry is built.
    const HCIMetadataEntry byTag(HCI_TAG_WIDTH, HCI_MD_UINT32, &v);
    EXPECT_STREQ(byTag.getKey(), "IMAGE::WIDTH");
}

TEST(HCIMetadataDatabaseTest, AddGetRemoveKeepOrder)
{
    HCIMetadataDatabase db;
    EXPECT_EQ(db.getNumEntries(), 0u);
    ASSERT_EQ(db.add(scalarU32("b", 1)), 0);
    ASSERT_EQ(db.add(scalarU32("a", 2)), 0);
    ASSERT_EQ(db.add(scalarU32("c", 3)), 0);
    EXPECT_EQ(keysOf(db), (std::vector<std::string>{"b", "a", "c"}));

    // A second entry with a key fails and keeps the first.
    EXPECT_EQ(db.add(scalarU32("a", 99)), HCI_METADATA_KEY_EXISTS);
    const HCIMetadataEntry* e = nullptr;
    ASSERT_EQ(db.getEntry("a", e), 0);
    // add never replaces: the first value, 2, stays in place.
    EXPECT_EQ(*static_cast<const uint32_t*>(e->getScalarData()), 2u);
    EXPECT_EQ(db.getNumEntries(), 3u);

    // Keys compare byte for byte.
    EXPECT_FALSE(db.has("A"));
    EXPECT_FALSE(db.has("a "));
    // A null key simply counts as absent; has does not throw.
    EXPECT_FALSE(db.has(static_cast<const char*>(nullptr)));
    EXPECT_EQ(db.getEntry("A", e), HCI_METADATA_KEY_ABSENT);
    // A failed lookup also clears the out-pointer.
    EXPECT_EQ(e, nullptr);

    EXPECT_EQ(db.getEntryByIndex(3, e), HCI_METADATA_KEY_ABSENT);
    EXPECT_EQ(e, nullptr);

    EXPECT_EQ(db.remove("b"), 0);
    // A second remove finds nothing, and the other keys keep their order.
    EXPECT_EQ(db.remove("b"), HCI_METADATA_KEY_ABSENT);
    EXPECT_EQ(keysOf(db), (std::vector<std::string>{"a", "c"}));

    EXPECT_EQ(db.removeAll(), 0);
    EXPECT_EQ(db.getNumEntries(), 0u);
}

TEST(HCIMetadataDatabaseTest, OperationsByTag)
{
    HCIMetadataDatabase db;
    const uint32_t w = 640;
    ASSERT_EQ(db.add(HCIMetadataEntry(HCI_TAG_WIDTH, HCI_MD_UINT32, &w)), 0);
    EXPECT_TRUE(db.has("IMAGE::WIDTH"));
    EXPECT_TRUE(db.has(HCI_TAG_WIDTH));
    EXPECT_FALSE(db.has(HCI_TAG_HEIGHT));
    // A tag with no key in the table counts as absent for has, getEntry and remove, without
    // throwing.
    EXPECT_FALSE(db.has(HCIMetadataTag(136)));
    const HCIMetadataEntry* e = nullptr;
    EXPECT_EQ(db.getEntry(HCI_TAG_WIDTH, e), 0);
    EXPECT_STREQ(e->getKey(), "IMAGE::WIDTH");
    EXPECT_EQ(db.getEntry(HCIMetadataTag(136), e), HCI_METADATA_KEY_ABSENT);
    EXPECT_EQ(db.remove(HCIMetadataTag(136)), HCI_METADATA_KEY_ABSENT);
    EXPECT_EQ(db.remove(HCI_TAG_WIDTH), 0);
    EXPECT_EQ(db.getNumEntries(), 0u);
}

TEST(HCIMetadataDatabaseTest, MergeIsAllOrNothingOnSharedKeys)
{
    HCIMetadataDatabase a;
    a.add(scalarU32("x", 1));
    a.add(scalarU32("shared", 2));
    HCIMetadataDatabase b;
    b.add(scalarU32("y", 3));
    b.add(scalarU32("shared", 4));
    b.add(scalarU32("z", 5));

    // b shares "shared" with a, so nothing from b is added, not even y, which comes before it.
    EXPECT_EQ(a.merge(b), HCI_METADATA_KEY_EXISTS);
    EXPECT_EQ(keysOf(a), (std::vector<std::string>{"x", "shared"}));

    b.remove("shared");
    EXPECT_EQ(a.merge(b), 0);
    // b's entries go after a's, in b's order.
    EXPECT_EQ(keysOf(a), (std::vector<std::string>{"x", "shared", "y", "z"}));
    // Copies: the source keeps its own entries.
    const HCIMetadataEntry* inA = nullptr;
    const HCIMetadataEntry* inB = nullptr;
    a.getEntry("y", inA);
    b.getEntry("y", inB);
    // The pointers differ, so merge added copies rather than b's own entries.
    EXPECT_NE(inA, inB);

    // Merging into itself shares every key.
    EXPECT_EQ(a.merge(a), HCI_METADATA_KEY_EXISTS);
    // The failed self-merge left all four entries in place.
    EXPECT_EQ(a.getNumEntries(), 4u);
    HCIMetadataDatabase empty;
    // An empty database shares no keys with itself, so merging it into itself succeeds.
    EXPECT_EQ(empty.merge(empty), 0);

    const HCIMetadataDatabase copy(a);
    EXPECT_EQ(keysOf(copy), keysOf(a));
}

TEST(HCIMetadataDatabaseTest, SortByKeyUsesByteOrder)
{
    HCIMetadataDatabase db;
    for (const char* key : {"IMAGE::SOM", "lower", "IMAGE::EOM", "\xC3\xA9t\xC3\xA9", "Upper", "IMAGE::A", ""})
        ASSERT_EQ(db.add(scalarU32(key, 0)), 0);
    // Unsigned byte order: the empty key first, upper case (I, U) before lower case, and the UTF-8
    // key starting with 0xC3 last.
    db.sortByKey();
    EXPECT_EQ(keysOf(db), (std::vector<std::string>{"", "IMAGE::A", "IMAGE::EOM", "IMAGE::SOM", "Upper", "lower",
                                                    "\xC3\xA9t\xC3\xA9"}));
}
