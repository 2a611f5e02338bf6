// hchost decode over a georeferenced GMLJP2 image whose reads fail: each
// read of the image the run makes fails once with EIO in turn (an fread in
// front of the C library's, hcos_faults_testing.h). A run either decodes
// the image's own pixels or fails saying that reading the image failed, with
// the system's reason; never that the file is damaged.
#include "hchost_commands.h"
#include "hchost_testing.h"
#include "hcos_faults_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using hcos::testing::readFile;
using hcos::testing::writeFile;

const std::string kImage = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/gmljp2/epsg32610.jp2";

// What the decoder says of a file it finds damaged or not JPEG 2000.
const char* const kDamaged[] = {"neither a JP2 file", "cannot be read:", "too short", "runs past",
                                "ends inside",        "Stream too short", "(failure)", "cut short",
                                "holds no codestream"};

class HostReadFailure : public hchost::testing::CartridgeTest {
protected:
    HostReadFailure() : CartridgeTest("hchost_readfailure") {}

    void SetUp() override
    {
        CartridgeTest::SetUp();
        m_image = m_dir + "/img.jp2";
        writeFile(m_image, readFile(kImage));
    }

    // `hchost decode` of the image with mode's options, the failAt-th read
    // of the image failing (0: none): the exit code, stderr in err, the
    // decoded file in out; reads gets the reads of the image counted.
    int decode(const std::string& mode, int failAt, std::string& err, std::string& out, int& reads)
    {
        const std::string output = m_dir + "/out.pgm";
        std::remove(output.c_str());
        std::vector<std::string> args{"decode", m_image, "--out", output, "--cartridge", m_j2k};
        if (!mode.empty())
            args.push_back(mode);
        std::ostringstream o, e;
        EXPECT_TRUE(hcos::testing::failOnce(hcos::testing::FailingCall::kFread, m_image, EIO, failAt));
        const int code = hchost::runHostCommand(args, o, e);
        reads = hcos::testing::disarm().calls;
        err = e.str();
        out = code == 0 ? readFile(output) : std::string();
        return code;
    }

    std::string m_image;
};

TEST_F(HostReadFailure, EachFailedReadDecodesRightOrSaysReadingFailed)
{
    for (const char* mode : {"", "--stream"}) {
        SCOPED_TRACE(mode);
        std::string err, reference;
        int reads = 0;
        ASSERT_EQ(decode(mode, 0, err, reference, reads), 0) << err;
        ASSERT_FALSE(reference.empty());
        ASSERT_GT(reads, 10);
        int failed = 0;
        for (int failAt = 1; failAt <= reads; ++failAt) {
            SCOPED_TRACE("read " + std::to_string(failAt) + " of " + std::to_string(reads) + " failed");
            std::string out;
            int seen = 0;
            const int code = decode(mode, failAt, err, out, seen);
            if (code == 0) {
                EXPECT_EQ(out, reference);
                continue;
            }
            ++failed;
            EXPECT_EQ(code, 1);
            EXPECT_NE(err.find("HCDtJPEG2000Reader: file://" + m_image +
                               ": reading the image failed: Input/output error)\n"),
                      std::string::npos)
                << err;
            for (const char* damaged : kDamaged)
                EXPECT_EQ(err.find(damaged), std::string::npos) << err;
        }
        // Reads of the boxes, of the headers and of the codestream fail.
        EXPECT_GT(failed, reads / 2);
    }
}

} // namespace
