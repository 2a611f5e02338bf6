/*
 * Checks the host services from the outside, mostly through the COM interfaces a content object
 * would see. It covers which interfaces each data source answers, the streams a stream source
 * hands out, the file a stream source pins, georeferencing, the rasters and JPEG files of the
 * scene renderer, the log writer's levels and kept reasons, progress recording, and a content
 * chain that reads a host stream. Small helpers support the checks: countOf reads a reference
 * count, query turns QueryInterface into a ComRef, TempDir gives each test its own directory, and
 * readJpeg decodes rendered files so their pixels can be compared. Many tests end by checking that
 * only the test's own reference is left.
 */
#include "hchost_services.h"

#include "hcos_file.h"
#include "hcos_testing.h"
#include "hcv_datatypeBase.h"
#include "hcv_rasterProps.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace hchost;
using namespace Halcyra;

namespace {

// Reads the current count without changing it, because Release returns the count left after it.
// For example, an object at 1 goes to 2 on AddRef and back to 1 on Release, which is the value
// returned.
ULONG countOf(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

// On success the ComRef takes over the reference QueryInterface added. On failure it is empty, so
// converting it to bool tells whether the interface is answered.
template <class T>
ComRef<T> query(IUnknown* source, const IID& iid)
{
    void* out = nullptr;
    if (FAILED(source->QueryInterface(iid, &out)))
        return ComRef<T>();
    return ComRef<T>(static_cast<T*>(out));
}

// A fresh directory for one test's files, removed with its content.
class TempDir {
public:
    // mkdtemp rewrites the XXXXXX in place, so the pattern is copied into a writable,
    // null-terminated buffer. If it fails, m_path stays empty.
    TempDir()
    {
        std::string pattern = hcos::tempDirectory() + "/hchost-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            m_path = buf.data();
    }
    // Entries are removed with unlink, so only plain files are expected. rmdir succeeds only once
    // the directory is empty.
    ~TempDir()
    {
        hcos::DirectoryReader reader;
        if (!m_path.empty() && reader.open(m_path.c_str()) == 0) {
            std::string name;
            bool isDir = false;
            while (reader.next(name, isDir))
                if (name != "." && name != "..")
                    ::unlink((m_path + "/" + name).c_str());
        }
        if (!m_path.empty())
            ::rmdir(m_path.c_str());
    }
    const std::string& path() const { return m_path; }
    // Counts entries other than "." and "..". The renderer tests use it to show that no files were
    // left behind.
    int fileCount() const
    {
        hcos::DirectoryReader reader;
        int n = 0;
        if (reader.open(m_path.c_str()) == 0) {
            std::string name;
            bool isDir = false;
            while (reader.next(name, isDir))
                n += name != "." && name != "..";
        }
        return n;
    }

private:
    std::string m_path;
};

using hcos::testing::readFile;
using hcos::testing::writeFile;

// Decodes a JPEG file; empty on failure.
struct Decoded {
    uint32_t width = 0, height = 0, bands = 0;
    std::vector<uint8_t> pixels;
};

// Uses libjpeg's standard error manager and reads one scanline per call into the row at
// output_scanline. A file that cannot be opened gives an all-zero Decoded.
Decoded readJpeg(const std::string& path)
{
    Decoded d;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return d;
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    d.width = info.output_width;
    d.height = info.output_height;
    d.bands = static_cast<uint32_t>(info.output_components);
    d.pixels.resize(static_cast<size_t>(d.width) * d.height * d.bands);
    while (info.output_scanline < info.output_height) {
        // Rows are packed without padding. For example, with width 16 and 3 bands, scanline 2
        // starts at byte 2 * 16 * 3 = 96.
        JSAMPROW row = d.pixels.data() + static_cast<size_t>(info.output_scanline) * d.width * d.bands;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return d;
}

// Runs one source of each kind through the same queries. Only the kind's own access interface may
// be answered.
TEST(HostDataSources, EachKindAnswersItsOwnInterfaceOnly)
{
    TempDir dir;
    const char bytes[] = "abc";
    RasterImage image{2, 2, 1, {0, 1, 2, 3}};
    struct Case {
        const char* kind;
        DataSource* source;
        bool stream, file, renderer;
    };
    // Each maker hands back a count of 1. The ComRef in the loop takes that count over, so every
    // source is released at the end of its pass.
    Case cases[] = {
        {"url", new DataSource("http://host/img?x"), false, false, false},
        {"stream", StreamDataSource::overBytes("mem:1", bytes, 3), true, false, false},
        {"file", new FileDataSource("file:///tmp/a.jp2", "/tmp/a.jp2"), false, true, false},
        {"renderer", SceneRendererDataSource::create("render:1", image, dir.path()), false, false, true},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.kind);
        ComRef<DataSource> source(k.source);
        // create returns null for an invalid image, so the renderer case could be empty.
        ASSERT_TRUE(source);
        IUnknown* unknown = source->unknown();
        EXPECT_EQ(static_cast<bool>(query<IHCStreamSource>(unknown, IID_IHCStreamSource)), k.stream);
        EXPECT_EQ(static_cast<bool>(query<IHCFileSource>(unknown, IID_IHCFileSource)), k.file);
        EXPECT_EQ(static_cast<bool>(query<IHCSceneRenderer>(unknown, IID_IHCSceneRenderer)), k.renderer);
        // No case calls setSpatialDomain, so no kind answers IHCGeoSpatialInfo.
        EXPECT_FALSE(query<IHCGeoSpatialInfo>(unknown, IID_IHCGeoSpatialInfo));

        // Identity: IUnknown gives the data source interface itself.
        auto identity = query<IUnknown>(unknown, IID_IUnknown);
        EXPECT_EQ(identity.get(), unknown);
        auto info = query<IHCDataSourceInfo>(unknown, IID_IHCDataSourceInfo);
        ASSERT_TRUE(info);
        EXPECT_STREQ(info->GetURL(), source->GetURL());

        // The name object comes without a query, through the source's own
        // interface.
        ComRef<IHCNameObject> name;
        ASSERT_EQ(static_cast<IHCDataSource*>(unknown)->GetName(name.put()), S_OK);
        // Every case is built without a name, so the URL serves as the name. The count of 1 is the
        // caller's own.
        EXPECT_STREQ(name->GetName(), source->GetURL());
        EXPECT_EQ(countOf(name.get()), 1u);
        EXPECT_EQ(source->GetName(nullptr), E_INVALIDARG);

        // out is preset to a non-null value so the check can see a failed query clear it.
        void* out = this;
        EXPECT_EQ(unknown->QueryInterface(IID_IHCContentImp, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
        // Only the test's reference is left.
        identity.reset();
        info.reset();
        // The identity and info references have been dropped, so a count of 1 means the queries
        // left no reference behind.
        EXPECT_EQ(countOf(unknown), 1u);
    }
}

// Each GetStream call gives a separate object over the same bytes, with its own position, and no
// stream can write.
TEST(HostDataSources, StreamSourceHandsOutFreshReadOnlyStreams)
{
    const char bytes[] = "0123456789";
    ComRef<StreamDataSource> source(StreamDataSource::overBytes("mem:digits", bytes, 10));
    ComRef<HCvStreamObject> first;
    ComRef<HCvStreamObject> second;
    ASSERT_EQ(source->GetStream(first.put()), S_OK);
    ASSERT_EQ(source->GetStream(second.put()), S_OK);
    // Distinct pointers show that no stream object is shared between calls.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(source->GetStream(nullptr), E_INVALIDARG);

    // Reached by type: the stream is the object's second base, directly
    // after its interface pointer.
    HCIOStreamInf* stream = first.get();
    EXPECT_EQ(reinterpret_cast<char*>(stream) - reinterpret_cast<char*>(static_cast<IUnknown*>(first.get())),
              static_cast<std::ptrdiff_t>(sizeof(void*)));
    // A new stream starts closed, and open returns 0 on success.
    EXPECT_FALSE(stream->isOpen());
    ASSERT_EQ(stream->open(), 0);
    char buf[16] = {};
    EXPECT_EQ(stream->seek(4, HC_SEEK_SET), 0);
    EXPECT_EQ(stream->read(buf, 3), 3u);
    EXPECT_STREQ(buf, "456");
    // write reports 0 bytes taken, so the stream is read only.
    EXPECT_EQ(stream->write("x", 1), 0u);
    // The other stream has its own position; the bytes are unchanged.
    HCIOStreamInf* other = second.get();
    ASSERT_EQ(other->open(), 0);
    // The second stream has not moved, so it reads from the start.
    EXPECT_EQ(other->read(buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");

    // A stream outlives its source and keeps its bytes.
    source.reset();
    EXPECT_EQ(stream->seek(0, HC_SEEK_SET), 0);
    EXPECT_EQ(stream->read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "01");
    // The stream object is still at 1, so dropping the source released nothing the stream counted
    // on.
    EXPECT_EQ(countOf(first.get()), 1u);

    // So does a duplicate, after the stream object is gone; it is read only
    // too.
    std::unique_ptr<HCIOStreamInf> copy(stream->duplicate());
    ASSERT_TRUE(copy);
    first.reset();
    second.reset();
    EXPECT_FALSE(copy->isOpen());
    ASSERT_EQ(copy->open(), 0);
    EXPECT_EQ(copy->write("x", 1), 0u);
    EXPECT_EQ(copy->read(buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // A duplicate of a duplicate still reaches the bytes after its parent is gone.
    std::unique_ptr<HCIOStreamInf> copyOfCopy(copy->duplicate());
    copy.reset();
    ASSERT_TRUE(copyOfCopy);
    ASSERT_EQ(copyOfCopy->open(), 0);
    EXPECT_EQ(copyOfCopy->read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "012");
}

TEST(HostDataSources, StreamSourceOverAFileReadsTheFile)
{
    TempDir dir;
    const std::string path = dir.path() + "/data.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << "file bytes";
    }
    ComRef<StreamDataSource> source(StreamDataSource::overFile("file://" + path, path));
    ComRef<HCvStreamObject> stream;
    ASSERT_EQ(source->GetStream(stream.put()), S_OK);
    ASSERT_EQ(stream->open(), 0);
    char buf[32] = {};
    // The read asks for 32 bytes but gets only the file's 10.
    EXPECT_EQ(stream->read(buf, sizeof buf), 10u);
    EXPECT_EQ(std::string(buf, 10), "file bytes");
    EXPECT_EQ(stream->write("x", 1), 0u);
    std::unique_ptr<HCIOStreamInf> copy(stream->duplicate());
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->open(), 0);
    EXPECT_EQ(copy->write("x", 1), 0u);
    EXPECT_EQ(copy->read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "file");
    copy.reset();
    stream->close();
    // The writes that reported 0 bytes left the file on disk unchanged.
    EXPECT_EQ(readFile(path), "file bytes");

    // A missing file: the stream is made but cannot be opened.
    ComRef<StreamDataSource> missing(StreamDataSource::overFile("x", dir.path() + "/none"));
    ComRef<HCvStreamObject> none;
    ASSERT_EQ(missing->GetStream(none.put()), S_OK);
    EXPECT_NE(none->open(), 0);
    // An empty path: no stream.
    ComRef<StreamDataSource> empty(StreamDataSource::overFile("x", ""));
    // nothing is preset to a non-null address so the check can see the E_FAIL path clear it.
    HCvStreamObject* nothing = reinterpret_cast<HCvStreamObject*>(&dir);
    EXPECT_EQ(empty->GetStream(&nothing), E_FAIL);
    EXPECT_EQ(nothing, nullptr);
}

// Every stream of a source reads the file the first of them opened: a
// decoder that asks for a second stream (a band query opens the image
// again) gets no other file, and the host knows which file that is.
TEST(HostDataSources, StreamsOfASourceReadTheFileTheFirstOpened)
{
    // Replaces the file under the same path after the first open. Both strings are 10 bytes, so
    // only the identity, and not the size, tells the two files apart.
    TempDir dir;
    const std::string path = dir.path() + "/data.bin";
    writeFile(path, "first file");
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    ComRef<StreamDataSource> source(StreamDataSource::overFile("file://" + path, path));
    HCFileIdentity identity;
    // Nothing has been opened yet, so there is no identity.
    EXPECT_FALSE(source->getFirstOpened(identity));
    ComRef<HCvStreamObject> early, late;
    ASSERT_EQ(source->GetStream(early.put()), S_OK);
    ASSERT_EQ(early->open(), 0);
    // The identity is recorded by the open and stays after close.
    ASSERT_EQ(early->close(), 0);
    ASSERT_TRUE(source->getFirstOpened(identity));
    EXPECT_EQ(identity.inode, uint64_t(first.st_ino));
    EXPECT_EQ(identity.size, 10);

    writeFile(path + ".new", "other file");
    // rename puts a new file at the path, so it has a different inode from the one recorded.
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    ASSERT_EQ(source->GetStream(late.put()), S_OK);
    // Both the later stream and the earlier one, opened again, refuse the replaced file with
    // HC_FILE_CHANGED. The recorded identity stays that of the first file.
    EXPECT_EQ(late->open(), int32_t(HC_FILE_CHANGED));
    EXPECT_EQ(early->open(), int32_t(HC_FILE_CHANGED));
    ASSERT_TRUE(source->getFirstOpened(identity));
    EXPECT_EQ(identity.inode, uint64_t(first.st_ino));

    ComRef<StreamDataSource> bytes(StreamDataSource::overBytes("x", "ab", 2));
    // A source over bytes never records a file identity.
    EXPECT_FALSE(bytes->getFirstOpened(identity));
}

TEST(HostDataSources, FileSourceHandsOutItsPath)
{
    ComRef<FileDataSource> source(new FileDataSource("file:///data/a.jp2", "/data/a.jp2"));
    auto file = query<IHCFileSource>(source->unknown(), IID_IHCFileSource);
    ASSERT_TRUE(file);
    ComRef<IHCPathObject> path;
    ASSERT_EQ(file->GetFile(path.put()), S_OK);
    EXPECT_STREQ(path->GetPath(0), "/data/a.jp2");
    // Only index 0 holds a path.
    EXPECT_EQ(path->GetPath(1), nullptr);
    EXPECT_EQ(countOf(path.get()), 1u);
    EXPECT_EQ(file->GetFile(nullptr), E_INVALIDARG);
    // Unused slots fail rather than pretend.
    EXPECT_EQ(file->Reserved1(), E_FAIL);
}

// The fields are set in the order ulx, uly, xres, yres. A negative yres is kept as given.
TEST(HostDataSources, SpatialDomainMakesTheSourceGeoreferenced)
{
    ComRef<DataSource> source(new DataSource("http://host/geo"));
    source->setSpatialDomain(HCvSpatialDomain{100.0, 200.0, 0.5, -0.5});
    auto geo = query<IHCGeoSpatialInfo>(source->unknown(), IID_IHCGeoSpatialInfo);
    ASSERT_TRUE(geo);
    HCvSpatialDomain domain{};
    ASSERT_EQ(geo->GetSpatialDomain(&domain), S_OK);
    EXPECT_EQ(domain.ulx, 100.0);
    EXPECT_EQ(domain.uly, 200.0);
    EXPECT_EQ(domain.xres, 0.5);
    EXPECT_EQ(domain.yres, -0.5);
    EXPECT_EQ(geo->GetSpatialDomain(nullptr), E_INVALIDARG);
    // reference is preset to non-null; the failed call must set it to null.
    IHCGeoSpatialReference* reference = reinterpret_cast<IHCGeoSpatialReference*>(&domain);
    EXPECT_EQ(geo->GetSpatialReference(&reference), E_FAIL);
    EXPECT_EQ(reference, nullptr);
}

// A 64 x 32 RGB image whose pixels tell their position: red = x * 4,
// green = y * 8, blue = 128.
RasterImage positionImage()
{
    // Red is x * 4, at most 63 * 4 = 252, and green is y * 8, at most 31 * 8 = 248. Neither wraps
    // a byte, so each sample's position can be read back from its colour.
    RasterImage image{64, 32, 3, {}};
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            image.pixels.push_back(static_cast<uint8_t>(x * 4));
            image.pixels.push_back(static_cast<uint8_t>(y * 8));
            image.pixels.push_back(128);
        }
    return image;
}

// Checks the properties a content object reads, and that malformed images are refused when the
// renderer is created.
TEST(HostSceneRenderer, DescribesItsRaster)
{
    ComRef<SceneRendererDataSource> source(SceneRendererDataSource::create("render:x", positionImage()));
    ASSERT_TRUE(source);
    HCvRasterProps props;
    ASSERT_EQ(source->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.width, 64u);
    EXPECT_EQ(props.height, 32u);
    EXPECT_EQ(props.colorModel, HCV_CM_RGB);
    EXPECT_EQ(props.bands, 3u);
    EXPECT_EQ(props.bitsPerSample, 8u);
    EXPECT_EQ(props.maxMag, 1.0);
    // The larger side decides: 64 needs six halvings, while the 32-pixel height alone would give
    // 1/32.
    EXPECT_EQ(props.minMag, 1.0 / 64); // 64 -> 1 pixel in six octaves
    EXPECT_EQ(props.pixel.getColorSpace(), HCI_CS_RGB);
    EXPECT_EQ(props.pixel.getNumBands(), 3u);
    EXPECT_TRUE(props.dynRangeMax.isMaximum());
    EXPECT_EQ(source->GetRasterProps(nullptr), E_INVALIDARG);

    RasterImage grey{3, 1, 1, {1, 2, 3}};
    ComRef<SceneRendererDataSource> greySource(SceneRendererDataSource::create("render:g", grey));
    ASSERT_EQ(greySource->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.colorModel, HCV_CM_GREY);
    // A width of 3 needs two octaves, since 2^1 = 2 is still below 3 and 2^2 = 4 covers it, so the
    // minimum is 2^-2.
    EXPECT_EQ(props.minMag, 0.25);

    // Images that do not hold what they say are refused.
    EXPECT_EQ(SceneRendererDataSource::create("x", RasterImage{2, 2, 3, {1, 2, 3}}), nullptr);
    // The bytes match 2 x 2 x 2, but only 1 or 3 bands are accepted.
    EXPECT_EQ(SceneRendererDataSource::create("x", RasterImage{2, 2, 2, std::vector<uint8_t>(8)}), nullptr);
    // A zero width is refused even though the empty byte count matches it.
    EXPECT_EQ(SceneRendererDataSource::create("x", RasterImage{0, 2, 1, {}}), nullptr);
}

TEST(HostSceneRenderer, RendersScenesAsJpegFiles)
{
    TempDir dir;
    ComRef<SceneRendererDataSource> source(SceneRendererDataSource::create("render:x", positionImage(), dir.path()));
    // Quality 100 keeps JPEG loss small enough for the tolerances used below.
    source->setQuality(100);
    auto renderer = query<IHCSceneRenderer>(source->unknown(), IID_IHCSceneRenderer);
    ASSERT_TRUE(renderer);

    // Full resolution, a sub-region: pixel (i, j) is image pixel (8 + i, 4 + j).
    ComRef<IHCPathObject> file;
    ASSERT_EQ(renderer->RenderScene(8, 4, 16, 8, 0, file.put()), S_OK);
    std::string path = file->GetPath(0);
    // rfind starting at 0 is a prefix test: the file lies directly in the given directory.
    EXPECT_EQ(path.rfind(dir.path() + "/", 0), 0u);
    Decoded d = readJpeg(path);
    ASSERT_EQ(d.width, 16u);
    ASSERT_EQ(d.height, 8u);
    ASSERT_EQ(d.bands, 3u);
    // Samples rows 0 and 7 and columns 0, 5, 10 and 15. For example, (5, 7) should be red (8 + 5)
    // * 4 = 52 and green (4 + 7) * 8 = 88.
    for (uint32_t j = 0; j < 8; j += 7)
        for (uint32_t i = 0; i < 16; i += 5) {
            const uint8_t* p = &d.pixels[(j * 16 + i) * 3];
            EXPECT_NEAR(p[0], (8 + i) * 4, 6) << i << "," << j;
            EXPECT_NEAR(p[1], (4 + j) * 8, 6) << i << "," << j;
            EXPECT_NEAR(p[2], 128, 6);
        }
    ::unlink(path.c_str());

    // Level 2: a quarter of the size (rounded up), sampled every 4 pixels;
    // what lies outside the image is black.
    ASSERT_EQ(renderer->RenderScene(48, 0, 30, 32, 2, file.put()), S_OK);
    d = readJpeg(file->GetPath(0));
    ASSERT_EQ(d.width, 8u);
    ASSERT_EQ(d.height, 8u);
    EXPECT_NEAR(d.pixels[0], (48 + 2) * 4, 8);                 // x = 50
    EXPECT_NEAR(d.pixels[(1 * 8 + 0) * 3 + 1], (4 + 2) * 8, 8); // y = 6
    // The index is the blue byte of pixel (7, 0). Blue is 128 inside the image, so 0 there shows
    // the pixel is black.
    EXPECT_NEAR(d.pixels[7 * 3 + 2], 0, 8);                    // x = 78: outside
    ::unlink(file->GetPath(0));
    // Both successful renders are counted. Both files were unlinked, so the renderer left no other
    // files in the directory.
    EXPECT_EQ(source->renderCount(), 2u);
    EXPECT_EQ(dir.fileCount(), 0);
}

TEST(HostSceneRenderer, RefusesScenesItCannotRender)
{
    TempDir dir;
    ComRef<SceneRendererDataSource> source(SceneRendererDataSource::create("render:x", positionImage(), dir.path()));
    const double nan = std::nan("");
    struct Case {
        double x, y, w, h;
        int32_t level;
        HRESULT expected;
    };
    // In order: zero width, negative height, NaN x, infinite width, levels -1 and 31, and a
    // 70000-pixel side are refused as arguments. 60000 x 60000 is 3.6e9 pixels, above 256 MiB at
    // any byte count per pixel. The 1e300 offsets are finite, so that scene renders, all black.
    const Case cases[] = {
        {0, 0, 0, 8, 0, E_INVALIDARG},         {0, 0, 8, -1, 0, E_INVALIDARG},
        {nan, 0, 8, 8, 0, E_INVALIDARG},       {0, 0, INFINITY, 8, 0, E_INVALIDARG},
        {0, 0, 8, 8, -1, E_INVALIDARG},        {0, 0, 8, 8, 31, E_INVALIDARG},
        {0, 0, 70000, 8, 0, E_INVALIDARG},     {0, 0, 60000, 60000, 0, E_OUTOFMEMORY},
        {1e300, -1e300, 8, 8, 0, S_OK}, // far outside: all black
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " level " + std::to_string(k.level));
        // file is preset to non-null so each failure can be seen to clear it.
        IHCPathObject* file = reinterpret_cast<IHCPathObject*>(&dir);
        EXPECT_EQ(source->RenderScene(k.x, k.y, k.w, k.h, k.level, &file), k.expected);
        if (SUCCEEDED(k.expected)) {
            ASSERT_NE(file, nullptr);
            ::unlink(file->GetPath(0));
            // A raw pointer is used here, so the path object's count is released by hand.
            file->Release();
        } else {
            EXPECT_EQ(file, nullptr);
        }
    }
    EXPECT_EQ(source->RenderScene(0, 0, 8, 8, 0, nullptr), E_INVALIDARG);

    // A directory that cannot be written: E_FAIL, no file left.
    ComRef<SceneRendererDataSource> nowhere(
        SceneRendererDataSource::create("render:x", positionImage(), dir.path() + "/missing"));
    IHCPathObject* file = nullptr;
    EXPECT_EQ(nowhere->RenderScene(0, 0, 8, 8, 0, &file), E_FAIL);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(dir.fileCount(), 0);
}

TEST(HostLogWriter, WritesLinesAtOrBelowItsLevel)
{
    TempDir dir;
    const std::string path = dir.path() + "/log.txt";
    ComRef<LogWriter> writer(LogWriter::toFile(path, 3));
    ASSERT_TRUE(writer);

    struct Case {
        uint32_t level;
        const char* text;
        bool written;
    };
    // At level 3, levels 1 and 3 are written and levels 4 and 40 are not.
    const Case cases[] = {{1, "caught", true}, {3, "error", true}, {4, "warning", false}, {40, "debug", false}};
    for (const Case& k : cases)
        writer->write(k.level, k.text);
    writer->setLevel(40);
    EXPECT_EQ(writer->getLevel(), 40u);
    // The text's own trailing newline is not doubled in the file.
    writer->write(40, "debug now\n");
    writer->setLevel(0);
    // At level 0 even level 1 is dropped when reasons are not kept. Neither this call nor the null
    // text at level 0 adds a line.
    writer->write(1, "silenced");
    writer->write(0, nullptr);
    EXPECT_EQ(writer->lineCount(), 3u);
    EXPECT_EQ(readFile(path), "1: caught\n3: error\n40: debug now\n");

    // Through the logger the content objects use, at the levels they use.
    writer->setLevel(3);
    HCIOLogger logger(writer.get());
    // logStatus writes at level 3 with the code in brackets, and logLevel4 is below the writer's
    // level 3.
    logger.logStatus(50905, "%s", "kit error");
    logger.logLevel4("dropped");
    EXPECT_EQ(readFile(path), "1: caught\n3: error\n40: debug now\n3: [50905] kit error\n");

    // A file that cannot be opened gives no writer.
    EXPECT_EQ(LogWriter::toFile(dir.path() + "/missing/log.txt", 3), nullptr);
}

TEST(HostLogWriter, IsACountedLoggerAndTakesConcurrentLines)
{
    TempDir dir;
    const std::string path = dir.path() + "/log.txt";
    ComRef<LogWriter> writer(LogWriter::toFile(path, 10));
    HCvLogger* logger = writer.get();
    IUnknown* unknown = logger;
    // The writer is reached as a plain IUnknown, and its count starts at 1.
    EXPECT_EQ(countOf(unknown), 1u);
    auto identity = query<IUnknown>(unknown, IID_IUnknown);
    EXPECT_EQ(identity.get(), unknown);
    identity.reset();
    // The writer is the logger's second base, directly after its interface
    // pointer, and reached by conversion.
    EXPECT_EQ(logWriterOf(logger), static_cast<HCIOLogWriterInf*>(writer.get()));
    EXPECT_EQ(reinterpret_cast<char*>(logWriterOf(logger)) - reinterpret_cast<char*>(unknown),
              static_cast<std::ptrdiff_t>(sizeof(void*)));
    // logWriterOf maps null to null.
    EXPECT_EQ(logWriterOf(nullptr), nullptr);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([logger, t] {
            for (int i = 0; i < 50; ++i)
                HCIOLogger(logWriterOf(logger)).log(2, "thread %d line %d", t, i);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(writer->lineCount(), 200u);
    std::istringstream lines(readFile(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("2: thread ", 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, 200);

    // To standard error by default.
    ComRef<LogWriter> toStderr(new LogWriter(0));
    EXPECT_EQ(toStderr->getLevel(), 0u);
    toStderr->write(1, "not shown");
    EXPECT_EQ(toStderr->lineCount(), 0u);
}

// A writer that keeps reasons takes the first level-1 line since it was
// last cleared, also at level 0 (where it writes nothing); one that does not
// keeps none.
TEST(HostLogWriter, KeepsTheFirstReason)
{
    TempDir dir;
    const std::string path = dir.path() + "/log.txt";
    // Both passes append to the same file. The level-0 pass writes nothing, so the file holds only
    // the level-3 pass.
    for (uint32_t level : {0u, 3u}) {
        SCOPED_TRACE(level);
        ComRef<LogWriter> writer(LogWriter::toFile(path, level));
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->getLevel(), level);
        writer->keepReasons();
        // Keeping reasons makes getLevel report at least 1. The line count below shows that level
        // 0 still writes no lines.
        EXPECT_EQ(writer->getLevel(), std::max(level, 1u));
        HCIOLogger logger(writer.get());
        // This goes out at level 3, as the expected file shows, so it is not taken as a reason.
        logger.logResult(E_FAIL, "%s", "call");
        logger.logLevel1("%s: the first reason", "object");
        logger.logLevel1("%s", "a later one");
        EXPECT_EQ(writer->reason(), "object: the first reason");
        writer->clearReason();
        EXPECT_EQ(writer->reason(), "");
        logger.logLevel1("after the clear\n");
        // The text's trailing newline is not part of the kept reason.
        EXPECT_EQ(writer->reason(), "after the clear");
        // At level 3 there are four lines: the result line and the three level-1 lines.
        EXPECT_EQ(writer->lineCount(), level == 0 ? 0u : 4u);
    }
    EXPECT_EQ(readFile(path), "3: [80004005] call\n1: object: the first reason\n1: a later one\n"
                              "1: after the clear\n");
    // Without keepReasons the level-1 line is written but not kept.
    ComRef<LogWriter> plain(LogWriter::toFile(path, 3));
    plain->write(1, "not kept");
    EXPECT_EQ(plain->reason(), "");
}

TEST(HostProgress, RecordsAndLogsTheCalls)
{
    TempDir dir;
    const std::string path = dir.path() + "/log.txt";
    ComRef<LogWriter> writer(LogWriter::toFile(path, 6));
    Progress progress(writer.get());
    IHCDecodeProgress* p = &progress;
    p->Start();
    p->Fraction(0.0);
    p->Fraction(0.5);
    p->Fraction(1.0);
    p->Finish(1);
    EXPECT_EQ(progress.startCount(), 1);
    EXPECT_EQ(progress.finishCount(), 1);
    EXPECT_EQ(progress.finishCode(), 1);
    EXPECT_EQ(progress.fractions(), (std::vector<double>{0.0, 0.5, 1.0}));
    // The writer is at level 6, so every call is logged. Fractions are shown as percentages with
    // one decimal, so 0.5 becomes "50.0%".
    EXPECT_EQ(readFile(path), "6: decode started\n6: decode 0.0% done\n6: decode 50.0% done\n"
                              "6: decode 100.0% done\n6: decode finished (1)\n");

    // Without a writer it only records.
    Progress quiet;
    quiet.Start();
    quiet.Finish(0);
    EXPECT_EQ(quiet.startCount(), 1);
    EXPECT_EQ(quiet.finishCode(), 0);
}

// A decoder-like content object that reads the first bytes of its source
// through the host's stream, as a decoder does in Init.
class StreamReadingContent : public HCvDatatypeBase {
public:
    // Forwards IUnknown calls to the base object.
    HC_COM_FORWARD_IUNKNOWN

    HRESULT Init() override
    {
        // The data source reference is released right after the query, so it is dropped on both
        // paths. On success, the stream-source reference in out is a separate count held by the
        // ComRef.
        IUnknown* source = nullptr;
        HRESULT hr = GetDataSource(&source);
        if (FAILED(hr))
            return hr;
        void* out = nullptr;
        hr = source->QueryInterface(IID_IHCStreamSource, &out);
        source->Release();
        if (FAILED(hr)) {
            // logResult writes at level 3 with the result code. This is the line checked when the
            // source has no stream.
            logger().logResult(hr, "%s", "no stream source");
            return hr;
        }
        ComRef<IHCStreamSource> streamSource(static_cast<IHCStreamSource*>(out));
        ComRef<HCvStreamObject> stream;
        hr = streamSource->GetStream(stream.put());
        if (FAILED(hr))
            return hr;
        HCIOStreamInf* s = stream.get();
        // On failure the ComRef still releases the stream.
        if (s->open() != 0)
            return E_FAIL;
        char buf[4] = {};
        // head keeps only the bytes actually read: at most 4, so "abcdef" gives "abcd".
        head.assign(buf, s->read(buf, sizeof buf));
        logger().log(7, "read %s from %s", head.c_str(), getDataSourceURL());
        return S_OK;
    }

    // The first bytes seen by the last successful Init.
    std::string head;
};

// An object above it that forwards everything.
class PlainContent : public HCvContentBase {
public:
    // Adds nothing, so every call reaches the object it contains.
    HC_COM_FORWARD_IUNKNOWN
};

// The logger is set on the inner object and the data source on the outer one. The URL check and
// Init both show the outer object's settings reaching the contained reader.
TEST(HostServicesWithContent, AChainReadsTheHostsSourceAndLogsThroughItsWriter)
{
    TempDir dir;
    const std::string logPath = dir.path() + "/log.txt";
    ComRef<LogWriter> writer(LogWriter::toFile(logPath, 7));
    ComRef<StreamDataSource> source(StreamDataSource::overBytes("mem:abcd", "abcdef", 6));

    auto* reader = new StreamReadingContent();
    auto* top = new PlainContent();
    ASSERT_EQ(top->SetContainedImp(reader), S_OK);
    ASSERT_EQ(reader->SetLogger(writer.get()), S_OK);
    ASSERT_EQ(top->SetDataSource(source->unknown()), S_OK);
    EXPECT_STREQ(reader->getDataSourceURL(), "mem:abcd");
    EXPECT_EQ(top->Init(), S_OK);
    EXPECT_EQ(reader->head, "abcd");
    EXPECT_EQ(readFile(logPath), "7: read abcd from mem:abcd\n");

    // A source with no stream: the failure is logged at level 3.
    ComRef<DataSource> urlOnly(new DataSource("http://host/u"));
    ASSERT_EQ(reader->SetDataSource(urlOnly->unknown()), S_OK);
    // A URL-only source answers no IHCStreamSource, and Init returns that query failure unchanged.
    EXPECT_EQ(reader->Init(), E_NOINTERFACE);
    EXPECT_EQ(readFile(logPath), "7: read abcd from mem:abcd\n3: [80004002] no stream source\n");

    // Drops the test's counts on both content objects. The count checks below show the chain
    // released every reference it took on the writer and sources.
    top->Release();
    reader->Release();
    // Only the test's references are left.
    EXPECT_EQ(countOf(writer.get()), 1u);
    EXPECT_EQ(countOf(source->unknown()), 1u);
    EXPECT_EQ(countOf(urlOnly->unknown()), 1u);
}

} // namespace
