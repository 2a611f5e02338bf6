// hchost's image commands: options, output files and failures, without a
// decoder (the end-to-end decodes are in hchost_e2e_test.cpp).
#include "hchost_decode.h"

#include "hc_filespec.h"
#include "hci_geocoord.h"

#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hchost;
using namespace Halcyra;
using hcos::testing::readFile;

namespace {

// Each test gets its own temporary folder under /tmp; m_temp is declared before m_dir so it is
// built before the reference binds to its path, and the reference stays valid for the fixture's
// life.
class TempDir : public ::testing::Test {
protected:
    // With an empty path, m_dir + "/g.pgm" would name a file at the root, so the test stops before
    // anything is written.
    void SetUp() override { ASSERT_FALSE(m_temp.path().empty()); }
    hcos::testing::TempDir m_temp{"/tmp", "hchost_decode"};
    const std::string& m_dir = m_temp.path();
};

// One call sets every scalar option; the y of "10,-5.5,100,50" shows a negative, fractional scene
// origin is taken as given, and "s16" maps to HCV_TYPE_INT16.
TEST(DecodeOptions, ParsesEveryOption)
{
    DecodeOptions o;
    std::string why;
    ASSERT_TRUE(parseImageOptions({"a.jp2", "--out", "o.ppm", "--scene", "10,-5.5,100,50", "--mag", "0.25",
                                   "--bands", "3,2,1", "--order", "bsq", "--type", "s16", "--quality", "0",
                                   "--cartridge", "./lib.so", "--stream", "--log", "7"},
                                  true, o, why))
        << why;
    EXPECT_EQ(o.file, "a.jp2");
    EXPECT_EQ(o.out, "o.ppm");
    EXPECT_TRUE(o.hasScene);
    EXPECT_EQ(o.scene[0], 10.0);
    EXPECT_EQ(o.scene[1], -5.5);
    EXPECT_EQ(o.scene[2], 100.0);
    EXPECT_EQ(o.scene[3], 50.0);
    EXPECT_EQ(o.mag, 0.25);
    EXPECT_EQ(o.bands, "3,2,1");
    EXPECT_EQ(o.order, HCV_ORDER_BSQ);
    EXPECT_TRUE(o.hasType);
    EXPECT_EQ(o.sampleType, HCV_TYPE_INT16);
    EXPECT_EQ(o.quality, 0);
    EXPECT_EQ(o.cartridge, "./lib.so");
    EXPECT_TRUE(o.stream);
    EXPECT_EQ(o.logLevel, 7u);
}

// Each case must fail, and its reason must contain the given text, so messages may carry more
// detail around it; the last case shows --out is unknown to info, which writes nothing.
TEST(DecodeOptions, RefusesWhatItCannotUse)
{
    const struct {
        std::vector<std::string> args;
        bool decoding;
        const char* reason;
    } cases[] = {
        {{"a.jp2"}, true, "no output"},
        {{"--out", "o"}, true, "no file"},
        {{"a", "b", "--out", "o"}, true, "more than one file"},
        {{"a", "--out"}, true, "--out needs a value"},
        {{"a", "--out", "o", "--scene", "1,2,3"}, true, "bad scene"},
        {{"a", "--out", "o", "--scene", "1,2,0,4"}, true, "bad scene"},
        {{"a", "--out", "o", "--scene", "1,2,3,4,5"}, true, "bad scene"},
        {{"a", "--out", "o", "--scene", "1,x,3,4"}, true, "bad scene"},
        {{"a", "--out", "o", "--mag", "0"}, true, "bad magnification"},
        {{"a", "--out", "o", "--mag", "nan"}, true, "bad magnification"},
        {{"a", "--out", "o", "--mag", "0,5"}, true, "bad magnification"},
        {{"a", "--out", "o", "--order", "bil"}, true, "bad order"},
        {{"a", "--out", "o", "--type", "u32"}, true, "bad type"},
        {{"a", "--out", "o", "--quality", "high"}, true, "bad quality"},
        {{"a", "--out", "o", "--log", "-1"}, true, "bad log level"},
        {{"a", "--frob"}, false, "unknown option"},
        {{"a", "--out", "o"}, false, "unknown option"}, // info writes nothing
    };
    for (const auto& c : cases) {
        DecodeOptions o;
        std::string why;
        EXPECT_FALSE(parseImageOptions(c.args, c.decoding, o, why)) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

// A filled buffer of the given layout for a scene of w x h at (0, 0).
struct Filled {
    // The buffer configuration and its memory, allocated in the constructor and filled through
    // set.
    HCvDecodeBufConfig buf;
    // Builds the raster properties for the layout, with the colour model taken from the band count
    // and the bits per sample from the type (UINT16: 2 bytes, so 16), then applies type and order
    // and allocates.
    Filled(uint32_t w, uint32_t h, uint32_t bands, uint32_t type, uint32_t order)
    {
        HCvRasterProps props;
        props.width = w;
        props.height = h;
        props.bands = bands;
        props.colorModel = bands == 1 ? HCV_CM_GREY : bands == 3 ? HCV_CM_RGB : HCV_CM_MULTIBAND;
        props.bitsPerSample = HCvDecodeBufConfig::bytesPerSample(type) * 8;
        HCvDecodeBufConfig::init(buf, HCvScene{0, 0, double(w), double(h), 1.0}, props, false);
        HCvDecodeBufConfig::setDataType(buf, type);
        HCvDecodeBufConfig::setOrder(buf, order);
        // Rows are aligned to 4 bytes, so the 3-pixel grey rows below carry a padding byte the PNM
        // writer must drop.
        buf.layout.rowAlignment = 4;
        EXPECT_GT(HCvDecodeBufConfig::alloc(buf, nullptr), 0u);
    }
    // Byte offset = sampleMap[band] + y * rowBytes + x * step, where step is pixelStride samples
    // in BIP and one sample in BSQ; for example, a BIP UINT16 x of 1 moves by pixelStride * 2
    // bytes.
    void set(uint32_t x, uint32_t y, uint32_t band, uint32_t value)
    {
        const HCvBufferLayout& l = buf.layout;
        const uint32_t s = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
        uint8_t* at = static_cast<uint8_t*>(buf.pBits) + l.sampleMap[band] + size_t(y) * l.rowBytes +
                      size_t(x) * (l.bandOrder == HCV_ORDER_BIP ? l.pixelStride * s : s);
        // Copies the low s bytes of value, which on a little-endian host are its least significant
        // ones, so 0x0FFF lands in a 16-bit sample unchanged.
        std::memcpy(at, &value, s); // little-endian host
    }
};

TEST_F(TempDir, PnmOutputs)
{
    // Grey 8-bit, 3 x 2 (rows padded to 4 bytes in memory, not in the file).
    Filled grey(3, 2, 1, HCV_TYPE_UINT8, HCV_ORDER_BIP);
    // Values 1, 11, 21, 31, 41 and 51 become bytes 01 0b 15 1f 29 33; the 11-byte header plus 6
    // samples gives 17 bytes, with no padding byte.
    for (uint32_t i = 0; i < 6; ++i)
        grey.set(i % 3, i / 3, 0, 10 * i + 1);
    std::string why;
    ASSERT_TRUE(writeDecoded(m_dir + "/g.pgm", grey.buf, 8, why)) << why;
    EXPECT_EQ(readFile(m_dir + "/g.pgm"), std::string("P5\n3 2\n255\n\x01\x0b\x15\x1f\x29\x33", 17));

    // 12-bit RGB in 16-bit samples: maxval 4095, two bytes, high first.
    Filled rgb(2, 1, 3, HCV_TYPE_UINT16, HCV_ORDER_BIP);
    // With i / 3 as the pixel and i % 3 as the band, pixel 0 gets 0FFF, 0123 and 0000, and pixel 1
    // gets 0800, 0001 and 0ABC; the 12-byte header "P6\n2 1\n4095\n" plus 12 bytes gives 24.
    const uint32_t values[] = {0x0FFF, 0x0123, 0x0000, 0x0800, 0x0001, 0x0ABC};
    for (uint32_t i = 0; i < 6; ++i)
        rgb.set(i / 3, 0, i % 3, values[i]);
    ASSERT_TRUE(writeDecoded(m_dir + "/c.ppm", rgb.buf, 12, why)) << why;
    EXPECT_EQ(readFile(m_dir + "/c.ppm"),
              std::string("P6\n2 1\n4095\n\x0f\xff\x01\x23\x00\x00\x08\x00\x00\x01\x0a\xbc", 24));

    // Samples above the maxval of the image's bits are never written: the
    // 12-bit samples as 8-bit ones are refused and no file is made.
    EXPECT_FALSE(writeDecoded(m_dir + "/p8.ppm", rgb.buf, 8, why));
    EXPECT_NE(why.find("sample 4095 at 0,0 is above the maxval 255"), std::string::npos) << why;
    // access succeeding would mean a file was left despite the refusal.
    EXPECT_NE(0, ::access((m_dir + "/p8.ppm").c_str(), F_OK)) << "a file was made";

    // A 16-bit buffer of an 8-bit image still gets its own maxval, one byte
    // a sample.
    const uint32_t small[] = {0xFF, 0x23, 0x00, 0x80, 0x01, 0xBC};
    // Every sample is now at most 0xFF, so precision 8 gives maxval 255 and one byte each: 11
    // header bytes plus 6 gives 17.
    for (uint32_t i = 0; i < 6; ++i)
        rgb.set(i / 3, 0, i % 3, small[i]);
    ASSERT_TRUE(writeDecoded(m_dir + "/p8.ppm", rgb.buf, 8, why)) << why;
    EXPECT_EQ(readFile(m_dir + "/p8.ppm"), std::string("P6\n2 1\n255\n\xff\x23\x00\x80\x01\xbc", 17));
}

TEST_F(TempDir, RawOutputsKeepTheBufferAsItIs)
{
    // Signed, band-sequential and four-band buffers are written raw.
    const struct {
        uint32_t bands;
        uint32_t type;
        uint32_t order;
    } cases[] = {{1, HCV_TYPE_INT16, HCV_ORDER_BIP},
                 {3, HCV_TYPE_UINT8, HCV_ORDER_BSQ},
                 {4, HCV_TYPE_UINT8, HCV_ORDER_BIP},
                 {3, HCV_TYPE_FLOAT32, HCV_ORDER_BIP}};
    // Only the last pixel (4, 2) is set, so the final bytes differ from zero; the whole
    // allocation, padding included, must match byte for byte, and precision 8 plays no part in a
    // raw write.
    for (const auto& c : cases) {
        Filled f(5, 3, c.bands, c.type, c.order);
        for (uint32_t b = 0; b < c.bands; ++b)
            f.set(4, 2, b, 0xA0 + b);
        const std::string path = m_dir + "/out.raw";
        std::string why;
        ASSERT_TRUE(writeDecoded(path, f.buf, 8, why)) << why;
        const std::string got = readFile(path);
        ASSERT_EQ(got.size(), HCvDecodeBufConfig::getBufferSize(f.buf));
        EXPECT_EQ(0, std::memcmp(got.data(), f.buf.pBits, got.size()));
    }
}

// /dev/full fails writes with ENOSPC, whose message contains "No space"; a missing folder gets the
// exact reason naming the folder.
TEST_F(TempDir, WriteFailuresAreReported)
{
    Filled grey(64, 64, 1, HCV_TYPE_UINT8, HCV_ORDER_BIP);
    std::string why;
    EXPECT_FALSE(writeDecoded("/dev/full", grey.buf, 8, why));
    EXPECT_NE(why.find("No space"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(writeDecoded(m_dir + "/missing/dir/x.pgm", grey.buf, 8, why));
    EXPECT_EQ(why, "its folder " + m_dir + "/missing/dir does not exist");
}

// The folder fd/name and everything in it, however deep (no path longer
// than a name is ever formed).
void removeTree(int parent, const char* name)
{
    // O_NOFOLLOW with O_DIRECTORY fails on a file or a symbolic link, which is then unlinked
    // itself, so a link is never followed out of the tree.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    std::vector<std::pair<std::string, bool>> entries;
    // closedir closes the descriptor it holds, so a duplicate is given to keep fd for unlinkat;
    // the rewind is needed because the duplicate shares fd's offset.
    if (DIR* dir = ::fdopendir(::dup(fd))) {
        ::rewinddir(dir);
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                entries.emplace_back(e->d_name, e->d_type == DT_DIR);
        ::closedir(dir);
    }
    // Entries are gathered first and removed afterwards, so the folder is not changed while it is
    // being read.
    for (const auto& e : entries) {
        if (e.second)
            removeTree(fd, e.first.c_str());
        else
            ::unlinkat(fd, e.first.c_str(), 0);
    }
    ::close(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Reads relative to a folder descriptor, so no long path is formed; "<absent>" tells a missing
// file apart from an empty one.
std::string readAt(int dir, const char* name)
{
    std::string text;
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<absent>";
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(n));
    ::close(fd);
    return text;
}

// Dot names are skipped except those containing ".part", so a hidden temporary file left by a
// write still shows up; the sort makes the result comparable.
std::vector<std::string> namesIn(int dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::fdopendir(::dup(dir))) {
        ::rewinddir(d); // the offset is shared with dir
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || std::strstr(e->d_name, ".part"))
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// In a working folder deeper than PATH_MAX (where no path of the output can
// be resolved), an output is still written beside its name and renamed over
// it: a write that fails on the file-size limit keeps the earlier file, also
// behind a link, and leaves no temporary file; one that succeeds replaces
// the file behind the link with its permission bits.
TEST_F(TempDir, AWorkingFolderDeeperThanPathMaxStillKeepsTheEarlierFile)
{
    const std::string part(200, 'd');
    int deep = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(deep, 0);
    // With 200-character names and a PATH_MAX of 4096, depths 0 to 20 run (20 * 201 = 4020 ≤ 4096,
    // 21 * 201 = 4221 stops), giving 21 levels, 4221 characters below m_dir.
    for (size_t depth = 0; depth * (part.size() + 1) <= PATH_MAX; ++depth) {
        ASSERT_EQ(0, ::mkdirat(deep, part.c_str(), 0755));
        // Each level is opened through the previous descriptor, which is then closed, so only one
        // descriptor is held at a time.
        const int next = ::openat(deep, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(deep);
        deep = next;
        ASSERT_GE(deep, 0);
    }
    // The PGM is 13 header bytes plus 4096 samples, 4109 bytes, above the 2048-byte limit used
    // below.
    Filled grey(64, 64, 1, HCV_TYPE_UINT8, HCV_ORDER_BIP); // about 4 KiB as a PGM
    // Resets the folder before each round: kept.pgm holds "earlier" with mode 0640, set with
    // fchmod because the umask may clear bits from open's mode, and link.pgm is a relative
    // symbolic link to it.
    const auto layOut = [&] {
        for (const char* name : {"kept.pgm", "link.pgm"})
            ::unlinkat(deep, name, 0);
        const int fd = ::openat(deep, "kept.pgm", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(7, ::write(fd, "earlier", 7));
        ASSERT_EQ(0, ::fchmod(fd, 0640));
        ASSERT_EQ(0, ::close(fd));
        ASSERT_EQ(0, ::symlinkat("kept.pgm", deep, "link.pgm"));
    };
    // Writes name from the deep folder in a child, under a file-size limit
    // of limit bytes (0: none); gives "ok" or the reason.
    const auto writeFromDeep = [&](const char* name, rlim_t limit) {
        return hcos::testing::reportFromChild(limit ? limit : RLIM_INFINITY, [&] {
            std::string why = "ok";
            // If realpath could resolve ".", the folder would not be deep enough and the case
            // would not be tested, so that is reported as a failure.
            if (::fchdir(deep) != 0)
                why = "no set-up";
            else if (char* real = ::realpath(".", nullptr)) {
                std::free(real);
                why = "the working folder resolves";
            }
            else if (!writeDecoded(name, grey.buf, 8, why) && why == "ok")
                why = "failed without a reason";
            return why;
        });
    };
    for (const char* name : {"kept.pgm", "link.pgm"}) {
        SCOPED_TRACE(name);
        layOut();
        // The 2048-byte limit stops the 4109-byte write with EFBIG, whose message is "File too
        // large"; kept.pgm must still read "earlier", with no temporary name left.
        EXPECT_EQ(writeFromDeep(name, 2048), "File too large");
        EXPECT_TRUE(readAt(deep, "kept.pgm") == "earlier") << "the earlier file was lost";
        EXPECT_EQ(namesIn(deep), (std::vector<std::string>{"kept.pgm", "link.pgm"}));

        // Without a limit the write goes through: written by either name, link.pgm stays a link,
        // and kept.pgm gets the new PGM while keeping mode 0640.
        EXPECT_EQ(writeFromDeep(name, 0), "ok");
        EXPECT_EQ(readAt(deep, "kept.pgm").substr(0, 9), "P5\n64 64\n");
        struct stat st {};
        ASSERT_EQ(0, ::fstatat(deep, "link.pgm", &st, AT_SYMLINK_NOFOLLOW));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(0, ::fstatat(deep, "kept.pgm", &st, 0));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(namesIn(deep), (std::vector<std::string>{"kept.pgm", "link.pgm"}));
    }
    ::close(deep);
    // Removal runs through descriptors from m_dir, since no path to the deepest folders can be
    // used.
    const int top = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    removeTree(top, part.c_str());
    ::close(top);
}

TEST(DecodeResults, OneLineReasons)
{
    // 0xC6DA is 50906, so a code with no reason of its own shows its low 16 bits in decimal, as in
    // "status 50906".
    EXPECT_EQ(describeResult(int32_t(0x80040401u)), "the decode buffer does not fit the raster properties");
    EXPECT_EQ(describeResult(int32_t(0x80004004u)), "the band list cannot be applied");
    EXPECT_EQ(describeResult(int32_t(0x8004C6D9u)),
              "the JPEG 2000 decoder failed: a damaged file, or beyond the decode memory budget");
    EXPECT_EQ(describeResult(int32_t(0x8004C41Au)), "the image's colour space has no conversion to RGB");
    EXPECT_EQ(describeResult(int32_t(0x8004C6DAu)), "status 50906");
    EXPECT_EQ(describeResult(int32_t(0x80070057u)), "invalid argument");
}

} // namespace

// The host names the world file the decoder reads by the decoder's own rule.
TEST(DecodeOptions, TheWorldFileBesideAnImageIsTheOneTheDecoderReads)
{
    // The names cover lower, upper and mixed case, dots in folder names, no extension,
    // one-character and longer extensions, a trailing dot and "..". Each is compared with the
    // decoder's own rule, for example img.jp2 gives "j2w".
    for (const char* image : {"img.jp2", "IMG.JP2", "Img.Jp2", "dir/a.b/img.jpx", "dir.x/img", "img.j", "img.",
                              "/abs/path/img.j2k", "sub/../img.jp2", "img.JP2x", "a.b.c.tif"}) {
        // Three extension characters plus the terminating zero.
        char extension[4];
        ASSERT_EQ(Halcyra::HCIGeoCoord::getWorldFileExtension(image, extension), 0) << image;
        const Halcyra::HCFileSpec world = Halcyra::HCFileSpec(image, Halcyra::HCFileSpec::kAnsi).replaceExtension(extension);
        EXPECT_EQ(hchost::worldFileBeside(image), world.utf8Path()) << image;
    }
}
