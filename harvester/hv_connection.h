// HTTP access to a catalogue server: the abstract connection, its libcurl
// implementation, the per-thread connection manager and libcurl's
// process-wide initialisation count.
//
// Results are plain integers: 0 success, 0x80650000 | libcurl code for a
// failed transfer, 0x80004005 for a general failure, 0x8007000E when a stream
// cannot be allocated. A connection belongs to the thread that acquired it.
#pragma once

#include "hc_filespec.h"
#include "hc_log.h"
#include "hc_mutex.h"
#include "hc_stream.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halcyra {

constexpr int32_t kHvFailure = static_cast<int32_t>(0x80004005u);
constexpr int32_t kHvOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// libcurl codes the connection reports beyond what libcurl itself returns.
constexpr int kCurlHttpReturnedError = 22;  // status outside 2xx
constexpr int kCurlWriteError = 23;
constexpr int kCurlOperationTimedOut = 28;  // connect timeout, stall or deadline
constexpr int kCurlFileSizeExceeded = 63;   // answer above the size limit

// 0x80650000 | libcurl code.
constexpr int32_t curlStatus(int curlCode)
{
    return static_cast<int32_t>(0x80650000u | static_cast<uint32_t>(curlCode));
}

// Limits every transfer of a connection obeys.
struct HvTransferLimits {
    long connectTimeoutMs = 30000;
    // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds
    // is aborted (0x80650000 | 28).
    long lowSpeedBytes = 1024;
    long lowSpeedSeconds = 60;
    // Largest answer accepted (0x80650000 | 63 above it).
    uint64_t maxAnswerBytes = 16u * 1024u * 1024u;
    // Deadline of a whole transfer, connecting included (0x80650000 | 28
    // when it passes); 0: one minute plus the time the largest answer takes
    // at 64 KiB per second.
    long totalTimeoutMs = 0;

    long deadlineMs() const
    {
        if (totalTimeoutMs > 0)
            return totalTimeoutMs;
        const uint64_t seconds = 60u + maxAnswerBytes / (64u * 1024u);
        return seconds > static_cast<uint64_t>(LONG_MAX / 1000) ? LONG_MAX : static_cast<long>(seconds * 1000u);
    }
};

// One section of a multipart POST.
class HCPostSectionBase {
public:
    enum Kind : int32_t { kText = 0, kFile = 1 };
    HCPostSectionBase(std::string name, int32_t kind) : m_name(std::move(name)), m_kind(kind) {}
    virtual ~HCPostSectionBase();

    const std::string& name() const { return m_name; }
    int32_t kind() const { return m_kind; }

private:
    std::string m_name;
    int32_t m_kind;
};

class HCPostSectionText : public HCPostSectionBase {
public:
    HCPostSectionText(std::string name, std::string contents)
        : HCPostSectionBase(std::move(name), kText), m_contents(std::move(contents)) {}
    const std::string& contents() const { return m_contents; }

private:
    std::string m_contents;
};

class HCPostSectionFile : public HCPostSectionBase {
public:
    // fileName null: the path's last component is announced.
    HCPostSectionFile(std::string name, std::string contentType, const char* fileName, const HCFileSpec& path)
        : HCPostSectionBase(std::move(name), kFile), m_contentType(std::move(contentType)),
          m_hasFileName(fileName != nullptr), m_fileName(fileName ? fileName : ""), m_path(path) {}
    const std::string& contentType() const { return m_contentType; }
    const char* fileName() const { return m_hasFileName ? m_fileName.c_str() : nullptr; }
    const HCFileSpec& path() const { return m_path; }

private:
    std::string m_contentType;
    bool m_hasFileName;
    std::string m_fileName;
    HCFileSpec m_path;
};

class HCvNetConnection {
public:
    virtual ~HCvNetConnection();

    // Downloads url into the file target; an empty target becomes a new
    // temporary file (kept on success, deleted on failure).
    virtual int32_t getToFile(const char* url, HCFileSpec& target, HCIOLogWriterInf* log) = 0;
    // Downloads url, writing the answer to stream. flag is not used.
    virtual int32_t getToStream(const char* url, HCIOStreamInf* stream, uint8_t flag, HCIOLogWriterInf* log) = 0;
    // Downloads url into a temporary file and hands out an unopened stream
    // over it (the caller owns it); the file is deleted when the stream is
    // closed or destroyed.
    virtual int32_t openStream(const char* url, HCIOStreamInf** out, HCIOLogWriterInf* log) = 0;
    // Sends the sections as a multipart form; the answer goes to answer.
    virtual int32_t post(const char* url, HCIOStreamInf* answer, HCIOLogWriterInf* log) = 0;
    // Always 0x80004005.
    virtual int32_t unimplemented(void* a, void* b, void* c) = 0;

    // Appends a section to the POST list (the connection owns it).
    void addSection(std::unique_ptr<HCPostSectionBase> section);

protected:
    HCvNetConnection() = default;
    std::vector<std::unique_ptr<HCPostSectionBase>> m_sections;
};

class HCvNetConnectionCurl : public HCvNetConnection {
public:
    HCvNetConnectionCurl();
    ~HCvNetConnectionCurl() override;
    HCvNetConnectionCurl(const HCvNetConnectionCurl&) = delete;
    HCvNetConnectionCurl& operator=(const HCvNetConnectionCurl&) = delete;

    int32_t getToFile(const char* url, HCFileSpec& target, HCIOLogWriterInf* log) override;
    int32_t getToStream(const char* url, HCIOStreamInf* stream, uint8_t flag, HCIOLogWriterInf* log) override;
    int32_t openStream(const char* url, HCIOStreamInf** out, HCIOLogWriterInf* log) override;
    int32_t post(const char* url, HCIOStreamInf* answer, HCIOLogWriterInf* log) override;
    int32_t unimplemented(void* a, void* b, void* c) override;

    void setLimits(const HvTransferLimits& limits) { m_limits = limits; }
    const HvTransferLimits& limits() const { return m_limits; }

private:
    struct Sink;
    // Clears the options of the transfer before; each transfer starts with
    // it and then sets all of its own.
    void startTransfer();
    // Common options, perform, the status check; the sink receives the body.
    int32_t perform(const char* url, Sink& sink, HCIOLogWriterInf* log);

    void* m_curl; // CURL*, null when libcurl refused to make one
    HCWinMutex m_mutex;
    HvTransferLimits m_limits;
};

// Process-wide: one connection per server text and thread, counted.
namespace ConnectionManager {
// The calling thread's connection for the text (null texts match each
// other), its count raised; a new one when there is none. Throws
// HCUtilException 8 when memory runs out.
HCvNetConnection* acquire(const char* serverText);
// Lowers the count; at 0 the connection is deleted. 0x80004005 when the
// calling thread holds none for the text.
int32_t release(const char* serverText);
// Limits given to connections made from now on.
void setDefaultLimits(const HvTransferLimits& limits);
HvTransferLimits defaultLimits();
} // namespace ConnectionManager

// libcurl's process-wide initialisation, counted; safe from any thread.
void curlInitReference();
void curlCleanupReference();
uint32_t curlReferenceCount();

// The URL with any user part ("user:password@") of its authority removed,
// fit for logs.
std::string redactUrl(const char* url);

} // namespace Halcyra
