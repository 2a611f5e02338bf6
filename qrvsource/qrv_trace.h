// The plug-in's settings, read from the environment when the library loads,
// and its trace log: every method writes entry and exit lines, and most
// their results, into the file HC_ARCIMS_LOGFILE names.
//
// A trace line is "[time as asctime gives it] [thread id] text" + CR LF,
// appended with one write to a file opened for that line alone; a path that
// is not a regular file (a FIFO, a directory) loses the line, so tracing
// never blocks. Without a log file every trace call returns at once. Safe
// from any thread; the indentation depth is shared by all threads, so lines
// of concurrent calls indent approximately.
#pragma once

#include <cstdint>
#include <string>

class ImsUString;

namespace Halcyra {

// HC_ARCIMS_TRANSPORT, default "jpg".
const char* qrvTransportFormat();
// HC_ARCIMS_QUALITY read as a C-locale number (an unparsable or
// non-finite text gives 0.0), default 0.6.
double qrvQualityThreshold();
// HC_ARCIMS_LOGFILE, or null.
const char* qrvLogFile();

// The number at the start of text as the C library's atof reads it (leading
// blanks and '+' allowed), in the C locale; 0.0 when there is none or it is
// not finite.
double parseLeadingNumber(const char* text);

// Tests only, before any other thread runs: another log file (null: none),
// another transport format and threshold.
void qrvSetLogFileForTesting(const char* path);
void qrvSetSettingsForTesting(const char* transport, double quality);

void traceLine(const std::string& text);
void traceInt(const char* name, int64_t value);
void traceUInt(const char* name, uint64_t value);
void tracePointer(const char* name, const void* pointer);
void traceDouble(const char* name, double value);
// A null name or text prints as "<NULL>"; in a URL the user part before '@'
// is replaced by "***".
void traceString(const char* name, const char* text);
void traceUString(const char* name, const ImsUString& text);
// "OK[code] - text" for 0, else "ERROR[code] - text".
void traceResult(int64_t code, const char* text);
// The "rv=" lines at the current depth.
void traceReturnInt(int64_t value);
void traceReturnPointer(const void* pointer);

// "<what> (<the system's text for the errno value>)", or what alone for 0.
std::string withReason(const std::string& what, int error);

// The text with the user part of a URL ("scheme://user:password@host")
// replaced by "***".
std::string redactUrl(const std::string& text);

// Entry line at construction, exit line at destruction.
class TraceScope {
public:
    explicit TraceScope(const char* name);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
};

// A failed HRESULT (or any non-zero status) as the plug-in's status: its
// low 16 bits, or 1 when those are 0.
int32_t statusFromResult(int32_t hr);

} // namespace Halcyra
