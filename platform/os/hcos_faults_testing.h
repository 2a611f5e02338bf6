// Test programs only: system calls put in front of the C library's (found
// with dlsym(RTLD_NEXT)) so that one chosen call on one file fails once with
// a chosen errno, as when a busy process runs out of descriptors, a disk
// fails or fills for a moment. Every other call goes through unchanged,
// errno included. A program that exports these functions (ENABLE_EXPORTS)
// has a cartridge it loads call through them too. Include this header in
// one source file of a program only: it defines them.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace hcos::testing {

// The calls that can fail, and the file a call must concern to count. "The
// path" is the path as the call is given it, or a part written beside it
// (".NAME.<x>.part" in the same folder); "in the folder" is a file directly
// in it, the folder as given or by its real path.
enum class FailingCall {
    kOpen,    // open, open64: the path
    kCreate,  // open, open64 with O_CREAT: a new file in the folder
    kOpendir, // opendir: the path
    kReaddir, // readdir, readdir64: the folder, by its real path
    kMkdir,   // mkdir: the path
    kFopen,   // fopen, fopen64: the path
    kStat,    // stat: the path
    kStatx,   // statx: the path
    kFread,   // fread: the file, by its device and inode when armed; part
              // of the bytes arrive, then the stream's error indicator is set
    kFwrite,  // fwrite: a file in the folder
    kFclose,  // fclose: a file in the folder; it is closed all the same
    kRename,  // rename: either name in the folder
    kWrite,   // write: the path the descriptor was opened on
    kFchdir,  // fchdir: the path the descriptor was opened on
};

inline const char* callName(FailingCall call)
{
    static const char* const names[] = {"open", "create", "opendir", "readdir", "mkdir", "fopen",  "stat",
                                        "statx", "fread", "fwrite",  "fclose",  "rename", "write", "fchdir"};
    return names[int(call)];
}

// What an arming saw until disarmed: the calls that concerned the file (the
// failing one included), and the faults made (0 or 1).
struct FaultCount {
    int calls = 0;
    int failures = 0;
};

// Disarms; what the arming saw.
inline FaultCount disarm();

namespace detail {

struct FaultState {
    std::atomic<int> armed{-1}; // the FailingCall armed; -1: none
    std::mutex mutex;
    FailingCall call = FailingCall::kOpen;
    std::string target, realTarget; // a folder: as given and real path
    dev_t device = 0;               // kFread's file
    ino_t inode = 0;
    int nth = 0; // the call (from 1) that fails; 0: none, only counted
    int error = 0;
    std::function<void()> action; // run after the nth call in place of failing
    FaultCount count;
};

inline FaultState& faultState()
{
    static FaultState state;
    return state;
}

inline bool armedFor(FailingCall call)
{
    return faultState().armed.load(std::memory_order_acquire) == int(call);
}

inline std::string folderPart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

inline std::string namePart(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Whether path is target, or a part written beside it.
inline bool isFile(const std::string& path, const std::string& target)
{
    if (path == target)
        return true;
    const std::string name = namePart(path), part = "." + namePart(target) + ".";
    return folderPart(path) == folderPart(target) && name.size() > part.size() + 5 &&
           name.compare(0, part.size(), part) == 0 && name.compare(name.size() - 5, 5, ".part") == 0;
}

inline bool inFolder(const std::string& path, const FaultState& s)
{
    if (path.find('/') == std::string::npos)
        return false;
    const std::string folder = folderPart(path);
    return folder == s.target || folder == s.realTarget;
}

inline std::string pathOfDescriptor(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The file a call concerns: a path, a descriptor, a stream or a listing.
struct Concerned {
    const char* path = nullptr;
    const char* other = nullptr; // rename's second name
    int fd = -1;
    FILE* stream = nullptr;
    DIR* dir = nullptr;
};

inline Concerned byDescriptor(int fd)
{
    Concerned c;
    c.fd = fd;
    return c;
}

inline Concerned byStream(FILE* stream)
{
    Concerned c;
    c.stream = stream;
    return c;
}

inline bool concerns(const FaultState& s, Concerned c)
{
    if (c.stream)
        c.fd = ::fileno(c.stream);
    if (c.dir)
        c.fd = ::dirfd(c.dir);
    switch (s.call) {
    case FailingCall::kCreate:
    case FailingCall::kFwrite:
    case FailingCall::kFclose:
    case FailingCall::kRename:
        if (c.path)
            return inFolder(c.path, s) || (c.other && inFolder(c.other, s));
        return c.fd >= 0 && inFolder(pathOfDescriptor(c.fd), s);
    case FailingCall::kReaddir: return c.fd >= 0 && pathOfDescriptor(c.fd) == s.target;
    case FailingCall::kFread: {
        struct stat st {};
        return c.fd >= 0 && ::fstat(c.fd, &st) == 0 && st.st_dev == s.device && st.st_ino == s.inode;
    }
    case FailingCall::kWrite:
    case FailingCall::kFchdir: return c.fd >= 0 && isFile(pathOfDescriptor(c.fd), s.target);
    default: return c.path && isFile(c.path, s.target);
    }
}

// What a call does: go through, fail (errno set then), or go through and
// then run the action.
struct Verdict {
    bool fails = false;
    std::function<void()> after;
};

// Counts the call when it concerns the armed file; errno is kept unless the
// call fails.
inline Verdict verdict(FailingCall call, const Concerned& c)
{
    Verdict v;
    if (!armedFor(call))
        return v;
    const int kept = errno;
    FaultState& s = faultState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.armed.load() == int(call) && concerns(s, c) && ++s.count.calls == s.nth) {
        ++s.count.failures;
        if (s.action)
            v.after = std::move(s.action);
        else
            v.fails = true;
    }
    errno = v.fails ? s.error : kept;
    return v;
}

// The call's result, once the action, if any, ran after it; errno as the
// call left it.
template <class R>
R afterCall(Verdict& v, R result)
{
    if (v.after) {
        const int kept = errno;
        v.after();
        errno = kept;
    }
    return result;
}

template <class Fn>
Fn real(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// False when a kFread's file cannot be found.
inline bool arm(FailingCall call, const std::string& target, int nth, int error, std::function<void()> action)
{
    disarm();
    std::string realTarget = target;
    if (char* resolved = ::realpath(target.c_str(), nullptr)) {
        realTarget = resolved;
        ::free(resolved);
    }
    struct stat st {};
    if (call == FailingCall::kFread && ::stat(target.c_str(), &st) != 0)
        return false;
    FaultState& s = faultState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.call = call;
    s.target = call == FailingCall::kReaddir ? realTarget : target;
    s.realTarget = realTarget;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.nth = nth;
    s.error = error;
    s.action = std::move(action);
    s.count = FaultCount();
    s.armed.store(int(call), std::memory_order_release);
    return true;
}

} // namespace detail

// Arms one failure, replacing any armed before: the nth call (from 1) of
// that kind that concerns target fails with error; with nth 0 the calls are
// only counted. False when a kFread's file does not exist.
inline bool failOnce(FailingCall call, const std::string& target, int error, int nth = 1)
{
    return detail::arm(call, target, nth, error, nullptr);
}

// Arms one action in place of a failure: it runs once, right after the nth
// call that concerns target went through (a file replaced between two
// looks at it, say).
inline void runAfter(FailingCall call, const std::string& target, std::function<void()> action, int nth = 1)
{
    detail::arm(call, target, nth, 0, std::move(action));
}

inline FaultCount disarm()
{
    detail::FaultState& s = detail::faultState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed.store(-1);
    s.action = nullptr;
    const FaultCount count = s.count;
    s.count = FaultCount();
    return count;
}

} // namespace hcos::testing

namespace hcos::testing::detail {

using Open = int (*)(const char*, int, ...);

inline int openThrough(Open through, const char* path, int flags, va_list args)
{
    const bool creates = flags & O_CREAT;
    const mode_t mode = creates || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
    if (verdict(FailingCall::kOpen, {path}).fails || (creates && verdict(FailingCall::kCreate, {path}).fails))
        return -1;
    return through(path, flags, mode);
}

template <class Entry>
Entry* readdirThrough(Entry* (*through)(DIR*), DIR* dir)
{
    Concerned listing;
    listing.dir = dir;
    if (verdict(FailingCall::kReaddir, listing).fails)
        return nullptr;
    return through(dir);
}

inline FILE* fopenThrough(FILE* (*through)(const char*, const char*), const char* path, const char* mode)
{
    return verdict(FailingCall::kFopen, {path}).fails ? nullptr : through(path, mode);
}

} // namespace hcos::testing::detail

extern "C" int open(const char* path, int flags, ...)
{
    namespace d = hcos::testing::detail;
    static const d::Open through = d::real<d::Open>("open");
    va_list args;
    va_start(args, flags);
    const int fd = d::openThrough(through, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...)
{
    namespace d = hcos::testing::detail;
    static const d::Open through = d::real<d::Open>("open64");
    va_list args;
    va_start(args, flags);
    const int fd = d::openThrough(through, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" DIR* opendir(const char* path)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<DIR* (*)(const char*)>("opendir");
    return d::verdict(hcos::testing::FailingCall::kOpendir, {path}).fails ? nullptr : through(path);
}

extern "C" dirent* readdir(DIR* dir)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<dirent* (*)(DIR*)>("readdir");
    return d::readdirThrough(through, dir);
}

extern "C" dirent64* readdir64(DIR* dir)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<dirent64* (*)(DIR*)>("readdir64");
    return d::readdirThrough(through, dir);
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<int (*)(const char*, mode_t)>("mkdir");
    return d::verdict(hcos::testing::FailingCall::kMkdir, {path}).fails ? -1 : through(path, mode);
}

extern "C" FILE* fopen(const char* path, const char* mode)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<FILE* (*)(const char*, const char*)>("fopen");
    return d::fopenThrough(through, path, mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<FILE* (*)(const char*, const char*)>("fopen64");
    return d::fopenThrough(through, path, mode);
}

extern "C" int stat(const char* path, struct stat* buf) noexcept
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<int (*)(const char*, struct stat*)>("stat");
    d::Verdict v = d::verdict(hcos::testing::FailingCall::kStat, {path});
    return v.fails ? -1 : d::afterCall(v, through(path, buf));
}

extern "C" int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* buf) noexcept
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    return d::verdict(hcos::testing::FailingCall::kStatx, {path}).fails ? -1 : through(dir, path, flags, mask, buf);
}

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
    const int kept = errno;
    if (!d::verdict(hcos::testing::FailingCall::kFread, d::byStream(stream)).fails)
        return through(buffer, size, count, stream);
    const int error = errno;
    errno = kept;
    // Part of the bytes arrive, then the read stops.
    const size_t done = through(buffer, size, count / 2, stream);
    stream->_flags |= _IO_ERR_SEEN; // as the C library marks a failed read
    errno = error;
    return done;
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    if (d::verdict(hcos::testing::FailingCall::kFwrite, d::byStream(stream)).fails)
        return 0;
    return through(data, size, count, stream);
}

extern "C" int fclose(FILE* stream)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<int (*)(FILE*)>("fclose");
    // Decided before the close, while the descriptor names the file.
    const bool fails = d::verdict(hcos::testing::FailingCall::kFclose, d::byStream(stream)).fails;
    const int error = errno;
    const int result = through(stream);
    if (!fails)
        return result;
    errno = error;
    return EOF;
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<int (*)(const char*, const char*)>("rename");
    return d::verdict(hcos::testing::FailingCall::kRename, {from, to}).fails ? -1 : through(from, to);
}

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<ssize_t (*)(int, const void*, size_t)>("write");
    return d::verdict(hcos::testing::FailingCall::kWrite, d::byDescriptor(fd)).fails ? -1 : through(fd, data, size);
}

extern "C" int fchdir(int fd) noexcept
{
    namespace d = hcos::testing::detail;
    static const auto through = d::real<int (*)(int)>("fchdir");
    return d::verdict(hcos::testing::FailingCall::kFchdir, d::byDescriptor(fd)).fails ? -1 : through(fd);
}
