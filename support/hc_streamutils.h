// Free stream utilities (open, close, size, copy, print) and big-endian
// number reading and writing.
#pragma once

#include "hc_stream.h"

#include <cstdarg>
#include <cstdint>

namespace Halcyra {

// A new file stream, initialised and opened; null when any step fails. The
// caller owns it (closeAndDeleteStream).
HCIOFileStream* openFileStream(const HCFileSpec& path, const char* mode);

// Closes and deletes the stream and nulls the caller's pointer; gives the
// close status (0 for a null pointer).
int32_t closeAndDeleteStream(HCIOStreamInf*& stream);

template <class Stream>
int32_t closeAndDeleteStream(Stream*& stream)
{
    HCIOStreamInf* base = stream;
    stream = nullptr;
    return closeAndDeleteStream(base);
}

// A new growable stream with a 4096-byte first block and growth factor 1.6,
// opened; null on failure. The caller owns it.
HCIODynamicMemStream* createDynamicMemStream();

// The size of the stream, measured by a seek to the end; the position is
// restored. -1 when the position is negative or a seek fails.
int64_t getStreamSize(HCIOStreamInf* stream);

// Formats into the stream (no NUL). Gives the length written, 0 for an empty
// text (nothing written), -1 when the text does not fit 32 MiB, memory runs
// out or the write is short.
int32_t streamPrintf(HCIOStreamInf* stream, const char* format, ...) HC_PRINTF_FORMAT(2, 3);
int32_t streamVPrintf(HCIOStreamInf* stream, const char* format, va_list args) HC_PRINTF_FORMAT(2, 0);

// Copies the source from its position to its end, in 64 KiB blocks. 1 when
// a write is short (8 when the block cannot be allocated), else 0.
int32_t copyStream(HCIOStreamInf* target, HCIOStreamInf* source);

// Copies exactly count bytes. Fails with the source's last error (1 when
// that is 0) when the source has fewer bytes, and with the target's last
// error when a write stops short; a short write is continued while the
// target answers 11 or 4 (try again, interrupted) and makes progress. Gives
// 0, or the 11 or 4 seen during a continued write when all bytes went.
int32_t copyStreamBytes(HCIOStreamInf* target, HCIOStreamInf* source, uint64_t count);

// Big-endian numbers on a stream it does not own.
class HCIOBigEndianStream {
public:
    explicit HCIOBigEndianStream(HCIOStreamInf* stream) : m_stream(stream) {}

    // The 4 bytes most significant first; true when all were written.
    bool writeUint32(uint32_t value);
    // 8 bytes, the first read most significant; true when all were read
    // (value unchanged otherwise).
    bool readUint64(uint64_t& value);

private:
    HCIOStreamInf* m_stream;
};

} // namespace Halcyra
