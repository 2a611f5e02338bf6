// System questions: version, code page, environment, module path.
// Safe from any thread (except against another thread changing the
// environment).
#pragma once

#include <cstdint>
#include <string>

namespace hcos {

// Platform families of the Windows version query.
enum OsPlatformId : uint32_t {
    kPlatformIdWin32s = 0,
    kPlatformIdWindows = 1, // Windows 95, 98, Me
    kPlatformIdNT = 2,
};

struct OsVersion {
    uint32_t platformId = kPlatformIdNT;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
};

// Answers the NT family; major and minor are the kernel's release numbers.
OsVersion getOsVersion();

// The "ANSI" code page, which is UTF-8 here.
constexpr uint32_t kCodePageUtf8 = 65001;
uint32_t ansiCodePage();

// The value of an environment variable; false when it is not set.
bool getEnvironmentVariable(const char* name, std::string& value);

// The absolute path of the executable or shared library holding address;
// false when it cannot be found.
bool modulePath(const void* address, std::string& path);

} // namespace hcos
