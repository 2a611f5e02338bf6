// Byte streams: the abstract stream with 64-bit positions, a stream over a
// C FILE, a growable memory stream and a stream over a fixed memory block.
//
// A stream belongs to one thread at a time; nothing is locked. Operations
// never throw: they report through their results and getLastError. A read
// or write on a closed stream transfers nothing and gives 0.
#pragma once

#include "hc_filespec.h"
#include "hc_status.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

// Marks a printf-style function so that the compiler checks its format
// against the arguments (args 0 for a va_list form). Outside text must be
// passed as a "%s" argument, never as the format.
#ifndef HC_PRINTF_FORMAT
#define HC_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#endif

namespace Halcyra {

// Seek origins.
enum HCSeekOrigin : int32_t {
    HC_SEEK_SET = 2, // from the start
    HC_SEEK_CUR = 3, // from the current position
    HC_SEEK_END = 4, // from the end
};

// Position of a closed memory stream.
constexpr uint32_t kHCClosedPosition = 4294967295u;

class HCIOStreamInf {
public:
    virtual ~HCIOStreamInf();

    // The end-of-stream flag.
    virtual bool isEOF() const = 0;
    virtual bool isOpen() const = 0;
    virtual int32_t open() = 0;
    virtual int32_t close() = 0;
    // Bytes read or written.
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    virtual uint32_t write(const void* buffer, uint32_t count) = 0;
    // origin is one of HCSeekOrigin.
    virtual int32_t seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t tell() = 0;
    // A new, closed stream over the same data; the caller owns it. Null on
    // failure.
    virtual HCIOStreamInf* duplicate() = 0;
    virtual int32_t getLastError() const = 0;
    // Identifying text, owned by the stream.
    virtual const char* getID() const = 0;

protected:
    HCIOStreamInf() = default;
    HCIOStreamInf(const HCIOStreamInf&) = default;
    HCIOStreamInf& operator=(const HCIOStreamInf&) = default;
};

// The system error (errno) a stream's getLastError gives, after a failed
// open, read or write; 0 when it gives a status of its own.
inline int systemErrorOf(int32_t lastError)
{
    return lastError > 0 && lastError < 4096 ? int(lastError) : 0;
}

// What tells one file from another: where it lies (device and inode), its
// size and its modification time to the nanosecond.
struct HCFileIdentity {
    // The identity stat or fstat gave.
    static HCFileIdentity of(const struct stat& st);

    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const HCFileIdentity& other) const;
    bool operator!=(const HCFileIdentity& other) const { return !(*this == other); }
};

// A stream over a C FILE named by a path. Call order: initialize, open,
// read/write/seek, close (the destructor closes too).
//
// A stream that only reads (mode "r" or "rb") reads one file from its
// first open to its last close, although it is closed between accesses and
// opened again by name: its first open records the file's identity, and
// every later open and every close compares the file with it. A file
// renamed over the path, modified in place or gone (the path leads to no
// file, or to a folder) fails the call with 3034, and every open after it
// fails so too; any other failure of an open fails that open alone.
// Duplicates share the record, whichever of them opens first (safe from
// their threads); initialize starts a new one.
//
// A stream may instead write through a descriptor it is given (attach):
// it is never opened by name, so what it writes goes to that file alone.
class HCIOFileStream : public HCIOStreamInf {
public:
    HCIOFileStream();
    ~HCIOFileStream() override;
    HCIOFileStream(const HCIOFileStream&) = delete;
    HCIOFileStream& operator=(const HCIOFileStream&) = delete;

    bool isEOF() const override;
    bool isOpen() const override { return m_file != nullptr; }
    // 145012 when open, 145003 before initialize, 1 when the file cannot be
    // opened, 3034 when a reading stream finds another file than its first
    // open did, or none (the path leads to no file, or to a folder), or did
    // so before (the file is not kept open).
    int32_t open() override;
    // 1 when the C library reports a failure, 3034 when a reading stream's
    // file was modified while it was open; the handle is gone either way.
    int32_t close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // 145012 when closed, 145011 for a bad origin, 1 when the seek fails.
    int32_t seek(int64_t offset, int32_t origin) override;
    // -1 when closed.
    int64_t tell() override;
    // A closed stream initialised with the same path and mode, sharing the
    // record of the first open.
    HCIOStreamInf* duplicate() override;
    // When closed, the errno of the open that failed last (1 when none was
    // recorded), else 145012; once a reading stream's file was found
    // changed, what changed it: the errno of the open that found it gone,
    // else 145012. When open, the errno of the failing call when the file's
    // error indicator is set (1 when none was recorded); else 0.
    int32_t getLastError() const override;
    // "file://" and the path for an absolute path, else the path, with
    // '\\' made '/'.
    const char* getID() const override;

    // Copies the path and mode (as for fopen); closes an open file first.
    // 145011 for an empty path or a null mode, 8 when a copy cannot be made.
    // The stream stays closed.
    virtual int32_t initialize(const HCFileSpec& path, const char* mode);
    // The path as ANSI code-page text; 145011 for a null path or mode.
    int32_t initialize(const char* path, const char* mode);
    // An open stream writing through fd (open for writing; the stream owns
    // it from here on, and closes it on failure too), path naming it in
    // getID. Once closed it stays closed: open gives 145012, duplicate null
    // (so too after a failure). 145011 for a negative fd, 1 when the
    // descriptor cannot be used, as for initialize otherwise.
    int32_t attach(int fd, const HCFileSpec& path);
    // The descriptor of the open file; -1 when closed.
    int descriptor() const;

    const HCFileSpec& path() const { return m_path; }

    // The identity of the file the first open found (or expectFile gave),
    // shared with the duplicates; false before.
    bool getFirstOpened(HCFileIdentity& identity) const;
    // Opens must find this file, as if the first open had found it: a new
    // stream over a file that an earlier one read. Call after initialize.
    // 145003 before initialize, 145012 when open.
    int32_t expectFile(const HCFileIdentity& identity);

private:
    enum LastOperation { kNone = 1, kRead = 2, kWrite = 3 };
    struct FirstOpen;

    // 0 when the open file is the first open's (recording it at the first),
    // else 3034, which every later open then gives too; 1 when it cannot be
    // examined.
    int32_t checkFile(bool opening);

    // One read or write of count bytes through io(), which returns the
    // number moved.
    template <class Io>
    uint32_t transfer(LastOperation operation, uint32_t count, Io io);

    FILE* m_file = nullptr;
    LastOperation m_lastOperation = kNone;
    HCFileSpec m_path;
    char* m_mode = nullptr;
    char* m_uri = nullptr;
    int m_errno = 0; // errno of the last failing read or write
    int m_openErrno = 0; // errno of the last open, when it failed
    bool m_attached = false; // writes through a descriptor it was given
    std::shared_ptr<FirstOpen> m_firstOpen; // null when the stream writes
};

// A growable memory stream. The data stays across close and open; open
// starts at position 0. Positions past the data end are allowed: a write
// there fills the gap with zero bytes. Data and positions are limited to
// 2147483647 bytes.
class HCIODynamicMemStream : public HCIOStreamInf {
public:
    using AllocateFunction = void* (*)(size_t size);
    using ReleaseFunction = void (*)(void* block);
    using ReallocateFunction = void* (*)(void* block, size_t size);

    HCIODynamicMemStream();
    ~HCIODynamicMemStream() override;
    HCIODynamicMemStream(const HCIODynamicMemStream&) = delete;
    HCIODynamicMemStream& operator=(const HCIODynamicMemStream&) = delete;

    bool isEOF() const override { return m_eof; }
    bool isOpen() const override { return m_open; }
    // Always 0.
    int32_t open() override;
    int32_t close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    // 0 and last error 145013 when the block cannot grow.
    uint32_t write(const void* buffer, uint32_t count) override;
    // 145011 when the offset does not fit 32 bits or the position would be
    // negative or past 4294967295; 1 for a bad origin or a position of
    // 4294967295.
    int32_t seek(int64_t offset, int32_t origin) override;
    int64_t tell() override;
    HCIOStreamInf* duplicate() override;
    int32_t getLastError() const override { return m_lastError; }
    const char* getID() const override;

    // Stores the memory functions (null reallocation: allocate, copy and
    // release), then as the form below. 145012 when open (nothing changes).
    virtual int32_t initialize(uint32_t initialSize, AllocateFunction allocate, ReleaseFunction release,
                               ReallocateFunction reallocate, float growthFactor);
    // Allocates the first block. 145012 when open, 145011 unless
    // 1.0 < growthFactor <= 2.0, 145013 when the block cannot be allocated.
    // A block of an earlier initialisation is released.
    virtual int32_t initialize(uint32_t initialSize, float growthFactor);

    // Hands the block to the caller, who frees it with the release function;
    // the stream forgets it and closes. Read dataSize() first.
    void detachBuffer(void*& block);

    // The data block (null when none) and its sizes.
    const uint8_t* data() const { return m_block; }
    uint32_t dataSize() const { return m_dataSize; }
    uint32_t capacity() const { return m_capacity; }

private:
    // Room for count bytes at the position; false when it cannot be made.
    bool makeRoom(uint32_t count);
    void releaseBlock();

    uint8_t* m_block = nullptr;
    uint32_t m_initialSize = 0;
    uint32_t m_capacity = 0;
    uint32_t m_dataSize = 0;
    uint32_t m_position = kHCClosedPosition;
    bool m_open = false;
    AllocateFunction m_allocate;
    ReleaseFunction m_release;
    ReallocateFunction m_reallocate;
    int32_t m_lastError = HC_FAILURE;
    bool m_eof = false;
    float m_growthFactor = 0.0f;
};

// A stream over a fixed memory block, owned or the caller's (which must
// outlive the stream and its duplicates). The block never grows.
class HCIOMemStream : public HCIOStreamInf {
public:
    HCIOMemStream();
    ~HCIOMemStream() override;
    HCIOMemStream(const HCIOMemStream&) = delete;
    HCIOMemStream& operator=(const HCIOMemStream&) = delete;

    bool isEOF() const override { return m_eof; }
    bool isOpen() const override { return m_open; }
    int32_t open() override;
    int32_t close() override;
    // Transfer what fits; at or past the end nothing, and the end flag is set.
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // 145011 when the offset does not fit 32 bits or the position would be
    // negative or past 4294967295; 3 for a bad origin. The end flag tells
    // whether the new position lies past the size.
    int32_t seek(int64_t offset, int32_t origin) override;
    int64_t tell() override { return m_position; }
    // A closed stream over the same block (not owned); null for no block or
    // an empty one.
    HCIOStreamInf* duplicate() override;
    // Always 1.
    int32_t getLastError() const override { return HC_FAILURE; }
    const char* getID() const override;

    // An owned block of size bytes. 145012 when open, 145013 when it cannot
    // be allocated. A block owned from an earlier initialisation is released.
    virtual int32_t initialize(uint32_t size);
    // The caller's block (not owned); a null block falls back to the form
    // above. 145012 when open.
    virtual int32_t initialize(void* block, uint32_t size);

    const uint8_t* data() const { return m_block; }
    uint32_t size() const { return m_size; }

private:
    void releaseBlock();
    // One read or write of up to count bytes at the position; copy(at, n)
    // moves the n bytes that fit between the caller's buffer and at.
    template <class Copy>
    uint32_t transfer(uint32_t count, Copy copy);

    uint8_t* m_block = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = kHCClosedPosition;
    bool m_owned = false;
    bool m_open = false;
    bool m_eof = false;
};

} // namespace Halcyra
