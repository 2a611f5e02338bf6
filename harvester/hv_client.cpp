/*
 * Acts as a client for an HTTP catalog server. It builds browse URLs with escaped query values,
 * downloads each answer through a connection from ConnectionManager, and parses the XML with Expat
 * into item lists or one image description. initialize must succeed before download, browse or the
 * list and info calls. fetchAndParse downloads into a memory stream, rewinds it, and feeds it to a
 * parser whose handlers share a HandlerBase-derived state. The helpers parse integers and escape
 * text for URLs, logs and dialogs.
 */
#include "hv_client.h"

#include "hc_status.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace Halcyra {

namespace {

// Uppercase hex digits shared by percent-escaping and "\x" escaping.
constexpr const char* kHex = "0123456789ABCDEF";

// True for every byte of 0x80 or above and for space and the listed punctuation; these must be
// percent-escaped in any part of a URL.
bool inPartSet(unsigned char c)
{
    return c >= 0x80 || std::strchr(" \"#%+<>[\\]^`{|}~", c) != nullptr;
}

// Appends "%" and two hex digits: space 0x20 gives "%20", 0xE9 gives "%E9".
void appendEscaped(std::string& out, unsigned char c)
{
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// One number as "%lf" reads it, in the C locale; text moves past it.
bool parseDouble(const char*& text, double& out)
{
    // Skips the same white space that isspace accepts in the C locale.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    // from_chars rejects a leading '+', so it is skipped here; "+-1" keeps its '+' and fails, as
    // it would with %lf.
    if (*text == '+' && text[1] != '-')
        ++text;
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, out, std::chars_format::general);
    if (r.ec != std::errc())
        return false;
    // text moves only on success; on failure it still points past the skipped white space.
    text = r.ptr;
    return true;
}

// "x0,y0,x1,y1": four finite numbers.
bool parseGeoRegion(const char* text, double (&v)[4])
{
    // Each number after the first must follow the comma directly, although spaces after a comma
    // are skipped: "1, 2,3,4" parses, "1 ,2,3,4" does not. Text after the fourth number is
    // ignored, and v may be partly written when this returns false.
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *text++ != ',')
            return false;
        if (!parseDouble(text, v[i]) || !std::isfinite(v[i]))
            return false;
    }
    return true;
}

// Frees the parser on every exit from fetchAndParse, including the exceptions thrown by
// parseStream.
struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// Handler state shared by all answers: what the handlers need, and whether
// one of them ran out of memory (no exception may cross Expat).
struct HandlerBase {
    // Must be set before parsing starts so that guarded can stop the right parser.
    XML_Parser parser = nullptr;
    bool outOfMemory = false;

    template <class F>
    void guarded(F f)
    {
        // Any exception from a handler body is caught here and counted as out of memory. The
        // parser is stopped without resume, and parseStream rethrows after XML_Parse returns.
        try {
            f();
        } catch (...) {
            outOfMemory = true;
            XML_StopParser(parser, XML_FALSE);
        }
    }
};

// Feeds the stream to the parser in 1024-byte chunks and ends with a final
// call, so a cut answer is malformed. Empty error text: well-formed.
void parseStream(HCIOStreamInf* stream, XML_Parser parser, HandlerBase& state, std::string& error)
{
    char chunk[1024];
    bool ok = true;
    for (;;) {
        const uint32_t got = stream->read(chunk, sizeof chunk);
        if (got == 0)
            break;
        // XML_FALSE tells Expat more data may follow; the first error ends reading.
        if (XML_Parse(parser, chunk, static_cast<int>(got), XML_FALSE) != XML_STATUS_OK) {
            ok = false;
            break;
        }
    }
    // The final call reports a document cut short, such as an unclosed root element.
    if (ok && XML_Parse(parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK)
        ok = false;
    // Checked before ok because a parser stopped by guarded also reports an error, which must not
    // be shown as a malformed answer.
    if (state.outOfMemory)
        throw HCUtilException(HC_OUT_OF_MEMORY);
    if (!ok) {
        // Builds text such as "mismatched tag line#12".
        const char* text = XML_ErrorString(XML_GetErrorCode(parser));
        error = std::string(text ? text : "unknown error") + " line#" +
                std::to_string(static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
    }
}

Parser makeParser()
{
    Parser parser(XML_ParserCreate(nullptr));
    if (!parser)
        throw HCUtilException(HC_OUT_OF_MEMORY);
    return parser;
}

// state is 0 while looking for a ContentList of the wanted type, 1 while collecting its Items, and
// 2 once it closes, so later lists are ignored. wanted is borrowed and must outlive the parse.
struct ListState : HandlerBase {
    const char* wanted;
    int state = 0;
    HvItemList items;
};

// Expat passes name/value pairs ending in a null name; this returns the first matching value, or
// null.
const char* attribute(const XML_Char** attributes, const char* name)
{
    for (; attributes && *attributes; attributes += 2)
        if (std::strcmp(attributes[0], name) == 0)
            return attributes[1];
    return nullptr;
}

void XMLCALL listStart(void* user, const XML_Char* name, const XML_Char** attributes)
{
    ListState& s = *static_cast<ListState*>(user);
    s.guarded([&] {
        if (s.state == 0) {
            const char* type = attribute(attributes, "type");
            // Only the first ContentList whose type matches starts collection.
            if (std::strcmp(name, "ContentList") == 0 && type && std::strcmp(type, s.wanted) == 0)
                s.state = 1;
        } else if (s.state == 1 && std::strcmp(name, "Item") == 0) {
            HvItem item;
            const char* itemName = attribute(attributes, "name");
            // An Item without a name attribute gets an empty name.
            item.name = itemName ? itemName : "";
            // Every attribute, name included, is also copied into the item's map.
            for (const XML_Char** a = attributes; *a; a += 2)
                item.attributes[a[0]] = a[1];
            s.items.push_back(std::move(item));
        }
    });
}

// Needs no guard because it allocates nothing. The first ContentList end tag seen in state 1 ends
// collection.
void XMLCALL listEnd(void* user, const XML_Char* name)
{
    ListState& s = *static_cast<ListState*>(user);
    if (s.state == 1 && std::strcmp(name, "ContentList") == 0)
        s.state = 2;
}

// info is borrowed from getItemInfo. region holds numbers only while seenGeoRegion is true.
struct InfoState : HandlerBase {
    ImageInfo* info;
    bool seenGeoRegion = false;
    double region[4] = {0, 0, 0, 0};
};

// Only Image elements count. Each one overwrites the fields whose attributes it has, and other
// fields keep earlier or reset values. An attribute that fails to parse stores 0.
void XMLCALL infoStart(void* user, const XML_Char* name, const XML_Char** attributes)
{
    InfoState& s = *static_cast<InfoState*>(user);
    if (std::strcmp(name, "Image") != 0)
        return;
    ImageInfo& info = *s.info;
    HCvRasterProps& p = info.props;
    p.size = HCvRasterProps::kRecordSize;
    p.flags = HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG;
    // Sides are capped at the int32 maximum although they are stored as uint32.
    const int64_t kMaxSide = std::numeric_limits<int32_t>::max();
    int64_t v;
    if (const char* t = attribute(attributes, "width"))
        p.width = parseInteger(t, 0, kMaxSide, v) ? static_cast<uint32_t>(v) : 0;
    if (const char* t = attribute(attributes, "height"))
        p.height = parseInteger(t, 0, kMaxSide, v) ? static_cast<uint32_t>(v) : 0;
    if (const char* t = attribute(attributes, "bitspersample"))
        p.bitsPerSample = parseInteger(t, 0, 64, v) ? static_cast<uint32_t>(v) : 0;
    // Any other value, including "Rgb" or an empty one, gives one grey band.
    if (const char* t = attribute(attributes, "colorspace")) {
        if (std::strcmp(t, "RGB") == 0 || std::strcmp(t, "rgb") == 0) {
            p.colorModel = HCV_CM_RGB;
            p.bands = 3;
        } else if (std::strcmp(t, "CMYK") == 0 || std::strcmp(t, "cmyk") == 0) {
            p.colorModel = HCV_CM_CMYK;
            p.bands = 4;
        } else {
            p.colorModel = HCV_CM_GREY;
            p.bands = 1;
        }
    }
    if (const char* t = attribute(attributes, "numlevels")) {
        int64_t levels = 1;
        // Unparsable text means one level, and valid numbers are clamped to 1..32, which keeps the
        // ldexp exponent at -31 or above. Example: numlevels=4 gives minMag 2^-3 = 0.125 and
        // maxMag 16.
        if (parseInteger(t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
            levels = v < 1 ? 1 : (v > 32 ? 32 : v);
        if (levels > 1) {
            p.maxMag = 16.0;
            p.minMag = std::ldexp(1.0, -static_cast<int>(levels - 1));
        } else {
            p.minMag = 1.0;
        }
    }
    const char* type = attribute(attributes, "type");
    // Copies at most sizeof type - 1 bytes, and the next line terminates the copy, so a long type
    // is cut short. A missing type reads "unknown".
    std::strncpy(info.type, type ? type : "unknown", sizeof info.type - 1);
    info.type[sizeof info.type - 1] = '\0';
    if (const char* t = attribute(attributes, "size"))
        info.size = parseInteger(t, 0, std::numeric_limits<uint32_t>::max(), v) ? static_cast<uint32_t>(v) : 0;
    // A failed parse clears seenGeoRegion even if an earlier Image had set it.
    if (const char* t = attribute(attributes, "georgn"))
        s.seenGeoRegion = parseGeoRegion(t, s.region);
    // "EPSG:4326" yields the digits after the last colon, 4326. Text without a colon is parsed
    // whole, and zero, negative or non-numeric values leave 0.
    info.epsg = 0;
    if (const char* t = attribute(attributes, "srs")) {
        const char* colon = std::strrchr(t, ':');
        if (parseInteger(colon ? colon + 1 : t, 1, std::numeric_limits<int32_t>::max(), v))
            info.epsg = static_cast<uint32_t>(v);
    }
}

} // namespace

// Accepts C white space, an optional sign, then at least one digit. Trailing text is ignored, so
// "12px" gives 12. out is untouched on failure, and "-7" with min 0 fails.
bool parseInteger(const char* text, int64_t min, int64_t max, int64_t& out)
{
    if (!text)
        return false;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    if (*text < '0' || *text > '9')
        return false;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        // Stops once the running value passes 2^62, which keeps the cast and negation below within
        // int64.
        if (value > (uint64_t(1) << 62))
            return false;
    }
    const int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    if (signedValue < min || signedValue > max)
        return false;
    out = signedValue;
    return true;
}

// Zeroes every field so that attributes the answer omits read as zero.
void ImageInfo::reset()
{
    props = HCvRasterProps();
    domain = HCvSpatialDomain{0.0, 0.0, 0.0, 0.0};
    std::memset(type, 0, sizeof type);
    size = 0;
    epsg = 0;
    georeferenced = false;
}

// Leaves '&', '=', '?', '/' and ':' alone, so it suits a whole URL: "a b/é" in UTF-8 becomes
// "a%20b/%C3%A9".
std::string urlEncode(const char* url)
{
    std::string out;
    for (const char* p = url; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (inPartSet(c))
            appendEscaped(out, c);
        else
            out += *p;
    }
    return out;
}

// Also escapes control bytes, DEL, '&', '=' and '?', so a value cannot end or split its parameter:
// "a&b=c" becomes "a%26b%3Dc". '+' is escaped too, so it is never read as a space.
std::string encodeQueryValue(const char* value)
{
    std::string out;
    for (const char* p = value; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (inPartSet(c) || c < 0x20 || c == 0x7F || c == '&' || c == '=' || c == '?')
            appendEscaped(out, c);
        else
            out += *p;
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (no overlong form,
// no surrogate, at most U+10FFFF), or 0.
size_t utf8SequenceLength(const std::string& text, size_t i)
{
    // low and high narrow the second byte. After E0 only A0–BF is allowed (no overlong form),
    // after ED 80–9F (no surrogate), after F0 90–BF, and after F4 80–8F (at most U+10FFFF). C0,
    // C1, F5 and above, and a lone continuation byte return 0.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Bounds are checked before any later byte is read, so a truncated sequence returns 0.
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

// Makes text fit for a log line or dialog. Valid UTF-8 is copied, while invalid bytes, C0
// controls, DEL and C1 controls become "\xHH". "a\n" gives "a\x0A", and U+0085 (C2 85) gives
// "\x85". An invalid byte consumes one byte, so decoding resumes at the next one.
std::string escapeControls(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = utf8SequenceLength(text, i);
        // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (length == 0 || c < 0x20 || c == 0x7F || c1) {
            const unsigned char shown = c1 ? static_cast<unsigned char>(text[i + 1]) : c;
            out += "\\x";
            out += kHex[shown >> 4];
            out += kHex[shown & 15];
            i += c1 ? 2 : 1;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

HCCSClient::HCCSClient()
{
    // Paired with curlCleanupReference in the destructor.
    curlInitReference();
}

HCCSClient::~HCCSClient()
{
    // Releases only after a successful initialize, using the same text that was passed to acquire.
    if (m_hasServerText)
        ConnectionManager::release(m_serverText.c_str());
    curlCleanupReference();
}

void HCCSClient::trace(const std::string& text) const
{
    if (m_log)
        m_log->write(HC_LOG_TRACE, text.c_str());
}

// Returns 1 when called a second time or when no connection is acquired. The log is set first, so
// even a refused call is traced. A null serverText becomes an empty string, and m_serverText is
// kept only on success.
int32_t HCCSClient::initialize(const char* serverText, uint8_t flag, HCIOLogWriterInf* log)
{
    m_log = log;
    trace("checking for illegal reinitialization HCCSClient...");
    if (m_hasServerText || m_connection)
        return 1;
    trace("asking connection mgr to create connection...");
    m_flag = flag;
    const std::string text = serverText ? serverText : "";
    m_connection = ConnectionManager::acquire(text.c_str());
    if (!m_connection)
        return 1;
    m_serverText = text;
    m_hasServerText = true;
    return 0;
}

int32_t HCCSClient::download(const char* url, HCIOStreamInf* stream)
{
    // Returns 1 before a successful initialize.
    if (!m_connection)
        return 1;
    // Query values are encoded one by one when the URL is built.
    const std::string shown = redactUrl(url);
    trace("HCCSClient preparing to download " + shown + "...");
    trace("HCCSClient - encoded url is " + shown);
    // The URL goes to the connection unchanged; only the traced copy is redacted.
    return m_connection->getToStream(url, stream, m_flag, m_log);
}

std::string HCCSClient::browseUrl(const char* catalog, const char* folder, const char* item, int32_t page,
                                  const char* props) const
{
    // The server text is inserted without escaping. With catalog "maps" and item "a b" the result
    // ends in "?style=none&cat=maps&item=a%20b".
    std::string url = "http://" + m_serverText + "/halcyra/pixd/browse?style=none";
    if (catalog) {
        url += "&cat=" + encodeQueryValue(catalog);
        // item and folder count only with a catalog, and item wins over folder. page is added only
        // with an item and only when non-negative.
        if (item) {
            url += "&item=" + encodeQueryValue(item);
            if (page >= 0)
                url += "&page=" + std::to_string(page);
        } else if (folder) {
            url += "&folder=" + encodeQueryValue(folder);
        }
    }
    if (props)
        url += "&props=" + encodeQueryValue(props);
    return url;
}

int32_t HCCSClient::browse(const char* catalog, const char* folder, const char* item, int32_t page,
                           const char* props, HCIOStreamInf* stream)
{
    return download(browseUrl(catalog, folder, item, page, props).c_str(), stream);
}

namespace {

// An opened memory stream for one answer.
int32_t openAnswerStream(HCIODynamicMemStream& stream)
{
    // An allocation failure becomes an exception; any other nonzero status is returned as is.
    const int32_t status = stream.initialize(4096, 2.0f);
    if (status == HC_STREAM_NO_MEMORY)
        throw HCUtilException(HC_OUT_OF_MEMORY);
    if (status != 0)
        return status;
    return stream.open();
}

// Downloads one browse answer into memory and parses it with the handlers.
// The download's status; 0 with error set when the answer is malformed.
int32_t fetchAndParse(HCCSClient& client, const char* catalog, const char* folder, const char* item,
                      HandlerBase& state, XML_StartElementHandler start, XML_EndElementHandler end, std::string& error)
{
    HCIODynamicMemStream stream;
    int32_t result = openAnswerStream(stream);
    if (result == 0)
        result = client.browse(catalog, folder, item, -1, nullptr, &stream);
    if (result != 0)
        return result;
    // The download leaves the stream at its end, so it is rewound before parsing.
    stream.seek(0, HC_SEEK_SET);
    Parser parser = makeParser();
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), start, end);
    parseStream(&stream, parser.get(), state, error);
    // The parser is freed on return, while state and error stay with the caller.
    return 0;
}

} // namespace

int32_t HCCSClient::getList(const char* type, const char* catalog, const char* folder, HvItemList& list)
{
    // Cleared first, so a failed download leaves the list empty.
    list.clear();
    ListState state;
    state.wanted = type;
    std::string error;
    const int32_t result = fetchAndParse(*this, catalog, folder, nullptr, state, listStart, listEnd, error);
    // Items parsed before a syntax error are still returned. Out-of-memory exceptions from parsing
    // propagate to the caller.
    list = std::move(state.items);
    // A download failure returns its own status without a dialog.
    if (result != 0 || error.empty())
        return result;
    if (m_messageBox)
        m_messageBox->messageBox("Parse Error", error.c_str(), HV_MB_OK | HV_MB_ICONEXCLAMATION);
    HCIOLogger(m_log).logError("malformed %s list: %s", type, error.c_str());
    return kHvMalformedAnswer;
}

int32_t HCCSClient::getCatalogs(HvItemList& list)
{
    return getList("catalog", nullptr, nullptr, list);
}

int32_t HCCSClient::getImages(const char* catalog, const char* folder, HvItemList& list)
{
    return getList("image", catalog, folder, list);
}

int32_t HCCSClient::getSubfolders(const char* catalog, const char* folder, HvItemList& list)
{
    return getList("folder", catalog, folder, list);
}

// A null catalog or item returns 1 before info is reset.
int32_t HCCSClient::getItemInfo(const char* catalog, const char* item, ImageInfo& info)
{
    if (!catalog || !item)
        return 1;
    info.reset();
    InfoState state;
    state.info = &info;
    std::string error;
    const int32_t result = fetchAndParse(*this, catalog, nullptr, item, state, infoStart, nullptr, error);
    if (result != 0)
        return result;

    // The georeference only from four finite numbers and a real size; no
    // numlevels counts as one level.
    HCvRasterProps& p = info.props;
    // Both zero means no Image carried numlevels.
    if (p.minMag == 0.0 && p.maxMag == 0.0)
        p.minMag = 1.0;
    if (state.seenGeoRegion && p.width > 0 && p.height > 0) {
        // Example: georgn "0,0,1000,500" with a 100 by 50 image gives xres 10 and yres 10 and
        // origin (0,0). A region with equal corners gives 0 and stays unreferenced.
        const double xres = (state.region[2] - state.region[0]) / p.width;
        const double yres = (state.region[3] - state.region[1]) / p.height;
        if (std::isfinite(xres) && std::isfinite(yres) && xres != 0.0 && yres != 0.0) {
            info.domain = HCvSpatialDomain{state.region[0], state.region[1], xres, yres};
            info.georeferenced = true;
        }
    }
    // A malformed answer still leaves whatever was parsed in info.
    if (error.empty())
        return 0;
    // Escaping keeps control bytes and invalid UTF-8 in the item name out of the log line and the
    // dialog text.
    HCIOLogger(m_log).logError("malformed description of %s: %s", escapeControls(item).c_str(), error.c_str());
    if (!m_messageBox)
        return 0;
    const std::string text = "There was an error getting information for image \"" + escapeControls(item) +
                             "\" in catalog \"" + escapeControls(catalog) +
                             "\".\nPerhaps the image is corrupt.\n\nPress \"OK\" to continue, or \"Cancel\" to cancel.";
    const int32_t answer = m_messageBox->messageBox("Error ", text.c_str(), HV_MB_OKCANCEL | HV_MB_ICONEXCLAMATION);
    // Only Cancel turns the parse error into a failure (1); OK, or no message box, returns 0.
    return answer == HV_IDCANCEL ? 1 : 0;
}

} // namespace Halcyra
