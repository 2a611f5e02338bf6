// hchost over an image that another file is renamed over while the run
// reads it (jp2/testdata/replaced: two files of the same size and box
// layout, other places and pixels). The replacement happens at a fixed
// point of the run, right after the decoder opened the image: the set-up
// of a do-nothing transposer stacked first over the decoder. The run fails
// with one line saying that the image changed, and the cache keeps no tile
// of the new file, under any key.
#include "hchost_chain.h"
#include "hchost_decode.h"
#include "hchost_testing.h"
#include "hcos_faults_testing.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// Files the run looks at are replaced or removed right after a chosen look
// (stat), what a renamer running beside the run may do between any two
// looks; an opening (fopen) fails with a chosen errno: a moment without
// descriptors (EMFILE), or the image gone (ENOENT), at that opening alone.
namespace {

using hcos::testing::disarm;
using hcos::testing::FailingCall;
using hcos::testing::failOnce;
using hcos::testing::readFile;
using hcos::testing::runAfter;
using hcos::testing::writeFile;

const std::string kReplaced = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/replaced/";

class HostReplacedImage : public hchost::testing::CartridgeTest {
protected:
    HostReplacedImage() : CartridgeTest("hchost_replaced") {}

    void SetUp() override
    {
        CartridgeTest::SetUp();
        m_image = m_dir + "/image.jp2";
        writeFile(m_image, readFile(kReplaced + "a.jp2"));
    }

    // b.jp2 renamed over the image (a.jp2 kept aside).
    void replaceImage()
    {
        writeFile(m_dir + "/b.jp2", readFile(kReplaced + "b.jp2"));
        EXPECT_EQ(std::rename(m_image.c_str(), (m_dir + "/a.jp2").c_str()), 0);
        EXPECT_EQ(std::rename((m_dir + "/b.jp2").c_str(), m_image.c_str()), 0);
    }

    // Decodes m_image with args (the decode options) through
    // withDecodedScene; replace runs once the decoder has opened the image.
    // The exit code; stderr in err, the samples in samples, the identity
    // the chain got in m_identity.
    int run(const std::string& args, std::function<void()> replace, std::string& err, std::string& samples)
    {
        std::vector<std::string> list{m_image, "--out", m_dir + "/out.pgm", "--cartridge", m_j2k,
                                      "--pixelchain", m_pixelchain};
        std::istringstream in(args);
        for (std::string a; in >> a;)
            list.push_back(a);
        hchost::DecodeOptions o;
        std::string why;
        EXPECT_TRUE(hchost::parseImageOptions(list, true, o, why)) << why;
        std::vector<hchost::ChainLink> hook;
        EXPECT_TRUE(hchost::parseChainOption("--transpose", "0", hook, why)) << why;
        auto setUp = hook[0].setUp;
        hook[0].setUp = [this, replace, setUp](Halcyra::IHCContentImp* object, const std::string& below,
                                               std::string& reason) {
            m_identity = below;
            if (replace)
                replace();
            return setUp(object, below, reason);
        };
        o.chain.insert(o.chain.begin(), hook[0]);
        std::ostringstream e;
        bool used = false;
        const int code = hchost::withDecodedScene(
            o, e, [&](const hchost::CartridgeLibrary&, Halcyra::IHCContentImp*, Halcyra::HCvDecodeBuffer& buffer) {
                used = true;
                samples.assign(static_cast<const char*>(buffer.pBits),
                               size_t(buffer.layout.rowBytes) * size_t(buffer.scene.height));
                return 0;
            });
        err = e.str();
        EXPECT_EQ(used, code == 0);
        return code;
    }

    // The tile files below a cache folder.
    static int tilesIn(const std::string& folder)
    {
        int count = 0;
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            count += it->is_regular_file() && it->path().extension() == ".raw";
        return count;
    }

    std::string m_image;
    std::string m_identity; // what the chain was told of the source
};

} // namespace

// Plain decodes and decodes through the cache, the image as a file or a
// stream, the cache empty or holding the left half of a.jp2: each fails
// with the reason on one line, where the run used to give (and keep under
// a.jp2's key) b.jp2's pixels.
TEST_F(HostReplacedImage, ARunOverAReplacedImageFailsAndCachesNothingOfIt)
{
    const std::string ref = readFile(kReplaced + "ref_a.raw");
    ASSERT_EQ(ref.size(), 24u * 16u);
    for (const char* mode : {"", "--stream"})
        for (const char* cache : {"", "--cache-tile 8,8", "--cache-tile 8,8 --scene 0,0,12,16"}) {
            const std::string what = std::string(mode) + " " + cache;
            SCOPED_TRACE(what);
            writeFile(m_image, readFile(kReplaced + "a.jp2"));
            const std::string tiles = m_dir + "/tiles" + std::to_string(std::hash<std::string>()(what));
            const std::string withCache = *cache ? " --cache " + tiles + " " + cache : std::string();
            std::string err, samples;
            if (std::string(cache).find("--scene") != std::string::npos) {
                // The left half of a.jp2 cached first.
                ASSERT_EQ(run(std::string(mode) + withCache, nullptr, err, samples), 0) << err;
                ASSERT_GT(tilesIn(tiles), 0);
            }
            const std::string identity = hchost::sourceIdentity(m_image, "");
            const std::string whole = std::string(mode) + (*cache ? " --cache " + tiles + " --cache-tile 8,8" : "");
            const int before = tilesIn(tiles);

            EXPECT_EQ(run(whole, [this] { replaceImage(); }, err, samples), 1);
            EXPECT_EQ(err, "hchost: decoding failed: 0x80040BDA (HCDtJPEG2000Reader: file://" + m_image +
                               ": the image changed while it was read (replaced or modified since the first "
                               "opening))\n");
            // The chain was told of the file the decoder opened.
            EXPECT_EQ(m_identity, identity);
            EXPECT_NE(m_identity, hchost::sourceIdentity(m_image, ""));
            if (*cache) {
                EXPECT_EQ(tilesIn(hchost::cacheFolder(tiles, identity + "tiles 8,8\n")), before);
                EXPECT_EQ(tilesIn(tiles), before);
            }

            // Each file on its own decodes to its own pixels, through the
            // same cache too.
            if (*cache) {
                ASSERT_EQ(run(whole, nullptr, err, samples), 0) << err;
                EXPECT_EQ(samples, readFile(kReplaced + "ref_b.raw"));
                ASSERT_EQ(std::rename((m_dir + "/a.jp2").c_str(), m_image.c_str()), 0);
                ASSERT_EQ(run(whole, nullptr, err, samples), 0) << err;
                EXPECT_EQ(samples, ref);
            }
        }
}

// The image gone once the decoder opened it (removed, or its folder moved
// away): the run fails naming the image and why it could no longer be
// opened, and the cache keeps nothing, where the run used to say only
// "status 1".
TEST_F(HostReplacedImage, ARunOverAnImageGoneSaysWhichAndWhy)
{
    const std::string folder = m_dir + "/d1", away = m_dir + "/d1.away";
    for (const char* mode : {"", "--stream"})
        for (const bool moved : {false, true})
            for (const char* cache : {"", " --cache-tile 8,8"}) {
                SCOPED_TRACE(std::string(mode) + (moved ? " folder moved" : " removed") + cache);
                ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
                m_image = folder + "/img.jp2";
                writeFile(m_image, readFile(kReplaced + "a.jp2"));
                const std::string tiles = m_dir + "/tiles";
                const std::string args = std::string(mode) + (*cache ? " --cache " + tiles + cache : "");
                std::string err, samples;
                EXPECT_EQ(run(args,
                              [&] {
                                  if (moved)
                                      EXPECT_EQ(std::rename(folder.c_str(), away.c_str()), 0);
                                  else
                                      EXPECT_EQ(std::remove(m_image.c_str()), 0);
                              },
                              err, samples),
                          1);
                EXPECT_EQ(err, "hchost: decoding failed: 0x80040BDA (HCDtJPEG2000Reader: file://" + m_image +
                                   ": the image could no longer be opened: No such file or directory)\n");
                EXPECT_EQ(tilesIn(tiles), 0);
                std::filesystem::remove_all(moved ? away : folder);
            }
}

// The image removed right after any of the run's looks at it, before the
// decoder opens it or while it does: the run fails naming the image and
// the reason it could not be opened.
TEST_F(HostReplacedImage, AnImageGoneAfterAnyLookIsNamedWithTheReason)
{
    for (const char* mode : {"", "--stream"})
        for (int look = 1;; ++look) {
            SCOPED_TRACE(std::string(mode) + " removed after look " + std::to_string(look));
            writeFile(m_image, readFile(kReplaced + "a.jp2"));
            runAfter(FailingCall::kStat, m_image, [&] { EXPECT_EQ(std::remove(m_image.c_str()), 0); }, look);
            std::string err, samples;
            const int code = run(mode, nullptr, err, samples);
            const bool looked = disarm().failures == 1;
            if (!looked) {
                EXPECT_EQ(code, 0) << err;
                EXPECT_GT(look, 1);
                break;
            }
            EXPECT_EQ(code, 1);
            EXPECT_NE(err.find(m_image), std::string::npos) << err;
            EXPECT_NE(err.find(": No such file or directory"), std::string::npos) << err;
        }
}

// Each of the run's openings of the image failed once, from the first to
// the decode's: the run decodes the right pixels or fails naming the image
// and the system's reason, the failing call's own (the opening is not
// retried). A moment without descriptors says so; an image gone says it
// could no longer be opened; neither is told as an image that changed,
// where runs said "replaced or modified" for either.
TEST_F(HostReplacedImage, EachOpeningFailedOnceIsToldWithTheSystemsReason)
{
    const std::string ref = readFile(kReplaced + "ref_a.raw");
    const struct {
        const char* mode;
        const char* query; // what the mode adds to the decoder's URL
        int error;
        const char* later; // the account of an opening after the first
    } cases[] = {
        {"", "", EMFILE, "the file cannot be opened: Too many open files"},
        {"--stream", "", EMFILE, "the file cannot be opened: Too many open files"},
        {"--bands 1", "?bands=\"1\"", EMFILE, "the file cannot be opened: Too many open files"},
        {"", "", ENOENT, "the image could no longer be opened: No such file or directory"},
        {"--stream", "", ENOENT, "the image could no longer be opened: No such file or directory"},
        {"--bands 1", "?bands=\"1\"", ENOENT, "the image could no longer be opened: No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string first = std::string("the file cannot be opened: ") + std::strerror(c.error);
        int opening = 1;
        bool decodeFailed = false;
        for (;; ++opening) {
            SCOPED_TRACE(std::string(c.mode) + ", " + std::strerror(c.error) + " at opening " +
                         std::to_string(opening));
            failOnce(FailingCall::kFopen, m_image, c.error, opening);
            std::string err, samples;
            const int code = run(c.mode, nullptr, err, samples);
            const bool failed = disarm().failures == 1;
            if (!failed) {
                ASSERT_EQ(code, 0) << err;
                EXPECT_EQ(samples, ref);
                break;
            }
            if (code == 0) {
                EXPECT_EQ(samples, ref);
                continue;
            }
            EXPECT_EQ(code, 1);
            const bool decoding = err.rfind("hchost: decoding failed: ", 0) == 0;
            decodeFailed |= decoding;
            const bool gone = c.error == ENOENT && opening > 1; // the first opening has none to lose
            const char* hr = gone ? "0x80040BDA" : decoding ? "0x8004C707" : "0x80004005";
            EXPECT_EQ(err, "hchost: " + std::string(decoding ? "decoding" : "opening " + m_image) + " failed: " +
                               hr + " (HCDtJPEG2000Reader: file://" + m_image + c.query + ": " +
                               (opening == 1 ? first : c.later) + ")\n");
        }
        // Every opening of the run was failed once, the decode's too.
        EXPECT_GT(opening, 8) << c.mode;
        EXPECT_TRUE(decodeFailed) << c.mode;
    }
}

// A watermark below the cache is a file the tiles hold too: one renamed
// over it between the run's naming it (its identity keys the cache) and
// its reading fails the run, where its stamp used to be kept under the
// key of the first.
TEST_F(HostReplacedImage, AWatermarkReplacedBeforeItIsReadFailsTheRun)
{
    const std::string mark = m_dir + "/mark.pgm", tiles = m_dir + "/tiles";
    writeFile(mark, "P5\n3 2\n255\n" + std::string(6, char(200)));
    const std::string args = "--watermark " + mark + " --cache " + tiles + " --cache-tile 8,8";
    std::string err, samples;
    EXPECT_EQ(run(args, [&] {
        writeFile(mark + ".new", "P5\n3 2\n255\n" + std::string(6, char(10)));
        EXPECT_EQ(std::rename((mark + ".new").c_str(), mark.c_str()), 0);
    }, err, samples), 1);
    EXPECT_EQ(err, "hchost: --watermark: setting the object up failed: 0x80004005 (the watermark " + mark +
                       " changed while it was read (replaced or modified since the run first looked at it))\n");
    EXPECT_EQ(tilesIn(tiles), 0);

    // Left alone, it is stamped.
    ASSERT_EQ(run(args, nullptr, err, samples), 0) << err;
    EXPECT_GT(tilesIn(tiles), 0);
}

// The cache key of a watermark and the check of what was read come from one
// look at the file: a watermark renamed over right after the run first
// looked at it fails the run, and no tile of it is kept under the key of
// the file first seen.
TEST_F(HostReplacedImage, AWatermarkReplacedRightAfterItsFirstLookFailsTheRun)
{
    const std::string mark = m_dir + "/mark.pgm", tiles = m_dir + "/tiles";
    writeFile(mark, "P5\n3 2\n255\n" + std::string(6, char(200)));
    const std::string args = "--watermark " + mark + " --cache " + tiles + " --cache-tile 8,8";
    writeFile(mark + ".new", "P5\n3 2\n255\n" + std::string(6, char(10)));
    const struct timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (mark + ".new").c_str(), later, 0), 0);
    runAfter(FailingCall::kStat, mark, [&] { EXPECT_EQ(std::rename((mark + ".new").c_str(), mark.c_str()), 0); });
    std::string err, samples;
    EXPECT_EQ(run(args, nullptr, err, samples), 1);
    EXPECT_EQ(disarm().failures, 1) << "the run never looked at the watermark";
    EXPECT_EQ(err, "hchost: --watermark: setting the object up failed: 0x80004005 (the watermark " + mark +
                       " changed while it was read (replaced or modified since the run first looked at it))\n");
    EXPECT_EQ(tilesIn(tiles), 0);
}
