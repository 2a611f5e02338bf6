/*
 * Answers system queries with POSIX calls: uname for the version, a fixed UTF-8 code page, getenv
 * for the environment, and dladdr for the file holding an address. The functions share no state.
 */
#include "hcos_system.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace hcos {

OsVersion getOsVersion()
{
    OsVersion version;
    struct utsname names;
    if (::uname(&names) == 0) {
        char* end = nullptr;
        // strtoul reads the release's leading digits: "6.8.0-45" gives major 6 and leaves end at
        // ".8.0-45", so minor becomes 8. If uname fails, both stay 0.
        version.majorVersion = static_cast<uint32_t>(std::strtoul(names.release, &end, 10));
        if (end && *end == '.')
            version.minorVersion = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 10));
    }
    return version;
}

uint32_t ansiCodePage()
{
    return kCodePageUtf8;
}

bool getEnvironmentVariable(const char* name, std::string& value)
{
    if (!name)
        return false;
    const char* found = std::getenv(name);
    if (!found)
        return false;
    // A variable that is set but empty still gives true.
    value = found;
    return true;
}

bool modulePath(const void* address, std::string& path)
{
    Dl_info info;
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return false;
    char resolved[PATH_MAX];
    // The main program may be named without a directory (as it was started).
    if (!std::strchr(info.dli_fname, '/')) {
        const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
        if (n > 0) {
            // readlink adds no terminator, so the path is taken by length.
            path.assign(resolved, static_cast<size_t>(n));
            return true;
        }
    }
    // When realpath fails, the name as dladdr gave it is returned, still with true.
    if (::realpath(info.dli_fname, resolved))
        path = resolved;
    else
        path = info.dli_fname;
    return true;
}

} // namespace hcos
