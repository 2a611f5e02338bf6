// File operations the support library needs from the operating system, in
// the shape of the Win32 calls they stand in for. Paths are UTF-8; failures
// are Win32 error numbers (hcos_error.h). Every function is safe from any
// thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <dirent.h>

namespace hcos {

// A Windows file time is counted in 100-nanosecond units since 1601-01-01;
// this is 1970-01-01 in those units.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

// The file time of a POSIX time; 0 for times before 1601.
uint64_t fileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

struct FileAttributes {
    uint64_t size = 0;
    // Windows file times, 0 when the file system keeps no such time.
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    bool directory = false;
    // The owner may not write the file: deleting or replacing it is refused
    // as on Windows.
    bool readOnly = false;
};

// Attributes of the file the path names (symbolic links followed).
uint32_t getFileAttributes(const char* path, FileAttributes* out);
// Attributes of the directory entry itself: a symbolic link is reported as
// a writable file, whatever it points to.
uint32_t getEntryAttributes(const char* path, FileAttributes* out);

// Deletes a file. Read-only files and directories are refused with
// kErrorAccessDenied.
uint32_t deleteFile(const char* path);

// Moves a file or directory, replacing an existing destination file in one
// step. Across file systems a file is copied to a temporary file beside the
// destination, which then replaces it; the source is removed last. The
// destination is never lost when the move fails.
uint32_t moveFileReplacing(const char* from, const char* to);

// Creates one directory (mode 0777 before the umask); its parent must
// exist. kErrorAlreadyExists when the name is taken.
uint32_t createDirectory(const char* path);

// The C library's fopen, except that a directory is not opened (errno
// EISDIR), as on Windows.
FILE* openFile(const char* path, const char* mode);

// Lists a directory's entries in the order the system gives them, "." and
// ".." included. Not thread-safe: one reader per thread.
class DirectoryReader {
public:
    DirectoryReader() = default;
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // 0, or the error why the directory cannot be read.
    uint32_t open(const char* path);
    // The next entry; false at the end, or when reading fails (see
    // readError). isDirectory follows symbolic links.
    bool next(std::string& name, bool& isDirectory);
    // The errno of the read that ended the listing early; 0 while the
    // listing goes on and when it reached its end. A listing is complete
    // only when next gave false and this gives 0.
    int readError() const { return m_readError; }

private:
    DIR* m_dir = nullptr;
    int m_readError = 0;
};

// Owns a file descriptor (negative: none) and closes it on every path out
// of a scope. Not copyable.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser();
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return m_fd; }
    // Closes now; false when close reports an error (errno tells which).
    bool close();

private:
    int m_fd;
};

// The directory for temporary files: $TMPDIR when it names a directory,
// else "/tmp". No trailing '/'.
std::string tempDirectory();

// Creates a new empty file named directory/prefix + six unique characters
// and sets path to its name. When fd is given it receives the open
// read-write descriptor (the caller closes it); otherwise the file is closed.
uint32_t createTempFile(const char* directory, const char* prefix, std::string& path,
                        int* fd = nullptr);

} // namespace hcos
