#include "GMLJP2SchemaFetcher.h"

#include "GMLJP2Constants.h"
#include "GMLJP2URL.h"
#include "hc_log.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace Halcyra {

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Sink {
    std::string* bytes;
    uint64_t limit;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user)
{
    Sink& sink = *static_cast<Sink*>(user);
    const uint64_t n = uint64_t(size) * count;
    if (sink.bytes->size() + n > sink.limit) {
        sink.tooLarge = true;
        return 0; // stops the transfer
    }
    try {
        sink.bytes->append(data, size_t(n));
    } catch (...) {
        return 0;
    }
    return size_t(n);
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

GMLJP2SchemaFetcher::~GMLJP2SchemaFetcher() = default;

GMLJP2HttpSchemaFetcher::GMLJP2HttpSchemaFetcher(long connectTimeoutSeconds, long transferTimeoutSeconds,
                                                 uint64_t maxBytes)
    : m_connectTimeout(connectTimeoutSeconds), m_transferTimeout(transferTimeoutSeconds), m_maxBytes(maxBytes)
{
}

int32_t GMLJP2HttpSchemaFetcher::fetch(const std::string& url, std::string& bytes, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    const std::string shown = GMLJP2URL::redact(url);
    bytes.clear();
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) {
        logger.logError("schema %s is not fetched: only http and https are", shown.c_str());
        return GMLJP2_SCHEMA_EMBEDDING;
    }
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return GMLJP2_SCHEMA_EMBEDDING;
    Sink sink{&bytes, m_maxBytes};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    const bool set = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, m_connectTimeout) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_TIMEOUT, m_transferTimeout) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxBytes)) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
                     curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
    if (!set) {
        logger.logError("schema %s cannot be fetched: transfer cannot be set up", shown.c_str());
        return GMLJP2_SCHEMA_EMBEDDING;
    }
    const CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        logger.logError("schema %s cannot be fetched: %s", shown.c_str(),
                        sink.tooLarge ? "larger than the size cap" : error[0] ? error : curl_easy_strerror(result));
        bytes.clear();
        return GMLJP2_SCHEMA_EMBEDDING;
    }
    return HC_OK;
}

} // namespace Halcyra
