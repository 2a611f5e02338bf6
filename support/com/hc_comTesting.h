// Test helper: reading what a server wrote to the registry.
#pragma once

#include "hc_comRegistry.h"
#include "hcreg.h"

#include <string>

namespace Halcyra {
namespace testing {

// The string value `name` (null: the default value) of the key below
// HKEY_CLASSES_ROOT, without its terminating NUL; "<no key>" or "<absent>"
// when there is none.
inline std::string readClassString(const std::string& keyPath, const char* name)
{
    hcreg::KeyHolder key;
    if (hcreg::openKey(hcreg::classesRoot(), keyPath.c_str(), hcreg::Access::Read, key.receive()))
        return "<no key>";
    std::string bytes;
    if (readRegValue(key.get(), name, &bytes))
        return "<absent>";
    if (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    return bytes;
}

} // namespace testing
} // namespace Halcyra
