// Diagnostic logging to a writer that the host supplies.
#pragma once

#include "hc_stream.h"

#include <cstdarg>
#include <cstdint>

namespace Halcyra {

// Log levels used across the system.
enum HCLogLevel : uint32_t {
    HC_LOG_EXCEPTION = 1, // a caught exception
    HC_LOG_FAILED_CALL = 2,
    HC_LOG_ERROR = 3,
    HC_LOG_WARNING = 4, // processing goes on
    HC_LOG_PROGRESS = 6,
    HC_LOG_TRACE = 7,
    HC_LOG_DEBUG = 40, // detail, success results included
};

// A log writer. A line is meant to be written when its level is at or below
// the writer's level. Implementations must accept calls from several
// threads at once.
class HCIOLogWriterInf {
public:
    virtual ~HCIOLogWriterInf();
    virtual void setLevel(uint32_t level) = 0;
    virtual uint32_t getLevel() const = 0;
    // Writes one line (NUL-terminated); may filter again by its own level.
    virtual void write(uint32_t level, const char* text) = 0;

protected:
    HCIOLogWriterInf() = default;
    HCIOLogWriterInf(const HCIOLogWriterInf&) = default;
    HCIOLogWriterInf& operator=(const HCIOLogWriterInf&) = default;
};

// printf-style logging through a writer it does not own (may be null: then
// nothing happens). Made on the stack for one function; the writer must
// outlive it. Never throws, never reports failure; a line that formats to
// the empty text is not written. Outside text goes in as a "%s" argument.
class HCIOLogger {
public:
    explicit HCIOLogger(HCIOLogWriterInf* writer) : m_writer(writer) {}

    HCIOLogWriterInf* writer() const { return m_writer; }

    void log(uint32_t level, const char* format, ...) const HC_PRINTF_FORMAT(3, 4);
    void logLevel1(const char* format, ...) const HC_PRINTF_FORMAT(2, 3);
    void logLevel2(const char* format, ...) const HC_PRINTF_FORMAT(2, 3);
    void logError(const char* format, ...) const HC_PRINTF_FORMAT(2, 3);
    void logLevel4(const char* format, ...) const HC_PRINTF_FORMAT(2, 3);
    void logLevel6(const char* format, ...) const HC_PRINTF_FORMAT(2, 3);
    void logLevel7(const char* format, ...) const HC_PRINTF_FORMAT(2, 3);

    // A status code other than 0: "[<code>] <message>" at level 3 (decimal).
    // 0: the message at level 40, only for a writer at 40 or more.
    void logStatus(int32_t code, const char* format, ...) const HC_PRINTF_FORMAT(3, 4);
    // A failure HRESULT: "[<hex>] <message>" at level 3 (lowercase, no
    // prefix). Success: the message at level 40, for a writer at 20 or more.
    void logResult(int32_t result, const char* format, ...) const HC_PRINTF_FORMAT(3, 4);

    // Unformatted: a code other than 0 writes "[<code>] <text>" at level 3;
    // 0 hands the text to the writer at level 40, whatever its level.
    void logStatusText(int32_t code, const char* text) const;

    // Formats and writes at level when the writer's level is at least level.
    void vlog(uint32_t level, const char* format, va_list args) const HC_PRINTF_FORMAT(3, 0);

private:
    HCIOLogWriterInf* m_writer;
};

// The system's message for an error number (errno here), cut at the first
// line end. The size needed is the message's length + 1. With a buffer and
// *size above 0: a message that fits is copied and *size set to the size
// needed; a longer one is cut to *size - 1 characters and terminated, *size
// unchanged. Without a buffer only *size is set. Gives buffer.
char* systemErrorText(int32_t code, char* buffer, uint32_t* size);

// Logs "[<errno>] <message> (<system text>)" at level 3 whatever the
// writer's level, with the errno value at the call. Nothing when the message
// formats to no text or there is no writer. errno is left as it was.
void logSystemError(const HCIOLogger& logger, const char* format, ...) HC_PRINTF_FORMAT(2, 3);

} // namespace Halcyra
