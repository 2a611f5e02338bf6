// The catalogue server's browse interface: request URLs, list answers
// (catalogues, folders, images) and the description of one image, parsed
// with Expat from answers downloaded into memory.
#pragma once

#include "hv_connection.h"
#include "hv_presentation.h"

#include "hcv_rasterProps.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Halcyra {

// One entry of a list answer: its "name" and all attributes of its element.
struct HvItem {
    std::string name;
    std::map<std::string, std::string> attributes;
    bool has(const char* attribute) const { return attributes.count(attribute) != 0; }
};
using HvItemList = std::vector<HvItem>;

// The description of one image.
struct ImageInfo {
    HCvRasterProps props;
    HCvSpatialDomain domain{0.0, 0.0, 0.0, 0.0};
    char type[16] = {0};
    uint32_t size = 0;
    uint32_t epsg = 0;
    // georgn is the image's outer rectangle: its first corner is the
    // domain's upper-left corner.
    // The answer gave four finite georgn numbers, a width and height above 0
    // and a finite, non-zero resolution; otherwise domain stays zero.
    bool georeferenced = false;

    void reset();
};

// The whole URL with bytes from 0x80 and the characters
// " #%+<>[\]^`{|}~ and blank made %XX.
std::string urlEncode(const char* url);
// One query value: the same set plus '&', '=', '?' and control bytes.
std::string encodeQueryValue(const char* value);
// Text fit to show: control characters (C0, DEL, C1) and bytes that are not
// part of well-formed UTF-8 as \xNN.
std::string escapeControls(const std::string& text);

// atoi's reading of text (blanks, a sign, digits; the rest ignored), kept
// only when there are digits and the value lies in [min, max].
bool parseInteger(const char* text, int64_t min, int64_t max, int64_t& out);

// Statuses beyond the connection's.
constexpr int32_t kHvMalformedAnswer = 1;

// A client of one server, used by the thread that initialised it.
class HCCSClient {
public:
    // Takes a libcurl initialisation reference.
    HCCSClient();
    virtual ~HCCSClient();
    HCCSClient(const HCCSClient&) = delete;
    HCCSClient& operator=(const HCCSClient&) = delete;

    // 0 ready, 1 when initialised before.
    int32_t initialize(const char* serverText, uint8_t flag, HCIOLogWriterInf* log);
    // Where parse errors are shown (not owned; null: not shown, and an item
    // description that cannot be parsed is kept as far as it was read).
    void setMessageBox(HvMessageBox* box) { m_messageBox = box; }

    // 1 without a connection, else the connection's result. Virtual so that
    // a test or fuzz target can answer from memory.
    virtual int32_t download(const char* url, HCIOStreamInf* stream);
    // Any text may be null; page < 0 means none.
    int32_t browse(const char* catalog, const char* folder, const char* item, int32_t page, const char* props,
                   HCIOStreamInf* stream);
    // The request URL browse sends.
    std::string browseUrl(const char* catalog, const char* folder, const char* item, int32_t page,
                          const char* props) const;

    // 0, 1 for a malformed answer, or a download status. The list holds what
    // was parsed. Throw HCUtilException 8 when memory runs out.
    int32_t getCatalogs(HvItemList& list);
    int32_t getImages(const char* catalog, const char* folder, HvItemList& list);
    int32_t getSubfolders(const char* catalog, const char* folder, HvItemList& list);
    // 0 (after OK on a parse error too), 1 for no catalogue or item or
    // Cancel, or a download status.
    int32_t getItemInfo(const char* catalog, const char* item, ImageInfo& info);

    const std::string& serverText() const { return m_serverText; }
    HCvNetConnection* connection() const { return m_connection; }

private:
    int32_t getList(const char* type, const char* catalog, const char* folder, HvItemList& list);
    void trace(const std::string& text) const;

    HCvNetConnection* m_connection = nullptr;
    std::string m_serverText;
    bool m_hasServerText = false;
    uint8_t m_flag = 0;
    HCIOLogWriterInf* m_log = nullptr;
    HvMessageBox* m_messageBox = nullptr;
};

} // namespace Halcyra
