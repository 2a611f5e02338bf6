// Objects made once and kept for the whole process. The cartridge that
// holds them may be unloaded before the process ends; they are then no leak,
// so the leak checker is told to pass over them.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace Halcyra {

template <class T>
T* immortal(T* object)
{
#if defined(__SANITIZE_ADDRESS__)
    if (object)
        __lsan_ignore_object(object);
#endif
    return object;
}

} // namespace Halcyra
