#include "hccom_module.h"

#include <cstdlib>
#include <dlfcn.h>

namespace hccom {

std::string modulePath(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return std::string();
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved) {
        // Too long for realpath, say: an absolute name is still usable; a
        // relative one would name another file from another folder.
        return info.dli_fname[0] == '/' ? std::string(info.dli_fname) : std::string();
    }
    std::string path(resolved);
    std::free(resolved);
    return path;
}

} // namespace hccom
