// Fetching the XML schemas that a GMLJP2 writer embeds. The writer asks a
// fetcher for the bytes at an absolute URL; the default fetcher speaks
// http and https only, through libcurl, with timeouts and a size cap, so a
// schema location can neither read a local file nor hang or flood the
// writer.
//
// A fetcher object is used by one thread at a time; several objects may
// fetch at once.
#pragma once

#include <cstdint>
#include <string>

namespace Halcyra {

class HCIOLogWriterInf;

class GMLJP2SchemaFetcher {
public:
    virtual ~GMLJP2SchemaFetcher();
    // The whole content at url into bytes. 0, or 51705 when it cannot be
    // fetched (the reason logged at level 3 when a writer is given).
    virtual int32_t fetch(const std::string& url, std::string& bytes, HCIOLogWriterInf* logWriter) = 0;
};

class GMLJP2HttpSchemaFetcher : public GMLJP2SchemaFetcher {
public:
    static constexpr long kConnectTimeoutSeconds = 10;
    static constexpr long kTransferTimeoutSeconds = 60;
    static constexpr uint64_t kMaxBytes = 8u * 1024 * 1024;

    GMLJP2HttpSchemaFetcher(long connectTimeoutSeconds = kConnectTimeoutSeconds,
                            long transferTimeoutSeconds = kTransferTimeoutSeconds, uint64_t maxBytes = kMaxBytes);

    // http:// and https:// URLs only, redirects only to those; an answer
    // other than 2xx, a larger body, a slower transfer or any other URL
    // gives 51705. Credentials in the URL are never logged.
    int32_t fetch(const std::string& url, std::string& bytes, HCIOLogWriterInf* logWriter) override;

private:
    long m_connectTimeout;
    long m_transferTimeout;
    uint64_t m_maxBytes;
};

} // namespace Halcyra
