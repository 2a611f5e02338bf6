/*
 * Implements three HCIOStreamInf streams: a C stdio file stream, a growable memory stream with
 * pluggable allocation functions, and a fixed-size memory stream over an owned or borrowed block.
 * A file stream that only reads shares a FirstOpen record with its duplicates. The first
 * successful open records the file's device, inode, size and modification time. Later opens and
 * closes compare against that record and latch HC_FILE_CHANGED for good once the file differs or
 * its path is lost. Streams must be initialized before open. Closing a memory stream parks its
 * position at kHCClosedPosition. Failures come back as status codes, and getLastError gives the
 * errno of the call that failed.
 */
#include "hc_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Halcyra {

namespace {

// Both memory streams reject any seek offset outside the int32 range before computing a target.
constexpr int64_t kMaxSeekOffset = INT32_MAX;
constexpr int64_t kMinSeekOffset = INT32_MIN;
// Writes may not reach past this many bytes.
constexpr uint64_t kMaxDynamicSize = 2147483647u;

bool fitsSeekOffset(int64_t offset)
{
    return offset >= kMinSeekOffset && offset <= kMaxSeekOffset;
}

char* copyText(const char* text)
{
    // text must be non-null; the file stream checks mode before calling this.
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// The new position for a memory stream seek, or -1 when origin is bad.
int64_t seekTarget(int64_t offset, int32_t origin, uint32_t position, uint32_t end)
{
    // Example: position 10, offset -4, HC_SEEK_CUR gives 6; end 100, offset -200, HC_SEEK_END
    // gives -100, which both callers reject as negative.
    switch (origin) {
    case HC_SEEK_SET:
        return offset;
    case HC_SEEK_CUR:
        return static_cast<int64_t>(position) + offset;
    case HC_SEEK_END:
        return static_cast<int64_t>(end) + offset;
    default:
        return -1;
    }
}

bool isSeekOrigin(int32_t origin)
{
    return origin == HC_SEEK_SET || origin == HC_SEEK_CUR || origin == HC_SEEK_END;
}

// Only a stream that reads alone expects its file to stay as it was.
bool readsOnly(const char* mode)
{
    // "rb" reads only; "r+b", "wb" and "ab" do not, so only the first gets a FirstOpen and
    // identity checks.
    return mode[0] == 'r' && !std::strchr(mode, '+');
}

} // namespace

HCIOStreamInf::~HCIOStreamInf() = default;

// A rename over the file changes device or inode; a write in place changes size or modification
// time. Either makes operator== fail.
HCFileIdentity HCFileIdentity::of(const struct stat& st)
{
    HCFileIdentity identity;
    identity.device = uint64_t(st.st_dev);
    identity.inode = uint64_t(st.st_ino);
    identity.size = int64_t(st.st_size);
    identity.modifiedSeconds = int64_t(st.st_mtim.tv_sec);
    identity.modifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
    return identity;
}

bool HCFileIdentity::operator==(const HCFileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
}

// ---------------------------------------------------------------- file stream

// The file a reading stream and its duplicates read.
struct HCIOFileStream::FirstOpen {
    // Guards every field, since duplicates on other threads share one FirstOpen.
    std::mutex mutex;
    // True once identity holds a value, from the first checked open or from expectFile.
    bool known = false;
    bool changed = false; // once found changed, always
    int goneError = 0;    // errno of the open that found it gone, when that changed it
    HCFileIdentity identity;
};

HCIOFileStream::HCIOFileStream() = default;

HCIOFileStream::~HCIOFileStream()
{
    close();
    std::free(m_mode);
    std::free(m_uri);
}

int32_t HCIOFileStream::initialize(const HCFileSpec& path, const char* mode)
{
    const char* text = path.utf8Path();
    // utf8Path may be null, and an empty path is refused as well.
    if (!text || !*text || !mode)
        return HC_STREAM_BAD_ARGUMENT;
    // Closing first runs the close-time identity check on a file left open by an earlier
    // initialize.
    close();

    // Build the copies first: path and mode may be this stream's own.
    HCFileSpec pathCopy(path);
    char* modeCopy = copyText(mode);
    const char* prefix = path.isAbsolute() ? "file://" : "";
    const size_t prefixLength = std::strlen(prefix);
    const size_t textLength = std::strlen(text);
    char* uri = static_cast<char*>(std::malloc(prefixLength + textLength + 1));
    std::shared_ptr<FirstOpen> firstOpen;
    // make_shared reports failure by throwing bad_alloc; catching it sends that case to the same
    // HC_OUT_OF_MEMORY return as the malloc failures.
    try {
        if (readsOnly(mode))
            firstOpen = std::make_shared<FirstOpen>();
    } catch (const std::bad_alloc&) {
        firstOpen.reset();
    }
    // On failure the stream stays closed with its previous path, mode and uri untouched; pathCopy
    // frees itself.
    if (!pathCopy.utf8Path() || !modeCopy || !uri || (readsOnly(mode) && !firstOpen)) {
        std::free(modeCopy);
        std::free(uri);
        return HC_OUT_OF_MEMORY;
    }
    std::memcpy(uri, prefix, prefixLength);
    // The loop runs to textLength inclusive so the terminating null is copied too.
    for (size_t i = 0; i <= textLength; ++i)
        uri[prefixLength + i] = text[i] == '\\' ? '/' : text[i];

    m_path = std::move(pathCopy);
    m_attached = false;
    m_openErrno = 0;
    std::free(m_mode);
    std::free(m_uri);
    m_mode = modeCopy;
    m_uri = uri;
    // Each initialize brings a fresh FirstOpen, so identity checks start over; a writing mode
    // leaves it null.
    m_firstOpen = std::move(firstOpen);
    return HC_OK;
}

int32_t HCIOFileStream::initialize(const char* path, const char* mode)
{
    if (!path || !mode)
        return HC_STREAM_BAD_ARGUMENT;
    return initialize(HCFileSpec(path, HCFileSpec::kAnsi), mode);
}

int32_t HCIOFileStream::attach(int fd, const HCFileSpec& path)
{
    // The "wb" mode gives an attached stream no FirstOpen. The descriptor is closed on every
    // failure path, so the call always takes it over.
    const int32_t status = fd < 0 ? HC_STREAM_BAD_ARGUMENT : initialize(path, "wb");
    if (status != HC_OK) {
        if (fd >= 0)
            ::close(fd);
        return status;
    }
    // Never opened by name from here on, even when fdopen fails.
    m_attached = true;
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        // Saved because ::close may overwrite errno before the caller reads it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return HC_FAILURE;
    }
    m_lastOperation = kNone;
    m_errno = 0;
    return HC_OK;
}

int HCIOFileStream::descriptor() const
{
    return m_file ? ::fileno(m_file) : -1;
}

bool HCIOFileStream::isEOF() const
{
    return !m_file || std::feof(m_file) != 0;
}

int32_t HCIOFileStream::open()
{
    // A stream already open, or attached to a descriptor, cannot be opened by name.
    if (m_file || m_attached)
        return HC_STREAM_WRONG_STATE;
    if (!m_path.utf8Path() || !m_mode)
        return HC_STREAM_NOT_INITIALIZED;
    // Cleared so a fopen that fails without setting errno is recorded as HC_FAILURE.
    errno = 0;
    m_file = m_path.fopen(m_mode);
    if (!m_file) {
        m_openErrno = errno ? errno : HC_FAILURE;
        // A path that leads to no file, or to a folder, where a reading
        // stream first opened one has lost it for good; any other failure
        // (no descriptor or memory left, a refusal, an interrupted call)
        // fails this open alone.
        if (m_firstOpen) {
            // Example: the first open records the identity, then the file is deleted; the next
            // open fails with ENOENT, stores it as goneError and returns HC_FILE_CHANGED. A later
            // EMFILE still returns HC_FILE_CHANGED because changed is latched, and goneError stays
            // ENOENT.
            const bool gone = m_openErrno == ENOENT || m_openErrno == ENOTDIR || m_openErrno == EISDIR;
            std::lock_guard<std::mutex> lock(m_firstOpen->mutex);
            if (m_firstOpen->known && (gone || m_firstOpen->changed)) {
                if (!m_firstOpen->changed)
                    m_firstOpen->goneError = m_openErrno;
                m_firstOpen->changed = true;
                return HC_FILE_CHANGED;
            }
        }
        return HC_FAILURE;
    }
    m_openErrno = 0;
    // On the first open this records the identity; afterwards it compares against it.
    const int32_t status = checkFile(true);
    if (status != HC_OK) {
        // Saved before fclose can change errno.
        const int error = errno;
        std::fclose(m_file);
        m_file = nullptr;
        // For HC_FILE_CHANGED m_openErrno stays 0; getLastError then reports from FirstOpen.
        if (status == HC_FAILURE)
            m_openErrno = error ? error : HC_FAILURE;
        return status;
    }
    m_lastOperation = kNone;
    m_errno = 0;
    return HC_OK;
}

int32_t HCIOFileStream::close()
{
    if (!m_file)
        return HC_OK;
    // Renamed over, the file still open is the one read; written in place,
    // it is not.
    const int32_t checked = checkFile(false);
    const int result = std::fclose(m_file);
    m_file = nullptr;
    if (result != 0)
        return HC_FAILURE;
    // The identity result is returned only when fclose itself succeeded.
    return checked;
}

int32_t HCIOFileStream::checkFile(bool opening)
{
    if (!m_firstOpen)
        return HC_OK;
    struct stat st;
    if (::fstat(::fileno(m_file), &st) != 0)
        return HC_FAILURE;
    const HCFileIdentity now = HCFileIdentity::of(st);
    std::lock_guard<std::mutex> lock(m_firstOpen->mutex);
    if (!m_firstOpen->known) {
        m_firstOpen->known = true;
        m_firstOpen->identity = now;
        return HC_OK;
    }
    // On open a latched change fails too, so a file that later matches its identity again still
    // cannot be reopened.
    if (now != m_firstOpen->identity || (opening && m_firstOpen->changed)) {
        m_firstOpen->changed = true;
        return HC_FILE_CHANGED;
    }
    return HC_OK;
}

bool HCIOFileStream::getFirstOpened(HCFileIdentity& identity) const
{
    // False for a writing stream, and before any identity is known.
    if (!m_firstOpen)
        return false;
    std::lock_guard<std::mutex> lock(m_firstOpen->mutex);
    if (!m_firstOpen->known)
        return false;
    identity = m_firstOpen->identity;
    return true;
}

int32_t HCIOFileStream::expectFile(const HCFileIdentity& identity)
{
    // Only while closed, so the next open is compared against the given identity instead of
    // recording one.
    if (m_file)
        return HC_STREAM_WRONG_STATE;
    if (!m_mode)
        return HC_STREAM_NOT_INITIALIZED;
    if (!m_firstOpen)
        return HC_OK; // a writing stream checks nothing
    std::lock_guard<std::mutex> lock(m_firstOpen->mutex);
    // Overwrites any recorded identity but leaves an earlier changed latch set.
    m_firstOpen->known = true;
    m_firstOpen->identity = identity;
    return HC_OK;
}

template <class Io>
uint32_t HCIOFileStream::transfer(LastOperation operation, uint32_t count, Io io)
{
    if (!m_file)
        return 0;
    // The C library needs a positioning call between a write and a read.
    if (m_lastOperation != kNone && m_lastOperation != operation)
        fseeko(m_file, 0, SEEK_CUR);
    // Recorded even for a zero count, so the positioning call above is not repeated on the next
    // transfer of the same kind.
    m_lastOperation = operation;
    if (count == 0)
        return 0;
    // Cleared so only an errno set by this transfer is kept.
    errno = 0;
    const size_t done = io();
    // The error indicator stays set: keep the number of the call that failed.
    if (done < count && std::ferror(m_file) && errno != 0)
        m_errno = errno;
    // With elements of size 1, done never exceeds count, so the cast keeps every bit.
    return static_cast<uint32_t>(done);
}

uint32_t HCIOFileStream::read(void* buffer, uint32_t count)
{
    return transfer(kRead, count, [&] { return std::fread(buffer, 1, count, m_file); });
}

uint32_t HCIOFileStream::write(const void* buffer, uint32_t count)
{
    return transfer(kWrite, count, [&] { return std::fwrite(buffer, 1, count, m_file); });
}

int32_t HCIOFileStream::seek(int64_t offset, int32_t origin)
{
    if (!m_file)
        return HC_STREAM_WRONG_STATE;
    int whence;
    switch (origin) {
    case HC_SEEK_SET: whence = SEEK_SET; break;
    case HC_SEEK_CUR: whence = SEEK_CUR; break;
    case HC_SEEK_END: whence = SEEK_END; break;
    default: return HC_STREAM_BAD_ARGUMENT;
    }
    // fseeko is itself the positioning call, so the next read or write needs no extra one.
    m_lastOperation = kNone;
    static_assert(sizeof(off_t) == 8, "64-bit file offsets");
    // The 64-bit offset goes to fseeko whole, with no int32 limit as on the memory streams.
    return fseeko(m_file, static_cast<off_t>(offset), whence) == 0 ? HC_OK : HC_FAILURE;
}

int64_t HCIOFileStream::tell()
{
    if (!m_file)
        return -1;
    // ftello's -1 on failure passes through unchanged.
    return static_cast<int64_t>(ftello(m_file));
}

HCIOStreamInf* HCIOFileStream::duplicate()
{
    if (m_attached)
        return nullptr; // its file has no name to open
    HCIOFileStream* copy = new (std::nothrow) HCIOFileStream();
    if (!copy)
        return nullptr;
    // The copy comes back closed; its owner must open it.
    if (copy->initialize(m_path, m_mode) != HC_OK) {
        delete copy;
        return nullptr;
    }
    // Replaces the fresh FirstOpen from initialize so the copy checks the same identity and the
    // same changed latch.
    copy->m_firstOpen = m_firstOpen;
    return copy;
}

int32_t HCIOFileStream::getLastError() const
{
    if (!m_file) {
        // Once the file is found changed, every open fails for what changed it.
        if (m_firstOpen) {
            std::lock_guard<std::mutex> lock(m_firstOpen->mutex);
            if (m_firstOpen->changed)
                return m_firstOpen->goneError ? m_firstOpen->goneError : HC_STREAM_WRONG_STATE;
        }
        return m_openErrno ? m_openErrno : HC_STREAM_WRONG_STATE;
    }
    // An open stream with no error indicator reports HC_OK, even after a short read at end of
    // file.
    if (!std::ferror(m_file))
        return HC_OK;
    // Never the global errno: it may belong to any later call.
    return m_errno != 0 ? m_errno : HC_FAILURE;
}

const char* HCIOFileStream::getID() const
{
    // Every successful initialize sets m_uri; the path is used only before that.
    if (m_uri)
        return m_uri;
    const char* text = m_path.utf8Path();
    return text ? text : "";
}

// ------------------------------------------------------ growable memory stream

HCIODynamicMemStream::HCIODynamicMemStream()
    : m_allocate(&std::malloc), m_release(&std::free), m_reallocate(&std::realloc)
{
}

HCIODynamicMemStream::~HCIODynamicMemStream()
{
    close();
    releaseBlock();
}

void HCIODynamicMemStream::releaseBlock()
{
    // A block is handed back only through m_release; with none set it is just forgotten.
    if (m_block && m_release)
        m_release(m_block);
    m_block = nullptr;
    m_capacity = 0;
    m_dataSize = 0;
}

int32_t HCIODynamicMemStream::initialize(uint32_t initialSize, AllocateFunction allocate,
                                         ReleaseFunction release, ReallocateFunction reallocate,
                                         float growthFactor)
{
    if (m_open)
        return HC_STREAM_WRONG_STATE;
    // Accepts factors in (1, 2]; the negated form also rejects NaN.
    if (!(growthFactor > 1.0f && growthFactor <= 2.0f))
        return HC_STREAM_BAD_ARGUMENT;
    // A block of the old functions goes back to them before they change.
    releaseBlock();
    m_allocate = allocate;
    m_release = release;
    m_reallocate = reallocate;
    return initialize(initialSize, growthFactor);
}

int32_t HCIODynamicMemStream::initialize(uint32_t initialSize, float growthFactor)
{
    if (m_open)
        return HC_STREAM_WRONG_STATE;
    if (!(growthFactor > 1.0f && growthFactor <= 2.0f))
        return HC_STREAM_BAD_ARGUMENT;
    releaseBlock();
    m_growthFactor = growthFactor;
    m_initialSize = initialSize;
    // A null allocate, or a null block for a zero size, is accepted only when initialSize is 0;
    // makeRoom then allocates on the first write.
    uint8_t* block = m_allocate ? static_cast<uint8_t*>(m_allocate(initialSize)) : nullptr;
    if (!block && initialSize > 0)
        return HC_STREAM_NO_MEMORY;
    m_block = block;
    m_capacity = initialSize;
    m_dataSize = 0;
    m_position = 0;
    m_eof = false;
    return HC_OK;
}

int32_t HCIODynamicMemStream::open()
{
    // Reopening keeps the data; opening an open stream does not reset its position.
    if (!m_open) {
        m_open = true;
        m_position = 0;
        m_eof = false;
    }
    return HC_OK;
}

int32_t HCIODynamicMemStream::close()
{
    if (m_open) {
        m_open = false;
        // seek refuses this value as a target, so the position marks a closed stream.
        m_position = kHCClosedPosition;
    }
    return HC_OK;
}

uint32_t HCIODynamicMemStream::read(void* buffer, uint32_t count)
{
    m_lastError = HC_FAILURE;
    if (!m_open)
        return 0;
    if (m_position >= m_dataSize) {
        // A position past the data after a seek is pulled back to the end of the data.
        m_position = m_dataSize;
        m_eof = true;
        return 0;
    }
    const uint32_t left = m_dataSize - m_position;
    const uint32_t done = count < left ? count : left;
    if (done > 0)
        std::memcpy(buffer, m_block + m_position, done);
    m_position += done;
    // End of file is flagged only when fewer bytes than asked were available.
    m_eof = done < count;
    return done;
}

bool HCIODynamicMemStream::makeRoom(uint32_t count)
{
    // Example: position 100, count 50 needs 150; with capacity 128 and factor 1.5, grown is 192,
    // which is kept because it exceeds 150. From capacity 0 grown is 0, so needed itself is used.
    const uint64_t needed = static_cast<uint64_t>(m_position) + count;
    if (needed > kMaxDynamicSize)
        return false;
    if (needed <= m_capacity)
        return true;
    if (m_capacity == UINT32_MAX)
        return false;
    uint64_t grown = static_cast<uint64_t>(static_cast<double>(m_growthFactor) * m_capacity);
    if (grown > UINT32_MAX)
        grown = UINT32_MAX;
    const uint32_t newCapacity = static_cast<uint32_t>(grown > needed ? grown : needed);

    uint8_t* block = nullptr;
    if (m_reallocate) {
        // On failure m_block is untouched, so the old block and its data survive.
        block = static_cast<uint8_t*>(m_reallocate(m_block, newCapacity));
        if (!block)
            return false;
    } else {
        if (!m_allocate)
            return false;
        block = static_cast<uint8_t*>(m_allocate(newCapacity));
        if (!block)
            return false;
        if (m_block) {
            // Copies the whole old capacity, not only m_dataSize bytes.
            std::memcpy(block, m_block, m_capacity);
            if (m_release)
                m_release(m_block);
        }
    }
    m_block = block;
    m_capacity = newCapacity;
    return true;
}

uint32_t HCIODynamicMemStream::write(const void* buffer, uint32_t count)
{
    m_lastError = HC_FAILURE;
    if (!m_open)
        return 0;
    m_eof = false;
    if (!makeRoom(count)) {
        m_lastError = HC_STREAM_NO_MEMORY;
        return 0;
    }
    if (m_position > m_dataSize)
        std::memset(m_block + m_dataSize, 0, m_position - m_dataSize);
    if (count > 0)
        std::memcpy(m_block + m_position, buffer, count);
    m_position += count;
    // A write inside the data never shrinks it.
    if (m_position > m_dataSize)
        m_dataSize = m_position;
    return count;
}

int32_t HCIODynamicMemStream::seek(int64_t offset, int32_t origin)
{
    if (!fitsSeekOffset(offset))
        return HC_STREAM_BAD_ARGUMENT;
    // Here a bad origin gives HC_FAILURE; the fixed stream returns HC_BAD_SEEK_ORIGIN instead.
    if (!isSeekOrigin(origin))
        return HC_FAILURE;
    m_eof = false;
    const int64_t target = seekTarget(offset, origin, m_position, m_dataSize);
    // Seeking past the data is allowed; a later write zero-fills the gap. Example: data 100,
    // HC_SEEK_END with offset -150 gives -50, refused.
    if (target < 0 || target > static_cast<int64_t>(UINT32_MAX))
        return HC_STREAM_BAD_ARGUMENT;
    if (target == static_cast<int64_t>(kHCClosedPosition))
        return HC_FAILURE;
    m_position = static_cast<uint32_t>(target);
    return HC_OK;
}

int64_t HCIODynamicMemStream::tell()
{
    m_lastError = HC_FAILURE;
    return m_position;
}

HCIOStreamInf* HCIODynamicMemStream::duplicate()
{
    HCIODynamicMemStream* copy = new (std::nothrow) HCIODynamicMemStream();
    if (!copy) {
        m_lastError = HC_STREAM_NO_MEMORY;
        return nullptr;
    }
    // The copy keeps the allocation functions and a private copy of the data, but comes back
    // closed.
    copy->m_allocate = m_allocate;
    copy->m_release = m_release;
    copy->m_reallocate = m_reallocate;
    copy->m_growthFactor = m_growthFactor;
    copy->m_initialSize = m_initialSize;
    if (m_block) {
        // Allocates the full capacity but copies only the m_dataSize bytes in use.
        uint8_t* block = m_allocate ? static_cast<uint8_t*>(m_allocate(m_capacity)) : nullptr;
        if (!block && m_capacity > 0) {
            delete copy;
            return nullptr;
        }
        if (m_dataSize > 0)
            std::memcpy(block, m_block, m_dataSize);
        copy->m_block = block;
        copy->m_capacity = m_capacity;
        copy->m_dataSize = m_dataSize;
    }
    return copy;
}

const char* HCIODynamicMemStream::getID() const
{
    return "hc_dynamicmemstream:";
}

void HCIODynamicMemStream::detachBuffer(void*& block)
{
    // The stream stops tracking the block and never releases it; the block came from this stream's
    // allocate or reallocate function and may be null.
    block = m_block;
    m_block = nullptr;
    m_capacity = 0;
    m_dataSize = 0;
    close();
}

// --------------------------------------------------------- fixed memory stream

HCIOMemStream::HCIOMemStream() = default;

HCIOMemStream::~HCIOMemStream()
{
    close();
    releaseBlock();
}

void HCIOMemStream::releaseBlock()
{
    // A borrowed block is never freed.
    if (m_owned)
        std::free(m_block);
    m_block = nullptr;
    m_owned = false;
    m_size = 0;
}

int32_t HCIOMemStream::initialize(uint32_t size)
{
    if (m_open)
        return HC_STREAM_WRONG_STATE;
    releaseBlock();
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
    // A null block is accepted only for size 0.
    if (!block && size > 0)
        return HC_STREAM_NO_MEMORY;
    m_block = block;
    m_owned = true;
    m_size = size;
    m_position = 0;
    // An empty stream starts at end of file.
    m_eof = size == 0;
    return HC_OK;
}

int32_t HCIOMemStream::initialize(void* block, uint32_t size)
{
    if (m_open)
        return HC_STREAM_WRONG_STATE;
    // A null block makes the stream allocate and own one of that size.
    if (!block)
        return initialize(size);
    releaseBlock();
    m_block = static_cast<uint8_t*>(block);
    m_owned = false;
    m_size = size;
    m_position = 0;
    m_eof = size == 0;
    return HC_OK;
}

int32_t HCIOMemStream::open()
{
    if (!m_open) {
        m_open = true;
        // Unlike the growable stream, open leaves m_eof as it was.
        m_position = 0;
    }
    return HC_OK;
}

int32_t HCIOMemStream::close()
{
    if (m_open) {
        m_open = false;
        m_position = kHCClosedPosition;
    }
    return HC_OK;
}

template <class Copy>
uint32_t HCIOMemStream::transfer(uint32_t count, Copy copy)
{
    if (!m_open)
        return 0;
    // A position at or past the size (also after a seek there) has nothing.
    if (m_position >= m_size) {
        m_eof = true;
        return 0;
    }
    const uint32_t left = m_size - m_position;
    // Example: size 10, position 8, count 5 moves 2 bytes; a write never extends the block.
    const uint32_t done = count < left ? count : left;
    if (done > 0)
        copy(m_block + m_position, done);
    m_position += done;
    // A short transfer clears m_eof; only the next call at the end sets it.
    m_eof = false;
    return done;
}

uint32_t HCIOMemStream::read(void* buffer, uint32_t count)
{
    return transfer(count, [&](const uint8_t* at, uint32_t n) { std::memcpy(buffer, at, n); });
}

uint32_t HCIOMemStream::write(const void* buffer, uint32_t count)
{
    return transfer(count, [&](uint8_t* at, uint32_t n) { std::memcpy(at, buffer, n); });
}

int32_t HCIOMemStream::seek(int64_t offset, int32_t origin)
{
    if (!fitsSeekOffset(offset))
        return HC_STREAM_BAD_ARGUMENT;
    if (!isSeekOrigin(origin))
        return HC_BAD_SEEK_ORIGIN;
    const int64_t target = seekTarget(offset, origin, m_position, m_size);
    if (target < 0 || target > static_cast<int64_t>(UINT32_MAX))
        return HC_STREAM_BAD_ARGUMENT;
    m_position = static_cast<uint32_t>(target);
    // End of file is set only strictly past the size; a seek to exactly the size leaves it clear
    // until a transfer.
    m_eof = m_position > m_size;
    return HC_OK;
}

HCIOStreamInf* HCIOMemStream::duplicate()
{
    // An empty stream, or one without a block, has no duplicate.
    if (!m_block || m_size == 0)
        return nullptr;
    HCIOMemStream* copy = new (std::nothrow) HCIOMemStream();
    if (!copy)
        return nullptr;
    // The copy borrows the same bytes without owning them, so writes through either stream show in
    // both; it comes back closed.
    copy->m_block = m_block;
    copy->m_size = m_size;
    copy->m_owned = false;
    return copy;
}

const char* HCIOMemStream::getID() const
{
    return "hc_memstream:";
}

} // namespace Halcyra
