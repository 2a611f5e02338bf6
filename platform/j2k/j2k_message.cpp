/*
 * Turns kit messages into sink output: reportError and reportWarning send a heading, the text and
 * a closing line feed, then flush. MessageCollector gathers OpenJPEG's callback text in its two
 * strings and later passes it to those functions.
 */
#include "j2k_message.h"

namespace j2k {

MessageSink::~MessageSink() = default;

namespace {

void send(MessageSink* sink, const char* heading, const std::string& text)
{
    sink->putText(heading);
    sink->putText(text.c_str());
    // An empty text or one not ending in a line feed gets one, so every message sent ends with a
    // line feed.
    if (text.empty() || text.back() != '\n')
        sink->putText("\n");
    sink->flush(true);
}

} // namespace

void reportError(MessageSink* sink, const std::string& text)
{
    if (sink)
        send(sink, kErrorHeading, text);
    // Reached when there is no sink or flush returned; an exception thrown by flush leaves before
    // this line.
    throw KitError(text);
}

void reportWarning(MessageSink* sink, const std::string& text)
{
    if (sink)
        send(sink, kWarningHeading, text);
}

void MessageCollector::onError(const char* text, void* user)
{
    try {
        static_cast<MessageCollector*>(user)->m_errors += text ? text : "";
    } catch (...) {
        // The C callback must not throw; the text is lost.
    }
}

void MessageCollector::onWarning(const char* text, void* user)
{
    try {
        static_cast<MessageCollector*>(user)->m_warnings += text ? text : "";
    } catch (...) {
    }
}

void MessageCollector::flushWarnings()
{
    if (m_warnings.empty())
        return;
    std::string text;
    // The swap empties m_warnings before reporting, so the same warnings are never sent twice.
    text.swap(m_warnings);
    reportWarning(m_warningSink, text);
}

void MessageCollector::fail(const char* what)
{
    std::string text = what;
    if (!m_errors.empty()) {
        text += ": ";
        text += m_errors;
    }
    // Cleared first, as reportError never returns, so no stale text reaches the next failure.
    clear();
    reportError(m_errorSink, text);
}

void MessageCollector::clear()
{
    m_errors.clear();
    m_warnings.clear();
}

} // namespace j2k
