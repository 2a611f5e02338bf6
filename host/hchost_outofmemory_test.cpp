// hchost decode running out of memory inside the decoder: the failure comes
// back as out of memory, with what the decoder could not allocate, through
// the decoder and hchost to its message. A chosen request fails through the
// program's allocation functions, which the cartridge it loads uses too (an
// address-space limit cannot be set under the sanitizers, whose shadow
// memory takes far more).
#include "hchost_decode.h"

#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "hci_alloc_probe_testing.h"

namespace {

const std::string kData = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/decode/";

class HostOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(HC_J2K_CARTRIDGE, real));
        m_library = real;
    }
    int decode(const std::string& file, std::vector<std::string> options)
    {
        std::vector<std::string> args{kData + file, "--cartridge", m_library, "--out", m_dir + "/out"};
        args.insert(args.end(), options.begin(), options.end());
        m_out.str("");
        m_err.str("");
        return hchost::runDecode(args, m_out, m_err);
    }

    hcos::testing::TempDir m_temp{"/tmp", "hchost_oom"};
    const std::string& m_dir = m_temp.path();
    std::string m_library;
    std::ostringstream m_out, m_err;
};

// The decoder's scene buffer cannot be allocated (one band plane of the
// scene: columns x rows x bytes per sample), for scenes inside and reaching
// outside the image, in the image's type and another.
TEST_F(HostOutOfMemory, TheMessageSaysWhatTheDecoderCouldNotAllocate)
{
    const struct {
        const char* file;
        std::vector<std::string> options;
        size_t plane;        // the request that fails
        const char* message; // on stderr
    } cases[] = {
        {"rgb8.jp2", {}, 61 * 43,
         "hchost: decoding failed: 0x8007000E (out of memory allocating 7869 bytes for the decoder's scene of "
         "61 x 43 pixels)\n"},
        {"rgb16.jp2", {"--scene", "-3,0,64,21"}, 64 * 21 * 2,
         "hchost: decoding failed: 0x8007000E (out of memory allocating 8064 bytes for the decoder's scene of "
         "64 x 21 pixels)\n"},
        {"grey8.jp2", {"--type", "f32", "--mag", "0.5"}, 31 * 22 * 4,
         "hchost: decoding failed: 0x8007000E (out of memory allocating 2728 bytes for the decoder's scene of "
         "31 x 22 pixels)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Halcyra::testing::failAllocationOf(c.plane);
        const int code = decode(c.file, c.options);
        Halcyra::testing::failAllocationOf(0);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(m_err.str(), c.message);
        // The same decode with memory to spare.
        EXPECT_EQ(decode(c.file, c.options), 0) << m_err.str();
    }
}

} // namespace
