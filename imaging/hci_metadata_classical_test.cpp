/*
 * Tests the classical metadata block in two ways: bytes built by hand are compared with what the
 * writer produces, and hand-made or written blocks are fed to the reader. The helpers follow the
 * block layout. appendHeader lays out one record header, markRecord, blockHead and appendEnd give
 * the fixed start and end, and writeBlock and readBlock run the writer or the reader over
 * in-memory streams. The tests cover the exact byte layout, big-endian values for each type, round
 * trips in key order, the rules for replacing entries and stopping, the refusal of malformed
 * blocks without large allocations, short writes, and the memory bound on texts.
 */
#include "hci_metadata_classical.h"

#include "hc_status.h"
#include "hc_stream.h"
#include "hci_alloc_probe_testing.h"
#include "hci_metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, std::initializer_list<uint8_t> bytes)
{
    out.insert(out.end(), bytes);
}

void appendU32(Bytes& out, uint32_t v)
{
    // Most significant byte first, so 0x1A becomes 00 00 00 1A, as in the start record's length
    // word.
    append(out, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

void appendText(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    // Keys and texts both end with a 0 byte in the block.
    out.push_back(0);
}

// A record header as the block lays it out (length, key, 0, code, count,
// number of dimensions, sizes).
void appendHeader(Bytes& out, const std::string& key, uint32_t code, uint32_t count, std::vector<uint32_t> dims)
{
    // The length counts the key's characters, 12 for the code, count and dimension-count words,
    // and 4 for each size. It leaves out the key's 0, the length word itself and the values. For
    // IMAGE::SOM with one dimension this is 10 + 12 + 4 = 26 (0x1A).
    appendU32(out, uint32_t(key.size() + 12 + 4 * dims.size()));
    appendText(out, key);
    appendU32(out, code);
    appendU32(out, count);
    appendU32(out, uint32_t(dims.size()));
    for (uint32_t d : dims)
        appendU32(out, d);
}

// The 33-byte start or end record.
Bytes markRecord(const char* key)
{
    Bytes out;
    // Code 2 with one 2-byte value, 00 01. With a ten-character key the record is 4 + 11 + 16 + 2
    // = 33 bytes.
    appendHeader(out, key, 2, 1, {1});
    append(out, {0, 1});
    return out;
}

Bytes blockHead(uint16_t version = 1)
{
    // The version word and the zero word come first, then the start record: 4 + 33 = 37 bytes.
    Bytes out = {uint8_t(version >> 8), uint8_t(version), 0, 0};
    const Bytes som = markRecord("IMAGE::SOM");
    out.insert(out.end(), som.begin(), som.end());
    return out;
}

void appendEnd(Bytes& out)
{
    const Bytes eom = markRecord("IMAGE::EOM");
    out.insert(out.end(), eom.begin(), eom.end());
    // The 4-byte end mark of a block written without markers.
    append(out, {0xFF, 0xFF, 0xFF, 0xFF});
}

Bytes writeBlock(const HCIMetadataDatabase& db, bool markers = false)
{
    HCIODynamicMemStream stream;
    // The dynamic stream grows as it is written, so even the blocks of several mebibytes below
    // fit.
    EXPECT_EQ(stream.initialize(64, 2.0f), 0);
    EXPECT_EQ(stream.open(), 0);
    HCIMetadataClassicalWriter writer(&db, &stream, markers);
    EXPECT_EQ(writer.write(), 0);
    // The bytes up to dataSize are everything the writer produced, starting at position 0.
    return Bytes(stream.data(), stream.data() + stream.dataSize());
}

// Reads a block from a copy of the bytes; the stream position after the
// read goes to *position when asked.
int32_t readBlock(const Bytes& bytes, HCIMetadataDatabase& db, int64_t* position = nullptr)
{
    // The stream gets a pointer into this copy, never into the caller's const bytes.
    Bytes copy = bytes;
    HCIOMemStream stream;
    EXPECT_EQ(stream.initialize(copy.data(), uint32_t(copy.size())), 0);
    EXPECT_EQ(stream.open(), 0);
    HCIMetadataClassicalReader reader(&db, &stream);
    const int32_t status = reader.read();
    // Taken after the call, so tests can check where the reader stopped, for example just before
    // the end mark.
    if (position)
        *position = stream.tell();
    return status;
}

std::string keysOf(const HCIMetadataDatabase& db)
{
    std::string keys;
    for (uint32_t i = 0; i < db.getNumEntries(); ++i) {
        const HCIMetadataEntry* e = nullptr;
        db.getEntryByIndex(i, e);
        // Joins the keys with ';' in the database's index order, so a single string compare
        // catches any change of order.
        keys += std::string(e->getKey()) + ";";
    }
    return keys;
}

void expectSameEntry(const HCIMetadataEntry& a, const HCIMetadataEntry& b)
{
    ASSERT_STREQ(a.getKey(), b.getKey());
    EXPECT_EQ(a.getDataType(), b.getDataType()) << a.getKey();
    ASSERT_EQ(a.getNumDims(), b.getNumDims()) << a.getKey();
    for (uint32_t i = 0; i < a.getNumDims(); ++i)
        EXPECT_EQ(a.getDims()[i], b.getDims()[i]) << a.getKey();
    ASSERT_EQ(a.getNumElements(), b.getNumElements());
    uint32_t nd = 0;
    const uint32_t* dims = nullptr;
    // Only the value pointers are used here; the second call overwrites nd and dims.
    const void* va = a.getArrayData(nd, dims);
    const void* vb = b.getArrayData(nd, dims);
    // Text entries hold pointers that differ between copies, so they are compared by content.
    // Other types are compared as raw bytes, which also tells -0.0f apart from 0.0f.
    if (a.getDataType() == HCI_MD_ASCII) {
        for (uint64_t i = 0; i < a.getNumElements(); ++i)
            EXPECT_STREQ(static_cast<const char* const*>(va)[i], static_cast<const char* const*>(vb)[i]);
    } else if (a.getValueByteSize()) {
        // Reached only when the entry holds value bytes; an entry with a dimension of 0 is
        // compared by key, type and shape alone.
        EXPECT_EQ(std::memcmp(va, vb, a.getValueByteSize()), 0) << a.getKey();
    }
}

} // namespace

TEST(HCIMetadataClassicalWriterTest, ByteLayoutOfTheFormat)
{
    // An empty database: header words, start record, end record, FF FF FF FF.
    HCIMetadataDatabase empty;
    // Worked size: 4 word bytes + 33 for the start record + 33 for the end record + 4 for the end
    // mark = 74.
    Bytes expected = blockHead();
    appendEnd(expected);
    ASSERT_EQ(expected.size(), 74u);
    const Bytes som = markRecord("IMAGE::SOM");
    // Length 0x1A, the key and its 0, code 2, count 1, one dimension of size 1, then the value 00
    // 01.
    const Bytes somBytes = {0x00, 0x00, 0x00, 0x1A, 'I', 'M', 'A', 'G', 'E', ':', ':', 'S', 'O', 'M', 0x00,
                            0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                            0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(som, somBytes);
    EXPECT_EQ(writeBlock(empty), expected);

    // The one-letter key A, unsigned 32-bit, values 1 and 2.
    HCIMetadataDatabase a;
    const uint32_t values[2] = {1, 2};
    ASSERT_EQ(a.add(HCIMetadataEntry("A", HCI_MD_UINT32, values, 2)), 0);
    Bytes withA = blockHead();
    // Length 0x11 = 1 + 12 + 4, then key 0x41 and its 0, code 3, count 2, one dimension of size 2,
    // then 1 and 2 as big-endian words: 30 bytes in all.
    append(withA, {0, 0, 0, 0x11, 0x41, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2});
    appendEnd(withA);
    EXPECT_EQ(writeBlock(a), withA);

    // A text "xy": code 5, count 1, one dimension of 1, bytes 78 79 00.
    HCIMetadataDatabase text;
    const char* xy = "xy";
    ASSERT_EQ(text.add(HCIMetadataEntry("T", HCI_MD_ASCII, &xy)), 0);
    Bytes withText = blockHead();
    appendHeader(withText, "T", 5, 1, {1});
    // A text is written as its characters and its 0, with no length word of its own.
    append(withText, {0x78, 0x79, 0x00});
    appendEnd(withText);
    EXPECT_EQ(writeBlock(text), withText);

    // With markers: FF D1 first, FF D2 in place of the 4-byte end mark.
    Bytes marked = {0xFF, 0xD1};
    // Drops the 4-byte end mark. Markers put FF D2 in its place, so the marked block is 2 + 70 + 2
    // = 74 bytes.
    marked.insert(marked.end(), expected.begin(), expected.end() - 4);
    append(marked, {0xFF, 0xD2});
    EXPECT_EQ(writeBlock(empty, true), marked);
}

TEST(HCIMetadataClassicalWriterTest, ValuesAreBigEndianPerType)
{
    struct Case {
        HCIMetadataDataType type;
        uint32_t code;
        std::vector<uint8_t> host; // one value in host (little-endian) order
        std::vector<uint8_t> file;
    } cases[] = {
        {HCI_MD_UINT8, 1, {0xAB}, {0xAB}},
        {HCI_MD_INT8, 8, {0x80}, {0x80}},
        {HCI_MD_UINT16, 2, {0x34, 0x12}, {0x12, 0x34}},
        {HCI_MD_INT16, 9, {0xFE, 0xFF}, {0xFF, 0xFE}},
        {HCI_MD_UINT32, 3, {0x78, 0x56, 0x34, 0x12}, {0x12, 0x34, 0x56, 0x78}},
        {HCI_MD_INT32, 10, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        // 1.5f is 0x3FC00000; 1.5 is 0x3FF8000000000000.
        {HCI_MD_FLOAT32, 6, {0x00, 0x00, 0xC0, 0x3F}, {0x3F, 0xC0, 0x00, 0x00}},
        {HCI_MD_FLOAT64, 7, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        HCIMetadataDatabase db;
        ASSERT_EQ(db.add(HCIMetadataEntry("K", c.type, c.host.data())), 0);
        Bytes expected = blockHead();
        // One value in one dimension of 1, so only the code and the value bytes change from case
        // to case.
        appendHeader(expected, "K", c.code, 1, {1});
        expected.insert(expected.end(), c.file.begin(), c.file.end());
        appendEnd(expected);
        EXPECT_EQ(writeBlock(db), expected) << "type " << c.type;
    }
}

TEST(HCIMetadataClassicalTest, RoundTripKeepsEveryEntryInKeyOrder)
{
    HCIMetadataDatabase db;
    const uint8_t u8[3] = {0, 127, 255};
    const int8_t i8[2] = {-128, 127};
    const uint16_t u16[2] = {0, 65535};
    const int16_t i16[2] = {-32768, 32767};
    const uint32_t u32[6] = {0, 1, 2, 3, 4, 0xFFFFFFFFu};
    const int32_t i32[1] = {-2147483647 - 1};
    // -0.0f differs from 0.0f only in its sign bit, which the byte compare in expectSameEntry
    // would catch.
    const float f32[2] = {-0.0f, 3.25e-20f};
    const double f64[4] = {1.0 / 3.0, -1e300, 4.9e-324, 0.0};
    const char* texts[3] = {"first", "", "third text"};
    const uint32_t dims23[2] = {2, 3};
    const uint32_t dims2x2[2] = {2, 2};
    // A dimension of 0 makes the entry hold no values, which is why nullptr is passed as its data.
    const uint32_t dims0[2] = {4, 0};
    ASSERT_EQ(db.add(HCIMetadataEntry("z::u8", HCI_MD_UINT8, u8, 3)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("b::i8", HCI_MD_INT8, i8, 2)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("IMAGE::WIDTH", HCI_MD_UINT16, u16, 2)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("a::i16", HCI_MD_INT16, i16, 2)), 0);
    // Two dimensions of 2 and 3 hold all six values of u32, 0xFFFFFFFF included.
    ASSERT_EQ(db.add(HCIMetadataEntry("m::u32", HCI_MD_UINT32, u32, 2, dims23)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("m::i32", HCI_MD_INT32, i32)), 0);
    // A UTF-8 key; its first byte, 0xC3, is above every ASCII byte.
    ASSERT_EQ(db.add(HCIMetadataEntry("\xC3\xA9t\xC3\xA9", HCI_MD_FLOAT32, f32, 2)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("f64", HCI_MD_FLOAT64, f64, 2, dims2x2)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("texts", HCI_MD_ASCII, texts, 3)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("empty", HCI_MD_UINT8, nullptr, 2, dims0)), 0);

    const Bytes bytes = writeBlock(db);
    HCIMetadataDatabase back;
    ASSERT_EQ(readBlock(bytes, back), 0);
    // Byte order: upper case before lower case, the UTF-8 key last.
    EXPECT_EQ(keysOf(back), "IMAGE::WIDTH;a::i16;b::i8;empty;f64;m::i32;m::u32;texts;z::u8;\xC3\xA9t\xC3\xA9;");
    ASSERT_EQ(back.getNumEntries(), db.getNumEntries());
    for (uint32_t i = 0; i < back.getNumEntries(); ++i) {
        const HCIMetadataEntry* got = nullptr;
        const HCIMetadataEntry* want = nullptr;
        ASSERT_EQ(back.getEntryByIndex(i, got), 0);
        // Looked up by key because the database read back is in a different order from the source.
        ASSERT_EQ(db.getEntry(got->getKey(), want), 0);
        expectSameEntry(*got, *want);
    }
    // The writer left the source alone (order included).
    EXPECT_EQ(keysOf(db), "z::u8;b::i8;IMAGE::WIDTH;a::i16;m::u32;m::i32;\xC3\xA9t\xC3\xA9;f64;texts;empty;");
}

TEST(HCIMetadataClassicalReaderTest, RecordsReplaceEntriesAndReadingStopsAtTheEnd)
{
    Bytes bytes = blockHead(0); // version 0 is accepted
    appendHeader(bytes, "K", 3, 1, {1});
    appendU32(bytes, 7);
    appendHeader(bytes, "K", 3, 1, {1}); // a later record wins
    appendU32(bytes, 9);
    appendHeader(bytes, "N", 1, 1, {}); // no dimensions: one of size 1
    append(bytes, {5});
    appendEnd(bytes);
    // Where the EOM record ends; the reader must stop here without reading the end mark.
    const size_t endOfEom = bytes.size() - 4;
    append(bytes, {0xDE, 0xAD}); // garbage after the end mark is never read

    HCIMetadataDatabase db;
    const uint32_t old = 1;
    ASSERT_EQ(db.add(HCIMetadataEntry("K", HCI_MD_UINT32, &old)), 0);
    ASSERT_EQ(db.add(HCIMetadataEntry("Other", HCI_MD_UINT32, &old)), 0);
    int64_t position = 0;
    ASSERT_EQ(readBlock(bytes, db, &position), 0);
    EXPECT_EQ(position, int64_t(endOfEom));
    // K came first before the read, but its replacement now stands after Other, and N follows in
    // block order.
    EXPECT_EQ(keysOf(db), "Other;K;N;");
    const HCIMetadataEntry* k = nullptr;
    ASSERT_EQ(db.getEntry("K", k), 0);
    // The later record's 9, not 7 and not the old 1.
    EXPECT_EQ(*static_cast<const uint32_t*>(k->getScalarData()), 9u);
    const HCIMetadataEntry* n = nullptr;
    ASSERT_EQ(db.getEntry("N", n), 0);
    EXPECT_TRUE(n->isScalar());

    // A record with an empty key ends the reading successfully; a version
    // word that reads as negative is accepted.
    Bytes emptyKey = blockHead(0xFFFF);
    appendHeader(emptyKey, "X", 1, 1, {1});
    append(emptyKey, {1});
    // A length word followed by a lone 0 is a record with an empty key. Reading stops there, even
    // though no end record follows.
    appendU32(emptyKey, 12);
    emptyKey.push_back(0);
    HCIMetadataDatabase db2;
    EXPECT_EQ(readBlock(emptyKey, db2), 0);
    EXPECT_EQ(keysOf(db2), "X;");
}

TEST(HCIMetadataClassicalReaderTest, MalformedBlocksAreRefusedWithoutLargeAllocations)
{
    const std::string key99(99, 'k');
    const std::string key100(100, 'k');
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    // Puts a body between a valid head and a valid end, so each case differs from a good block
    // only in its body.
    auto block = [](auto&& body) {
        Bytes b = blockHead();
        body(b);
        appendEnd(b);
        return b;
    };
    cases.push_back({"version 2", [] {
                         Bytes b = blockHead(2);
                         appendEnd(b);
                         return b;
                     }()});
    cases.push_back({"11 dimensions", block([](Bytes& b) {
                         appendHeader(b, "D", 1, 1, std::vector<uint32_t>(11, 1));
                         b.push_back(0);
                     })});
    cases.push_back({"unknown type code 4", block([](Bytes& b) {
                         appendHeader(b, "C", 4, 1, {1});
                         appendU32(b, 0);
                     })});
    cases.push_back({"type code 11", block([](Bytes& b) {
                         appendHeader(b, "C", 11, 1, {1});
                         appendU32(b, 0);
                     })});
    cases.push_back({"count above the product of the dimensions", block([](Bytes& b) {
                         appendHeader(b, "P", 1, 5, {2, 2});
                         append(b, {1, 2, 3, 4, 5});
                     })});
    cases.push_back({"count below the product of the dimensions", block([](Bytes& b) {
                         appendHeader(b, "P", 1, 2, {2, 2});
                         append(b, {1, 2, 3, 4});
                     })});
    cases.push_back({"dimension product overflowing 32 bits", block([](Bytes& b) {
                         // 0x10000 x 0x10000 = 2^32, which would be 0 in 32 bits and would match
                         // the count 0. The reader refuses it anyway.
                         appendHeader(b, "P", 1, 0, {0x10000, 0x10000});
                     })});
    cases.push_back({"huge count of doubles", block([](Bytes& b) {
                         // 0x20000000 doubles need 2^32 bytes, but only 4 follow, so the count is
                         // refused before anything is allocated for it.
                         appendHeader(b, "H", 7, 0x20000000, {0x20000000});
                         appendU32(b, 0);
                     })});
    cases.push_back({"huge count of texts", block([](Bytes& b) {
                         // Every text takes at least its 0, so 0xFFFFFFF0 texts cannot fit in the
                         // few bytes that remain.
                         appendHeader(b, "H", 5, 0xFFFFFFF0u, {0xFFFFFFF0u});
                         appendText(b, "only one");
                     })});
    cases.push_back({"huge text without its end", [] {
                         Bytes b = blockHead();
                         appendHeader(b, "T", 5, 1, {1});
                         // 5000 characters with no 0 and nothing after them, so the stream ends
                         // inside the text.
                         b.insert(b.end(), 5000, 'x');
                         return b;
                     }()});
    cases.push_back({"key of 100 characters", block([&](Bytes& b) {
                         appendHeader(b, key100, 1, 1, {1});
                         b.push_back(1);
                     })});
    cases.push_back({"key without its end", [] {
                         Bytes b = blockHead();
                         // A length word and 40 characters with no 0, so the stream ends inside
                         // the key.
                         appendU32(b, 20);
                         b.insert(b.end(), 40, 'k');
                         return b;
                     }()});
    cases.push_back({"no end record", [] {
                         Bytes b = blockHead();
                         appendHeader(b, "A", 1, 1, {1});
                         b.push_back(1);
                         return b;
                     }()});

    for (const Case& c : cases) {
        HCIMetadataDatabase db;
        // The probe tracks the largest single allocation while it lives, and each refused block
        // must stay under 1 MiB.
        Halcyra::testing::AllocProbe probe;
        EXPECT_EQ(readBlock(c.bytes, db), HCI_METADATA_BAD_BLOCK) << c.name;
        EXPECT_LT(probe.largest(), size_t(1) << 20) << c.name;
    }

    // The probe does see large allocations: a block that really holds 2 MiB.
    {
        HCIMetadataDatabase big;
        // 2 MiB of values, so the probe is shown to see large allocations and the 1 MiB check
        // above has meaning.
        std::vector<uint8_t> values(2u << 20, 7);
        ASSERT_EQ(big.add(HCIMetadataEntry("B", HCI_MD_UINT8, values.data(), uint32_t(values.size()))), 0);
        const Bytes bytes = writeBlock(big);
        HCIMetadataDatabase back;
        Halcyra::testing::AllocProbe probe;
        EXPECT_EQ(readBlock(bytes, back), 0);
        EXPECT_GE(probe.largest(), size_t(2) << 20);
    }

    // A key of 99 characters is the longest taken.
    HCIMetadataDatabase db;
    // 99 characters is the longest key taken; the case above refuses 100.
    ASSERT_EQ(readBlock(block([&](Bytes& b) {
                  appendHeader(b, key99, 1, 1, {1});
                  b.push_back(1);
              }),
                        db),
              0);
    EXPECT_TRUE(db.has(key99.c_str()));

    // Every truncation of a valid block fails; entries read before stay.
    HCIMetadataDatabase source;
    const double d[3] = {1, 2, 3};
    const char* t[2] = {"ab", "cd"};
    ASSERT_EQ(source.add(HCIMetadataEntry("A", HCI_MD_FLOAT64, d, 3)), 0);
    ASSERT_EQ(source.add(HCIMetadataEntry("B", HCI_MD_ASCII, t, 2)), 0);
    const Bytes full = writeBlock(source);
    // The condition cut + 4 < size keeps every cut inside the end record or earlier. Removing only
    // the 4-byte end mark would still read, because the reader never reads it.
    for (size_t cut = 0; cut + 4 < full.size(); ++cut) {
        HCIMetadataDatabase part;
        EXPECT_EQ(readBlock(Bytes(full.begin(), full.begin() + cut), part), HCI_METADATA_BAD_BLOCK) << cut;
        // The head is 4 + 33 bytes, record A's header 22 (4 + 2 + 12 + 4) and its three doubles
        // 24. From byte 83 on, A is stored and stays after the failure.
        if (cut >= 4 + 33 + 22 + 24) { // record A complete
            EXPECT_TRUE(part.has("A")) << cut;
        }
    }
}

TEST(HCIMetadataClassicalWriterTest, RefusedAndShortWrites)
{
    // An entry of a type the block cannot carry: nothing is written.
    HCIMetadataDatabase db;
    const uint32_t one = 1;
    ASSERT_EQ(db.add(HCIMetadataEntry("A", HCI_MD_UINT32, &one)), 0);
    // Type 7 has an element size of 0 in the entry table. The writer checks every entry before it
    // writes, so the stream stays empty.
    ASSERT_EQ(db.add(HCIMetadataEntry("Z", 7, nullptr)), 0);
    for (bool markers : {false, true}) {
        HCIODynamicMemStream stream;
        ASSERT_EQ(stream.initialize(64, 2.0f), 0);
        ASSERT_EQ(stream.open(), 0);
        HCIMetadataClassicalWriter writer(&db, &stream, markers);
        EXPECT_EQ(writer.write(), HCI_METADATA_BAD_BLOCK);
        EXPECT_EQ(stream.dataSize(), 0u);
    }

    // A fixed block too small at every size: the marker writes give 1,
    // everything else 50505; full size succeeds.
    HCIMetadataDatabase good;
    ASSERT_EQ(good.add(HCIMetadataEntry("A", HCI_MD_UINT32, &one)), 0);
    for (bool markers : {false, true}) {
        // The total is 100 either way: 74 + 26 without markers, or 2 + 70 + 26 + 2 with them.
        const size_t total = writeBlock(good, markers).size();
        for (size_t size = 1; size <= total; ++size) {
            Bytes buffer(size);
            HCIOMemStream stream;
            ASSERT_EQ(stream.initialize(buffer.data(), uint32_t(size)), 0);
            ASSERT_EQ(stream.open(), 0);
            HCIMetadataClassicalWriter writer(&good, &stream, markers);
            // With markers, FF D1 needs at least 2 bytes and FF D2 needs the last 2, so sizes 1,
            // 98 and 99 fail on a marker. Every other short size fails on a word or a record.
            int32_t expected = HCI_METADATA_BAD_BLOCK;
            if (size == total)
                expected = 0;
            else if (markers && (size < 2 || size >= total - 2))
                expected = HC_FAILURE;
            EXPECT_EQ(writer.write(), expected) << "size " << size << " markers " << markers;
        }
    }

    // A full disk: the stream's buffer fills and the write comes back short.
    {
        HCIMetadataDatabase big;
        std::vector<uint8_t> values(256 * 1024, 3);
        ASSERT_EQ(big.add(HCIMetadataEntry("B", HCI_MD_UINT8, values.data(), uint32_t(values.size()))), 0);
        HCIOFileStream full;
        // On Linux, /dev/full opens but fails every write for lack of space, so the writes come
        // back short.
        ASSERT_EQ(full.initialize("/dev/full", "wb"), 0);
        ASSERT_EQ(full.open(), 0);
        EXPECT_EQ(HCIMetadataClassicalWriter(&big, &full, false).write(), HCI_METADATA_BAD_BLOCK);
    }

    // Null arguments.
    HCIODynamicMemStream stream;
    // The stream here is never initialized or opened, so the null check alone decides the result.
    EXPECT_EQ(HCIMetadataClassicalWriter(nullptr, &stream, false).write(), HC_NULL_ARGUMENT);
    EXPECT_EQ(HCIMetadataClassicalWriter(&db, nullptr, false).write(), HC_NULL_ARGUMENT);
    HCIMetadataDatabase target;
    EXPECT_EQ(HCIMetadataClassicalReader(&target, nullptr).read(), HC_NULL_ARGUMENT);
    EXPECT_EQ(HCIMetadataClassicalReader(nullptr, &stream).read(), HC_NULL_ARGUMENT);
}

// Texts are read in blocks: many short texts come back whole, and the
// records after them are read from the right place. A block whose entries
// would cost more memory than a bounded multiple of its size (millions of
// empty texts) is refused before its texts are read.
TEST(HCIMetadataClassicalReaderTest, TextsAreReadInBulkWithinAMemoryBound)
{
    const uint32_t many = 100000;
    Bytes bytes = blockHead();
    // 100000 texts, one in three of them empty: 33334 take 1 byte and 66666 take 5, so 366664
    // bytes of texts.
    appendHeader(bytes, "T", 5, many, {many});
    for (uint32_t i = 0; i < many; ++i)
        appendText(bytes, i % 3 ? "abcd" : "");
    appendHeader(bytes, "U", 3, 1, {1});
    appendU32(bytes, 42);
    appendEnd(bytes);
    HCIMetadataDatabase db;
    // The cost is about 100000 x 48 + 66666 x 4 plus the records, near 5.07 million. The bound is
    // 16 x about 366800 + 2^20, near 6.92 million.
    ASSERT_EQ(readBlock(bytes, db), 0);
    const HCIMetadataEntry* t = nullptr;
    ASSERT_EQ(db.getEntry("T", t), 0);
    uint32_t count = 0;
    const auto* texts = static_cast<const char* const*>(t->getVectorData(count));
    ASSERT_EQ(count, many);
    EXPECT_STREQ(texts[0], "");
    EXPECT_STREQ(texts[1], "abcd");
    EXPECT_STREQ(texts[many - 1], (many - 1) % 3 ? "abcd" : "");
    const HCIMetadataEntry* u = nullptr;
    ASSERT_EQ(db.getEntry("U", u), 0);
    EXPECT_EQ(*static_cast<const uint32_t*>(u->getScalarData()), 42u);

    // 2000000 empty texts cost 96 million under the 48-byte rule. The bound is 16 x about 2
    // million + 2^20, about 33 million.
    const uint32_t empties = 2000000;
    Bytes costly = blockHead();
    appendHeader(costly, "E", 5, empties, {empties});
    costly.resize(costly.size() + empties, 0);
    appendEnd(costly);
    HCIMetadataDatabase refused;
    int64_t position = 0;
    EXPECT_EQ(readBlock(costly, refused, &position), HCI_METADATA_BAD_BLOCK);
    // Refused before the entry was added, so the database stays empty.
    EXPECT_EQ(refused.getNumEntries(), 0u);
    EXPECT_LT(position, 1000); // refused before the texts
}
