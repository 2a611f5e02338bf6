/*
 * Formats printf-style log lines into a growable memory stream and hands them, NUL-terminated, to
 * the logger's writer. The fixed-level calls and logCoded ask the writer for its level before
 * formatting, so a line the writer would drop costs one getLevel call and no formatting. vlog is
 * the shared path for the fixed-level calls. logCoded serves logStatus and logResult, and sends
 * failures back through logError with a code prefix. logSystemError never checks the writer's
 * level, and logStatusText skips the check for code 0; systemErrorText supplies the system message
 * for an errno value.
 */
#include "hc_log.h"

#include "hc_streamutils.h"

#include <cerrno>
#include <cstring>

namespace Halcyra {

namespace {

// The message formatted into an open stream and NUL-terminated, ready to be
// handed to a writer. Empty when formatting fails or gives no text.
class FormattedMessage {
public:
    // Formats from a copy of args, so the caller's va_list stays unconsumed. A length of 0 or less
    // (empty text or a formatting error) leaves m_ok false, and the line is dropped.
    FormattedMessage(const char* format, va_list args) HC_PRINTF_FORMAT(2, 0)
    {
        if (m_stream.initialize(4096, 2.0f) != HC_OK)
            return; // no first block: stay unopened, write nothing
        m_stream.open();
        va_list copy;
        va_copy(copy, args);
        const int32_t length = streamVPrintf(&m_stream, format, copy);
        va_end(copy);
        if (length <= 0)
            return;
        // Appends a terminator so the writer can read data() as a C string.
        const char nul = '\0';
        if (m_stream.write(&nul, 1) != 1)
            return;
        m_stream.seek(0, HC_SEEK_SET);
        m_ok = true;
    }

    bool empty() const { return !m_ok; }
    const char* text() const { return reinterpret_cast<const char*>(m_stream.data()); }

private:
    HCIODynamicMemStream m_stream;
    bool m_ok = false;
};

} // namespace

HCIOLogWriterInf::~HCIOLogWriterInf() = default;

void HCIOLogger::vlog(uint32_t level, const char* format, va_list args) const
{
    // A line is formatted only when the writer's level is at least the line's level. For example,
    // a level-7 trace line to a writer at 3 returns here after one getLevel call.
    if (!m_writer || m_writer->getLevel() < level)
        return;
    FormattedMessage message(format, args);
    if (!message.empty())
        m_writer->write(level, message.text());
}

// Returns before va_start when there is no writer, so a null writer costs nothing. vlog then
// checks the writer again, this time with its level.
#define HC_LOG_AT(level)                \
    do {                                \
        if (!m_writer)                  \
            return;                     \
        va_list args;                   \
        va_start(args, format);         \
        vlog((level), format, args);    \
        va_end(args);                   \
    } while (0)

void HCIOLogger::log(uint32_t level, const char* format, ...) const { HC_LOG_AT(level); }
void HCIOLogger::logLevel1(const char* format, ...) const { HC_LOG_AT(HC_LOG_EXCEPTION); }
void HCIOLogger::logLevel2(const char* format, ...) const { HC_LOG_AT(HC_LOG_FAILED_CALL); }
void HCIOLogger::logError(const char* format, ...) const { HC_LOG_AT(HC_LOG_ERROR); }
void HCIOLogger::logLevel4(const char* format, ...) const { HC_LOG_AT(HC_LOG_WARNING); }
void HCIOLogger::logLevel6(const char* format, ...) const { HC_LOG_AT(HC_LOG_PROGRESS); }
void HCIOLogger::logLevel7(const char* format, ...) const { HC_LOG_AT(HC_LOG_TRACE); }

#undef HC_LOG_AT

namespace {

// What logStatus and logResult share: a failure goes to logFailure(message),
// a success is written as it is at level 40 to writers at successLevel or
// more. Lines the writer would drop are not formatted.
template <class LogFailure>
HC_PRINTF_FORMAT(4, 0)
void logCoded(HCIOLogWriterInf* writer, bool failed, uint32_t successLevel, const char* format, va_list args,
              LogFailure logFailure)
{
    // Failures need a writer at 3 or above, and successes one at successLevel or above. For
    // example, logResult(0, ...) to a writer at 19 stops here, while at 20 it is written at 40.
    if (!writer || writer->getLevel() < (failed ? uint32_t(HC_LOG_ERROR) : successLevel))
        return;
    FormattedMessage message(format, args);
    if (message.empty())
        return;
    if (failed)
        logFailure(message.text());
    else
        writer->write(HC_LOG_DEBUG, message.text());
}

} // namespace

void HCIOLogger::logStatus(int32_t code, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    logCoded(m_writer, code != 0, HC_LOG_DEBUG, format, args,
             [&](const char* text) { logError("[%d] %s", code, text); });
    va_end(args);
}

// Success results reach writers from level 20 on, written at level 40.
void HCIOLogger::logResult(int32_t result, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    // Only a negative result counts as failure, so 1 is a success. A failure is shown as unsigned
    // hex: 0x80004005 gives "[80004005] ...".
    logCoded(m_writer, result < 0, 20u, format, args,
             [&](const char* text) { logError("[%x] %s", static_cast<uint32_t>(result), text); });
    va_end(args);
}

char* systemErrorText(int32_t code, char* buffer, uint32_t* size)
{
    char message[1024];
    // The GNU strerror_r: the text may or may not be in message.
    const char* text = strerror_r(code, message, sizeof message);
    // Stops at the first CR or LF, so a multi-line system text becomes one line. needed counts the
    // kept characters plus the terminator.
    const size_t length = std::strcspn(text, "\r\n");
    const uint64_t needed = static_cast<uint64_t>(length) + 1;
    if (!size)
        return buffer;
    if (buffer && *size > 0) {
        if (needed <= *size) {
            std::memcpy(buffer, text, length);
            buffer[length] = '\0';
            *size = static_cast<uint32_t>(needed);
        } else {
            // Truncation: with *size 10, nine characters are copied, buffer[9] ends the string,
            // and *size keeps 10.
            std::memcpy(buffer, text, *size - 1);
            buffer[*size - 1] = '\0';
        }
        return buffer;
    }
    *size = static_cast<uint32_t>(needed);
    return buffer;
}

void logSystemError(const HCIOLogger& logger, const char* format, ...)
{
    // Read first because the calls below may change errno; it is restored at the end.
    const int code = errno;
    HCIOLogWriterInf* writer = logger.writer();
    if (writer) {
        char text[2048];
        uint32_t size = sizeof text;
        systemErrorText(code, text, &size);
        HCIODynamicMemStream stream;
        if (stream.initialize(4096, 2.0f) == HC_OK && stream.open() == HC_OK) {
            va_list args;
            va_start(args, format);
            // The writer's level is not consulted here. An empty formatted message makes
            // streamVPrintf give 0, so nothing is written.
            const bool ok = streamPrintf(&stream, "[%d] ", code) > 0 && streamVPrintf(&stream, format, args) > 0;
            va_end(args);
            const char nul = '\0';
            if (ok && streamPrintf(&stream, " (%s)", text) > 0 && stream.write(&nul, 1) == 1)
                writer->write(HC_LOG_ERROR, reinterpret_cast<const char*>(stream.data()));
        }
    }
    errno = code;
}

void HCIOLogger::logStatusText(int32_t code, const char* text) const
{
    if (!m_writer || !text)
        return;
    // A nonzero code goes through logError and so obeys the writer's level. Code 0 is written at
    // 40 with no level check.
    if (code != 0)
        logError("[%d] %s", code, text);
    else
        m_writer->write(HC_LOG_DEBUG, text);
}

} // namespace Halcyra
