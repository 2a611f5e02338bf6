/*
 * Keeps the server, port and image directory in memory and moves them to and from an XML file at a
 * path set with setPath. load goes through readPreferences, which checks the path's kind and size
 * with lstat, stat and fstat, reads the file whole, and hands it to an Expat parser. The parser's
 * three callbacks share one LoadState and write each known element's text into the Preferences as
 * that element ends. save first reads the file again into a scratch Preferences, and writes
 * fileText to the resolved target only when that read was not refused.
 */
#include "hv_preferences.h"

#include "hv_client.h"
#include "hv_output.h"

#include "hc_filespec.h"
#include "hc_status.h"
#include "hcos_system.h"

#include <expat.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

namespace Halcyra {

Preferences::Preferences() : m_server(kDefaultServer), m_port(kDefaultPort)
{
    // USERPROFILE is tried first, then HOME; when neither is found the image directory ends up
    // empty.
    if (!hcos::getEnvironmentVariable("USERPROFILE", m_imageDir))
        if (!hcos::getEnvironmentVariable("HOME", m_imageDir))
            m_imageDir.clear();
}

bool Preferences::setServer(const char* server)
{
    // A null pointer stores empty text but returns false, so a caller can tell a null from an
    // empty string.
    m_server = server ? server : "";
    return server != nullptr;
}

bool Preferences::setPort(int32_t port)
{
    // Zero is accepted; a negative port leaves m_port unchanged.
    if (port < 0)
        return false;
    m_port = port;
    return true;
}

bool Preferences::setImageDir(const char* directory)
{
    m_imageDir = directory ? directory : "";
    return directory != nullptr;
}

void Preferences::setPath(const std::string& path)
{
    m_path = path;
    m_hasPath = true;
    // Changing the path drops an earlier refusal, so refused() only ever speaks of a load made
    // since.
    m_refusal.clear();
}

void Preferences::clearPath()
{
    m_path.clear();
    m_hasPath = false;
    m_refusal.clear();
}

std::string Preferences::besideProgram()
{
    std::string program;
    if (!hcos::modulePath(reinterpret_cast<const void*>(&Preferences::besideProgram), program))
        return std::string();
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // The trailing slash is kept, so "/opt/hv/harvester" gives "/opt/hv/HarvesterPrefs.xml"; a
    // path with no slash gives empty.
    return program.substr(0, slash + 1) + "HarvesterPrefs.xml";
}

std::string Preferences::fileText(const std::string& modified) const
{
    std::string t = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    t += "<!-- Harvester Preferences File -->\r\n";
    t += "<!-- Modified: " + modified + " -->\r\n";
    t += "<Harvester Version='1.0'>\r\n";
    // An empty server or image directory is left out of the file, while the port is always
    // written.
    if (!m_server.empty())
        t += "   <Server>" + xmlEscape(m_server) + "</Server>\r\n";
    t += "   <Port>" + std::to_string(m_port) + "</Port>\r\n";
    if (!m_imageDir.empty())
        t += "   <ImageDir>" + xmlEscape(m_imageDir) + "</ImageDir>\r\n";
    t += "</Harvester>\r\n";
    return t;
}

namespace {

// valid turns true at a Harvester root of version 1.0 and false at any unknown element. text
// gathers the current element's character data, and failed records an allocation failure in
// prefsText.
struct LoadState {
    Preferences* prefs = nullptr;
    XML_Parser parser = nullptr;
    bool valid = false;
    bool failed = false;
    std::string text;
    std::string stranger; // the first element that made a valid file invalid
};

void XMLCALL prefsStart(void* user, const XML_Char* name, const XML_Char** attributes)
{
    LoadState& s = *static_cast<LoadState*>(user);
    if (!s.valid) {
        if (std::strcmp(name, "Harvester") == 0)
            s.valid = attributes[0] && std::strcmp(attributes[0], "Version") == 0 && std::strcmp(attributes[1], "1.0") == 0;
        return;
    }
    // Once the file is valid, any other element makes it invalid and later callbacks do nothing.
    // Values already set stay, and the element name kept for the reason is cut at 64 characters.
    if (std::strcmp(name, "Server") != 0 && std::strcmp(name, "Port") != 0 && std::strcmp(name, "ImageDir") != 0) {
        s.valid = false;
        if (s.stranger.empty())
            s.stranger.assign(name, std::min<size_t>(std::strlen(name), 64));
        return;
    }
    // Clearing here drops whitespace gathered between elements.
    s.text.clear();
}

void XMLCALL prefsText(void* user, const XML_Char* text, int length)
{
    LoadState& s = *static_cast<LoadState*>(user);
    if (!s.valid)
        return;
    try {
        // Expat may deliver one element's text in several pieces, hence append.
        s.text.append(text, static_cast<size_t>(length));
    } catch (...) {
        s.failed = true;
        // A throwing append stops the parser, which makes XML_Parse fail. failed is tested before
        // parsed so that the reason reads as out of memory.
        XML_StopParser(s.parser, XML_FALSE);
    }
}

void XMLCALL prefsEnd(void* user, const XML_Char* name)
{
    LoadState& s = *static_cast<LoadState*>(user);
    if (!s.valid)
        return;
    if (std::strcmp(name, "Server") == 0) {
        s.prefs->setServer(s.text.c_str());
    } else if (std::strcmp(name, "Port") == 0) {
        int64_t port;
        // Text outside 0 to INT32_MAX, or text parseInteger rejects, leaves the port as it was
        // without refusing the file.
        if (parseInteger(s.text.c_str(), 0, std::numeric_limits<int32_t>::max(), port))
            s.prefs->setPort(static_cast<int32_t>(port));
    } else if (std::strcmp(name, "ImageDir") == 0) {
        s.prefs->setImageDir(s.text.c_str());
    }
    s.text.clear();
}

// Closes the descriptor on every return after a successful open.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

enum class Found { kMissing, kPreferences, kRefused };

// Reads the file at path into prefs. target is the file that a save
// replaces (a symbolic link resolved); reason says why a file is refused.
// Nothing is opened that is not a regular file, so a FIFO never waits.
Found readPreferences(const std::string& path, Preferences& prefs, std::string& target, std::string& reason)
{
    target = path;
    struct stat st;
    // lstat sees a link itself. A missing file or missing parent folder counts as kMissing, not as
    // a refusal.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return Found::kMissing;
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return Found::kRefused;
    }
    if (S_ISLNK(st.st_mode)) {
        // The resolved path becomes target, so a save replaces the linked file and the link stays;
        // ENOENT here means the link leads nowhere.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) {
            reason = errno == ENOENT ? std::string("a symbolic link that leads nowhere")
                                     : std::string("cannot be read: ") + std::strerror(errno);
            return Found::kRefused;
        }
        target = resolved.get();
        if (::stat(target.c_str(), &st) != 0) {
            reason = std::string("cannot be read: ") + std::strerror(errno);
            return Found::kRefused;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        reason = "a folder";
        return Found::kRefused;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return Found::kRefused;
    }
    // O_NONBLOCK keeps a FIFO put here after the stat from blocking the open. O_NOFOLLOW makes the
    // open fail on a link, and fstat then rechecks what was actually opened.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return Found::kRefused;
    }
    const FdCloser closer{fd};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return Found::kRefused;
    }
    if (st.st_size < 1) {
        reason = "empty";
        return Found::kRefused;
    }
    // The limit is 1048576 bytes, which also keeps the int cast passed to XML_Parse in range.
    if (st.st_size > Preferences::kMaxFileSize) {
        reason = "larger than " + std::to_string(Preferences::kMaxFileSize) + " bytes";
        return Found::kRefused;
    }
    std::string content(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(fd, &content[done], content.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason = std::string("cannot be read: ") + std::strerror(errno);
            return Found::kRefused;
        }
        // The file shrank after fstat; the resize below keeps only the bytes read.
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    content.resize(done);

    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!parser) {
        reason = "cannot be read: out of memory";
        return Found::kRefused;
    }
    LoadState state;
    state.prefs = &prefs;
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), prefsStart, prefsEnd);
    XML_SetCharacterDataHandler(parser.get(), prefsText);
    const bool parsed =
        XML_Parse(parser.get(), content.data(), static_cast<int>(content.size()), XML_TRUE) == XML_STATUS_OK;
    if (state.failed) {
        reason = "cannot be read: out of memory";
        return Found::kRefused;
    }
    if (!parsed) {
        reason = "XML error at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                 XML_ErrorString(XML_GetErrorCode(parser.get()));
        return Found::kRefused;
    }
    // Covers both a file with no version 1.0 root and one with an unknown element.
    if (!state.valid) {
        reason = state.stranger.empty() ? "no Harvester element of version 1.0"
                                        : "an element " + state.stranger + " that preferences do not have";
        return Found::kRefused;
    }
    return Found::kPreferences;
}

} // namespace

bool Preferences::load()
{
    m_refusal.clear();
    if (!m_hasPath || m_path.empty())
        return false;
    std::string target;
    std::string reason;
    switch (readPreferences(m_path, *this, target, reason)) {
    case Found::kPreferences:
        m_loaded = true;
        return true;
    case Found::kRefused:
        m_refusal = reason;
        return false;
    // kMissing leaves no refusal and m_loaded unchanged.
    default:
        return false;
    }
}

bool Preferences::save(HCIOLogWriterInf* log) const
{
    if (!m_hasPath || m_path.empty())
        return false;
    // The file is looked at again as it is now: whatever is not preferences
    // stays as it is.
    Preferences now;
    std::string target;
    std::string reason;
    // Values read here go into the scratch object, so this object's values are the ones saved. A
    // missing file is written anew; only a refusal blocks the save.
    if (readPreferences(m_path, now, target, reason) == Found::kRefused) {
        HCIOLogger(log).logError("the preferences file %s is left as it is: %s", escapeControls(m_path).c_str(),
                                 reason.c_str());
        return false;
    }
    const std::time_t when = std::time(nullptr);
    std::tm local{};
    char text[64] = {0};
    // asctime_r's text ends in a newline, stripped below; if localtime_r fails the Modified text
    // is empty.
    if (localtime_r(&when, &local))
        asctime_r(&local, text);
    std::string modified(text);
    while (!modified.empty() && (modified.back() == '\n' || modified.back() == '\r'))
        modified.pop_back();
    // Writes to target, so a symbolic link at m_path stays and the file it leads to is replaced.
    return writeTextFile(HCFileSpec(target.c_str(), HCFileSpec::kUtf8), fileText(modified), log) == 0;
}

} // namespace Halcyra
