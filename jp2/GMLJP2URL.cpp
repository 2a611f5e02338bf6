#include "GMLJP2URL.h"

#include "hc_status.h"
#include "hcgml_node.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLExceptMsgs.hpp>

#include <algorithm>
#include <cstring>

namespace Halcyra {

namespace {

const char16_t* const kProtocolNames[] = {u"file", u"http", u"ftp", u"gmljp2"};

char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

bool equalsIgnoringCase(const std::u16string& a, const char16_t* b)
{
    const size_t n = std::char_traits<char16_t>::length(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isSeparator(char16_t c)
{
    return c == u'/' || c == u'\\' || c == u'\u00A5' || c == u'\u20A9';
}

xercesc::XMLExcepts::Codes libraryCode(MalformedURLException::URLCode code)
{
    switch (code) {
    case MalformedURLException::kUnknownProtocol:
        return xercesc::XMLExcepts::URL_UnsupportedProto1;
    case MalformedURLException::kExpectingSlashes:
        return xercesc::XMLExcepts::URL_ExpectingTwoSlashes;
    case MalformedURLException::kRelativeBase:
        return xercesc::XMLExcepts::URL_RelativeBaseURL;
    case MalformedURLException::kBadPort:
        return xercesc::XMLExcepts::URL_BadPortField;
    case MalformedURLException::kMalformed:
    default:
        return xercesc::XMLExcepts::URL_MalformedURL;
    }
}

[[noreturn]] void raise(MalformedURLException::URLCode code, const std::u16string* parameter = nullptr)
{
    throw MalformedURLException("GMLJP2URL", __LINE__, code, parameter ? parameter->c_str() : nullptr);
}

void requirePlatform()
{
    if (!xercesc::XMLPlatformUtils::fgMemoryManager)
        throw HCUtilException(HC_NOT_INITIALIZED);
}

// Removes "." segments and each segment followed by "..".
std::u16string removeDotSegments(const std::u16string& path)
{
    std::u16string in = path;
    std::u16string out;
    while (!in.empty()) {
        if (in.compare(0, 3, u"../") == 0) {
            in.erase(0, 3);
        } else if (in.compare(0, 2, u"./") == 0) {
            in.erase(0, 2);
        } else if (in.compare(0, 3, u"/./") == 0) {
            in.erase(0, 2);
        } else if (in == u"/.") {
            in = u"/";
        } else if (in.compare(0, 4, u"/../") == 0 || in == u"/..") {
            in = in.size() == 3 ? u"/" : in.substr(3);
            const size_t cut = out.rfind(u'/');
            out.erase(cut == std::u16string::npos ? 0 : cut);
        } else if (in == u"." || in == u"..") {
            in.clear();
        } else {
            const size_t next = in.find(u'/', 1);
            const size_t take = next == std::u16string::npos ? in.size() : next;
            out += in.substr(0, take);
            in.erase(0, take);
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- exception

MalformedURLException::MalformedURLException(const char* srcFile, XMLFileLoc srcLine, URLCode code,
                                             const char16_t* parameter, xercesc::MemoryManager* memoryManager)
    : xercesc::XMLException(srcFile, srcLine, memoryManager), m_urlCode(code)
{
    loadExceptText(libraryCode(code), parameter, nullptr, nullptr, nullptr);
}

MalformedURLException::MalformedURLException(const MalformedURLException& other)
    : xercesc::XMLException(other), m_urlCode(other.m_urlCode)
{
}

MalformedURLException::~MalformedURLException() = default;

const XMLCh* MalformedURLException::getType() const
{
    return u"MalformedURLException";
}

MalformedURLException* MalformedURLException::duplicate() const
{
    return new (fMemoryManager) MalformedURLException(*this);
}

// ---------------------------------------------------------------------- URL

GMLJP2URL::GMLJP2URL() = default;

GMLJP2URL::GMLJP2URL(const char16_t* text)
{
    requirePlatform();
    parse(text ? text : u"");
}

GMLJP2URL::GMLJP2URL(const char* text)
{
    requirePlatform();
    parse(hcgml::fromUTF8(text ? text : ""));
}

GMLJP2URL::GMLJP2URL(const char16_t* base, const char16_t* relative)
{
    requirePlatform();
    parse(relative ? relative : u"");
    if (isRelative() && base && *base) {
        GMLJP2URL baseURL(base);
        resolve(baseURL, true);
    }
}

GMLJP2URL::GMLJP2URL(const char* base, const char* relative)
{
    requirePlatform();
    parse(hcgml::fromUTF8(relative ? relative : ""));
    if (isRelative() && base && *base) {
        GMLJP2URL baseURL(base);
        resolve(baseURL, true);
    }
}

void GMLJP2URL::clear()
{
    *this = GMLJP2URL();
}

void GMLJP2URL::parse(const std::u16string& text)
{
    try {
        if (text.empty())
            raise(MalformedURLException::kMalformed);
        if (text.size() >= 3 && isLetter(text[0]) && text[1] == u':' && (text[2] == u'/' || text[2] == u'\\'))
            raise(MalformedURLException::kMalformed);
        size_t start = 0;
        while (start < text.size() && isSpace(text[start]))
            ++start;
        if (start == text.size())
            raise(MalformedURLException::kMalformed);
        std::u16string rest = text.substr(start);

        const size_t mark = rest.find_first_of(u":/");
        if (mark != std::u16string::npos && rest[mark] == u':') {
            const std::u16string name = rest.substr(0, mark);
            m_protocol = kUnknown;
            for (int p = 0; p < 4; ++p)
                if (equalsIgnoringCase(name, kProtocolNames[p]))
                    m_protocol = Protocol(p);
            if (m_protocol == kUnknown)
                raise(MalformedURLException::kUnknownProtocol, &name);
            rest.erase(0, mark + 1);
        }

        if (rest.compare(0, 2, u"//") == 0) {
            const size_t end = rest.find_first_of(u"/?#", 2);
            std::u16string host = rest.substr(2, end == std::u16string::npos ? std::u16string::npos : end - 2);
            rest.erase(0, end == std::u16string::npos ? rest.size() : end);
            const size_t at = host.find(u'@');
            if (at != std::u16string::npos) {
                const std::u16string userPart = host.substr(0, at);
                host.erase(0, at + 1);
                const size_t colon = userPart.find(u':');
                m_user = userPart.substr(0, colon);
                if (colon != std::u16string::npos)
                    m_password = userPart.substr(colon + 1);
            }
            const size_t colon = host.find(u':');
            if (colon != std::u16string::npos) {
                const std::u16string port = host.substr(colon + 1);
                host.erase(colon);
                uint32_t value = 0;
                if (port.empty() || port.size() > 5)
                    raise(MalformedURLException::kBadPort);
                for (char16_t c : port) {
                    if (c < u'0' || c > u'9')
                        raise(MalformedURLException::kBadPort);
                    value = value * 10 + uint32_t(c - u'0');
                }
                if (value > 65535)
                    raise(MalformedURLException::kBadPort);
                m_port = value;
            }
            if (!host.empty())
                m_host = host;
        } else if (m_protocol == kHTTP) {
            raise(MalformedURLException::kExpectingSlashes);
        }

        const size_t query = rest.find(u'?');
        const size_t fragment = rest.find(u'#');
        const size_t pathEnd = std::min({query, fragment, rest.size()});
        if (pathEnd > 0)
            m_path = rest.substr(0, pathEnd);
        if (query != std::u16string::npos && query < fragment)
            m_query = rest.substr(query + 1, fragment == std::u16string::npos ? std::u16string::npos
                                                                               : fragment - query - 1);
        if (fragment != std::u16string::npos)
            m_fragment = rest.substr(fragment + 1);
        m_urlText.reset();
    } catch (...) {
        clear();
        throw;
    }
}

const std::u16string& GMLJP2URL::getURLText() const
{
    if (m_urlText)
        return *m_urlText;
    std::u16string text;
    if (m_protocol != kUnknown) {
        text += kProtocolNames[m_protocol];
        text += u"://";
    }
    if (m_user) {
        text += *m_user;
        if (m_password)
            text += u":" + *m_password;
        text += u"@";
    }
    if (m_host)
        text += *m_host;
    if (m_port != 0)
        text += u":" + hcgml::fromUTF8(std::to_string(m_port));
    if (m_path)
        text += *m_path;
    if (m_query)
        text += u"?" + *m_query;
    if (m_fragment)
        text += u"#" + *m_fragment;
    m_urlText = std::move(text);
    return *m_urlText;
}

std::string GMLJP2URL::getURLTextUTF8() const
{
    return hcgml::toUTF8(getURLText());
}

bool GMLJP2URL::isRelative() const
{
    return m_protocol == kUnknown || !m_path || m_path->empty() || (*m_path)[0] != u'/';
}

std::optional<std::u16string> GMLJP2URL::getFileName() const
{
    if (!m_path)
        return std::nullopt;
    const size_t slash = m_path->rfind(u'/');
    return slash == std::u16string::npos ? *m_path : m_path->substr(slash + 1);
}

void GMLJP2URL::makeRelativeTo(const char16_t* base)
{
    if (!isRelative())
        return;
    GMLJP2URL baseURL(base);
    resolve(baseURL, true);
}

bool GMLJP2URL::resolve(const GMLJP2URL& base, bool raiseOnFailure)
{
    if (base.isRelative()) {
        if (raiseOnFailure)
            raise(MalformedURLException::kRelativeBase);
        return false;
    }
    m_urlText.reset();
    if (m_protocol != kUnknown)
        return true;
    if (!m_host && !m_path && m_fragment) {
        m_protocol = base.m_protocol;
        m_port = base.m_port;
        m_user = base.m_user;
        m_password = base.m_password;
        m_host = base.m_host;
        m_path = base.m_path;
        return true;
    }
    const bool hadPath = m_path.has_value();
    const bool hadQuery = m_query.has_value();
    m_protocol = base.m_protocol;
    if (m_protocol != kFile && (m_host || !base.m_host)) {
        // An own host keeps its own path as it is.
    } else if (m_protocol != kFile || base.m_host) {
        m_host = base.m_host;
        m_user = base.m_user;
        m_password = base.m_password;
        m_port = base.m_port;
    }
    if (!m_path) {
        m_path = base.m_path;
    } else if ((*m_path)[0] != u'/' && base.m_path) {
        const std::u16string& basePath = *base.m_path;
        size_t cut = std::u16string::npos;
        for (size_t i = basePath.size(); i-- > 0;)
            if (isSeparator(basePath[i])) {
                cut = i;
                break;
            }
        if (cut != std::u16string::npos)
            m_path = removeDotSegments(basePath.substr(0, cut + 1) + *m_path);
    }
    if (!hadPath && !hadQuery) {
        m_query = base.m_query;
        if (!m_fragment)
            m_fragment = base.m_fragment;
    }
    return true;
}

std::string GMLJP2URL::redact(const std::string& text)
{
    // Every authority ("//" up to the next '/', '?' or '#') loses its user
    // part; texts may nest URLs.
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t slashes = text.find("//", from);
        if (slashes == std::string::npos)
            break;
        const size_t hostStart = slashes + 2;
        const size_t hostEnd = std::min(text.find_first_of("/?#", hostStart), text.size());
        const size_t at = text.rfind('@', hostEnd == 0 ? 0 : hostEnd - 1);
        out += text.substr(from, hostStart - from);
        if (at != std::string::npos && at >= hostStart && at < hostEnd) {
            out += "***";
            from = at;
        } else {
            from = hostStart;
        }
    }
    return out + text.substr(from);
}

} // namespace Halcyra
