// A read the source fails (the system refused it) is told from a file cut
// short at every level of the kit: the boxes, the codestream header and the
// decode. Over a georeferenced JP2 file (jp2/testdata/replaced/a.jp2), each
// read the kit makes fails once in turn; a copy cut short at many lengths
// still gets the structural reasons.
#include "j2k_codestream.h"
#include "j2k_decode.h"
#include "j2k_family.h"
#include "j2k_testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace j2k;
using namespace j2k::testing;

namespace {

const std::string kFailed = "reading the image failed: Input/output error";

std::string image()
{
    std::ifstream in(std::string(HC_SOURCE_DIR) + "/../../jp2/testdata/replaced/a.jp2", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Fails its failAt-th read (from 1) with EIO, as a file whose disk failed.
class FailingSource : public MemorySource {
public:
    using MemorySource::MemorySource;
    int64_t read(uint8_t* buffer, int64_t count) override
    {
        if (++reads == failAt) {
            error = EIO;
            return -1;
        }
        return MemorySource::read(buffer, count);
    }
    int getReadError() const override { return error; }

    int reads = 0;
    int failAt = 0;
    int error = 0;
};

// Opens the file, parses its codestream's header and decodes the whole
// image: the samples, or the reason the first step that failed gave.
// readsBefore gets the reads made before the header and before the decode.
std::string openAndDecode(FailingSource& source, bool& ok, int readsBefore[2])
{
    ok = false;
    FamilySource family;
    if (!family.open(&source))
        return family.getError();
    if (family.getNumCodestreams() != 1)
        return "codestreams: " + std::to_string(family.getNumCodestreams());
    readsBefore[0] = source.reads;
    const CodestreamLocation where = family.getCodestream(0);
    CodestreamHeader header;
    if (!header.parse(&source, where.offset, where.length))
        return header.getError();
    readsBefore[1] = source.reads;
    DecodeRequest request;
    request.width = header.getWidth();
    request.height = header.getHeight();
    std::vector<uint8_t> samples(size_t(request.width) * request.height);
    try {
        StripeDecompressor decoder(nullptr, nullptr);
        decoder.start(&source, where, header, request);
        uint8_t* planes[1] = {samples.data()};
        size_t gaps[1] = {request.width};
        decoder.pull8(planes, gaps, request.height);
    } catch (const KitError& e) {
        return e.what();
    }
    ok = true;
    return std::string(samples.begin(), samples.end());
}

} // namespace

TEST(ReadFailure, AFailedReadIsToldFromDamageAtEveryLevel)
{
    const std::string bytes = image();
    ASSERT_GT(bytes.size(), 1000u);
    FailingSource clean(bytes);
    bool ok = false;
    int steps[2] = {};
    const std::string reference = openAndDecode(clean, ok, steps);
    ASSERT_TRUE(ok) << reference;
    // The reads of the boxes, of the codestream header and of the decode.
    ASSERT_GT(steps[0], 5);
    ASSERT_GT(steps[1], steps[0]);
    ASSERT_GT(clean.reads, steps[1]);

    for (int failAt = 1; failAt <= clean.reads; ++failAt) {
        SCOPED_TRACE("read " + std::to_string(failAt) + " of " + std::to_string(clean.reads) + " failed (" +
                     (failAt <= steps[0] ? "boxes" : failAt <= steps[1] ? "header" : "decode") + ")");
        FailingSource source(bytes);
        source.failAt = failAt;
        int unused[2] = {};
        EXPECT_EQ(openAndDecode(source, ok, unused), kFailed);
        EXPECT_FALSE(ok);
    }

    // A file cut short anywhere is damaged, not unreadable: its reasons
    // are the structure's.
    std::vector<std::string> reasons;
    for (size_t length = 0; length < bytes.size(); length += 7) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        FailingSource cut(bytes.substr(0, length));
        int unused[2] = {};
        const std::string result = openAndDecode(cut, ok, unused);
        if (ok)
            continue;
        EXPECT_EQ(result.find("reading"), std::string::npos) << result;
        reasons.push_back(result);
    }
    EXPECT_GT(reasons.size(), bytes.size() / 14);
}
