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
    if (!resolved)
        return std::string(info.dli_fname);
    std::string path(resolved);
    std::free(resolved);
    return path;
}

} // namespace hccom
