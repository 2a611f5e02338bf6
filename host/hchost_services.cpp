/*
 * Provides the reference-counted objects the host hands to content objects: data sources that
 * describe themselves and give a stream, a file path or a rendered scene, plus a log writer and a
 * progress recorder. DataSource::QueryInterface answers the interfaces common to every source and
 * then asks findOwnInterface, which each subclass overrides to offer its one extra interface.
 * Release deletes an object when its count reaches zero, and handOut adds the reference every
 * successful query owes. A source over memory shares its copied bytes through a shared_ptr with
 * each stream and duplicate it hands out. RenderScene samples the held image into a JPEG temporary
 * file through libjpeg, whose fatal errors come back through setjmp and longjmp.
 */
#include "hchost_services.h"

#include "hc_stream.h"
#include "hcos_file.h"
#include "hcv_rasterProps.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <unistd.h>

namespace hchost {

using namespace Halcyra;

namespace {

// Stores the interface and adds the reference the caller now owns; callers cast first, so the
// stored address is that of the interface asked for.
HRESULT handOut(IUnknown* itf, void** out)
{
    *out = itf;
    itf->AddRef();
    return S_OK;
}

// A read-only stream over an owned stream that keeps the bytes of a memory
// source alive; its duplicates do the same, so none of them can outlive the
// bytes or write into them.
class ReadOnlyStream final : public HCIOStreamInf {
public:
    // The bytes pointer is null for a file source, and then only the stream is held.
    ReadOnlyStream(std::unique_ptr<HCIOStreamInf> stream, std::shared_ptr<const std::vector<uint8_t>> bytes)
        : m_stream(std::move(stream)), m_bytes(std::move(bytes))
    {
    }

    bool isEOF() const override { return m_stream->isEOF(); }
    bool isOpen() const override { return m_stream->isOpen(); }
    int32_t open() override { return m_stream->open(); }
    int32_t close() override { return m_stream->close(); }
    uint32_t read(void* buffer, uint32_t count) override { return m_stream->read(buffer, count); }
    // Every write writes nothing, so the bytes handed to the memory stream through a const_cast
    // are never changed through this wrapper.
    uint32_t write(const void*, uint32_t) override { return 0; }
    int32_t seek(int64_t offset, int32_t origin) override { return m_stream->seek(offset, origin); }
    int64_t tell() override { return m_stream->tell(); }
    // The copy holds another reference to the same bytes, so it stays readable after this stream
    // and the source are gone.
    HCIOStreamInf* duplicate() override
    {
        std::unique_ptr<HCIOStreamInf> inner(m_stream->duplicate());
        // Null from the inner stream or from the allocation both come back as null.
        if (!inner)
            return nullptr;
        return new (std::nothrow) ReadOnlyStream(std::move(inner), m_bytes);
    }
    int32_t getLastError() const override { return m_stream->getLastError(); }
    const char* getID() const override { return m_stream->getID(); }

private:
    std::unique_ptr<HCIOStreamInf> m_stream;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
};

// The counted stream object handed to content objects.
class StreamObject final : public HCvStreamObject {
public:
    StreamObject(std::unique_ptr<HCIOStreamInf> stream, std::shared_ptr<const std::vector<uint8_t>> bytes)
        : m_stream(std::move(stream), std::move(bytes))
    {
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid != IID_IUnknown)
            return E_NOINTERFACE;
        return handOut(static_cast<IUnknown*>(this), out);
    }
    // The count is atomic, so references may be taken and dropped on different threads.
    ULONG AddRef() override { return static_cast<ULONG>(++m_count); }
    ULONG Release() override
    {
        // The result is read from the local, not the member, since the object may already be
        // deleted.
        int32_t n = --m_count;
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

    bool isEOF() const override { return m_stream.isEOF(); }
    bool isOpen() const override { return m_stream.isOpen(); }
    int32_t open() override { return m_stream.open(); }
    int32_t close() override { return m_stream.close(); }
    uint32_t read(void* buffer, uint32_t count) override { return m_stream.read(buffer, count); }
    // The source's bytes are read only.
    uint32_t write(const void*, uint32_t) override { return 0; }
    int32_t seek(int64_t offset, int32_t origin) override { return m_stream.seek(offset, origin); }
    int64_t tell() override { return m_stream.tell(); }
    // A plain stream (deleted by its owner) over the same bytes, read only,
    // which may outlive this object and the source.
    HCIOStreamInf* duplicate() override { return m_stream.duplicate(); }
    int32_t getLastError() const override { return m_stream.getLastError(); }
    const char* getID() const override { return m_stream.getID(); }

private:
    // Private, so only Release can delete the object and it must be created with new.
    ~StreamObject() override = default;

    // Starts at one: the reference GetStream hands out with the new object.
    std::atomic<int32_t> m_count{1};
    ReadOnlyStream m_stream;
};

// libjpeg error handling: jump back to the caller instead of exiting.
struct JpegErrorManager {
    // First member, so the jpeg_error_mgr pointer libjpeg keeps in info->err is also the address
    // of the whole JpegErrorManager.
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg calls error_exit on a fatal error and must not get control back; this jumps to the
// setjmp in writeJpeg, which then sees 1.
void jpegErrorExit(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

// Drops warnings and trace messages instead of printing them.
void jpegSilent(j_common_ptr, int) {}

// Writes 8-bit interleaved rows as a baseline JPEG file. No C++ object with
// a destructor lives in this function's frame across the jump.
bool writeJpeg(FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bands, int quality)
{
    jpeg_compress_struct info;
    JpegErrorManager error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = jpegErrorExit;
    error.base.emit_message = jpegSilent;
    // Zero on the first pass; nonzero only after jpegErrorExit, and then the half-built compressor
    // is freed and the write reported as failed.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = static_cast<int>(bands);
    // isValid admits only 1 or 3 bands, so anything but grey is RGB.
    info.in_color_space = bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so it must come after it is set.
    jpeg_set_defaults(&info);
    // TRUE keeps the quantization tables baseline-compatible.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * bands;
    // next_scanline counts rows already written; each call gives one row, which starts at
    // next_scanline times width times bands bytes.
    while (info.next_scanline < info.image_height) {
        // The cast is only for libjpeg's non-const row type; the rows are read, not written.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(info.next_scanline) * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// RenderScene refuses an output with a side above this.
constexpr uint32_t kMaxJpegSide = 65500;
// Largest scene the renderer holds in memory at once.
constexpr uint64_t kMaxRenderBytes = uint64_t(1) << 28;

} // namespace

// PathObject, NameObject

HRESULT PathObject::QueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid != IID_IUnknown)
        return E_NOINTERFACE;
    return handOut(this, out);
}

ULONG PathObject::AddRef()
{
    return static_cast<ULONG>(++m_count);
}

ULONG PathObject::Release()
{
    int32_t n = --m_count;
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

const char* PathObject::GetPath(int32_t index)
{
    // Only index 0 has a path; the pointer is valid while this object lives.
    return index == 0 ? m_path.c_str() : nullptr;
}

HRESULT NameObject::QueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid != IID_IUnknown)
        return E_NOINTERFACE;
    return handOut(this, out);
}

ULONG NameObject::AddRef()
{
    return static_cast<ULONG>(++m_count);
}

ULONG NameObject::Release()
{
    int32_t n = --m_count;
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

// DataSource

DataSource::DataSource(std::string url, std::string name) : m_url(std::move(url)), m_name(std::move(name))
{
    // An empty name falls back to the url.
    if (m_name.empty())
        m_name = m_url;
}

DataSource::~DataSource() = default;

HRESULT DataSource::QueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // Asked for IUnknown, the answer comes from unknown() rather than a cast of this.
    if (iid == IID_IUnknown)
        return handOut(unknown(), out);
    if (iid == IID_IHCDataSourceInfo)
        return handOut(static_cast<IHCDataSourceInfo*>(this), out);
    // Offered only once setSpatialDomain has given a domain.
    if (iid == IID_IHCGeoSpatialInfo && m_domain)
        return handOut(static_cast<IHCGeoSpatialInfo*>(this), out);
    // The subclass hook; the base version offers nothing.
    if (IUnknown* own = findOwnInterface(iid))
        return handOut(own, out);
    return E_NOINTERFACE;
}

ULONG DataSource::AddRef()
{
    return static_cast<ULONG>(++m_count);
}

ULONG DataSource::Release()
{
    int32_t n = --m_count;
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

IUnknown* DataSource::findOwnInterface(const IID&)
{
    return nullptr;
}

HRESULT DataSource::GetName(IHCNameObject** name)
{
    if (!name)
        return E_INVALIDARG;
    *name = nullptr;
    // No exception crosses the interface: a failed allocation becomes E_OUTOFMEMORY.
    try {
        *name = new NameObject(m_name);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT DataSource::GetSpatialDomain(HCvSpatialDomain* domain)
{
    if (!domain)
        return E_INVALIDARG;
    // Without a domain nothing is written to the caller's record.
    if (!m_domain)
        return E_FAIL;
    *domain = *m_domain;
    return S_OK;
}

HRESULT DataSource::GetSpatialReference(IHCGeoSpatialReference** reference)
{
    if (!reference)
        return E_INVALIDARG;
    *reference = nullptr;
    // No reference is ever given, so every call fails after clearing the out pointer.
    return E_FAIL;
}

void DataSource::setSpatialDomain(const HCvSpatialDomain& domain)
{
    // Replaces any earlier domain.
    m_domain = std::make_unique<HCvSpatialDomain>(domain);
}

// StreamDataSource

StreamDataSource::StreamDataSource(std::string url, std::string path,
                                   std::shared_ptr<const std::vector<uint8_t>> bytes)
    : DataSource(std::move(url)), m_bytes(std::move(bytes))
{
    // A file is opened only when there are no bytes; if it fails to open, m_file is left empty and
    // every GetStream gives E_FAIL.
    if (!m_bytes) {
        m_file = std::make_unique<HCIOFileStream>();
        if (m_file->initialize(path.c_str(), "rb") != 0)
            m_file.reset(); // GetStream fails
    }
}

StreamDataSource::~StreamDataSource() = default;

bool StreamDataSource::getFirstOpened(HCFileIdentity& identity) const
{
    // False for a memory source or a file that failed to open.
    return m_file && m_file->getFirstOpened(identity);
}

StreamDataSource* StreamDataSource::overFile(std::string url, std::string path)
{
    return new StreamDataSource(std::move(url), std::move(path), nullptr);
}

StreamDataSource* StreamDataSource::overBytes(std::string url, const void* data, size_t size)
{
    // The bytes are copied, so the caller's buffer may be freed once this returns; for zero bytes
    // the copy is skipped.
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    if (size)
        std::memcpy(bytes->data(), data, size);
    return new StreamDataSource(std::move(url), {}, std::move(bytes));
}

IUnknown* StreamDataSource::findOwnInterface(const IID& iid)
{
    return iid == IID_IHCStreamSource ? static_cast<IHCStreamSource*>(this) : nullptr;
}

HRESULT StreamDataSource::GetStream(HCvStreamObject** stream)
{
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    try {
        std::unique_ptr<HCIOStreamInf> inner;
        // Each call builds a new memory stream over the shared bytes.
        if (m_bytes) {
            // A memory stream's size is 32-bit.
            if (m_bytes->size() > UINT32_MAX)
                return E_FAIL;
            auto mem = std::make_unique<HCIOMemStream>();
            // The memory stream takes a non-const pointer; the ReadOnlyStream inside StreamObject
            // keeps writes from reaching it.
            if (mem->initialize(const_cast<uint8_t*>(m_bytes->data()), static_cast<uint32_t>(m_bytes->size())) != 0)
                return E_FAIL;
            inner = std::move(mem);
        } else {
            if (!m_file)
                return E_FAIL;
            // Each caller gets a duplicate, not the source's own file stream; a null duplicate is
            // taken as out of memory.
            inner.reset(m_file->duplicate());
            if (!inner)
                return E_OUTOFMEMORY;
        }
        *stream = new StreamObject(std::move(inner), m_bytes);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// FileDataSource

FileDataSource::FileDataSource(std::string url, std::string path) : DataSource(std::move(url)), m_path(std::move(path))
{
}

IUnknown* FileDataSource::findOwnInterface(const IID& iid)
{
    return iid == IID_IHCFileSource ? static_cast<IHCFileSource*>(this) : nullptr;
}

HRESULT FileDataSource::GetFile(IHCPathObject** file)
{
    if (!file)
        return E_INVALIDARG;
    *file = nullptr;
    try {
        *file = new PathObject(m_path);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// RasterImage, SceneRendererDataSource

bool RasterImage::isValid() const
{
    // Needs nonzero sides, 1 or 3 bands, and exactly width times height times bands bytes,
    // computed in 64 bits: 4 by 2 RGB needs 24.
    if (width == 0 || height == 0 || (bands != 1 && bands != 3))
        return false;
    return static_cast<uint64_t>(width) * height * bands == pixels.size();
}

SceneRendererDataSource::SceneRendererDataSource(std::string url, RasterImage image, std::string directory)
    : DataSource(std::move(url)), m_image(std::move(image)), m_directory(std::move(directory))
{
    // No directory given: the system's temporary directory is used.
    if (m_directory.empty())
        m_directory = hcos::tempDirectory();
}

SceneRendererDataSource* SceneRendererDataSource::create(std::string url, RasterImage image, std::string directory)
{
    // Refused images give null, so RenderScene can index pixels without checks.
    if (!image.isValid())
        return nullptr;
    return new SceneRendererDataSource(std::move(url), std::move(image), std::move(directory));
}

IUnknown* SceneRendererDataSource::findOwnInterface(const IID& iid)
{
    return iid == IID_IHCSceneRenderer ? static_cast<IHCSceneRenderer*>(this) : nullptr;
}

void SceneRendererDataSource::setQuality(int quality)
{
    // Clamped into 1..100: 0 becomes 1, 150 becomes 100.
    m_quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
}

HRESULT SceneRendererDataSource::GetRasterProps(HCvRasterProps* props)
{
    if (!props)
        return E_INVALIDARG;
    const bool grey = m_image.bands == 1;
    const HCIColorSpaceCode space = grey ? HCI_CS_GREY : HCI_CS_RGB;
    const uint16_t bands = static_cast<uint16_t>(m_image.bands);
    try {
        // Building the pixels may throw; any exception is reported as E_OUTOFMEMORY.
        HCIPixel pixel(space, bands, HCI_SAMPLE_UINT8);
        HCIPixel low(pixel);
        low.setToMinimum();
        HCIPixel high(pixel);
        high.setToMaximum();
        props->pixel = pixel;
        props->dynRangeMin = low;
        props->dynRangeMax = high;
        props->setBackgroundPixel(nullptr);
        props->setNoDataPixel(nullptr);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    props->size = HCvRasterProps::kRecordSize;
    props->flags = HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG | HCV_CAP_OUTSIDE;
    props->width = m_image.width;
    props->height = m_image.height;
    props->colorModel = grey ? HCV_CM_GREY : HCV_CM_RGB;
    props->bands = m_image.bands;
    props->bitsPerSample = 8;
    // No magnification above full resolution.
    props->maxMag = 1.0;
    // Down to the octave at which the larger side is one pixel.
    int levels = 0;
    // Sides are rounded up at each halving: a larger side of 5 goes 5, 3, 2, 1, giving 3 levels
    // and a minMag of 1/8.
    for (uint32_t side = std::max(m_image.width, m_image.height); side > 1; side = (side + 1) / 2)
        ++levels;
    props->minMag = std::ldexp(1.0, -levels);
    return S_OK;
}

HRESULT SceneRendererDataSource::RenderScene(double x, double y, double width, double height, int32_t level,
                                             IHCPathObject** file)
{
    if (!file)
        return E_INVALIDARG;
    *file = nullptr;
    // Level is held to 0..30 so the scale is an exact power of two.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
        !(width > 0.0) || !(height > 0.0) || level < 0 || level > 30)
        return E_INVALIDARG;
    // At level n each output pixel spans 2^n source pixels each way.
    const double scale = std::ldexp(1.0, level);
    // Rounded up: a width of 100 at level 2 gives 25 pixels, 101 gives 26.
    const double outW = std::ceil(width / scale);
    const double outH = std::ceil(height / scale);
    // Checked while still double, so the conversions below are in range.
    if (outW > kMaxJpegSide || outH > kMaxJpegSide)
        return E_INVALIDARG;
    const uint32_t w = static_cast<uint32_t>(outW);
    const uint32_t h = static_cast<uint32_t>(outH);
    const uint32_t bands = m_image.bands;
    // Keeps the output buffer within kMaxRenderBytes before anything is allocated.
    if (static_cast<uint64_t>(w) * h * bands > kMaxRenderBytes)
        return E_OUTOFMEMORY;

    std::vector<uint8_t> out;
    std::string path;
    try {
        // Zero-filled, so output pixels whose source lies outside the image stay black.
        out.assign(static_cast<size_t>(w) * h * bands, 0);
        for (uint32_t row = 0; row < h; ++row) {
            // Nearest neighbour at the centre of each output pixel's span: at level 2 from y = 0,
            // row 0 reads source row 2.
            const double sy = std::floor(y + (row + 0.5) * scale);
            if (sy < 0 || sy >= m_image.height)
                continue;
            for (uint32_t col = 0; col < w; ++col) {
                const double sx = std::floor(x + (col + 0.5) * scale);
                if (sx < 0 || sx >= m_image.width)
                    continue;
                const size_t src = (static_cast<size_t>(sy) * m_image.width + static_cast<size_t>(sx)) * bands;
                std::memcpy(&out[(static_cast<size_t>(row) * w + col) * bands], &m_image.pixels[src], bands);
            }
        }
        int fd = -1;
        // On success the path names the new file and fd is open on it.
        if (hcos::createTempFile(m_directory.c_str(), "hcrender-", path, &fd) != 0)
            return E_FAIL;
        // The stream takes over fd; if it cannot, fd is closed and the file removed here.
        FILE* stream = fdopen(fd, "wb");
        if (!stream) {
            ::close(fd);
            ::unlink(path.c_str());
            return E_FAIL;
        }
        bool written = writeJpeg(stream, out.data(), w, h, bands, m_quality);
        // fclose flushes the last bytes, so a failing close also counts as a failed write and the
        // partial file is removed.
        if (std::fclose(stream) != 0)
            written = false;
        if (!written) {
            ::unlink(path.c_str());
            return E_FAIL;
        }
        *file = new PathObject(path);
    } catch (const std::bad_alloc&) {
        // The path is set only once the file exists, so only a created file is removed.
        if (!path.empty())
            ::unlink(path.c_str());
        return E_OUTOFMEMORY;
    }
    // Counts successful renders only.
    ++m_renders;
    return S_OK;
}

// LogWriter

namespace {
// The level of a caught exception, where the objects log a refusal's reason.
constexpr uint32_t kReasonLevel = 1;
} // namespace

// Without a file the writer logs to stderr.
LogWriter::LogWriter(uint32_t level) : LogWriter(level, stderr) {}

LogWriter::LogWriter(uint32_t level, FILE* file) : m_level(level), m_file(file) {}

LogWriter::~LogWriter()
{
    // Closes only a file it was given or opened, never stderr.
    if (m_file && m_file != stderr)
        std::fclose(m_file);
}

LogWriter* LogWriter::toFile(const std::string& path, uint32_t level)
{
    // Opened for appending, so earlier log lines are kept.
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return nullptr;
    try {
        return new LogWriter(level, file);
    } catch (const std::bad_alloc&) {
        // The opened file is closed if the writer cannot be allocated.
        std::fclose(file);
        return nullptr;
    }
}

HRESULT LogWriter::QueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid != IID_IUnknown)
        return E_NOINTERFACE;
    return handOut(static_cast<IUnknown*>(this), out);
}

ULONG LogWriter::AddRef()
{
    return static_cast<ULONG>(++m_count);
}

ULONG LogWriter::Release()
{
    int32_t n = --m_count;
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

void LogWriter::setLevel(uint32_t level)
{
    m_level = level;
}

uint32_t LogWriter::getLevel() const
{
    // While reasons are kept, reports at least kReasonLevel so objects still send their refusal
    // reasons at a lower level.
    return m_keepReasons ? std::max(m_level.load(), kReasonLevel) : m_level.load();
}

void LogWriter::write(uint32_t level, const char* text)
{
    // A level-1 message is taken as a reason only while reasons are kept, even if the level is
    // above m_level.
    const bool reason = level == kReasonLevel && m_keepReasons;
    if (!text || (level > m_level.load() && !reason))
        return;
    size_t length = std::strlen(text);
    // Trailing line ends are dropped because the line is printed with its own: "x\r\n" prints as
    // "x".
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first reason is kept until clearReason.
    if (reason && !m_hasReason) {
        try {
            m_reason.assign(text, length);
            m_hasReason = true;
        } catch (const std::bad_alloc&) {
            // Only the description of a failure is lost.
        }
    }
    // A reason above the writer's level is kept but not printed.
    if (level > m_level.load())
        return;
    // The length is capped to fit the int precision printf takes.
    std::fprintf(m_file, "%u: %.*s\n", level, static_cast<int>(std::min<size_t>(length, INT32_MAX)), text);
    std::fflush(m_file);
    // Counts printed lines only.
    ++m_lines;
}

std::string LogWriter::reason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
}

void LogWriter::clearReason()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reason.clear();
    m_hasReason = false;
}

// Progress

void Progress::Start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_starts;
    }
    // Logged after the lock is released.
    HCIOLogger(m_writer).log(6, "decode started");
}

void Progress::Fraction(double done)
{
    // push_back may throw; a lost fraction does not stop the decode.
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fractions.push_back(done);
    } catch (const std::bad_alloc&) {
        // The record is only informative: keep decoding.
    }
    HCIOLogger(m_writer).log(6, "decode %.1f%% done", done * 100.0);
}

void Progress::Finish(int32_t code)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_finishes;
        // Each finish overwrites the code, so only the last one is kept.
        m_finishCode = code;
    }
    HCIOLogger(m_writer).log(6, "decode finished (%d)", code);
}

int Progress::startCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_starts;
}

int Progress::finishCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finishes;
}

int32_t Progress::finishCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finishCode;
}

std::vector<double> Progress::fractions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock.
    return m_fractions;
}

} // namespace hchost
