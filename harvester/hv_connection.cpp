/*
 * Moves HTTP answers into streams or files with libcurl, and sends multipart POSTs. A process-wide
 * count under a mutex pairs curl_global_init with curl_global_cleanup, and a manager singleton
 * shares one connection per thread and server text, with a reference count, and hands each new
 * connection the current default limits. Every transfer resets the connection's handle, then
 * perform sets all options again, runs the request through a Sink that enforces the answer size
 * limit, and turns libcurl and HTTP failures into statuses. Logged URLs pass through redactUrl
 * first so user information is not written.
 */
#include "hv_connection.h"

#include "hc_status.h"
#include "hcos_file.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <thread>

namespace Halcyra {

HCPostSectionBase::~HCPostSectionBase() = default;
HCvNetConnection::~HCvNetConnection() = default;

// The connection owns its sections and post adds them to the form in this order.
void HCvNetConnection::addSection(std::unique_ptr<HCPostSectionBase> section)
{
    m_sections.push_back(std::move(section));
}

// ---------------------------------------------------------------------------
// libcurl initialisation count

namespace {

// A function-local static is built on first use, so the mutex exists whenever another static's
// constructor or destructor calls into the count.
std::mutex& curlCountMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Outstanding initialisation references; read and changed only under curlCountMutex.
uint32_t g_curlCount = 0;

} // namespace

void curlInitReference()
{
    std::lock_guard<std::mutex> lock(curlCountMutex());
    if (g_curlCount == 0)
        curl_global_init(CURL_GLOBAL_ALL);
    ++g_curlCount;
}

// Only the last reference runs curl_global_cleanup and zeroes the count. A release with no
// reference left still calls curl_global_cleanup, and the count stays 0.
void curlCleanupReference()
{
    std::lock_guard<std::mutex> lock(curlCountMutex());
    if (g_curlCount == 1) {
        g_curlCount = 0;
        curl_global_cleanup();
    } else if (g_curlCount > 1) {
        --g_curlCount;
    } else {
        curl_global_cleanup();
    }
}

uint32_t curlReferenceCount()
{
    std::lock_guard<std::mutex> lock(curlCountMutex());
    return g_curlCount;
}

std::string redactUrl(const char* url)
{
    if (!url)
        return std::string();
    std::string text(url);
    const size_t scheme = text.find("://");
    // Without "://" the authority starts at 0, so "u@h/x" becomes "h/x". The rfind takes the last
    // '@' in the authority, so a password holding '@' is removed too.
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = text.find_first_of("/?#", start);
    const size_t authorityEnd = end == std::string::npos ? text.size() : end;
    const size_t at = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at != std::string::npos && at >= start && at < authorityEnd)
        text.erase(start, at + 1 - start);
    return text;
}

// ---------------------------------------------------------------------------
// The connection over libcurl

namespace {

// A file stream over a temporary file that removes the file when it is
// closed or destroyed.
class TempFileStream : public HCIOFileStream {
public:
    // The destructor and close can both run; m_removed keeps the file from being removed twice.
    ~TempFileStream() override { removeFile(); }
    int32_t close() override
    {
        const int32_t result = HCIOFileStream::close();
        removeFile();
        return result;
    }

private:
    void removeFile()
    {
        if (!m_removed && path().utf8Path()) {
            ::remove(path().utf8Path());
            m_removed = true;
        }
    }
    bool m_removed = false;
};

// m_curl is kept as void*, and this casts it back for libcurl calls.
CURL* handleOf(void* curl) { return static_cast<CURL*>(curl); }

} // namespace

// Where a transfer's body goes: a stream or a C file, with the size limit.
struct HCvNetConnectionCurl::Sink {
    // Exactly one of stream or file is set; limit comes from maxAnswerBytes in perform, and
    // written counts only accepted bytes, so it never exceeds limit.
    HCIOStreamInf* stream = nullptr;
    FILE* file = nullptr;
    uint64_t limit = 0;
    uint64_t written = 0;
    // Tells perform that the refusal came from the limit rather than a failed write.
    bool tooBig = false;

    // libcurl's write function; nothing may escape into libcurl.
    static size_t write(char* data, size_t size, size_t count, void* user) noexcept
    {
        Sink* sink = static_cast<Sink*>(user);
        // Catches size * count overflowing; returning anything other than the byte count makes
        // libcurl end the transfer with a write error.
        if (size != 0 && count > SIZE_MAX / size)
            return 0;
        const size_t bytes = size * count;
        // Because written never exceeds limit, the subtraction cannot wrap. Example: limit 100,
        // written 90, 20 new bytes: 20 > 10, so the chunk is refused.
        if (bytes > sink->limit - sink->written) {
            sink->tooBig = true;
            return 0;
        }
        size_t done = 0;
        try {
            if (sink->stream) {
                while (done < bytes) {
                    // The stream takes a 32-bit length, so large blocks go in pieces of at most
                    // 2^30 bytes; a short write stops the loop and the short count ends the
                    // transfer.
                    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes - done, 1u << 30));
                    const uint32_t moved = sink->stream->write(data + done, chunk);
                    done += moved;
                    if (moved != chunk)
                        break;
                }
            } else if (sink->file) {
                done = std::fwrite(data, 1, bytes, sink->file);
            }
        } catch (...) {
            return 0;
        }
        sink->written += done;
        return done;
    }
};

// curl_easy_init can return null; every transfer method checks m_curl before use.
HCvNetConnectionCurl::HCvNetConnectionCurl() : m_curl(curl_easy_init()) {}

HCvNetConnectionCurl::~HCvNetConnectionCurl()
{
    if (m_curl)
        curl_easy_cleanup(handleOf(m_curl));
}

void HCvNetConnectionCurl::startTransfer()
{
    // libcurl counts the retries of a request on a kept-alive connection
    // that the server closed per handle, not per transfer: a reset gives
    // every transfer the full allowance. It keeps the live connections.
    curl_easy_reset(handleOf(m_curl));
}

// The handle was reset by startTransfer, so every option is set again here. Only plain http is
// allowed, redirects are not followed, and NOSIGNAL keeps libcurl from using signals for its
// timeouts in threaded callers.
int32_t HCvNetConnectionCurl::perform(const char* url, Sink& sink, HCIOLogWriterInf* log)
{
    CURL* curl = handleOf(m_curl);
    HCIOLogger logger(log);
    sink.limit = m_limits.maxAnswerBytes;
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_limits.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_limits.deadlineMs());
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, m_limits.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_limits.lowSpeedSeconds);
    // Lets libcurl refuse an answer whose announced size is too big; the Sink limit covers answers
    // without a size.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_limits.maxAnswerBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Sink::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    CURLcode code = curl_easy_perform(curl);
    // errorText and sink live on this stack frame, so the handle must not keep pointers to them
    // after the call.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    if (code == CURLE_WRITE_ERROR && sink.tooBig)
        code = CURLE_FILESIZE_EXCEEDED;
    const std::string shownUrl = redactUrl(url);
    if (code != CURLE_OK) {
        logger.logLevel7("libcurl error %d for %s: %s", static_cast<int>(code), shownUrl.c_str(), errorText);
        return curlStatus(code);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Any status outside 2xx is a failure, although the body has already gone into the sink by
    // then.
    if (status < 200 || status > 299) {
        logger.logError("HTTP status %ld for %s", status, shownUrl.c_str());
        return curlStatus(kCurlHttpReturnedError);
    }
    return 0;
}

int32_t HCvNetConnectionCurl::getToFile(const char* url, HCFileSpec& target, HCIOLogWriterInf* log)
{
    HCWinMutexLock lock(&m_mutex);
    if (!m_curl || !url)
        return kHvFailure;
    bool temporary = false;
    // With no target path, a temporary file is made and handed back in target; on failure it is
    // deleted and target cleared, so the caller never holds a path to a removed file.
    if (!target.utf8Path() || !*target.utf8Path()) {
        HCFileSpec made;
        if (HCFileSpec::makeTempFile(HCFileSpec(), "hcvcnx", made) != 0 || !made.utf8Path())
            return kHvFailure;
        target = made;
        temporary = true;
    }
    FILE* file = target.fopen("wb");
    if (!file) {
        if (temporary)
            target.deleteFile();
        return kHvFailure;
    }
    startTransfer();
    Sink sink;
    sink.file = file;
    int32_t result = perform(url, sink, log);
    // Buffered data may fail only at flush or close; such a failure replaces a success but not an
    // earlier error.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    if (std::fclose(file) != 0 || !flushed) {
        if (result == 0)
            result = curlStatus(kCurlWriteError);
    }
    if (result != 0 && temporary) {
        target.deleteFile();
        target = HCFileSpec();
    }
    return result;
}

int32_t HCvNetConnectionCurl::getToStream(const char* url, HCIOStreamInf* stream, uint8_t, HCIOLogWriterInf* log)
{
    if (!m_curl || !url || !stream)
        return kHvFailure;
    startTransfer();
    Sink sink;
    sink.stream = stream;
    return perform(url, sink, log);
}

// Downloads into a temporary file, then opens it for reading through TempFileStream, so the file
// disappears when the stream is closed or destroyed. On success the caller owns *out.
int32_t HCvNetConnectionCurl::openStream(const char* url, HCIOStreamInf** out, HCIOLogWriterInf* log)
{
    if (!out)
        return kHvFailure;
    *out = nullptr;
    HCFileSpec file;
    int32_t result = getToFile(url, file, log);
    if (result < 0)
        return result;
    TempFileStream* stream = new (std::nothrow) TempFileStream;
    if (!stream) {
        file.deleteFile();
        return kHvOutOfMemory;
    }
    const int32_t status = stream->initialize(file, "rb");
    if (status != 0) {
        delete stream;
        file.deleteFile();
        return static_cast<int32_t>(static_cast<uint32_t>(status) | 0x80040000u);
    }
    *out = stream;
    return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

int32_t HCvNetConnectionCurl::post(const char* url, HCIOStreamInf* answer, HCIOLogWriterInf* log)
{
    if (!m_curl || !url)
        return kHvFailure;
    CURL* curl = handleOf(m_curl);
    HCIOLogger logger(log);

    // Owned lists, taken off the handle before they are freed.
    struct FormGuard {
        CURL* curl;
        curl_slist* headers = nullptr;
        curl_httppost* first = nullptr;
        curl_httppost* last = nullptr;
        ~FormGuard()
        {
            curl_easy_reset(curl);
            curl_slist_free_all(headers);
            curl_formfree(first);
        }
    } form{curl};
    startTransfer();

    // The header list is the only one curl_slist_append builds from null, so a null result means
    // no list was made.
    form.headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    if (!form.headers)
        return kHvOutOfMemory;
    CURLcode optionResult = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, form.headers);
    optionResult = curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

    std::vector<std::string> announced;
    // Reserved for one name per section, so later pushes never reallocate and move strings whose
    // c_str was already passed to curl_formadd.
    announced.reserve(m_sections.size());
    for (const auto& section : m_sections) {
        CURLFORMcode added;
        if (section->kind() == HCPostSectionBase::kText) {
            const auto& text = static_cast<const HCPostSectionText&>(*section);
            // The COPY variants make libcurl keep its own copies of name and contents.
            added = curl_formadd(&form.first, &form.last, CURLFORM_COPYNAME, text.name().c_str(),
                                 CURLFORM_COPYCONTENTS, text.contents().c_str(), CURLFORM_END);
        } else if (section->kind() == HCPostSectionBase::kFile) {
            const auto& file = static_cast<const HCPostSectionFile&>(*section);
            if (!file.path().utf8Path())
                return kHvFailure;
            announced.emplace_back(file.fileName() ? file.fileName() : file.path().basename());
            added = curl_formadd(&form.first, &form.last, CURLFORM_COPYNAME, file.name().c_str(),
                                 CURLFORM_CONTENTTYPE, file.contentType().c_str(), CURLFORM_FILE,
                                 file.path().utf8Path(), CURLFORM_FILENAME, announced.back().c_str(), CURLFORM_END);
        } else {
            logger.logLevel1("Unknown POST section content type.");
            return kHvFailure;
        }
        if (added != CURL_FORMADD_OK) {
            logger.logError("Failed adding POST section %s: %d", section->name().c_str(), static_cast<int>(added));
            return kHvFailure;
        }
    }
    // The form result is reported only when no earlier option had already failed.
    const CURLcode formResult = curl_easy_setopt(curl, CURLOPT_HTTPPOST, form.first);
    if (optionResult == CURLE_OK)
        optionResult = formResult;
    if (optionResult != CURLE_OK)
        logger.logError("Failed setting POST data: %d", static_cast<int>(optionResult));

    Sink sink;
    sink.stream = answer;
    const int32_t result = perform(url, sink, log);
    if (result != 0 && (static_cast<uint32_t>(result) & 0xFFFF0000u) == 0x80650000u)
        logger.logError("libcurl easy perform failed POST operation: %d", static_cast<int>(result & 0xFFFF));
    return result;
}

#pragma GCC diagnostic pop

// Every call fails with kHvFailure.
int32_t HCvNetConnectionCurl::unimplemented(void*, void*, void*)
{
    return kHvFailure;
}

// ---------------------------------------------------------------------------
// Connection manager

namespace {

// count is the number of acquire calls not yet released; hasText tells a null server text from an
// empty one; thread is the acquiring thread, since entries are per thread.
struct ManagerEntry {
    int32_t count;
    bool hasText;
    std::string text;
    std::unique_ptr<HCvNetConnectionCurl> connection;
    std::thread::id thread;
};

struct Manager {
    std::mutex mutex;
    std::vector<ManagerEntry> entries;
    HvTransferLimits limits;
};

Manager& manager()
{
    static Manager* instance = new Manager; // lives until the process ends
    return *instance;
}

// An entry matches only for the calling thread and the same text; null matches only an entry made
// with null, never one made with "".
std::vector<ManagerEntry>::iterator findEntry(Manager& m, const char* serverText)
{
    const std::thread::id self = std::this_thread::get_id();
    return std::find_if(m.entries.begin(), m.entries.end(), [&](const ManagerEntry& e) {
        if (e.thread != self || e.hasText != (serverText != nullptr))
            return false;
        return !serverText || e.text == serverText;
    });
}

} // namespace

namespace ConnectionManager {

// A new connection gets the limits current at that moment; a later setDefaultLimits does not
// change connections already made. A bad_alloc becomes HCUtilException(HC_OUT_OF_MEMORY).
HCvNetConnection* acquire(const char* serverText)
{
    Manager& m = manager();
    std::lock_guard<std::mutex> lock(m.mutex);
    try {
        auto found = findEntry(m, serverText);
        if (found != m.entries.end()) {
            ++found->count;
            return found->connection.get();
        }
        ManagerEntry entry{1, serverText != nullptr, serverText ? serverText : "",
                           std::make_unique<HCvNetConnectionCurl>(), std::this_thread::get_id()};
        entry.connection->setLimits(m.limits);
        m.entries.push_back(std::move(entry));
        return m.entries.back().connection.get();
    } catch (const std::bad_alloc&) {
        throw HCUtilException(HC_OUT_OF_MEMORY);
    }
}

// Only the acquiring thread can release; from another thread the entry is not found and kHvFailure
// comes back.
int32_t release(const char* serverText)
{
    // Declared before the lock guard, so it is destroyed after the guard unlocks, and
    // curl_easy_cleanup runs outside the manager mutex.
    std::unique_ptr<HCvNetConnectionCurl> doomed;
    Manager& m = manager();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto found = findEntry(m, serverText);
    if (found == m.entries.end())
        return kHvFailure;
    if (--found->count <= 0) {
        doomed = std::move(found->connection);
        m.entries.erase(found);
    }
    return 0;
}

void setDefaultLimits(const HvTransferLimits& limits)
{
    Manager& m = manager();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.limits = limits;
}

HvTransferLimits defaultLimits()
{
    Manager& m = manager();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.limits;
}

} // namespace ConnectionManager

} // namespace Halcyra
