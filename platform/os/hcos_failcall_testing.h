// Test interposer: one chosen call on a file directly in a chosen folder
// fails once with a chosen errno, in front of the C library's functions
// (found with dlsym(RTLD_NEXT)): the creation of a file (open with O_CREAT),
// a write (fwrite), a close (fclose; the file is closed all the same) or a
// rename (either name in the folder). A cartridge the test program loads
// calls through it too, as the program exports these functions. Include it
// in one source file of a test program only: it defines them.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

namespace hcos::testing {

enum class FailingCall { kNone, kCreate, kWrite, kClose, kRename };

inline const char* callName(FailingCall call)
{
    switch (call) {
    case FailingCall::kCreate: return "create";
    case FailingCall::kWrite: return "write";
    case FailingCall::kClose: return "close";
    case FailingCall::kRename: return "rename";
    default: return "none";
    }
}

namespace detail {

struct CallFailure {
    FailingCall call = FailingCall::kNone;
    std::string folder, realFolder; // as given, and with links resolved
    int nth = 1;                    // the matching call that fails, from 1
    int error = 0;
    int seen = 0;
    bool failed = false;
};

inline std::mutex g_callFailureMutex;
inline CallFailure g_callFailure;

inline bool armedFor(FailingCall call)
{
    std::lock_guard<std::mutex> lock(g_callFailureMutex);
    return g_callFailure.call == call && !g_callFailure.failed;
}

inline bool inFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string folder = path.substr(0, slash);
    std::lock_guard<std::mutex> lock(g_callFailureMutex);
    return folder == g_callFailure.folder || folder == g_callFailure.realFolder;
}

inline bool inFolder(FILE* file)
{
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::fileno(file));
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 && inFolder(std::string(path, size_t(n)));
}

// True, with errno set, when this call is the one to fail.
inline bool failsNow(FailingCall call, bool matches)
{
    std::lock_guard<std::mutex> lock(g_callFailureMutex);
    CallFailure& f = g_callFailure;
    if (!matches || f.call != call || f.failed || ++f.seen != f.nth)
        return false;
    f.failed = true;
    errno = f.error;
    return true;
}

template <class Fn>
Fn real(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace detail

// Arms one failure: the nth matching call on a file in folder fails with
// error. Replaces any earlier arming.
inline void failCallOnce(FailingCall call, const std::string& folder, int error, int nth = 1)
{
    std::error_code ignored;
    const std::string real = std::filesystem::canonical(folder, ignored).string();
    std::lock_guard<std::mutex> lock(detail::g_callFailureMutex);
    detail::g_callFailure = detail::CallFailure{call, folder, real, nth, error, 0, false};
}

// Whether the armed call failed; disarms.
inline bool callFailed()
{
    std::lock_guard<std::mutex> lock(detail::g_callFailureMutex);
    const bool failed = detail::g_callFailure.failed;
    detail::g_callFailure = detail::CallFailure();
    return failed;
}

} // namespace hcos::testing

namespace hcos::testing::detail {

inline int openFile(const char* name, const char* path, int flags, va_list args)
{
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
    if ((flags & O_CREAT) && armedFor(FailingCall::kCreate) && failsNow(FailingCall::kCreate, inFolder(path)))
        return -1;
    using Open = int (*)(const char*, int, ...);
    static const Open next = real<Open>(name);
    return next(path, flags, mode);
}

} // namespace hcos::testing::detail

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = hcos::testing::detail::openFile("open", path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = hcos::testing::detail::openFile("open64", path, flags, args);
    va_end(args);
    return fd;
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* file)
{
    using namespace hcos::testing;
    if (detail::armedFor(FailingCall::kWrite) && detail::failsNow(FailingCall::kWrite, detail::inFolder(file)))
        return 0;
    using Write = size_t (*)(const void*, size_t, size_t, FILE*);
    static const Write next = detail::real<Write>("fwrite");
    return next(data, size, count, file);
}

extern "C" int fclose(FILE* file)
{
    using namespace hcos::testing;
    const bool fails = detail::armedFor(FailingCall::kClose) && detail::inFolder(file);
    using Close = int (*)(FILE*);
    static const Close next = detail::real<Close>("fclose");
    const int result = next(file);
    return detail::failsNow(FailingCall::kClose, fails) ? EOF : result;
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    using namespace hcos::testing;
    if (detail::armedFor(FailingCall::kRename) &&
        detail::failsNow(FailingCall::kRename, detail::inFolder(from) || detail::inFolder(to)))
        return -1;
    using Rename = int (*)(const char*, const char*);
    static const Rename next = detail::real<Rename>("rename");
    return next(from, to);
}
