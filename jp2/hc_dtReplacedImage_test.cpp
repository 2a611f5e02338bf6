// An image replaced or modified while the decoder reads it: the decoder
// reads one file from its first opening to its last access, though it
// closes the file between accesses, and fails with status 3034 when it
// finds another under the name. The fixtures (testdata/replaced, made by
// its script) are two files of the same size and box layout, at other
// places and with other pixels: a reader that mixed them would not notice.
#include "GMLJP2ReaderManager.h"
#include "Jpeg2000ReaderSource.h"
#include "hc_dtJP2Testing.h"
#include "hcos_faults_testing.h"
#include "hcos_testing.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

using namespace Halcyra;
using namespace Halcyra::testing;
using hcos::testing::disarm;
using hcos::testing::FailingCall;
using hcos::testing::failOnce;
using hcos::testing::readFile;
using hcos::testing::writeFile;

namespace {

const std::string kData = std::string(HC_SOURCE_DIR) + "/testdata/replaced/";
const HRESULT kChanged = HRESULT(0x80040BDAu); // status 3034 at the boundary

// Ways a file changes under its name between two accesses.
enum class Change { kNone, kRenamedAwayAndBack, kRenamedOver, kWrittenInPlace, kRemoved, kFolderMovedAway };

const char* nameOf(Change c)
{
    switch (c) {
    case Change::kNone: return "nothing";
    case Change::kRenamedAwayAndBack: return "renamed away and back";
    case Change::kRenamedOver: return "b.jp2 renamed over it";
    case Change::kWrittenInPlace: return "b.jp2's bytes written into it";
    case Change::kRemoved: return "removed";
    case Change::kFolderMovedAway: return "its folder moved away";
    }
    return "";
}

struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The folder path lies in.
std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// Makes the change to path (a copy of a.jp2); other names free in its folder
// are used on the way. A folder moved away is at its name + ".away";
// undo() brings back what is aside.
void change(Change c, const std::string& path)
{
    const std::string aside = path + ".aside", other = path + ".other";
    switch (c) {
    case Change::kRemoved: ASSERT_EQ(std::remove(path.c_str()), 0); break;
    case Change::kFolderMovedAway:
        ASSERT_EQ(std::rename(folderOf(path).c_str(), (folderOf(path) + ".away").c_str()), 0);
        break;
    case Change::kNone: break;
    case Change::kRenamedAwayAndBack:
        ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
        ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
        break;
    case Change::kRenamedOver:
        writeFile(other, readFile(kData + "b.jp2"));
        ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0); // its inode stays taken
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        break;
    case Change::kWrittenInPlace: {
        const struct stat before = statOf(path);
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const std::string bytes = readFile(kData + "b.jp2");
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
        // A time of its own: two writes within one tick of the file
        // system's clock can leave the same time.
        const struct timespec times[2] = {before.st_mtim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
    }
    }
}

void undo(Change c, const std::string& path)
{
    if (c == Change::kFolderMovedAway)
        ASSERT_EQ(std::rename((folderOf(path) + ".away").c_str(), folderOf(path).c_str()), 0);
    else if (::access((path + ".aside").c_str(), F_OK) == 0)
        ASSERT_EQ(std::rename((path + ".aside").c_str(), path.c_str()), 0);
    else if (c == Change::kRemoved)
        writeFile(path, readFile(kData + "a.jp2"));
}

// A decoder initialised over a copy of a.jp2 (the whole file, or a stream
// the test's source hands out).
using Decoder = JP2DecoderOver;

double upperLeftX(HCDtJPEG2000Reader& d)
{
    double gt[6] = {};
    EXPECT_EQ(d.GetGeoTransform(gt), S_OK);
    return gt[0];
}

} // namespace

// The georeference is read when the decoder opens the image, the pixels at
// the decode: a file replaced between them fails the decode, from a path
// or a stream, where the decoder used to give a.jp2's place with b.jp2's
// pixels; so does a file gone, its reason logged. The same file back under
// its name decodes.
TEST(ReplacedImage, ADecodeAfterTheFileChangedFails)
{
    ASSERT_NE(readFile(kData + "ref_a.raw"), readFile(kData + "ref_b.raw"));
    ASSERT_EQ(readFile(kData + "a.jp2").size(), readFile(kData + "b.jp2").size());
    for (bool asStream : {false, true})
        for (Change c : {Change::kNone, Change::kRenamedAwayAndBack, Change::kRenamedOver, Change::kWrittenInPlace,
                         Change::kRemoved, Change::kFolderMovedAway}) {
            SCOPED_TRACE(std::string(nameOf(c)) + (asStream ? ", stream" : ", file"));
            hcos::testing::TempDir dir("/tmp", "hc_replaced");
            const std::string path = dir / "image.jp2";
            writeFile(path, readFile(kData + "a.jp2"));
            Decoder d(path, asStream);
            ASSERT_EQ(d.decoder->Init(), S_OK);
            EXPECT_EQ(upperLeftX(*d.decoder), 500000.0);

            change(c, path);
            std::string samples;
            const bool same = c == Change::kNone || c == Change::kRenamedAwayAndBack;
            EXPECT_EQ(d.decode(samples), same ? S_OK : kChanged);
            if (same) {
                EXPECT_TRUE(samples == readFile(kData + "ref_a.raw"));
            } else {
                const bool gone = c == Change::kRemoved || c == Change::kFolderMovedAway;
                EXPECT_TRUE(d.logger.has(1, "HCDtJPEG2000Reader: file://" + path + ": " +
                                                (gone ? "the image could no longer be opened: No such file or directory"
                                                      : "the image changed while it was read")))
                    << d.logger.text(3);
            }
            // Once changed, always: a.jp2 back does not mend the run.
            if (!same && c != Change::kWrittenInPlace) {
                undo(c, path);
                EXPECT_EQ(d.decode(samples), kChanged);
            }
        }
}

// The decoder says which file it opened: the one its Init found, whatever
// lies under the name later. A stream it did not open has no identity of
// the decoder's.
TEST(ReplacedImage, TheDecoderNamesTheFileItOpened)
{
    hcos::testing::TempDir dir("/tmp", "hc_replaced");
    const std::string path = dir / "image.jp2";
    writeFile(path, readFile(kData + "a.jp2"));
    const struct stat first = statOf(path);
    for (bool asStream : {false, true}) {
        SCOPED_TRACE(asStream ? "stream" : "file");
        Decoder d(path, asStream);
        HCFileIdentity identity;
        EXPECT_EQ(d.decoder->GetFileIdentity(&identity), E_FAIL); // before Init
        ASSERT_EQ(d.decoder->Init(), S_OK);
        void* found = nullptr;
        ASSERT_EQ(d.decoder->FindInterface(IID_IHCFileIdentity, &found), S_OK);
        auto* itf = static_cast<IHCFileIdentity*>(found);
        EXPECT_EQ(itf->GetFileIdentity(nullptr), E_INVALIDARG);
        if (asStream) {
            EXPECT_EQ(itf->GetFileIdentity(&identity), E_FAIL);
        } else {
            change(Change::kRenamedOver, path);
            ASSERT_EQ(itf->GetFileIdentity(&identity), S_OK);
            EXPECT_EQ(identity.device, uint64_t(first.st_dev));
            EXPECT_EQ(identity.inode, uint64_t(first.st_ino));
            EXPECT_EQ(identity.size, int64_t(first.st_size));
            EXPECT_EQ(identity.modifiedSeconds, int64_t(first.st_mtim.tv_sec));
            EXPECT_EQ(identity.modifiedNanoseconds, int64_t(first.st_mtim.tv_nsec));
            EXPECT_NE(identity.inode, uint64_t(statOf(path).st_ino));
        }
        itf->Release();
    }
}

// Replaced or gone while the decoder opens it: between the source's first
// reading and the reader manager's, or between the manager's opening and
// the reader's metadata (whose reading failures otherwise only leave the
// metadata out).
TEST(ReplacedImage, AFileChangedWhileOpeningIsRefused)
{
    for (Change c : {Change::kRenamedOver, Change::kRemoved, Change::kFolderMovedAway})
        for (int step = 0; step < 2; ++step) {
            SCOPED_TRACE(std::string(nameOf(c)) +
                         (step == 0 ? " before the manager opens" : " before the reader is made"));
            hcos::testing::TempDir dir("/tmp", "hc_replaced");
            const std::string path = dir / "image.jp2";
            writeFile(path, readFile(kData + "a.jp2"));
            auto* source = new Jpeg2000ReaderStreamSource;
            ASSERT_EQ(source->openFile(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), true), 0);
            HCIRefPtr<GMLJP2ReaderManager> manager;
            manager.adopt(GMLJP2ReaderManager::create());
            if (step == 0)
                change(c, path);
            const int32_t opened = manager->open(source, true, false);
            if (step == 0) {
                EXPECT_EQ(opened, HC_FILE_CHANGED);
                undo(c, path);
                continue;
            }
            ASSERT_EQ(opened, 0);
            change(c, path);
            HCIImageStage* stage = nullptr;
            EXPECT_EQ(manager->createImageStage(0, stage), HC_FILE_CHANGED);
            EXPECT_EQ(stage, nullptr);
            undo(c, path);
        }
}

// A band query opens the image a second time within Init: that opening
// must find the files the first one read, the world file beside the image
// included (there, gone, or come).
TEST(ReplacedImage, ASecondOpeningFindsTheFilesOfTheFirst)
{
    const std::string world = "10\n0\n0\n-10\n700005\n4400005\n";
    const struct {
        const char* what;
        bool worldBefore;
        int32_t status; // of the second opening's first failing step
    } cases[] = {
        {"nothing changed", true, 0},
        {"nothing changed, no world file", false, 0},
        {"the image renamed over", true, HC_FILE_CHANGED},
        {"the world file renamed over", true, HC_FILE_CHANGED},
        {"the world file removed", true, HC_FILE_CHANGED},
        {"a world file come", false, HC_FILE_CHANGED},
        {"the image removed", true, HC_FILE_CHANGED},
        {"the image's folder moved away", true, HC_FILE_CHANGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hcos::testing::TempDir dir("/tmp", "hc_replaced");
        const std::string path = dir / "image.jp2", worldPath = dir / "image.j2w";
        writeFile(path, readFile(kData + "a.jp2"));
        if (c.worldBefore)
            writeFile(worldPath, world);

        Jpeg2000FilesRead read;
        {
            OpenedReader first = openReader(path);
            ASSERT_EQ(first.status, 0);
            if (c.worldBefore) {
                ASSERT_NE(first.reader->getGeoCoord(), nullptr);
                EXPECT_EQ(first.reader->getGeoCoord()->getXRes(), 10.0);
            }
            auto* source = static_cast<const Jpeg2000ReaderStreamSource*>(first.manager->getSource());
            ASSERT_TRUE(source->getFilesRead(read));
            EXPECT_EQ(read.worldFileRead, c.worldBefore);
            EXPECT_EQ(read.image.inode, uint64_t(statOf(path).st_ino));
        }

        const std::string what = c.what;
        if (what == "the image renamed over") {
            change(Change::kRenamedOver, path);
        } else if (what == "the world file renamed over") {
            writeFile(worldPath + ".new", "20\n0\n0\n-20\n800010\n4500010\n");
            ASSERT_EQ(std::rename((worldPath + ".new").c_str(), worldPath.c_str()), 0);
        } else if (what == "the world file removed") {
            ASSERT_EQ(std::remove(worldPath.c_str()), 0);
        } else if (what == "a world file come") {
            writeFile(worldPath, world);
        } else if (what == "the image removed") {
            change(Change::kRemoved, path);
        } else if (what == "the image's folder moved away") {
            change(Change::kFolderMovedAway, path);
        }

        auto* source = new Jpeg2000ReaderStreamSource;
        const int32_t status = source->openFile(HCFileSpec(path.c_str(), HCFileSpec::kUtf8), true, &read);
        if (what == "the image removed" || what == "the image's folder moved away") {
            EXPECT_EQ(source->getOpenError(), ENOENT);
        }
        OpenedReader second = openManager(source, status);
        if (second.status == 0) {
            JPCReader* reader = nullptr;
            second.status = second.manager->createReader(0, reader);
            second.reader.adopt(reader);
        }
        EXPECT_EQ(second.status, c.status);
        if (what == "the image's folder moved away")
            undo(Change::kFolderMovedAway, path);
    }
}

// Each opening of the image, or look at it, failed once as the system may
// fail one for a moment: that Init or decode fails, the log giving the
// system's reason, and the decoder serves again at once with the right
// pixels, where every call after it used to fail as for a changed image.
// The band query opens the image twice within Init. So too the world
// file's openings and looks: the image with its world file's georeference.
TEST(ReplacedImage, AnOpeningThatFailsForAMomentFailsThatCallAlone)
{
    const std::string ref = readFile(kData + "ref_a.raw");
    const std::string bands = "?bands=\"1\"";
    const struct {
        FailingCall call;
        bool asStream;
        bool bandQuery;
        bool world; // the world file's calls fail, not the image's
    } ways[] = {
        {FailingCall::kFopen, false, false, false}, {FailingCall::kFopen, true, false, false},
        {FailingCall::kFopen, false, true, false},  {FailingCall::kStat, false, false, false},
        {FailingCall::kStat, false, true, false},   {FailingCall::kStatx, false, false, false},
        {FailingCall::kStatx, false, true, false},  {FailingCall::kFopen, false, false, true},
        {FailingCall::kFopen, false, true, true},   {FailingCall::kStat, false, false, true},
        {FailingCall::kStatx, false, true, true},
    };
    for (const auto& w : ways)
        for (const int error : {EMFILE, ENFILE, ENOMEM, EACCES, EIO, EINTR}) {
            hcos::testing::TempDir dir("/tmp", "hc_replaced");
            const std::string path = dir / "image.jp2", worldPath = dir / "image.j2w";
            writeFile(path, readFile(kData + "a.jp2"));
            writeFile(worldPath, "10\n0\n0\n-10\n700005\n4400005\n");
            const std::string query = w.bandQuery ? bands : "";
            const std::string what = "HCDtJPEG2000Reader: file://" + path + query + ": " +
                                     (w.world ? "the world file " + worldPath + " cannot be opened: "
                                              : std::string("the file cannot be opened: ")) +
                                     std::strerror(error);
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(hcos::testing::callName(w.call)) + " of the " +
                             (w.world ? "world file" : "image") + (w.asStream ? " stream" : "") + query +
                             " failed by " + std::strerror(error) + " at call " + std::to_string(n));
                Decoder d(path, w.asStream, query);
                failOnce(w.call, w.world ? worldPath : path, error, n);
                HRESULT hr = d.decoder->Init();
                std::string samples;
                if (SUCCEEDED(hr))
                    hr = d.decode(samples);
                const bool failed = disarm().failures == 1;
                if (!failed) {
                    ASSERT_EQ(hr, S_OK);
                    EXPECT_EQ(samples, ref);
                    EXPECT_GT(n, 1);
                    break;
                }
                EXPECT_TRUE(FAILED(hr));
                EXPECT_NE(hr, kChanged);
                EXPECT_TRUE(d.logger.has(1, what)) << d.logger.text(1);
                EXPECT_FALSE(d.logger.has(1, "changed")) << d.logger.text(1);
                // The next call serves.
                ASSERT_EQ(d.decoder->Init(), S_OK) << d.logger.text(1);
                EXPECT_EQ(upperLeftX(*d.decoder), w.asStream ? 500000.0 : 700000.0); // a stream has no world file
                EXPECT_EQ(d.decode(samples), S_OK);
                EXPECT_EQ(samples, ref);
            }
        }
}

// An image found gone (its opening finding no file, or a folder on its
// path) stays gone, for that reason: a later opening that fails otherwise,
// from the same stream or another sharing its first opening, repeats it.
TEST(ReplacedImage, AnImageGoneRepeatsWhyItWent)
{
    for (const bool asStream : {false, true})
        for (const int error : {ENOENT, ENOTDIR}) {
            SCOPED_TRACE(std::string(asStream ? "stream, " : "file, ") + std::strerror(error));
            hcos::testing::TempDir dir("/tmp", "hc_replaced");
            const std::string path = dir / "image.jp2";
            writeFile(path, readFile(kData + "a.jp2"));
            Decoder d(path, asStream);
            ASSERT_EQ(d.decoder->Init(), S_OK);
            const std::string gone = "HCDtJPEG2000Reader: file://" + path +
                                     ": the image could no longer be opened: " + std::strerror(error);
            std::string samples;
            for (const int later : {error, EMFILE}) {
                failOnce(FailingCall::kFopen, path, later);
                d.logger.lines.clear();
                EXPECT_EQ(d.decode(samples), kChanged);
                EXPECT_EQ(disarm().failures, 1);
                EXPECT_TRUE(d.logger.has(1, gone)) << d.logger.text(1);
            }
        }
}
