#include "j2k_header.h"

#include "j2k_testing.h"

#include <gtest/gtest.h>

#include <map>

namespace j2k {
namespace {

using testing::MemorySource;
using testing::MemoryTarget;

CodestreamDescription describe(uint16_t components, uint32_t space, std::vector<ChannelDefinition> channels = {})
{
    CodestreamDescription d;
    d.width = 300;
    d.height = 200;
    d.precision.assign(components, 8);
    d.isSigned.assign(components, false);
    d.colourSpace = space;
    d.channels = std::move(channels);
    return d;
}

// Top-level boxes (and the boxes inside super-boxes, as "jp2h/ihdr") with
// their content.
std::multimap<std::string, std::string> boxesOf(const std::string& bytes)
{
    std::multimap<std::string, std::string> boxes;
    MemorySource source(bytes);
    InputBox box;
    for (bool ok = box.openFirst(&source); ok; ok = box.openNext()) {
        std::string content(size_t(box.getContentLength()), '\0');
        EXPECT_TRUE(box.readExact(reinterpret_cast<uint8_t*>(&content[0]), box.getContentLength()));
        boxes.emplace(boxTypeText(box.getType()), content);
        if (box.isSuperBox()) {
            InputBox sub;
            for (bool more = sub.openFirstChild(box); more; more = sub.openNext()) {
                std::string inner(size_t(sub.getContentLength()), '\0');
                EXPECT_TRUE(sub.readExact(reinterpret_cast<uint8_t*>(&inner[0]), sub.getContentLength()));
                boxes.emplace(boxTypeText(box.getType()) + "/" + boxTypeText(sub.getType()), inner);
            }
        }
    }
    return boxes;
}

std::string bytesOf(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

TEST(FileHeader, OneCodestreamIsAJp2File)
{
    MemoryTarget target;
    FamilyTarget family;
    family.open(&target);
    FileHeader header;
    header.codestreams.push_back(describe(3, kSpaceSRGB));
    ASSERT_TRUE(writeFileHeader(family, header));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kJp2Signature), 12), target.bytes.substr(0, 12));
    auto boxes = boxesOf(target.bytes);
    EXPECT_EQ("jp2 " + bytesOf({0, 0, 0, 0}) + "jp2 jpx ", boxes.find("ftyp")->second);
    // One-byte masks; the codestream feature under bit 0x80, feature 67
    // under none; no vendor features.
    EXPECT_EQ(bytesOf({1, 0x80, 0x80, 0, 2, 0, 5, 0x80, 0, 67, 0, 0, 0}), boxes.find("rreq")->second);
    EXPECT_EQ(bytesOf({0, 0, 0, 200, 0, 0, 1, 44, 0, 3, 7, 7, 1, 0}), boxes.find("jp2h/ihdr")->second);
    EXPECT_EQ(bytesOf({1, 0, 0, 0, 0, 0, 16}), boxes.find("jp2h/colr")->second);
    EXPECT_EQ(0u, boxes.count("jp2h/cdef"));
    EXPECT_EQ(0u, boxes.count("jpch"));
}

TEST(FileHeader, ChannelDefinitions)
{
    // RGB with alpha: three colours, the last component the opacity of the
    // whole image.
    std::vector<ChannelDefinition> rgba = defineChannels(4, 3, true, false);
    ASSERT_EQ(4u, rgba.size());
    EXPECT_EQ(kChannelOpacity, rgba[3].type);
    EXPECT_EQ(kAssociationWholeImage, rgba[3].association);
    EXPECT_EQ(3, rgba[2].association);
    // Five multispectral bands with alpha on a greyscale space: one colour,
    // three unspecified, the opacity last.
    std::vector<ChannelDefinition> ms = defineChannels(6, 1, true, true);
    ASSERT_EQ(6u, ms.size());
    EXPECT_EQ(kChannelColour, ms[0].type);
    EXPECT_EQ(1, ms[0].association);
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(kChannelUnspecified, ms[size_t(c)].type);
        EXPECT_EQ(kAssociationNone, ms[size_t(c)].association);
    }
    EXPECT_EQ(kChannelPremultipliedOpacity, ms[5].type);
    EXPECT_EQ(kAssociationWholeImage, ms[5].association);
    EXPECT_TRUE(defineChannels(3, 3, false, false).empty());

    MemoryTarget target;
    FamilyTarget family;
    family.open(&target);
    FileHeader header;
    header.codestreams.push_back(describe(6, kSpaceGrey, ms));
    ASSERT_TRUE(writeFileHeader(family, header));
    auto boxes = boxesOf(target.bytes);
    ASSERT_EQ(1u, boxes.count("jp2h/cdef"));
    EXPECT_EQ(bytesOf({0, 6, 0, 0, 0, 0, 0, 1, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), boxes.find("jp2h/cdef")->second.substr(0, 14));
    // Our reader finds the opacity where it was put.
    MemorySource source(target.bytes);
    FamilySource read;
    ASSERT_TRUE(read.open(&source)) << read.getError();
    int component = -1, lut = -1;
    EXPECT_TRUE(read.getOpacity(0, true, component, lut));
    EXPECT_EQ(5, component);
}

TEST(FileHeader, SeveralCodestreamsMakeAJpxFile)
{
    MemoryTarget target;
    FamilyTarget family;
    family.open(&target);
    FileHeader header;
    header.codestreams.push_back(describe(3, kSpaceSRGB));
    CodestreamDescription second = describe(2, kSpaceGrey, defineChannels(2, 1, true, false));
    second.precision = {12, 8};
    second.isSigned = {true, false};
    header.codestreams.push_back(second);
    ASSERT_TRUE(writeFileHeader(family, header));
    auto boxes = boxesOf(target.bytes);
    EXPECT_EQ("jpx " + bytesOf({0, 0, 0, 0}) + "jpx jp2 ", boxes.find("ftyp")->second);
    EXPECT_EQ(2u, boxes.count("jpch"));
    EXPECT_EQ(2u, boxes.count("jplh"));
    // The second codestream's components differ in depth: bpcc lists them.
    auto range = boxes.equal_range("jpch/bpcc");
    ASSERT_EQ(1, std::distance(range.first, range.second));
    EXPECT_EQ(bytesOf({0x8B, 0x07}), range.first->second);
}

TEST(FileHeader, RefusesWhatCannotBeWritten)
{
    MemoryTarget target;
    FamilyTarget family;
    FileHeader header;
    EXPECT_FALSE(writeFileHeader(family, header)); // not open
    family.open(&target);
    EXPECT_FALSE(writeFileHeader(family, header)); // no codestream
    header.codestreams.push_back(describe(3, kSpaceSRGB));
    header.codestreams[0].precision[1] = 0;
    EXPECT_FALSE(writeFileHeader(family, header));
    header.codestreams[0].precision[1] = 8;
    target.failWrites = true;
    EXPECT_FALSE(writeFileHeader(family, header));
}

// A box whose header goes last can be rewritten in place: writes replace
// content and then grow it, and its length is right at the end.
TEST(OutputBoxRewrite, SeekContentReplacesThenGrows)
{
    MemoryTarget target;
    FamilyTarget family;
    family.open(&target);
    OutputBox box;
    ASSERT_TRUE(box.open(&family, kCodestreamBox));
    EXPECT_FALSE(box.seekContent(0)); // header not yet last
    ASSERT_TRUE(box.writeHeaderLast());
    ASSERT_TRUE(box.write(reinterpret_cast<const uint8_t*>("abcdef"), 6));
    ASSERT_TRUE(box.seekContent(2));
    EXPECT_FALSE(box.seekContent(7));
    ASSERT_TRUE(box.write(reinterpret_cast<const uint8_t*>("XY"), 2));
    ASSERT_TRUE(box.seekContent(4));
    // Past the end: replaces "ef" and grows by "Z".
    ASSERT_TRUE(box.write(reinterpret_cast<const uint8_t*>("12Z"), 3));
    EXPECT_EQ(7, box.getContentLength());
    ASSERT_TRUE(box.seekContent(0));
    ASSERT_TRUE(box.close()); // ends the rewrite on its own
    EXPECT_EQ(testing::be32(1) + "jp2c" + std::string(4, '\0') + testing::be32(23) + "abXY12Z", target.bytes);
}

// A file cut short in its codestream box opens with the codestream that is
// left; one cut short in its header box is refused, and says where.
TEST(FileHeader, AFileCutShortInItsCodestreamOpens)
{
    MemoryTarget target;
    FamilyTarget family;
    family.open(&target);
    FileHeader header;
    header.codestreams.push_back(describe(1, kSpaceGrey));
    ASSERT_TRUE(writeFileHeader(family, header));
    const std::string headers = target.bytes;

    MemorySource cut(headers + testing::be32(1000) + "jp2c" + "short");
    FamilySource read;
    ASSERT_TRUE(read.open(&cut)) << read.getError();
    ASSERT_EQ(read.getNumCodestreams(), 1);
    EXPECT_EQ(read.getCodestream(0).offset, int64_t(headers.size() + 8));
    EXPECT_EQ(read.getCodestream(0).length, 5);
    EXPECT_TRUE(read.getCodestream(0).cutShort);

    const size_t jp2h = headers.find("jp2h");
    ASSERT_NE(jp2h, std::string::npos);
    MemorySource inHeader(headers.substr(0, jp2h + 10));
    EXPECT_FALSE(read.open(&inHeader));
    EXPECT_EQ(read.getError(), "the file ends inside its jp2h box (cut short)");
}

} // namespace
} // namespace j2k
