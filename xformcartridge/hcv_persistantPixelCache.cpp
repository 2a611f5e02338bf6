/*
 * Keeps tiles of decoded pixels as raw files on disk, arranged by magnification level and row,
 * beside a content object below. When the object is linked, initialised or given a data source,
 * takeLinkState rereads the below object's dimensions interface, whole-image layout and a 1 x 1
 * background buffer. Tile paths come from levelDirectoryName and tileFileName under the cache
 * directory. readTileFile accepts only a regular file of exactly the tile's size. writeTileFile
 * repacks the pixels as interleaved when needed and writes them to a unique hidden temporary. It
 * then renames that temporary into place, so readers see only whole files. Leftover temporaries
 * older than kStaleTemporarySeconds are swept after each write attempt.
 */
#include "hcv_persistantPixelCache.h"

#include "hc_dtInterfaces.h"
#include "hcos_file.h"
#include "hcv_sampleAccess.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halcyra {

namespace {

const char kSourceFile[] = "hcv_persistantPixelCache";

// Statuses of the file steps, carried in an HRESULT.
HRESULT statusResult(int32_t status)
{
    return makeHResult(0x80040000u | static_cast<uint32_t>(status));
}

// Bytes of a tile file: width x samples x bytes x height of the tile
// layout (stride = samples, no row padding).
uint64_t tileFileSize(const HCvDecodeBuffer& tile)
{
    // A 256 x 256 tile of 3 one-byte samples needs 256 * 3 * 1 * 256 = 196608 bytes.
    const uint64_t w = static_cast<uint64_t>(tile.scene.width);
    const uint64_t h = static_cast<uint64_t>(tile.scene.height);
    return w * tile.layout.samplesPerPixel * HCvDecodeBufConfig::bytesPerSample(tile.layout.sampleType) * h;
}

// Reads count bytes, going on after short reads; the number read.
size_t readFully(int fd, uint8_t* to, size_t count)
{
    // Stops early at end of file or on an error other than EINTR. The caller compares the count
    // returned with the count asked for.
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, to + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t writeFully(int fd, const uint8_t* from, size_t count)
{
    // Same loop as readFully, for writing. A short count means the disk refused more.
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, from + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// A new, exclusively created file in directory named prefix + a unique
// part; the descriptor, or -1 (errno set).
int createUnique(const std::string& directory, const std::string& prefix, std::string& path)
{
    // The atomic counter keeps names distinct between threads of one process, the pid does so
    // between processes, and the nanoseconds do so after a restart.
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char unique[80];
        std::snprintf(unique, sizeof unique, "%ld.%llu.%ld.tmp", static_cast<long>(getpid()),
                      static_cast<unsigned long long>(counter.fetch_add(1)), static_cast<long>(now.tv_nsec));
        path = directory + "/" + prefix + unique;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash retries, up to 100 times. Any other open failure returns -1 at once
        // with errno kept.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Renames from onto to; with noReplace an existing to is left alone
// (EEXIST).
int renameInto(const char* from, const char* to, bool noReplace)
{
    if (!noReplace)
        return ::rename(from, to);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Only an unsupported flag falls back. A real failure such as EEXIST goes straight back to the
    // caller.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without the flag: a hard link never replaces either.
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

// True when the buffer's pixels are already the tile file's layout:
// interleaved, stride = samples, bands in natural order.
bool inTileLayout(const HCvDecodeBuffer& b)
{
    const HCvBufferLayout& l = b.layout;
    // The sample map must give sample i the offset i * bytes. With 2-byte samples and 3 samples
    // per pixel, that is 0, 2, 4.
    if (l.bandOrder != HCV_ORDER_BIP || l.pixelStride != l.samplesPerPixel)
        return false;
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    for (uint32_t i = 0; i < l.samplesPerPixel && i < HCV_MAX_SAMPLES; ++i)
        if (l.sampleMap[i] != i * bytes)
            return false;
    return true;
}

} // namespace

std::string levelDirectoryName(double mag)
{
    static const double log2of10 = std::log10(2.0);
    // The level is the negative base-2 logarithm of mag, so mag 0.25 names directory "2.000000"
    // and mag 2 names "-1.000000".
    const double level = -(std::log10(mag) / log2of10);
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, level, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("nan");
}

std::string tileFileName(int64_t row, int64_t column, const HCvDecodeBuffer& tile)
{
    char name[200];
    // Row 3, column 7 of a 256 x 256 tile of colour model 1, 8 bits per sample and sample type 1
    // gives "r3.c7.w256.h256.c1.bps8.smp1.bip.raw". Tiles whose layouts differ therefore never
    // share a file.
    std::snprintf(name, sizeof name, "r%lld.c%lld.w%d.h%d.c%u.bps%u.smp%u.%s.raw", static_cast<long long>(row),
                  static_cast<long long>(column), static_cast<int>(tile.scene.width),
                  static_cast<int>(tile.scene.height), static_cast<unsigned>(tile.layout.colorModel),
                  tile.layout.bitsPerSample, tile.layout.sampleType, "bip");
    return name;
}

HRESULT HCvPersistantPixelCache::createInstance(IUnknown* outer, IUnknown** out)
{
    return createComObject<HCvPersistantPixelCache>(outer, out);
}

HCvPersistantPixelCache::HCvPersistantPixelCache() = default;

HCvPersistantPixelCache::~HCvPersistantPixelCache()
{
    releaseDims();
}

void HCvPersistantPixelCache::releaseDims()
{
    if (m_dims) {
        IHCDimsAtMag* old = m_dims;
        m_dims = nullptr;
        old->Release();
    }
}

HRESULT HCvPersistantPixelCache::NDQueryInterface(const IID& iid, void** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // Both cache interface IDs are answered by the one IHCPersistantPixelCache2 pointer.
    if (iid == IID_IHCPersistantPixelCache || iid == IID_IHCPersistantPixelCache2)
        return handOut(static_cast<IHCPersistantPixelCache2*>(this), out);
    return HCvGeoContentBase::NDQueryInterface(iid, out);
}

HRESULT HCvPersistantPixelCache::GetRasterProps(HCvRasterProps* props)
{
    if (!props)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    {
        // The lock covers only the call into the object below. Flag changes happen on the local
        // copy.
        HCWinMutexLock lock(&belowMutex());
        hr = HCvContentBase::GetRasterProps(props);
    }
    props->flags |= 0x10;
    // Continuous magnification is reported as octave magnification, in line with level directories
    // named per power of two.
    if (props->flags & HCV_CAP_CONTINUOUS_MAG) {
        props->flags &= ~HCV_CAP_CONTINUOUS_MAG;
        props->flags |= HCV_CAP_OCTAVE_MAG;
    }
    return hr;
}

HRESULT HCvPersistantPixelCache::SetContainedImp(IHCContentImp* imp)
{
    HCWinMutexLock lock(&belowMutex());
    const HRESULT hr = HCvContentBase::SetContainedImp(imp);
    // Any earlier dimensions interface belongs to the old object below, so it is dropped even when
    // linking fails.
    releaseDims();
    if (FAILED(hr))
        return hr;
    takeLinkState();
    return S_OK;
}

HRESULT HCvPersistantPixelCache::Init()
{
    HCWinMutexLock lock(&belowMutex());
    const HRESULT hr = HCvContentBase::Init();
    if (SUCCEEDED(hr))
        takeLinkState();
    return hr;
}

HRESULT HCvPersistantPixelCache::SetDataSource(IUnknown* source)
{
    HCWinMutexLock lock(&belowMutex());
    const HRESULT hr = HCvContentBase::SetDataSource(source);
    if (SUCCEEDED(hr))
        takeLinkState();
    return hr;
}

void HCvPersistantPixelCache::takeLinkState()
{
    HCWinMutexLock lock(&belowMutex());
    // Called after every change below. It releases the old dimensions interface before asking the
    // new object.
    releaseDims();
    IHCContentImp* below = containedImp();
    if (!below)
        return;
    void* dims = nullptr;
    if (SUCCEEDED(below->QueryInterface(IID_IHCDimsAtMag, &dims)))
        m_dims = static_cast<IHCDimsAtMag*>(dims);
    try {
        HCvRasterProps props;
        GetRasterProps(&props);
        HCvDecodeBufConfig whole;
        // The layout of a whole-image buffer at magnification 1 is kept as m_sourceLayout.
        HCvDecodeBufConfig::init(whole, HCvScene{0, 0, double(props.width), double(props.height), 1.0}, props,
                                 false);
        m_sourceLayout = whole.layout;
        // The old background buffer is freed before being set up again for the new source's
        // properties.
        HCvDecodeBufConfig::dealloc(m_background);
        HCvDecodeBufConfig::init(m_background, HCvScene{0, 0, 1, 1, 1.0}, props, false);
    } catch (const HCUtilException&) {
        // On a setup exception, the dimensions interface taken above stays, but the background is
        // not refreshed.
        return;
    } catch (const std::bad_alloc&) {
        return;
    }
    if (HCvDecodeBufConfig::alloc(m_background, nullptr) == 0)
        return;
    void* found = nullptr;
    // The background buffer is filled by the first object on the chain that answers
    // IHCBackgroundColor. Otherwise it keeps whatever alloc left in it.
    if (SUCCEEDED(FindInterface(IID_IHCBackgroundColor, &found)) && found) {
        int32_t present = 0;
        static_cast<IHCBackgroundColor*>(found)->GetBackgroundColor(&present, &m_background);
        static_cast<IHCBackgroundColor*>(found)->Release();
    }
}

HRESULT HCvPersistantPixelCache::SetCacheDirectory(const char* directory)
{
    // Nothing, or nothing but separators stripped to nothing, would name
    // the root or the current directory: an empty text turns caching off.
    if (!directory || !*directory) {
        m_directory = HCFileSpec();
        return S_OK;
    }
    std::string text(directory);
    // Trailing separators of either kind are cut and exactly one '/' is put back, so "tiles//" is
    // stored as "tiles/".
    while (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    text += '/';
    m_directory = HCFileSpec(text.c_str(), HCFileSpec::kUtf8);
    return S_OK;
}

const char* HCvPersistantPixelCache::GetCacheDirectory()
{
    return m_directory.utf8Path();
}

HRESULT HCvPersistantPixelCache::SetTileSize(uint32_t width, uint32_t height)
{
    // Zero in either dimension is refused and the old size is kept. The thresholds and limits
    // below are stored without any checks.
    if (width == 0 || height == 0)
        return E_INVALIDARG;
    m_tileWidth = width;
    m_tileHeight = height;
    return S_OK;
}

HRESULT HCvPersistantPixelCache::GetTileSize(uint32_t* width, uint32_t* height)
{
    if (width)
        *width = m_tileWidth;
    if (height)
        *height = m_tileHeight;
    return S_OK;
}

HRESULT HCvPersistantPixelCache::SetTileRatioThreshold(double threshold)
{
    m_tileRatioThreshold = threshold;
    return S_OK;
}

double HCvPersistantPixelCache::GetTileRatioThreshold()
{
    return m_tileRatioThreshold;
}

HRESULT HCvPersistantPixelCache::SetUtilityThreshold(double threshold)
{
    m_utilityThreshold = threshold;
    return S_OK;
}

double HCvPersistantPixelCache::GetUtilityThreshold()
{
    return m_utilityThreshold;
}

HRESULT HCvPersistantPixelCache::SetMaxCuts(uint32_t count)
{
    m_maxCuts = count;
    return S_OK;
}

uint32_t HCvPersistantPixelCache::GetMaxCuts()
{
    return m_maxCuts;
}

HRESULT HCvPersistantPixelCache::SetMaxMagnification(double magnification)
{
    m_maxMagnification = magnification;
    return S_OK;
}

double HCvPersistantPixelCache::GetMaxMagnification()
{
    return m_maxMagnification;
}

HCFileSpec HCvPersistantPixelCache::tilePath(int64_t row, int64_t column, const HCvDecodeBuffer& tile) const
{
    const std::string level = levelDirectoryName(tile.scene.mag);
    const std::string rowName = std::to_string(row);
    // Paths take the form directory/level/row/name, so each row of each magnification gets its own
    // folder.
    const HCFileSpec rowDirectory(m_directory, level.c_str(), rowName.c_str(), HCFileSpec::kUtf8);
    return HCFileSpec(rowDirectory, tileFileName(row, column, tile).c_str(), HCFileSpec::kUtf8);
}

bool HCvPersistantPixelCache::isTileCached(const HCFileSpec& path, const HCvDecodeBuffer& tile)
{
    struct stat st;
    const char* p = path.utf8Path();
    // Counts as cached only when it is a regular file of exactly the tile's byte count. A short
    // file left by a failed copy does not count.
    return p && ::stat(p, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) == tileFileSize(tile);
}

HRESULT HCvPersistantPixelCache::readTileFile(const HCFileSpec& path, HCvDecodeBuffer& tile)
{
    // No lock: files appear only whole, by rename.
    const HCIOLogger log(getLogWriter());
    const char* p = path.utf8Path();
    const uint64_t want = HCvDecodeBufConfig::getBufferSize(tile);
    // The buffer must be packed exactly like the file, with no row padding and interleaved
    // samples, because the file is read straight into pBits.
    if (!p || !tile.pBits || want != tileFileSize(tile)) {
        log.logStatus(HC_STREAM_BAD_ARGUMENT, "%s (file: %s line: %d)", "ifile.initialize( tileFile, \"rb\" )",
                      kSourceFile, __LINE__);
        return statusResult(HC_STREAM_BAD_ARGUMENT);
    }
    // Non-blocking, so that a FIFO put under a tile name cannot hang us.
    const int fd = ::open(p, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        logSystemError(log, "failed opening %s for read", path.ansiPath() ? path.ansiPath() : p);
        return statusResult(HC_FAILURE);
    }
    struct stat st;
    size_t got = 0;
    // A file that is not regular or not of the expected size reads nothing, so it fails the check
    // below with E_FAIL.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == want)
        got = readFully(fd, static_cast<uint8_t*>(tile.pBits), static_cast<size_t>(want));
    ::close(fd);
    if (got != want) {
        log.logError("tried to read %d bytes, only read %d, from file %s", static_cast<int>(want),
                     static_cast<int>(got), p);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT HCvPersistantPixelCache::writeTileFile(const HCFileSpec& path, const HCvDecodeBuffer& source, bool& written)
{
    written = false;
    // m_mutex serialises this object's writers. Other processes are kept apart by exclusive
    // creation and a rename that does not replace.
    HCWinMutexLock guard(&m_mutex);
    const HCIOLogger log(getLogWriter());
    const char* p = path.utf8Path();
    if (!p)
        return statusResult(HC_STREAM_BAD_ARGUMENT);
    const uint64_t want = tileFileSize(source);

    // A whole tile, or a longer file of another layout, stays; only a
    // missing or short file is written.
    HCFileSpec parent;
    try {
        path.parentDirectory(parent);
    } catch (const HCUtilException&) {
        return E_OUTOFMEMORY;
    }
    const std::string directory = parent.utf8Path() ? parent.utf8Path() : ".";
    // The temporary is named after the tile with a leading dot, so removeStaleTemporaries can pick
    // out this tile's leftovers by prefix.
    const std::string prefix = "." + std::string(path.basename()) + ".";

    struct stat st;
    bool replacing = false;
    if (::stat(p, &st) == 0) {
        // A non-regular entry, or a file at least as long as the tile, is kept and S_OK is
        // returned with written false.
        if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) >= want) {
            // A killed writer may have left its temporary beside a tile
            // another writer finished since.
            removeStaleTemporaries(directory, prefix);
            return S_OK;
        }
        // Only a short file may be overwritten. Otherwise the rename below must not replace a tile
        // another writer has just finished.
        replacing = true;
    }
    if (!parent.isDirectory()) {
        const int32_t status = parent.makeDirectory(true);
        // Another writer creating the same directory in the meantime is not a failure.
        if (status != 0 && !parent.isDirectory()) {
            logSystemError(log, "failed creating directory %s", parent.utf8Path() ? parent.utf8Path() : "");
            return statusResult(status);
        }
    }

    // The pixels in the tile layout: the source's own, or a copy.
    HCvDecodeBufConfig copy;
    const HCvDecodeBuffer* pixels = &source;
    if (!inTileLayout(source)) {
        HCvDecodeBufConfig::initFromLayout(copy, source.scene, source.layout);
        HCvDecodeBufConfig::setOrder(copy, HCV_ORDER_BIP);
        HCvDecodeBufConfig::setSampleMap(copy, nullptr);
        // The copy is interleaved with the natural sample map and alignment 1, which is the byte
        // order of the tile file.
        HCvDecodeBufConfig::setAlignment(copy, 1);
        if (HCvDecodeBufConfig::alloc(copy, getLogWriter()) == 0) {
            if (HCIOLogWriterInf* w = getLogWriter())
                w->write(HC_LOG_FAILED_CALL, "HCvPersistantPixelCache::writeTileFile - out of memory");
            return E_OUTOFMEMORY;
        }
        if (copyBufferSamples(&copy, &source) != HCV_SAMPLES_DONE)
            return E_FAIL;
        pixels = &copy;
    }

    std::string temporary;
    const int fd = createUnique(directory, prefix, temporary);
    if (fd < 0) {
        logSystemError(log, "failed opening %s for write", p);
        return statusResult(HC_FAILURE);
    }
    hcos::FdCloser closer(fd);

    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(pixels->layout.sampleType);
    const size_t rowLength = static_cast<size_t>(pixels->scene.width) * pixels->layout.samplesPerPixel * bytes;
    const size_t rows = static_cast<size_t>(pixels->scene.height);
    const uint8_t* bits = static_cast<const uint8_t*>(pixels->pBits);
    size_t wanted = 0;
    size_t wrote = 0;
    // Rows with no padding go out in one write. Padded rows are written one at a time, skipping
    // the padding.
    if (pixels->layout.rowBytes == rowLength) {
        if (HCIOLogWriterInf* w = getLogWriter())
            w->write(HC_LOG_TRACE, "writing out tile in a single piece");
        wanted = rowLength * rows;
        wrote = writeFully(fd, bits, wanted);
    } else {
        if (HCIOLogWriterInf* w = getLogWriter())
            w->write(HC_LOG_TRACE, "writing out tile in a line by line");
        // The loop stops after the first short row, so wanted and wrote stay unequal and the
        // temporary is removed.
        for (size_t y = 0; y < rows && wrote == wanted; ++y) {
            wanted += rowLength;
            wrote += writeFully(fd, bits + y * pixels->layout.rowBytes, rowLength);
        }
    }
    if (wrote != wanted) {
        log.logError("tried to write %d bytes, only wrote %d, to file %s", static_cast<int>(wanted),
                     static_cast<int>(wrote), p);
        ::unlink(temporary.c_str());
        return E_FAIL;
    }
    // A failure from close is treated as a failed write, and the temporary is removed.
    if (!closer.close()) {
        log.logStatus(HC_FAILURE, "%s (file: %s line: %d)", "ofile.close()", kSourceFile, __LINE__);
        ::unlink(temporary.c_str());
        return statusResult(HC_FAILURE);
    }
    if (renameInto(temporary.c_str(), p, !replacing) != 0) {
        // errno is read before unlink can change it.
        const bool taken = errno == EEXIST;
        ::unlink(temporary.c_str());
        if (taken) {
            removeStaleTemporaries(directory, prefix);
            return S_OK; // another writer was first
        }
        logSystemError(log, "failed renaming %s", p);
        return statusResult(HC_FAILURE);
    }
    written = true;
    removeStaleTemporaries(directory, prefix);
    return S_OK;
}

void HCvPersistantPixelCache::removeStaleTemporaries(const std::string& directory, const std::string& prefix)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    // Only temporaries older than the limit are removed, so one that another writer is still
    // filling survives.
    const time_t limit = std::time(nullptr) - kStaleTemporarySeconds;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
            continue;
        struct stat st;
        // Symbolic links and other non-regular entries that share the prefix are never removed.
        if (::fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_mtime < limit)
            ::unlinkat(dirfd(dir), name, 0);
    }
    ::closedir(dir);
}

} // namespace Halcyra
