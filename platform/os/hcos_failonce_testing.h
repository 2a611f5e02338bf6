// Test programs only: open, open64, opendir, readdir and readdir64 put in
// front of the C library's (found with dlsym(RTLD_NEXT)), so that one call
// on one path fails once with a chosen errno, as when a busy process runs
// out of descriptors or memory for a moment. Every other call goes through.
// Include in one source file of a program.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace hcos {
namespace testing {

enum class FailingCall { kOpen, kOpendir, kReaddir };

namespace detail {

struct FailOnceState {
    std::mutex mutex;
    bool armed = false;
    FailingCall call = FailingCall::kOpen;
    std::string path; // a readdir's: the folder's real path
    int error = 0;
    int left = 0; // calls on the path until the failing one
    int failed = 0;
};

inline FailOnceState& failOnceState()
{
    static FailOnceState state;
    return state;
}

// The real path of a folder a DIR reads; empty when unknown.
inline std::string folderOf(DIR* dir)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::dirfd(dir));
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// True when this call is the one to fail (then errno is set).
inline bool failsNow(FailingCall call, const std::string& path)
{
    FailOnceState& s = failOnceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.armed || s.call != call || s.path != path || --s.left > 0)
        return false;
    s.armed = false;
    ++s.failed;
    errno = s.error;
    return true;
}

inline bool armedFor(FailingCall call)
{
    FailOnceState& s = failOnceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.armed && s.call == call;
}

template <class Fn>
Fn real(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using Open = int (*)(const char*, int, ...);

inline int openThrough(Open through, const char* path, int flags, va_list args)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    if (path && armedFor(FailingCall::kOpen) && failsNow(FailingCall::kOpen, path))
        return -1;
    return through(path, flags, mode);
}

template <class Entry>
Entry* readdirThrough(Entry* (*through)(DIR*), DIR* dir)
{
    if (dir && armedFor(FailingCall::kReaddir) && failsNow(FailingCall::kReaddir, folderOf(dir)))
        return nullptr;
    return through(dir);
}

} // namespace detail

// Arms one failure: the nth call (from 1) of that kind on path fails with
// error; a readdir counts on any folder whose real path is path's. Disarms
// what was armed before.
inline void failOnce(FailingCall call, const std::string& path, int error, int nth = 1)
{
    std::string target = path;
    if (call == FailingCall::kReaddir) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved) {
            target = resolved;
            ::free(resolved);
        }
    }
    detail::FailOnceState& s = detail::failOnceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = true;
    s.call = call;
    s.path = target;
    s.error = error;
    s.left = nth;
}

// Disarms; the number of failures made since the last call.
inline int failuresMade()
{
    detail::FailOnceState& s = detail::failOnceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = false;
    const int made = s.failed;
    s.failed = 0;
    return made;
}

} // namespace testing
} // namespace hcos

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
    using hcos::testing::FailingCall;
    namespace d = hcos::testing::detail;
    static const auto through = d::real<DIR* (*)(const char*)>("opendir");
    if (d::armedFor(FailingCall::kOpendir) && d::failsNow(FailingCall::kOpendir, path))
        return nullptr;
    return through(path);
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
