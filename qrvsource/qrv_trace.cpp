/*
 * Keeps the plug-in's process-wide settings (log file, transport format, quality threshold), read
 * from the environment once when the library loads, and writes trace lines to the log file when
 * one is set. Every trace helper funnels into traceLine, which opens the file, appends one line
 * stamped with local time and thread id, and closes it again, so nothing stays open between calls.
 * TraceScope and the return-value helpers indent by a nesting depth that every thread shares
 * through one atomic counter. The test setters replace the same settings that the getters read.
 */
#include "qrv_trace.h"

#include "hc_log.h"
#include "ims_sdk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Halcyra {

namespace {

const char* const kStars = "********************************";

// Defaults when the environment says nothing: no log, transport "jpg", quality 0.6.
struct Settings {
    std::string logFile;
    bool hasLog = false;
    std::string transport = "jpg";
    double quality = 0.6;
};

// A function-local static is built on first use, so g_lifetime's constructor can use it during
// static initialisation whatever order the statics of other files are built in.
Settings& settings()
{
    static Settings s;
    return s;
}

// One counter for all threads, so scopes entered on different threads change each other's
// indentation.
std::atomic<int32_t> g_depth{0};

// Fixed notation with six decimals, so 0.6 gives "0.600000"; 400 characters hold even the largest
// finite double written out in full, and a conversion error falls back to "nan" or "inf".
std::string number(double value)
{
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string(std::isnan(value) ? "nan" : "inf");
}

std::string padding(int32_t depth)
{
    // "%*s %s" with width 3 x depth and the text " ".
    const int32_t width = depth > 0 ? 3 * depth : 1;
    return std::string(size_t(width), ' ') + " ";
}

// Reads the settings and writes the banner when the library loads; the
// closing banner when it unloads.
struct LibraryLifetime {
    // Nothing is written unless HC_ARCIMS_LOGFILE is set, because traceLine returns at once
    // without a log; an unparsable HC_ARCIMS_QUALITY becomes 0.
    LibraryLifetime()
    {
        Settings& s = settings();
        if (const char* log = std::getenv("HC_ARCIMS_LOGFILE")) {
            s.logFile = log;
            s.hasLog = true;
        }
        if (const char* transport = std::getenv("HC_ARCIMS_TRANSPORT"))
            s.transport = transport;
        if (const char* quality = std::getenv("HC_ARCIMS_QUALITY"))
            s.quality = parseLeadingNumber(quality);
        traceLine(kStars);
        traceLine("Dll Loading");
        traceString("LOG_FILE", qrvLogFile());
        traceString("gTransportFormat", s.transport.c_str());
        traceDouble("gQualityThreshold", s.quality);
        traceLine(kStars);
    }
    ~LibraryLifetime()
    {
        traceLine(kStars);
        traceLine("Dll Unloading");
        traceLine(kStars);
        // Clearing the log after the closing banner makes traces from anything torn down later
        // write nothing.
        settings().hasLog = false;
        settings().logFile.clear();
    }
} g_lifetime;

} // namespace

const char* qrvTransportFormat()
{
    return settings().transport.c_str();
}

double qrvQualityThreshold()
{
    return settings().quality;
}

const char* qrvLogFile()
{
    return settings().hasLog ? settings().logFile.c_str() : nullptr;
}

// A null path turns tracing off.
void qrvSetLogFileForTesting(const char* path)
{
    settings().hasLog = path != nullptr;
    settings().logFile = path ? path : "";
}

void qrvSetSettingsForTesting(const char* transport, double quality)
{
    // A null transport restores the default "jpg".
    settings().transport = transport ? transport : "jpg";
    settings().quality = quality;
}

// from_chars rejects a leading '+', so it is skipped by hand; trailing text is ignored. For
// example, " +0.75x" gives 0.75, while "abc", "1e999" (out of range) and null all give 0.
double parseLeadingNumber(const char* text)
{
    if (!text)
        return 0.0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '+')
        ++text;
    double value = 0.0;
    const auto r = std::from_chars(text, text + std::strlen(text), value);
    if (r.ec != std::errc() || !std::isfinite(value))
        return 0.0;
    return value;
}

std::string redactUrl(const std::string& text)
{
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return text;
    const size_t start = scheme + 3;
    const size_t end = text.find_first_of("/?#", start);
    const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return text;
    return text.substr(0, start) + "***" + text.substr(at);
}

// Error 0 leaves the text as is; any other code appends the system's message in parentheses.
std::string withReason(const std::string& what, int error)
{
    if (error == 0)
        return what;
    char text[256];
    uint32_t size = sizeof text;
    return what + " (" + systemErrorText(error, text, &size) + ")";
}

void traceLine(const std::string& text)
{
    const char* path = qrvLogFile();
    if (!path)
        return;
    // asctime ends with a newline, which is cut off; if the time cannot be converted, the brackets
    // stay empty. TraceFile::lines in the test helpers relies on the "] [" and "] " around time
    // and thread.
    char when[64] = "";
    const time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) && asctime_r(&local, when)) {
        const size_t n = std::strlen(when);
        if (n > 0 && when[n - 1] == '\n')
            when[n - 1] = '\0';
    }
    std::string line = "[";
    line += when;
    line += "] [";
    line += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    line += "] ";
    line += text;
    line += "\r\n";
    // O_NONBLOCK: a FIFO without a reader is refused instead of waited for.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return;
    struct stat st;
    // Only a regular file is written to; anything else that opens is closed again without a write.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        (void)written; // a line that cannot be written is lost
    }
    ::close(fd);
}

void traceInt(const char* name, int64_t value)
{
    if (!qrvLogFile())
        return;
    // A null name is written as "<NULL>".
    traceLine(std::string(name ? name : "<NULL>") + "=" + std::to_string(value));
}

void traceUInt(const char* name, uint64_t value)
{
    if (!qrvLogFile())
        return;
    traceLine(std::string(name ? name : "<NULL>") + "=" + std::to_string(value));
}

void tracePointer(const char* name, const void* pointer)
{
    // The address is written in decimal.
    traceUInt(name, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
}

void traceDouble(const char* name, double value)
{
    if (!qrvLogFile())
        return;
    traceLine(std::string(name ? name : "<NULL>") + "=" + number(value));
}

void traceString(const char* name, const char* text)
{
    if (!qrvLogFile())
        return;
    // URLs in the text are passed through redactUrl before they are written.
    traceLine(std::string(name ? name : "<NULL>") + "=" + (text ? redactUrl(text) : std::string("<NULL>")));
}

void traceUString(const char* name, const ImsUString& text)
{
    traceString(name, text.narrow());
}

void traceResult(int64_t code, const char* text)
{
    if (!qrvLogFile())
        return;
    // A nonzero code is written as "ERROR[code]", and 0 as "OK[0]".
    traceLine(std::string(code != 0 ? "ERROR[" : "OK[") + std::to_string(code) + "] - " + (text ? text : ""));
}

void traceReturnInt(int64_t value)
{
    if (!qrvLogFile())
        return;
    // The value is indented at the current depth, so it lines up with the enclosing scope's exit
    // marker.
    traceInt((padding(g_depth.load()) + "rv=").c_str(), value);
}

void traceReturnPointer(const void* pointer)
{
    if (!qrvLogFile())
        return;
    tracePointer((padding(g_depth.load()) + "rv=").c_str(), pointer);
}

// The depth is counted even without a log, so a log set mid-scope still sees balanced indentation;
// the name is written at the depth before the increment.
TraceScope::TraceScope(const char* name)
{
    const int32_t depth = g_depth.fetch_add(1);
    if (qrvLogFile())
        traceLine(padding(depth) + name + "()");
}

TraceScope::~TraceScope()
{
    // The exit marker uses the depth after the decrement, the same one the matching entry line
    // used.
    const int32_t depth = g_depth.fetch_sub(1) - 1;
    if (qrvLogFile())
        traceLine(padding(depth) + "<==========");
}

// Keeps the low 16 bits of an HRESULT, with 0 mapped to 1: 0x80004005 gives 0x4005, and S_OK gives
// 1.
int32_t statusFromResult(int32_t hr)
{
    const int32_t low = hr & 0xFFFF;
    return low != 0 ? low : 1;
}

} // namespace Halcyra
