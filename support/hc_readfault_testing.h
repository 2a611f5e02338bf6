// Test helper (header-only): an fread in front of the C library's that
// counts the reads of one file and fails a chosen one as a failing disk
// does: part of the bytes arrive, then the read stops with the stream's
// error indicator set and errno EIO. The reads after it work again. Include
// it in one source file of a test program only. Not for production code.
#pragma once

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

namespace hc::testing {

struct ReadFault {
    bool watching = false;
    dev_t device = 0;
    ino_t inode = 0;
    int reads = 0;  // freads of the file since watchReads
    int failAt = 0; // the read (from 1) that fails; 0: none
};

inline ReadFault g_readFault;

// Counts the reads of the file at path from here on, failing the failAt-th
// (0: none).
inline bool watchReads(const std::string& path, int failAt)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    g_readFault = ReadFault{true, st.st_dev, st.st_ino, 0, failAt};
    return true;
}

// Stops watching; the number of reads counted.
inline int stopWatching()
{
    g_readFault.watching = false;
    return g_readFault.reads;
}

inline bool isWatched(FILE* stream)
{
    struct stat st {};
    return g_readFault.watching && ::fstat(::fileno(stream), &st) == 0 && st.st_dev == g_readFault.device &&
           st.st_ino == g_readFault.inode;
}

} // namespace hc::testing

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    using Fread = size_t (*)(void*, size_t, size_t, FILE*);
    static const Fread real = reinterpret_cast<Fread>(::dlsym(RTLD_NEXT, "fread"));
    if (!hc::testing::isWatched(stream) || ++hc::testing::g_readFault.reads != hc::testing::g_readFault.failAt)
        return real(buffer, size, count, stream);
    const size_t done = real(buffer, size, count / 2, stream);
    stream->_flags |= _IO_ERR_SEEN; // as the C library marks a failed read
    errno = EIO;
    return done;
}
