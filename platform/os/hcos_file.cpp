/*
 * Provides Win32-shaped file operations on top of POSIX calls, turning errno into Win32 error
 * numbers through win32ErrorFromErrno. lookupError adds the Windows split between a missing file
 * and a missing folder. The attribute queries fill FileAttributes from stat or statx, with times
 * converted by fileTimeFromUnix. deleteFile checks getEntryAttributes before it unlinks.
 * moveFileReplacing tries rename and falls back to copyThenReplace only on EXDEV; that fallback
 * uses createTempFile and FdCloser so the destination changes by a single rename. DirectoryReader
 * and FdCloser release their stream or descriptor in their destructors.
 */
#include "hcos_file.h"

#include "hcos_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hcos {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600;

// Reads errno, so it must run straight after the failing call, before anything else can change
// errno.
uint32_t lastError()
{
    return win32ErrorFromErrno(errno);
}

std::string directoryOf(const char* path);

// As on Windows, a missing file in a missing folder is "path not found".
uint32_t lookupError(const char* path)
{
    // errno is saved first because the stat below may overwrite it. Example: for "a/none/x", where
    // "a/none" does not exist, the result is kErrorPathNotFound; for "a/none", where "a" exists,
    // ENOENT is translated as usual.
    const int err = errno;
    if (err == ENOENT) {
        struct stat st;
        if (::stat(directoryOf(path).c_str(), &st) != 0)
            return kErrorPathNotFound;
    }
    return win32ErrorFromErrno(err);
}

bool isReadOnly(const struct stat& st)
{
    // Only the owner's write bit counts. Mode 0444 is read-only, 0644 is not; group and other bits
    // are ignored.
    return (st.st_mode & S_IWUSR) == 0;
}

// write may take fewer bytes than asked for, so the loop advances by n until nothing remains.
// EINTR retries without moving the position.
uint32_t writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return kErrorSuccess;
}

uint32_t copyContents(int from, int to)
{
    char block[65536];
    for (;;) {
        // A read of 0 bytes is end of file and ends the copy; a file larger than the 64 KiB block
        // takes several rounds.
        const ssize_t n = ::read(from, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (n == 0)
            return kErrorSuccess;
        if (uint32_t err = writeAll(to, block, static_cast<size_t>(n)))
            return err;
    }
}

// "name" gives ".", "/name" gives "/", and "a/b/c" gives "a/b".
std::string directoryOf(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    if (!slash)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, slash);
}

// A move across file systems: copy into a temporary file beside the
// destination, rename it over the destination, then remove the source.
uint32_t copyThenReplace(const char* from, const char* to)
{
    struct stat st;
    if (::stat(from, &st) != 0)
        return lastError();
    // stat follows links; anything but a regular file, a directory included, is refused before any
    // file is created.
    if (!S_ISREG(st.st_mode))
        return kErrorAccessDenied;
    FdCloser source(::open(from, O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return lastError();
    std::string temp;
    int fd = -1;
    // The temporary file sits in the destination's directory, so the final rename stays on one
    // file system and replaces the destination in one step.
    if (uint32_t err = createTempFile(directoryOf(to).c_str(), ".hcmove", temp, &fd))
        return err;
    FdCloser target(fd);
    uint32_t err = copyContents(source.get(), target.get());
    // mkostemp creates the file with mode 0600; the source's permission bits, including setuid,
    // setgid and sticky, are copied over it.
    if (!err && ::fchmod(target.get(), st.st_mode & 07777) != 0)
        err = lastError();
    // A write error may only show up at close, so close is checked before the rename; afterwards
    // the FdCloser no longer owns the descriptor.
    if (!err && !target.close())
        err = lastError();
    if (!err && ::rename(temp.c_str(), to) != 0)
        err = lastError();
    // Any failure up to here leaves the destination as it was; only the temporary file is removed.
    if (err) {
        ::unlink(temp.c_str());
        return err;
    }
    // The destination is complete; a source that cannot be removed is the
    // move's failure, as a copy now exists in both places.
    if (::unlink(from) != 0)
        return lastError();
    return kErrorSuccess;
}

} // namespace

uint64_t fileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    // Anything before 1601 (below -11644473600 seconds) maps to 0.
    if (seconds < -kUnixEpochSeconds)
        return 0;
    // Unsigned: the sum is not negative here but may exceed INT64_MAX.
    const uint64_t since1601 =
        static_cast<uint64_t>(seconds) + static_cast<uint64_t>(kUnixEpochSeconds);
    // Keeps since1601 * 10^7 plus a fraction of up to 9999999 within 64 bits; larger times
    // saturate to UINT64_MAX.
    if (since1601 > (UINT64_MAX - kFileTimeUnitsPerSecond) / kFileTimeUnitsPerSecond)
        return UINT64_MAX;
    // A negative nanosecond count adds nothing, and values of 10^9 or more are reduced modulo.
    // Example: (1, 250) gives 11644473601 * 10^7 + 2.
    const uint64_t fraction =
        nanoseconds > 0 ? static_cast<uint64_t>(nanoseconds % 1000000000) / 100 : 0;
    return since1601 * kFileTimeUnitsPerSecond + fraction;
}

uint32_t getFileAttributes(const char* path, FileAttributes* out)
{
    if (!path || !out)
        return kErrorInvalidParameter;
    struct statx stx;
    // Without AT_SYMLINK_NOFOLLOW, statx follows links. stx_mask reports which times the file
    // system filled in; any missing time stays 0.
    if (::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return lookupError(path);
    FileAttributes attrs;
    attrs.size = stx.stx_size;
    attrs.directory = S_ISDIR(stx.stx_mode);
    attrs.readOnly = (stx.stx_mode & S_IWUSR) == 0;
    if (stx.stx_mask & STATX_ATIME)
        attrs.lastAccessTime = fileTimeFromUnix(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    if (stx.stx_mask & STATX_MTIME)
        attrs.lastWriteTime = fileTimeFromUnix(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    if (stx.stx_mask & STATX_BTIME)
        attrs.creationTime = fileTimeFromUnix(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    *out = attrs;
    return kErrorSuccess;
}

uint32_t getEntryAttributes(const char* path, FileAttributes* out)
{
    if (!path || !out)
        return kErrorInvalidParameter;
    struct stat st;
    // lstat describes a link itself. stat carries no birth time, so creationTime stays 0 here.
    if (::lstat(path, &st) != 0)
        return lookupError(path);
    FileAttributes attrs;
    attrs.size = static_cast<uint64_t>(st.st_size);
    attrs.directory = S_ISDIR(st.st_mode);
    // A symbolic link is never read-only, whatever its own mode bits say.
    attrs.readOnly = !S_ISLNK(st.st_mode) && isReadOnly(st);
    attrs.lastAccessTime = fileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    attrs.lastWriteTime = fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    *out = attrs;
    return kErrorSuccess;
}

uint32_t deleteFile(const char* path)
{
    FileAttributes attrs;
    // Entry attributes let a link be deleted even when its target is read-only; a null path fails
    // here with kErrorInvalidParameter.
    if (uint32_t err = getEntryAttributes(path, &attrs))
        return err;
    if (attrs.directory || attrs.readOnly)
        return kErrorAccessDenied;
    if (::unlink(path) != 0)
        return lastError();
    return kErrorSuccess;
}

uint32_t moveFileReplacing(const char* from, const char* to)
{
    if (!from || !to)
        return kErrorInvalidParameter;
    if (::rename(from, to) == 0)
        return kErrorSuccess;
    // Only a cross-device failure falls back to copying; errno is read straight after rename.
    if (errno == EXDEV)
        return copyThenReplace(from, to);
    return lastError();
}

FILE* openFile(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    FILE* file = std::fopen(path, mode);
    if (!file)
        return nullptr;
    // Reading mode opens a directory here; it would read as an empty file.
    struct stat st;
    // In read mode, fopen can open a directory, so the open file is checked with fstat.
    if (::fstat(::fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        // errno is set after fclose so the caller sees EISDIR rather than whatever fclose left
        // behind.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

FdCloser::~FdCloser()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FdCloser::close()
{
    const int fd = m_fd;
    // The field is cleared before close so the destructor never closes the descriptor again, even
    // when close fails.
    m_fd = -1;
    return ::close(fd) == 0;
}

DirectoryReader::~DirectoryReader()
{
    if (m_dir)
        ::closedir(m_dir);
}

uint32_t DirectoryReader::open(const char* path)
{
    // A second open first closes the stream that is already open.
    if (m_dir) {
        ::closedir(m_dir);
        m_dir = nullptr;
    }
    // Cleared on every open, a failing one included, so an earlier listing's error does not carry
    // over.
    m_readError = 0;
    if (!path)
        return kErrorInvalidParameter;
    m_dir = ::opendir(path);
    return m_dir ? kErrorSuccess : lastError();
}

bool DirectoryReader::next(std::string& name, bool& isDirectory)
{
    if (!m_dir)
        return false;
    // readdir gives null both at the end and on failure; only errno tells.
    errno = 0;
    const struct dirent* entry = ::readdir(m_dir);
    if (!entry) {
        // At the real end errno is still 0, so readError reports a complete listing.
        m_readError = errno;
        return false;
    }
    name = entry->d_name;
    if (entry->d_type == DT_DIR) {
        isDirectory = true;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        struct stat st;
        isDirectory = ::fstatat(::dirfd(m_dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    } else {
        isDirectory = false;
    }
    return true;
}

std::string tempDirectory()
{
    const char* env = std::getenv("TMPDIR");
    struct stat st;
    if (env && *env && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string dir(env);
        // Trailing slashes are dropped but a lone "/" is kept: "/x//" becomes "/x".
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        return dir;
    }
    return "/tmp";
}

uint32_t createTempFile(const char* directory, const char* prefix, std::string& path, int* fd)
{
    if (!directory)
        return kErrorInvalidParameter;
    std::string name(directory);
    // A slash is added only when missing, so "d" and "d/" give the same name.
    if (name.empty() || name.back() != '/')
        name += '/';
    if (prefix)
        name += prefix;
    name += "XXXXXX";
    // mkostemp overwrites the six X's in place, so it needs the string's writable buffer. "/t"
    // with "hc" becomes "/t/hc" plus six characters.
    const int made = ::mkostemp(&name[0], O_CLOEXEC);
    if (made < 0)
        return lastError();
    if (fd)
        *fd = made;
    else
        ::close(made);
    path = name;
    return kErrorSuccess;
}

uint32_t createDirectory(const char* path)
{
    // The umask trims mode 0777. An existing name fails with EEXIST, which goes through the errno
    // translation.
    return ::mkdir(path, 0777) == 0 ? kErrorSuccess : lastError();
}

} // namespace hcos
