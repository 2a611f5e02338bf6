#include "j2k_message.h"

namespace j2k {

MessageSink::~MessageSink() = default;

namespace {

void send(MessageSink* sink, const char* heading, const std::string& text)
{
    sink->putText(heading);
    sink->putText(text.c_str());
    if (text.empty() || text.back() != '\n')
        sink->putText("\n");
    sink->flush(true);
}

} // namespace

void reportError(MessageSink* sink, const std::string& text)
{
    if (sink)
        send(sink, kErrorHeading, text);
    throw KitError(text);
}

void reportWarning(MessageSink* sink, const std::string& text)
{
    if (sink)
        send(sink, kWarningHeading, text);
}

} // namespace j2k
