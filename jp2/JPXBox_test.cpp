/*
 * Tests the JPX box objects by writing them through a family target into memory and reading the
 * bytes back with an input box. The checks cover byte layout, round-trip values and the limits the
 * readers keep. Helpers build plain and XL-length box headers and a memory stream over owned
 * bytes. A sparse source reports a large size without storing it and counts the bytes actually
 * read, which shows that oversized content is never pulled in. Each test builds its own objects
 * and sources; tests share no state.
 */
#include "JPXBox.h"
#include "hc_j2kStatus.h"
#include "hc_stream.h"
#include "j2k_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Halcyra;
using j2k::testing::be32;
using j2k::testing::box;

namespace {

// Writes the box as a top-level box into memory.
std::string written(JPXBox& object)
{
    // The memory target must be opened through the family target before the write; the returned
    // string is every byte the box wrote, header included.
    j2k::testing::MemoryTarget memory;
    j2k::FamilyTarget target;
    target.open(&memory);
    EXPECT_EQ(object.write(&target, nullptr), 0);
    return memory.bytes;
}

// Reads the first top-level box of bytes back into an object.
std::unique_ptr<JPXBox> readBack(const std::string& bytes, int32_t& status)
{
    j2k::testing::MemorySource source(bytes);
    j2k::InputBox input;
    std::unique_ptr<JPXBox> object;
    // When openFirst fails, object stays empty and status is -1, a value readBox itself is never
    // asked to produce.
    status = input.openFirst(&source) ? JPXBox::readBox(input, object) : -1;
    return object;
}

// Keeps the bytes and a memory stream over them in one object. bytes is declared before stream, so
// the string exists before initialize points the stream at its buffer. An empty string gives a
// null buffer rather than a pointer into nothing.
struct StreamOver {
    explicit StreamOver(std::string content) : bytes(std::move(content))
    {
        stream.initialize(bytes.empty() ? nullptr : &bytes[0], uint32_t(bytes.size()));
        stream.open();
    }
    std::string bytes;
    HCIOMemStream stream;
};

// Builds a box whose 32-bit length is 1, followed by the 64-bit XL length, high byte first. For
// xlBox("xml ", 19, "<a>") that is 4 + 4 + 8 header bytes and 3 content bytes, 19 in all, matching
// the XL value.
std::string xlBox(const char* type, uint64_t xl, const std::string& content)
{
    std::string out = be32(1) + std::string(type, 4);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(char(xl >> shift));
    return out + content;
}

// A source of size bytes that holds head at its start and zeros after it,
// without storing them; counts the bytes read.
class SparseSource : public j2k::CompressedSource {
public:
    SparseSource(std::string head, int64_t size) : m_head(std::move(head)), m_size(size) {}
    int capabilities() const override { return kSequential | kSeekable; }
    int64_t read(uint8_t* buffer, int64_t count) override
    {
        // Clamped at 0, so a read past the end or after a seek beyond the size returns nothing;
        // with size 100, position 98 and count 10 it returns 2.
        const int64_t n = std::max<int64_t>(0, std::min(count, m_size - m_pos));
        for (int64_t i = 0; i < n; ++i)
            buffer[i] = m_pos + i < int64_t(m_head.size()) ? uint8_t(m_head[size_t(m_pos + i)]) : 0;
        m_pos += n;
        bytesRead += n;
        return n;
    }
    bool seek(int64_t position) override
    {
        m_pos = position;
        // The position is stored even when negative; only the return value reports it.
        return position >= 0;
    }
    int64_t getPos() override { return m_pos; }
    int64_t getSize() override { return m_size; }
    int64_t bytesRead = 0;

private:
    std::string m_head;
    int64_t m_size;
    int64_t m_pos = 0;
};

} // namespace

TEST(JPXBox, ContentBoxesRoundTrip)
{
    JPXBoxLabel label;
    label.setText("gml.data");
    const std::string labelBytes = written(label);
    EXPECT_EQ(labelBytes, box("lbl ", "gml.data"));
    int32_t status = -1;
    std::unique_ptr<JPXBox> back = readBack(labelBytes, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(back->getType(), uint32_t(JPXBox::kLabel));
    EXPECT_STREQ(static_cast<JPXBoxLabel*>(back.get())->getText(), "gml.data");

    JPXBoxNList list;
    for (uint32_t n : {1u, 2u, 0x10000u})
        list.add(n);
    // Each entry is four bytes big-endian, so 0x10000 becomes 00 01 00 00.
    EXPECT_EQ(written(list), box("nlst", std::string("\0\0\0\x01\0\0\0\x02\0\x01\0\0", 12)));
    back = readBack(written(list), status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(back->getType(), uint32_t(JPXBox::kNList));
    EXPECT_EQ(static_cast<JPXBoxNList*>(back.get())->getNumEntries(), 3u);
    EXPECT_EQ(static_cast<JPXBoxNList*>(back.get())->getEntry(2), 0x10000u);

    JPXBoxXML xml;
    xml.setText("<a>\xC3\xA9</a>");
    back = readBack(written(xml), status);
    ASSERT_EQ(status, 0);
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    static_cast<JPXBoxXML*>(back.get())->getData(data, length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "<a>\xC3\xA9</a>");

    // A uuid box written with an id reads back with the id in its data.
    JPXBoxUUID uuid;
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uuid.setID(id);
    uuid.setData(reinterpret_cast<const uint8_t*>("payload"), 7);
    EXPECT_EQ(written(uuid), box("uuid", std::string(reinterpret_cast<const char*>(id), 16) + "payload"));
    back = readBack(written(uuid), status);
    ASSERT_EQ(status, 0);
    JPXBoxUUID* readUuid = static_cast<JPXBoxUUID*>(back.get());
    // The id is not split out on reading: the 23 data bytes are the 16 id bytes followed by the 7
    // payload bytes.
    EXPECT_EQ(readUuid->getID(), nullptr);
    readUuid->getData(data, length);
    EXPECT_EQ(length, 23u);

    // Other box types give no object.
    back = readBack(box("free", "xyz"), status);
    // A free box is still a successful read, one that simply yields no object.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(back, nullptr);
}

TEST(JPXBox, AssociationsNestAndKeepChildPositions)
{
    JPXBoxAssoc assoc;
    JPXBoxLabel* label = new JPXBoxLabel;
    label->setText("gml.root-instance");
    assoc.setFirstBox(label);
    for (const char* text : {"<a/>", "<b/>"}) {
        JPXBoxXML* xml = new JPXBoxXML;
        xml->setText(text);
        assoc.addChild(xml);
    }
    assoc.addChild(nullptr); // an empty entry is skipped when written
    const std::string bytes = written(assoc);
    // The label goes first, then the two xml children in the order added, with no bytes at all for
    // the null entry.
    EXPECT_EQ(bytes, box("asoc", box("lbl ", "gml.root-instance") + box("xml ", "<a/>") + box("xml ", "<b/>")));

    // Read back, with a box of another type in the middle keeping its place.
    const std::string withOther =
        box("asoc", box("lbl ", "x") + box("free", "") + box("asoc", box("lbl ", "inner") + box("xml ", "<c/>")));
    int32_t status = -1;
    std::unique_ptr<JPXBox> back = readBack(withOther, status);
    ASSERT_EQ(status, 0);
    JPXBoxAssoc* outer = static_cast<JPXBoxAssoc*>(back.get());
    ASSERT_EQ(outer->getType(), uint32_t(JPXBox::kAssoc));
    EXPECT_STREQ(static_cast<JPXBoxLabel*>(outer->getFirstBox())->getText(), "x");
    // The first box is not counted as a child. The free box and the inner association make two;
    // the free box holds index 0 as null, so the inner one stays at index 1.
    ASSERT_EQ(outer->getNumChildren(), 2u);
    EXPECT_EQ(outer->getChild(0), nullptr);
    JPXBoxAssoc* inner = static_cast<JPXBoxAssoc*>(outer->getChild(1));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->getNumChildren(), 1u);
    // An index past the end gives null rather than failing.
    EXPECT_EQ(outer->getChild(7), nullptr);

    // Reading is not how associations and raw copies come about.
    j2k::InputBox input;
    // input was never opened; both read methods answer 6 without using it.
    EXPECT_EQ(assoc.read(input), 6);
    JPXBoxRaw raw;
    EXPECT_EQ(raw.read(input), 6);
}

TEST(JPXBox, MalformedSubBoxesFailTheRead)
{
    std::string deep = box("lbl ", "bottom");
    // kMaxDepth + 3 wrappers put the label deeper than an input box allows.
    for (int i = 0; i < j2k::InputBox::kMaxDepth + 3; ++i)
        deep = box("asoc", deep);
    // Three cases: nesting too deep, a sub-box whose length 4 is shorter than its own 8-byte
    // header, and a sub-box claiming 50 bytes inside an association that holds far fewer. Each one
    // fails the whole read and leaves no partial object.
    const std::vector<std::string> cases = {
        deep,
        box("asoc", box("lbl ", "x") + be32(4) + "xml "),
        box("asoc", box("lbl ", "x") + be32(50) + "xml " + "<a/>"),
    };
    for (const std::string& bytes : cases) {
        int32_t status = 0;
        std::unique_ptr<JPXBox> back = readBack(bytes, status);
        EXPECT_EQ(status, J2K_NOT_JPEG2000);
        EXPECT_EQ(back, nullptr);
    }
}

TEST(JPXBoxRaw, CopiesBoxesFromAStream)
{
    const std::string two = box("xml ", "<a/>") + box("lbl ", "b");
    struct Case {
        const char* name;
        std::string stream;
        bool oneBoxOnly;
        int32_t status;
        std::string expected;
    };
    // A length of 0 runs the box to the end of the stream and is written back with an explicit
    // length. An XL length of 16 + 3 leaves 3 content bytes and is rewritten with a plain 32-bit
    // header. Lengths 4 and XL 8 are smaller than their headers. A box claiming 20 bytes with only
    // 12 present fails; with two boxes, the first is already written when the second fails.
    const std::vector<Case> cases = {
        {"both boxes", two, false, 0, two},
        {"first box only", two, true, 0, box("xml ", "<a/>")},
        {"length 0 runs to the end", be32(0) + "xml " + "<a/><b/>", true, 0, box("xml ", "<a/><b/>")},
        {"XL length", xlBox("xml ", 16 + 3, "<a>"), true, 0, box("xml ", "<a>")},
        {"empty stream", "", false, 0, ""},
        {"length 4", be32(4) + "xml " + "1234", true, J2K_BOX_UNREADABLE, ""},
        {"XL 8", xlBox("xml ", 8, "1234"), true, J2K_BOX_UNREADABLE, ""},
        {"content cut short", be32(20) + "xml " + "<a/>", true, HC_FAILURE, ""},
        {"second box cut short", box("lbl ", "b") + be32(20) + "xml ", false, HC_FAILURE, box("lbl ", "b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamOver source(c.stream);
        JPXBoxRaw raw;
        // With oneBoxOnly the copy stops after the first box; otherwise boxes are copied until the
        // stream ends.
        raw.init(&source.stream, c.oneBoxOnly);
        j2k::testing::MemoryTarget memory;
        j2k::FamilyTarget target;
        target.open(&memory);
        EXPECT_EQ(raw.write(&target, nullptr), c.status);
        EXPECT_EQ(memory.bytes, c.expected);
    }

    // Inside an enclosing box.
    StreamOver source(two);
    JPXBoxRaw raw;
    raw.init(&source.stream, false);
    j2k::testing::MemoryTarget memory;
    j2k::FamilyTarget target;
    target.open(&memory);
    j2k::OutputBox outer;
    ASSERT_TRUE(outer.open(&target, j2k::kAssociationBox));
    // With no family target and an open output box, the copies land as sub-boxes; the outer box
    // gets its length when it is closed.
    EXPECT_EQ(raw.write(nullptr, &outer), 0);
    ASSERT_TRUE(outer.close());
    EXPECT_EQ(memory.bytes, box("asoc", two));
}

// Content longer than its limit is not read: the object keeps the box's
// length (64-bit) and no bytes, whether the box is a little over the limit
// or over 4 GiB (whose length would wrap in 32 bits).
TEST(JPXBox, ContentOverItsLimitIsNotRead)
{
    // The second size passes 4 GiB, so its length taken in 32 bits would wrap to 5.
    const uint64_t sizes[] = {JPXBox::kMaxContentLength + 1, (uint64_t(1) << 32) + 5};
    for (uint64_t content : sizes) {
        for (const char* type : {"xml ", "uuid", "lbl ", "nlst"}) {
            SCOPED_TRACE(std::string(type) + " of " + std::to_string(content));
            // The XL header is 16 bytes, so the source is exactly header plus content and stores
            // only the header.
            SparseSource source(xlBox(type, content + 16, ""), int64_t(content + 16));
            j2k::InputBox input;
            ASSERT_TRUE(input.openFirst(&source));
            std::unique_ptr<JPXBox> object;
            ASSERT_EQ(JPXBox::readBox(input, object), 0);
            ASSERT_NE(object, nullptr);
            // At most the 16 header bytes were read: the content was skipped, not read and thrown
            // away.
            ASSERT_LE(source.bytesRead, 16);
            // Starts non-null so the check below shows that getData actively set it to null.
            const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
            uint64_t length = 0;
            switch (object->getType()) {
            case JPXBox::kXML: static_cast<JPXBoxXML*>(object.get())->getData(data, length); break;
            case JPXBox::kUUID: static_cast<JPXBoxUUID*>(object.get())->getData(data, length); break;
            case JPXBox::kLabel:
                // Labels have no length getter: the real check is that the text is null, with
                // length set so the second expectation passes.
                data = reinterpret_cast<const uint8_t*>(static_cast<JPXBoxLabel*>(object.get())->getText());
                length = content;
                break;
            default:
                data = nullptr;
                // For a number list, having no entries stands for the content being left unread.
                length = static_cast<JPXBoxNList*>(object.get())->getNumEntries() == 0 ? content : 0;
            }
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, content);
        }
    }

    // The copy of a uuid box's content is refused as well.
    SparseSource source(xlBox("uuid", JPXBox::kMaxContentLength + 17, ""), int64_t(JPXBox::kMaxContentLength + 17));
    j2k::InputBox input;
    ASSERT_TRUE(input.openFirst(&source));
    std::unique_ptr<uint8_t[]> data;
    // Set to 7 so the test can see that a refusal leaves the caller's length untouched.
    uint64_t length = 7;
    EXPECT_EQ(JPXBox::copyContent(input, data, length), J2K_NOT_JPEG2000);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 7u);
    EXPECT_LE(source.bytesRead, 16);
}

// One budget bounds the boxes and content bytes kept: a box beyond the
// count is refused, content beyond the bytes is kept as a length alone.
TEST(JPXBox, BudgetBoundsWhatIsKept)
{
    std::string children;
    // kMaxKeptBoxes - 1 empty associations plus the outer one use up the box count exactly.
    for (uint32_t i = 0; i + 1 < JPXBox::kMaxKeptBoxes; ++i)
        children += box("asoc", "");
    int32_t status = -1;
    std::unique_ptr<JPXBox> back = readBack(box("asoc", children), status);
    EXPECT_EQ(status, 0);
    ASSERT_NE(back, nullptr);
    back.reset();
    // The free box yields no object but still counts as one box, so one box past the count refuses
    // the whole read.
    back = readBack(box("asoc", children + box("free", "")), status);
    EXPECT_EQ(status, J2K_NOT_JPEG2000);
    EXPECT_EQ(back, nullptr);

    j2k::testing::MemorySource source(box("asoc", box("lbl ", "x") + box("xml ", "<a/>") + box("xml ", "<b/>")));
    j2k::InputBox input;
    ASSERT_TRUE(input.openFirst(&source));
    JPXBox::Budget budget;
    // The label takes 1 byte and the first xml 4, leaving 1 (6 - 1 - 4). The second xml needs 4,
    // so it is kept as its length alone.
    budget.bytes = 6;
    ASSERT_EQ(JPXBox::readBox(input, back, budget), 0);
    const auto* assoc = static_cast<const JPXBoxAssoc*>(back.get());
    ASSERT_EQ(assoc->getNumChildren(), 2u);
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    static_cast<const JPXBoxXML*>(assoc->getChild(0))->getData(data, length);
    EXPECT_NE(data, nullptr);
    static_cast<const JPXBoxXML*>(assoc->getChild(1))->getData(data, length);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(budget.bytes, 1u);
    // Four boxes were kept: the association, the label and both xml boxes, the last one even
    // without its bytes.
    EXPECT_EQ(budget.boxes, JPXBox::kMaxKeptBoxes - 4);
}

// Only labelled associations are read at the top level; other boxes are
// not read at all.
TEST(JPXBox, TopLevelReadsLabelledAssociationsOnly)
{
    struct Case {
        std::string bytes;
        bool kept;
    };
    // Only an association whose first sub-box is a label is kept. An empty association, one whose
    // label comes second, and bare xml, label or uuid boxes are all skipped.
    const std::vector<Case> cases = {
        {box("asoc", box("lbl ", "gml.data") + box("asoc", "")), true},
        {box("asoc", ""), false},
        {box("asoc", box("xml ", "<a/>") + box("lbl ", "x")), false},
        {box("xml ", "<a/>"), false},
        {box("lbl ", "gml.data"), false},
        {box("uuid", std::string(20, 'u')), false},
    };
    for (const Case& c : cases) {
        SparseSource source(c.bytes, int64_t(c.bytes.size()));
        j2k::InputBox input;
        ASSERT_TRUE(input.openFirst(&source));
        // Reset after openFirst so that only what readTopLevelBox itself reads is counted.
        source.bytesRead = 0;
        JPXBox::Budget budget;
        std::unique_ptr<JPXBox> object;
        EXPECT_EQ(JPXBox::readTopLevelBox(input, object, budget), 0);
        EXPECT_EQ(object != nullptr, c.kept);
        if (!c.kept) {
            // A skipped box costs at most 8 bytes, the size of one plain box header.
            EXPECT_LE(source.bytesRead, 8);
        }
    }
}
