/*
 * Tests InputBox and OutputBox against byte strings built by hand in memory sources and targets.
 * The InputBox tests cover walking top-level boxes with each length form, refusing impossible
 * lengths, codestream boxes cut short, keeping sub-boxes inside their parent, the nesting limit
 * and content reads. The OutputBox tests write nested and header-last boxes, read them back with
 * the cursor, and cover failed and discarded writes. walkTopLevel collects each top-level box's
 * type and content length, plus the error that stopped the walk.
 */
#include "j2k_box.h"
#include "j2k_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace j2k;
using namespace j2k::testing;

namespace {

// Writes the long header form: L = 1, the type, then xl as given, so a test can make XL disagree
// with the bytes that follow. XL counts the 16-byte header too, so xlBox("efgh", 19, "xyz") is a
// whole box holding 3 content bytes.
std::string xlBox(const char* type, uint64_t xl, const std::string& content)
{
    std::string out = be32(1) + std::string(type, 4);
    // XL goes out most significant byte first, eight bytes from shift 56 down to 0.
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(char(xl >> shift));
    return out + content;
}

struct Walked {
    std::vector<std::string> types;
    std::vector<int64_t> lengths;
    BoxError end = BoxError::kNone;
};

Walked walkTopLevel(const std::string& bytes)
{
    MemorySource source(bytes);
    Walked walked;
    InputBox box;
    // openNext closes the current box before opening the next, so each pass records the box that
    // is open at that moment; the first false ends the walk.
    for (bool ok = box.openFirst(&source); ok; ok = box.openNext()) {
        walked.types.push_back(boxTypeText(box.getType()));
        walked.lengths.push_back(box.getContentLength());
    }
    // Tells whether the walk stopped at the end of the source (kEnd) or on an error.
    walked.end = box.lastError();
    return walked;
}

} // namespace

TEST(J2kInputBox, WalksTopLevelBoxesWithEveryLengthForm)
{
    // One box per length form: "abcd" has a 32-bit length and 5 content bytes, "efgh" has XL 19 =
    // 16 + 3, "ijkl" is empty, and "last" has L = 0, so its content is the remaining 10 bytes "to
    // the end".
    const std::string bytes = box("abcd", "12345") + xlBox("efgh", 16 + 3, "xyz") + box("ijkl", "") +
                              be32(0) + "last" + "to the end";
    const Walked walked = walkTopLevel(bytes);
    EXPECT_EQ(walked.types, (std::vector<std::string>{"abcd", "efgh", "ijkl", "last"}));
    EXPECT_EQ(walked.lengths, (std::vector<int64_t>{5, 3, 0, 10}));
    // The L = 0 box reaches the end of the source, so the next step finds no box and reports kEnd.
    EXPECT_EQ(walked.end, BoxError::kEnd);
}

TEST(J2kInputBox, RefusesImpossibleLengths)
{
    struct Case {
        const char* name;
        std::string bytes;
        BoxError error;
    };
    // Lengths 2 and 7 are below the 8-byte header, and XL 15 and 0 are below the 16-byte long
    // header. The all-ones XL is reported as reaching past the file, not as a bad length. The two
    // cut-short cases end inside the 8-byte header and inside the XL field.
    const std::vector<Case> cases = {
        {"length 2", be32(2) + "abcd" + std::string(8, 'x'), BoxError::kBadLength},
        {"length 7", be32(7) + "abcd" + std::string(8, 'x'), BoxError::kBadLength},
        {"XL 15", xlBox("abcd", 15, std::string(8, 'x')), BoxError::kBadLength},
        {"XL 0", xlBox("abcd", 0, std::string(8, 'x')), BoxError::kBadLength},
        {"longer than the file", be32(100) + "abcd" + "short", BoxError::kBeyondContainer},
        {"XL beyond 2^63", xlBox("abcd", ~uint64_t(0), "x"), BoxError::kBeyondContainer},
        {"XL longer than the file", xlBox("abcd", 1ull << 40, "x"), BoxError::kBeyondContainer},
        {"header cut short", std::string("\0\0\0", 3), BoxError::kTruncatedHeader},
        {"XL header cut short", be32(1) + "abcd" + "123", BoxError::kTruncatedHeader},
    };
    for (const Case& c : cases) {
        MemorySource source(c.bytes);
        InputBox first;
        EXPECT_FALSE(first.openFirst(&source)) << c.name;
        EXPECT_EQ(first.lastError(), c.error) << c.name;
        // The same box after a good one.
        MemorySource later(box("good", "1") + c.bytes);
        // Checks that openNext applies the same refusals as openFirst, and that only a truncated
        // header at the top level counts as a clean end.
        InputBox box2;
        ASSERT_TRUE(box2.openFirst(&later)) << c.name;
        EXPECT_FALSE(box2.openNext()) << c.name;
        EXPECT_EQ(box2.lastError(), c.error) << c.name;
        // Only a few trailing bytes at the top level end the file cleanly.
        EXPECT_EQ(box2.endedCleanly(), c.error == BoxError::kTruncatedHeader) << c.name;
    }
}

// A file cut short inside its codestream box: the box holds what is left
// (the codestream reader tells what is missing). Any other box, and a
// codestream box inside another, still reaching past its container is
// refused.
TEST(J2kInputBox, ACodestreamBoxCutShortHoldsWhatIsLeft)
{
    struct Case {
        const char* name;
        std::string bytes;
        int64_t length; // of its content; -1: refused
        bool cutShort;
    };
    // The expected length is what the file still holds. In "whole", L = 13 = 8 + 5 fits exactly,
    // so the box is not cut short. A "jp2h" box reaching past the end is refused.
    const std::vector<Case> cases = {
        {"length past the end", be32(100) + "jp2c" + "short", 5, true},
        {"XL past the end", xlBox("jp2c", 1ull << 40, "xy"), 2, true},
        {"XL beyond 2^63", xlBox("jp2c", ~uint64_t(0), "xy"), 2, true},
        {"whole", be32(13) + "jp2c" + "whole", 5, false},
        {"another type", be32(100) + "jp2h" + "short", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading good box makes openNext, not openFirst, reach the box under test.
        MemorySource source(box("good", "1") + c.bytes);
        InputBox top;
        ASSERT_TRUE(top.openFirst(&source));
        ASSERT_EQ(top.openNext(), c.length >= 0);
        EXPECT_EQ(top.isCutShort(), c.cutShort);
        if (c.length < 0) {
            EXPECT_EQ(top.lastError(), BoxError::kBeyondContainer);
            EXPECT_FALSE(top.endedCleanly());
            continue;
        }
        EXPECT_EQ(top.getContentLength(), c.length);
        uint8_t content[8];
        // The whole content can be read; content[8] is enough, since no case holds more than 5
        // bytes.
        EXPECT_TRUE(top.readExact(content, c.length));
        EXPECT_FALSE(top.openNext());
        // A cut-short box ends at the file's end, so the next step ends the file cleanly.
        EXPECT_TRUE(top.endedCleanly());
    }

    // Inside "asoc", the codestream box's L = 100 reaches past its parent, and the cut-short
    // allowance does not apply below the top level.
    MemorySource nested(box("asoc", be32(100) + "jp2c" + "short"));
    InputBox parent;
    ASSERT_TRUE(parent.openFirst(&nested));
    InputBox child;
    EXPECT_FALSE(child.openFirstChild(parent));
    EXPECT_EQ(child.lastError(), BoxError::kBeyondContainer);
    EXPECT_FALSE(child.isCutShort());
}

TEST(J2kInputBox, SubBoxesStayInsideTheirParent)
{
    // The second sub-box claims more than its parent holds.
    const std::string inner = box("lbl ", "a") + be32(40) + "xml " + "abc";
    // The "next" box after "asoc" shows the parent cursor moves on by its own bounds.
    const std::string bytes = box("asoc", inner) + box("next", "");
    MemorySource source(bytes);
    InputBox parent;
    ASSERT_TRUE(parent.openFirst(&source));
    ASSERT_TRUE(parent.isSuperBox());
    InputBox child;
    ASSERT_TRUE(child.openFirstChild(parent));
    EXPECT_EQ(boxTypeText(child.getType()), "lbl ");
    // Only the child cursor fails. The parent is a separate cursor and stays open.
    EXPECT_FALSE(child.openNext());
    EXPECT_EQ(child.lastError(), BoxError::kBeyondContainer);
    // The parent goes on after its own end.
    ASSERT_TRUE(parent.openNext());
    EXPECT_EQ(boxTypeText(parent.getType()), "next");
}

TEST(J2kInputBox, NestingHasADepthLimit)
{
    // Wraps "lbl " in kMaxDepth + 5 "asoc" boxes, so the nesting runs out only past the limit.
    std::string bytes = box("lbl ", "deep");
    for (int i = 0; i < InputBox::kMaxDepth + 5; ++i)
        bytes = box("asoc", bytes);
    MemorySource source(bytes);
    std::vector<InputBox> boxes(InputBox::kMaxDepth + 6);
    ASSERT_TRUE(boxes[0].openFirst(&source));
    int depth = 0;
    // boxes[d + 1] opens the first sub-box of boxes[d]. The top-level box is depth 0, so opens
    // succeed down to depth kMaxDepth, and the next one is refused with kTooDeep.
    while (boxes[size_t(depth) + 1].openFirstChild(boxes[size_t(depth)]))
        ++depth;
    EXPECT_EQ(depth, InputBox::kMaxDepth);
    EXPECT_EQ(boxes[size_t(depth) + 1].lastError(), BoxError::kTooDeep);
}

TEST(J2kInputBox, ReadsContentAndReportsAShortSource)
{
    const std::string bytes = box("abcd", "0123456789");
    MemorySource source(bytes);
    InputBox b;
    ASSERT_TRUE(b.openFirst(&source));
    uint8_t buffer[16] = {};
    EXPECT_EQ(b.read(buffer, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    EXPECT_EQ(b.getRemaining(), 6);
    // read returns at most what remains (6 here), then 0 at the content's end.
    EXPECT_EQ(b.read(buffer, 16), 6);
    EXPECT_EQ(b.read(buffer, 16), 0);
    ASSERT_TRUE(b.seekContent(8));
    // seekContent(8) in 10 content bytes leaves 2 to read.
    EXPECT_EQ(b.read(buffer, 16), 2);
    // A source that fails mid-way.
    ASSERT_TRUE(b.seekContent(0));
    source.failReads = true;
    // A failing source gives -1, which is distinct from the 0 returned at the end of the content.
    EXPECT_EQ(b.read(buffer, 4), -1);
}

TEST(J2kOutputBox, WritesNestedBoxesAndHeaderLastBoxes)
{
    MemoryTarget memory;
    FamilyTarget target;
    target.open(&memory);
    {
        OutputBox outer;
        ASSERT_TRUE(outer.open(&target, kAssociationBox));
        OutputBox label;
        // label is closed before outer, so its 11 bytes land in outer's content. Only outer's
        // close writes to memory.
        ASSERT_TRUE(label.openSub(outer, kLabelBox));
        ASSERT_TRUE(label.write(reinterpret_cast<const uint8_t*>("gml"), 3));
        ASSERT_TRUE(label.close());
        ASSERT_TRUE(outer.close());
    }
    {
        OutputBox stream;
        ASSERT_TRUE(stream.open(&target, kCodestreamBox));
        // Called after open and before any write: the header goes out now, with a 64-bit length.
        ASSERT_TRUE(stream.writeHeaderLast());
        ASSERT_TRUE(stream.write(reinterpret_cast<const uint8_t*>("abcdef"), 6));
        // Sub-boxes cannot go into a box whose content is already out.
        OutputBox sub;
        // openSub is refused because this box's content goes straight to the target.
        EXPECT_FALSE(sub.openSub(stream, kLabelBox));
        ASSERT_TRUE(stream.close());
    }
    // The expected header-last header: L = 1, "jp2c", XL = 16 + 6.
    std::string xl = be32(1) + "jp2c";
    for (int shift = 56; shift >= 0; shift -= 8)
        xl.push_back(char(uint64_t(16 + 6) >> shift));
    EXPECT_EQ(memory.bytes, box("asoc", box("lbl ", "gml")) + xl + "abcdef");

    // And the cursor reads them back.
    const Walked walked = walkTopLevel(memory.bytes);
    EXPECT_EQ(walked.types, (std::vector<std::string>{"asoc", "jp2c"}));
    // "asoc" holds one "lbl " box, which is 8 header bytes + 3 = 11.
    EXPECT_EQ(walked.lengths, (std::vector<int64_t>{11, 6}));
}

TEST(J2kOutputBox, ReportsFailedWritesAndDiscardsNothingHalfWritten)
{
    MemoryTarget memory;
    FamilyTarget target;
    target.open(&memory);
    OutputBox b;
    ASSERT_TRUE(b.open(&target, kXmlBox));
    ASSERT_TRUE(b.write(reinterpret_cast<const uint8_t*>("<a/>"), 4));
    // Content stays in memory until close, so the write failure only shows at close.
    memory.failWrites = true;
    EXPECT_FALSE(b.close());
    memory.failWrites = false;
    OutputBox dropped;
    ASSERT_TRUE(dropped.open(&target, kXmlBox));
    ASSERT_TRUE(dropped.write(reinterpret_cast<const uint8_t*>("<b/>"), 4));
    dropped.discard();
    // Neither the failed close nor the discarded box left any bytes in the target.
    EXPECT_TRUE(memory.bytes.empty());
    // No target: nothing opens.
    FamilyTarget closed;
    OutputBox none;
    // A FamilyTarget that was never opened has no target, so open refuses it.
    EXPECT_FALSE(none.open(&closed, kXmlBox));
}
