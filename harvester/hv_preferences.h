// The harvester's preferences: server, port and image directory, kept in an
// XML file ("HarvesterPrefs.xml" beside the program unless told otherwise).
// One thread at a time.
#pragma once

#include "hc_log.h"

#include <cstdint>
#include <string>

namespace Halcyra {

class Preferences {
public:
    // The server a new installation offers: a catalogue server on this
    // machine, never an outside host.
    static constexpr const char* kDefaultServer = "localhost";
    static constexpr int32_t kDefaultPort = 80;
    // Files larger than this are not preferences.
    static constexpr int64_t kMaxFileSize = 1 << 20;

    // Defaults: kDefaultServer, port 80, the image directory from
    // USERPROFILE, else HOME, else empty; no file.
    Preferences();

    // Null gives an empty text and false; a negative port is refused.
    bool setServer(const char* server);
    bool setPort(int32_t port);
    bool setImageDir(const char* directory);

    const std::string& server() const { return m_server; }
    int32_t port() const { return m_port; }
    const std::string& imageDir() const { return m_imageDir; }
    bool loaded() const { return m_loaded; }

    // The file; without one nothing is loaded or saved.
    void setPath(const std::string& path);
    void clearPath();
    bool hasPath() const { return m_hasPath; }
    const std::string& path() const { return m_path; }
    // "HarvesterPrefs.xml" in the directory of the running program; empty
    // when that cannot be found.
    static std::string besideProgram();

    // True when a valid file was read (then loaded() is true too). Values
    // read before the file proved invalid stay set. A missing file is no
    // fault; one that exists and does not read as preferences (not a
    // regular file, empty, too large, not well-formed, another root or
    // version, another element) is refused, with the reason in refusal().
    // A symbolic link is read through.
    bool load();
    bool refused() const { return !m_refusal.empty(); }
    const std::string& refusal() const { return m_refusal; }
    // Writes the file, through a symbolic link; false when there is no
    // path, when the file there now does not read as preferences (it is
    // never replaced; logged with the reason), or when it cannot be written
    // (then "error writing to" is logged with errno and no part is left).
    bool save(HCIOLogWriterInf* log = nullptr) const;
    // The file's text with the given time text on its Modified line.
    std::string fileText(const std::string& modified) const;

private:
    std::string m_server;
    int32_t m_port;
    std::string m_imageDir;
    bool m_loaded = false;
    bool m_hasPath = false;
    std::string m_path;
    std::string m_refusal;
};

} // namespace Halcyra
