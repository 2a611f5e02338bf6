// URLs of GML documents: a parser that knows the protocols "file", "http",
// "ftp" and "gmljp2", splits a URL into its parts, rebuilds its text and
// resolves relative URLs against a base; and the exception it raises.
//
// The XML library must be started (startXMLPlatform) while URLs are made:
// the exception takes its message from the library. Not guarded: one thread
// at a time per object.
#pragma once

#include <xercesc/util/XMLException.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Halcyra {

// A malformed URL. urlCode() is one of the codes below; getCode() the XML
// library's own code of the same fault, whose message getMessage() gives.
class MalformedURLException : public xercesc::XMLException {
public:
    enum URLCode : int32_t {
        kUnknownProtocol = 101, // the text before the first ':' names no known protocol
        kMalformed = 103,       // empty, only white space, or a drive path
        kExpectingSlashes = 104, // "http:" not followed by "//"
        kRelativeBase = 107,    // a relative URL resolved against a relative base
        kBadPort = 109,         // a port that is not a decimal number up to 65535
    };

    MalformedURLException(const char* srcFile, XMLFileLoc srcLine, URLCode code, const char16_t* parameter = nullptr,
                          xercesc::MemoryManager* memoryManager = nullptr);
    MalformedURLException(const MalformedURLException& other);
    ~MalformedURLException() override;

    const XMLCh* getType() const override; // u"MalformedURLException"
    // A copy allocated through the exception's memory manager.
    MalformedURLException* duplicate() const;
    int32_t urlCode() const { return m_urlCode; }

private:
    int32_t m_urlCode;
};

class GMLJP2URL {
public:
    enum Protocol : int32_t { kFile = 0, kHTTP = 1, kFTP = 2, kGMLJP2 = 3, kUnknown = 5 };

    // An empty URL (protocol unknown).
    GMLJP2URL();
    // Parses text; MalformedURLException leaves nothing behind. A null
    // text counts as empty.
    explicit GMLJP2URL(const char16_t* text);
    explicit GMLJP2URL(const char* text);
    // Parses relative; when it is relative and base is not empty, parses
    // base and resolves against it (107 for a relative base).
    GMLJP2URL(const char16_t* base, const char16_t* relative);
    GMLJP2URL(const char* base, const char* relative);

    // The rebuilt text.
    const std::u16string& getURLText() const;
    std::string getURLTextUTF8() const;
    bool isRelative() const;
    // The part of the path after its last '/' (the whole path without one);
    // nullopt without a path.
    std::optional<std::u16string> getFileName() const;
    // When relative, resolves against base (107 for a relative base).
    void makeRelativeTo(const char16_t* base);

    Protocol getProtocol() const { return m_protocol; }
    const std::optional<std::u16string>& getHost() const { return m_host; }
    const std::optional<std::u16string>& getUser() const { return m_user; }
    const std::optional<std::u16string>& getPassword() const { return m_password; }
    const std::optional<std::u16string>& getPath() const { return m_path; }
    const std::optional<std::u16string>& getQuery() const { return m_query; }
    const std::optional<std::u16string>& getFragment() const { return m_fragment; }
    uint32_t getPort() const { return m_port; }

    // The text with any user and password part replaced by "***", for logs.
    // Texts that do not parse are redacted the same way where they hold an
    // '@' before the first '/' after "//".
    static std::string redact(const std::string& text);

private:
    void parse(const std::u16string& text);
    // False (or MalformedURLException 107 when raise) for a relative base.
    bool resolve(const GMLJP2URL& base, bool raise);
    void clear();

    Protocol m_protocol = kUnknown;
    std::optional<std::u16string> m_fragment;
    std::optional<std::u16string> m_host;
    std::optional<std::u16string> m_password;
    std::optional<std::u16string> m_path;
    uint32_t m_port = 0;
    std::optional<std::u16string> m_query;
    std::optional<std::u16string> m_user;
    mutable std::optional<std::u16string> m_urlText;
};

} // namespace Halcyra
