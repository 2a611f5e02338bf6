// Messages of the JPEG 2000 kit. Errors and warnings go to a message sink
// given by the owner of the kit object concerned (never a process-wide one,
// so that objects on different threads do not share text). A sink receives
// the text of one message in pieces and then flush(true); an error sink may
// throw from flush, and the kit calls it only outside OpenJPEG, so nothing
// unwinds through the C library.
//
// Without an error sink, kit errors throw j2k::KitError.
#pragma once

#include <stdexcept>
#include <string>

namespace j2k {

// Heading texts that begin every error and warning message the kit sends.
constexpr const char* kErrorHeading = "J2K Error:\n";
constexpr const char* kWarningHeading = "J2K Warning:\n";

class MessageSink {
public:
    virtual ~MessageSink();
    virtual void putText(const char* text) = 0;
    // endOfMessage is true once a whole message has been put.
    virtual void flush(bool endOfMessage) = 0;
};

// Thrown for a kit error when no error sink is set (or the sink returns).
class KitError : public std::runtime_error {
public:
    explicit KitError(const std::string& text) : std::runtime_error(text) {}
};

// Sends one error message (heading, text, a final line feed) to the sink,
// then throws KitError: the sink's own exception wins when flush throws.
[[noreturn]] void reportError(MessageSink* sink, const std::string& text);
// Sends one warning message; nothing without a sink.
void reportWarning(MessageSink* sink, const std::string& text);

// Gathers the text of OpenJPEG's messages in its C callbacks (which must not
// throw) and reports it to the sinks after OpenJPEG returns. The sinks are
// not owned. One codec's thread at a time.
class MessageCollector {
public:
    MessageCollector(MessageSink* errorSink, MessageSink* warningSink)
        : m_errorSink(errorSink), m_warningSink(warningSink)
    {
    }
    // OpenJPEG's handlers, with the collector as their user data.
    static void onError(const char* text, void* user);
    static void onWarning(const char* text, void* user);
    // Sends what warnings were gathered to the warning sink.
    void flushWarnings();
    // Reports what, followed by the gathered errors, as an error: throws.
    [[noreturn]] void fail(const char* what);
    void clear();

private:
    MessageSink* m_errorSink;
    MessageSink* m_warningSink;
    std::string m_errors;
    std::string m_warnings;
};

} // namespace j2k
