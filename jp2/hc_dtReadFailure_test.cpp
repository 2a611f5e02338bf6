// The decoder over an image whose reads fail (a failing disk, a network
// file system): each read of the image that Init or a decode makes fails
// once in turn with EIO (an fread in front of the C library's,
// hcos_faults_testing.h). That access fails, saying that reading the image
// failed, with the system's reason, never that the file is damaged; the
// next access of the same decoder reads the image whole again.
#include "hc_dtJP2Testing.h"
#include "hcos_faults_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halcyra;
using namespace Halcyra::testing;
using hcos::testing::disarm;
using hcos::testing::FailingCall;
using hcos::testing::failOnce;
using hcos::testing::readFile;
using hcos::testing::writeFile;

namespace {

const std::string kData = std::string(HC_SOURCE_DIR) + "/testdata/replaced/";

// What the decoder says of a file it finds damaged or not JPEG 2000.
const char* const kDamaged[] = {"neither a JP2 file", "cannot be read", "too short", "runs past",
                                "ends inside",        "Stream too short", "cut short", "holds no codestream"};

// A decoder over a copy of a.jp2 (a georeferenced 24 x 16 grey image), by
// path or as a stream.
struct Decoder : JP2DecoderOver {
    using JP2DecoderOver::JP2DecoderOver;

    // The level-1 lines say that reading the image failed, and nothing of
    // damage.
    void expectReadFailureLogged(const std::string& path)
    {
        EXPECT_TRUE(logger.has(1, "HCDtJPEG2000Reader: file://" + path +
                                      ": reading the image failed: Input/output error"))
            << logger.text(1);
        for (const char* damaged : kDamaged)
            EXPECT_EQ(logger.text(1).find(damaged), std::string::npos) << logger.text(1);
        logger.lines.clear();
    }
};

class ReadFailure : public ::testing::Test {
protected:
    void SetUp() override { writeFile(m_path, readFile(kData + "a.jp2")); }

    hcos::testing::TempDir m_dir{"/tmp", "hc_readfailure"};
    const std::string m_path = m_dir / "image.jp2";
    const std::string m_reference = readFile(kData + "ref_a.raw");
};

} // namespace

// Each read of Init failed once: Init fails with the reason; a second Init
// of the same decoder opens the image whole, its place and pixels right.
TEST_F(ReadFailure, AnInitWhoseReadFailedSaysSoAndTheNextInitWorks)
{
    for (bool asStream : {false, true}) {
        int reads = 0;
        {
            Decoder d(m_path, asStream);
            ASSERT_TRUE(failOnce(FailingCall::kFread, m_path, EIO, 0));
            ASSERT_EQ(d.decoder->Init(), S_OK);
            reads = disarm().calls;
        }
        ASSERT_GT(reads, 5);
        for (int failAt = 1; failAt <= reads; ++failAt) {
            SCOPED_TRACE(std::string(asStream ? "stream" : "file") + ", read " + std::to_string(failAt) + " of " +
                         std::to_string(reads) + " failed");
            Decoder d(m_path, asStream);
            ASSERT_TRUE(failOnce(FailingCall::kFread, m_path, EIO, failAt));
            const HRESULT hr = d.decoder->Init();
            disarm();
            EXPECT_TRUE(FAILED(hr));
            d.expectReadFailureLogged(m_path);

            ASSERT_EQ(d.decoder->Init(), S_OK) << d.logger.text(1);
            EXPECT_EQ(d.upperLeftX(), 500000.0);
            std::string samples;
            EXPECT_EQ(d.decode(samples), S_OK);
            EXPECT_TRUE(samples == m_reference);
        }
    }
}

// Each read of a decode failed once: the decode fails with the reason; the
// next decode of the same decoder gives the image's pixels.
TEST_F(ReadFailure, ADecodeWhoseReadFailedSaysSoAndTheNextDecodeWorks)
{
    for (bool asStream : {false, true}) {
        int reads = 0;
        {
            Decoder d(m_path, asStream);
            ASSERT_EQ(d.decoder->Init(), S_OK);
            std::string samples;
            ASSERT_TRUE(failOnce(FailingCall::kFread, m_path, EIO, 0));
            ASSERT_EQ(d.decode(samples), S_OK);
            reads = disarm().calls;
            ASSERT_TRUE(samples == m_reference);
        }
        ASSERT_GT(reads, 1);
        for (int failAt = 1; failAt <= reads; ++failAt) {
            SCOPED_TRACE(std::string(asStream ? "stream" : "file") + ", read " + std::to_string(failAt) + " of " +
                         std::to_string(reads) + " failed");
            Decoder d(m_path, asStream);
            ASSERT_EQ(d.decoder->Init(), S_OK);
            std::string samples;
            ASSERT_TRUE(failOnce(FailingCall::kFread, m_path, EIO, failAt));
            const HRESULT hr = d.decode(samples);
            disarm();
            EXPECT_TRUE(FAILED(hr));
            d.expectReadFailureLogged(m_path);

            EXPECT_EQ(d.decode(samples), S_OK) << d.logger.text(1);
            EXPECT_TRUE(samples == m_reference);
        }
    }
}

// The world file beside the image failing its read: Init fails saying that
// reading the world file failed, where it used to call the file malformed;
// the next Init places the image by it.
TEST_F(ReadFailure, AWorldFileWhoseReadFailedSaysSo)
{
    const std::string world = m_dir / "image.j2w";
    writeFile(world, "10\n0\n0\n-10\n1000\n2000\n");
    Decoder d(m_path, false);
    ASSERT_TRUE(failOnce(FailingCall::kFread, world, EIO, 1));
    EXPECT_TRUE(FAILED(d.decoder->Init()));
    EXPECT_EQ(disarm().calls, 1);
    EXPECT_TRUE(d.logger.has(1, "HCDtJPEG2000Reader: file://" + m_path + ": reading the world file " + world +
                                    " failed: Input/output error"))
        << d.logger.text(1);
    EXPECT_FALSE(d.logger.has(1, "six numbers")) << d.logger.text(1);

    ASSERT_EQ(d.decoder->Init(), S_OK) << d.logger.text(1);
    EXPECT_EQ(d.upperLeftX(), 995.0);
}
