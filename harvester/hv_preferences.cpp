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

#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

namespace Halcyra {

Preferences::Preferences() : m_server(kDefaultServer), m_port(kDefaultPort)
{
    if (!hcos::getEnvironmentVariable("USERPROFILE", m_imageDir))
        if (!hcos::getEnvironmentVariable("HOME", m_imageDir))
            m_imageDir.clear();
}

bool Preferences::setServer(const char* server)
{
    m_server = server ? server : "";
    return server != nullptr;
}

bool Preferences::setPort(int32_t port)
{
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
}

void Preferences::clearPath()
{
    m_path.clear();
    m_hasPath = false;
}

std::string Preferences::besideProgram()
{
    std::string program;
    if (!hcos::modulePath(reinterpret_cast<const void*>(&Preferences::besideProgram), program))
        return std::string();
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return program.substr(0, slash + 1) + "HarvesterPrefs.xml";
}

std::string Preferences::fileText(const std::string& modified) const
{
    std::string t = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    t += "<!-- Harvester Preferences File -->\r\n";
    t += "<!-- Modified: " + modified + " -->\r\n";
    t += "<Harvester Version='1.0'>\r\n";
    if (!m_server.empty())
        t += "   <Server>" + xmlEscape(m_server) + "</Server>\r\n";
    t += "   <Port>" + std::to_string(m_port) + "</Port>\r\n";
    if (!m_imageDir.empty())
        t += "   <ImageDir>" + xmlEscape(m_imageDir) + "</ImageDir>\r\n";
    t += "</Harvester>\r\n";
    return t;
}

bool Preferences::save(HCIOLogWriterInf* log) const
{
    if (!m_hasPath || m_path.empty())
        return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char when[64] = {0};
    if (localtime_r(&now, &local))
        asctime_r(&local, when);
    std::string modified(when);
    while (!modified.empty() && (modified.back() == '\n' || modified.back() == '\r'))
        modified.pop_back();
    return writeTextFile(HCFileSpec(m_path.c_str(), HCFileSpec::kUtf8), fileText(modified), log) == 0;
}

namespace {

struct LoadState {
    Preferences* prefs = nullptr;
    XML_Parser parser = nullptr;
    bool valid = false;
    bool failed = false;
    std::string text;
};

void XMLCALL prefsStart(void* user, const XML_Char* name, const XML_Char** attributes)
{
    LoadState& s = *static_cast<LoadState*>(user);
    if (!s.valid) {
        if (std::strcmp(name, "Harvester") == 0)
            s.valid = attributes[0] && std::strcmp(attributes[0], "Version") == 0 && std::strcmp(attributes[1], "1.0") == 0;
        return;
    }
    if (std::strcmp(name, "Server") != 0 && std::strcmp(name, "Port") != 0 && std::strcmp(name, "ImageDir") != 0) {
        s.valid = false;
        return;
    }
    s.text.clear();
}

void XMLCALL prefsText(void* user, const XML_Char* text, int length)
{
    LoadState& s = *static_cast<LoadState*>(user);
    if (!s.valid)
        return;
    try {
        s.text.append(text, static_cast<size_t>(length));
    } catch (...) {
        s.failed = true;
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
        if (parseInteger(s.text.c_str(), 0, std::numeric_limits<int32_t>::max(), port))
            s.prefs->setPort(static_cast<int32_t>(port));
    } else if (std::strcmp(name, "ImageDir") == 0) {
        s.prefs->setImageDir(s.text.c_str());
    }
    s.text.clear();
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

bool Preferences::load()
{
    if (!m_hasPath || m_path.empty())
        return false;
    // Only a regular file: a FIFO would make the program wait.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::unique_ptr<FILE, FileCloser> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int64_t size = st.st_size;
    if (size < 1 || size > kMaxFileSize)
        return false;
    std::string content(static_cast<size_t>(size), '\0');
    if (std::fread(&content[0], 1, content.size(), file.get()) != content.size())
        return false;

    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!parser)
        return false;
    LoadState state;
    state.prefs = this;
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), prefsStart, prefsEnd);
    XML_SetCharacterDataHandler(parser.get(), prefsText);
    const bool parsed =
        XML_Parse(parser.get(), content.data(), static_cast<int>(content.size()), XML_TRUE) == XML_STATUS_OK;
    // A file that is not well-formed is not a valid one.
    if (!parsed || state.failed || !state.valid)
        return false;
    m_loaded = true;
    return true;
}

} // namespace Halcyra
