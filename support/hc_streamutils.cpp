/*
 * Free helpers over HCIOStreamInf. Factories build, initialise and open file and growable memory
 * streams, then hand ownership to the caller, and a closer deletes a stream and nulls the caller's
 * pointer. Other helpers measure size by seeking, format printf-style text into a stream, copy
 * between streams in blocks, and read and write big-endian numbers. Each copy call allocates one
 * block and reuses it for every read from the source and write to the target. No function keeps
 * state between calls.
 */
#include "hc_streamutils.h"

#include <cstdio>
#include <memory>
#include <new>

namespace Halcyra {

namespace {

// One heap block of this size is allocated per copy call; no single read asks for more.
constexpr uint32_t kCopyBlock = 65536;
constexpr size_t kFirstScratch = 1024;
// The scratch doubles from kFirstScratch and may reach this size but not pass it, so the longest
// text accepted is kMaxScratch - 2 characters.
constexpr size_t kMaxScratch = 33554432; // 32 MiB
// Writes in a row that move nothing before a "try again" copy gives up.
constexpr int kMaxStalledWrites = 16;

// Target last errors that copyStreamBytes treats as retryable; any other value ends the copy at
// once.
constexpr int32_t kTryAgain = 11;
constexpr int32_t kInterrupted = 4;

// Turns a last error into a status that is never HC_OK: 0 becomes HC_FAILURE.
int32_t failureCode(int32_t lastError)
{
    return lastError != 0 ? lastError : HC_FAILURE;
}

std::unique_ptr<uint8_t[]> copyBlock()
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kCopyBlock]);
}

} // namespace

HCIOFileStream* openFileStream(const HCFileSpec& path, const char* mode)
{
    std::unique_ptr<HCIOFileStream> stream(new (std::nothrow) HCIOFileStream());
    // On any failed step the unique_ptr deletes the half-built stream; release hands it over only
    // after both steps succeed.
    if (!stream || stream->initialize(path, mode) != HC_OK || stream->open() != HC_OK)
        return nullptr;
    return stream.release();
}

int32_t closeAndDeleteStream(HCIOStreamInf*& stream)
{
    if (!stream)
        return HC_OK;
    // The close status is returned, but the stream is deleted and nulled whatever close gave, so a
    // second call sees null and gives HC_OK.
    const int32_t status = stream->close();
    delete stream;
    stream = nullptr;
    return status;
}

HCIODynamicMemStream* createDynamicMemStream()
{
    std::unique_ptr<HCIODynamicMemStream> stream(new (std::nothrow) HCIODynamicMemStream());
    if (!stream || stream->initialize(4096, 1.6f) != HC_OK || stream->open() != HC_OK)
        return nullptr;
    return stream.release();
}

int64_t getStreamSize(HCIOStreamInf* stream)
{
    if (!stream)
        return -1;
    // Example: at position 37 of a 100-byte stream, the end seek makes tell give 100, and the seek
    // back restores 37.
    const int64_t position = stream->tell();
    if (position < 0 || stream->seek(0, HC_SEEK_END) != HC_OK)
        return -1;
    const int64_t size = stream->tell();
    if (stream->seek(position, HC_SEEK_SET) != HC_OK)
        return -1;
    return size;
}

int32_t streamPrintf(HCIOStreamInf* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int32_t result = streamVPrintf(stream, format, args);
    va_end(args);
    return result;
}

int32_t streamVPrintf(HCIOStreamInf* stream, const char* format, va_list args)
{
    if (!stream || !format)
        return -1;

    char local[kFirstScratch];
    va_list attempt;
    va_copy(attempt, args);
    // The first pass formats a copy of args into the stack buffer, leaving args unread for a
    // second pass; vsnprintf gives the full length even when it truncates.
    const int length = std::vsnprintf(local, sizeof local, format, attempt);
    va_end(attempt);
    if (length < 0)
        return -1;

    // The scratch buffer doubles until the text fits with room to spare.
    size_t size = kFirstScratch;
    // Example: length 1022 keeps size 1024 and the stack text is used; length 1023 makes size 2048
    // and forces a reformat.
    while (static_cast<size_t>(length) >= size - 1) {
        size *= 2;
        if (size > kMaxScratch)
            return -1;
    }
    if (length == 0)
        return 0;

    const char* text = local;
    std::unique_ptr<char[]> scratch;
    if (size > kFirstScratch) {
        scratch.reset(new (std::nothrow) char[size]);
        if (!scratch)
            return -1;
        va_copy(attempt, args);
        const int again = std::vsnprintf(scratch.get(), size, format, attempt);
        va_end(attempt);
        // The second pass must give the same length as the first, or nothing is written.
        if (again != length)
            return -1;
        text = scratch.get();
    }
    // Only length bytes go out, so the NUL that vsnprintf adds never reaches the stream.
    if (stream->write(text, static_cast<uint32_t>(length)) != static_cast<uint32_t>(length))
        return -1;
    return length;
}

int32_t copyStream(HCIOStreamInf* target, HCIOStreamInf* source)
{
    if (!target || !source)
        return HC_STREAM_BAD_ARGUMENT;
    std::unique_ptr<uint8_t[]> buffer = copyBlock();
    if (!buffer)
        return HC_OUT_OF_MEMORY;
    for (;;) {
        const uint32_t got = source->read(buffer.get(), kCopyBlock);
        // A read of 0 ends the copy with HC_OK; a short non-zero read just leads to another read.
        if (got == 0)
            return HC_OK;
        if (target->write(buffer.get(), got) != got)
            return HC_FAILURE;
    }
}

int32_t copyStreamBytes(HCIOStreamInf* target, HCIOStreamInf* source, uint64_t count)
{
    if (!target || !source)
        return HC_STREAM_BAD_ARGUMENT;
    if (count == 0)
        return HC_OK;
    std::unique_ptr<uint8_t[]> buffer = copyBlock();
    if (!buffer)
        return HC_OUT_OF_MEMORY;

    int32_t continuedError = HC_OK;
    uint64_t left = count;
    while (left > 0) {
        // The last read asks only for the bytes still owed, so the source is never read past
        // count.
        const uint32_t want = left < kCopyBlock ? static_cast<uint32_t>(left) : kCopyBlock;
        const uint32_t got = source->read(buffer.get(), want);
        // A short read fails only when the source is not at its end; at the end the bytes got are
        // still written, and the next read of 0 reaches the check below.
        if (got < want && !source->isEOF())
            return failureCode(source->getLastError());
        if (got == 0)
            break;

        uint32_t done = 0;
        int stalled = 0;
        while (done < got) {
            const uint32_t wrote = target->write(buffer.get() + done, got - done);
            // A write reporting more than was asked is clamped, so done never passes got.
            done = wrote >= got - done ? got : done + wrote;
            if (done == got)
                break;
            const int32_t error = target->getLastError();
            if (error != kTryAgain && error != kInterrupted)
                return failureCode(error);
            // A target that keeps moving nothing must not hold the copy forever.
            stalled = wrote == 0 ? stalled + 1 : 0;
            // Only consecutive zero-byte writes count, and any progress resets the count, so 17
            // zero writes in a row return the retry error.
            if (stalled > kMaxStalledWrites)
                return error;
            // Kept so a copy that finishes after a retry returns that retry error instead of
            // HC_OK.
            continuedError = error;
        }
        left -= got;
    }
    // The source ended before count bytes.
    if (left > 0)
        return failureCode(source->getLastError());
    return continuedError;
}

bool HCIOBigEndianStream::writeUint32(uint32_t value)
{
    if (!m_stream)
        return false;
    // Each cast keeps the low 8 bits of the shifted value: 0x01020304 gives 01 02 03 04.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return m_stream->write(bytes, 4) == 4;
}

bool HCIOBigEndianStream::readUint64(uint64_t& value)
{
    if (!m_stream)
        return false;
    uint8_t bytes[8];
    if (m_stream->read(bytes, 8) != 8)
        return false;
    uint64_t result = 0;
    // Each byte shifts the earlier ones up by 8 bits, so the first byte read ends most
    // significant; value is set only after all 8 bytes arrive.
    for (uint8_t byte : bytes)
        result = (result << 8) | byte;
    value = result;
    return true;
}

} // namespace Halcyra
