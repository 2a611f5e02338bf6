// Linked into every program of a sanitizer build (HC_SANITIZE), as programs
// load cartridges and plug-ins: the runtime does not intercept
// __tls_get_addr. Through it the runtime records the
// bounds of each thread-local block that a loaded library (a cartridge, GDAL
// or PROJ below it) allocates, for the leak check at exit to scan. When the
// block's address is 16 bytes past a page boundary it takes the allocator's
// chunk header in front of it for an old glibc header and records garbage
// bounds, and the scan at exit faults ("Tracer caught signal 11"). Where the
// block lands depends on the heap, so any file may set it off; unloading the
// library or not makes no difference. The leak check keeps those blocks as
// roots without the interception: they are allocations of the dynamic
// linker. ASAN_OPTIONS still overrides this, and so does a program's own
// definition (this one is weak).
extern "C" __attribute__((weak)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
