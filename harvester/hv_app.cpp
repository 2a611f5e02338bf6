#include "hv_app.h"

#include "hc_filespec.h"
#include "hc_status.h"
#include "hc_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <new>
#include <thread>

namespace Halcyra {

namespace {

// Paths end up in UTF-8 files (the AXL workspace), so they must be UTF-8.
bool isUtf8(const std::string& text)
{
    HCConversionResult result = conversionOK;
    char16_t* wide = utf8ToUtf16(text.c_str(), &result);
    std::free(wide);
    return wide && result == conversionOK;
}

// Control characters (C0, DEL, C1: 0xC2 0x80 to 0xC2 0x9F) cannot stand in
// an XML attribute.
bool hasControls(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80))
            return true;
    }
    return false;
}

// A plain host name followed by ':' and digits.
bool hasPort(const std::string& host)
{
    const size_t colon = host.rfind(':');
    return colon != std::string::npos && colon + 1 < host.size() &&
           host.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
           isPlainHostName(host.substr(0, colon));
}

// A directory the process may enter.
bool isEnterable(const std::string& dir)
{
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0;
}

} // namespace

std::string normaliseHost(const std::string& text)
{
    std::string host = text;
    // A scheme: a letter, then letters, digits, '+', '-' or '.', then "://".
    const size_t colon = host.find("://");
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(host[0])) &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") >= colon)
        host.erase(0, colon + 1);
    const size_t first = host.find_first_not_of('/');
    host.erase(0, first == std::string::npos ? host.size() : first);
    const size_t slash = host.find('/');
    if (slash != std::string::npos)
        host.erase(slash);
    return host;
}

bool isPlainHostName(const std::string& host)
{
    bool onlyDots = true;
    for (char c : host) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '.' && c != '_')
            return false;
        if (c != '.')
            onlyDots = false;
    }
    return !host.empty() && !onlyDots;
}

bool parsePort(const std::string& text, int32_t& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int32_t value = std::stoi(text);
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

void Dialogger::setLevel(uint32_t level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_level = level;
}

uint32_t Dialogger::getLevel() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_level;
}

void Dialogger::write(uint32_t level, const char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_last = text ? text : "";
    } catch (...) {
        m_last.clear();
    }
    if (m_level >= level)
        m_ui.setStatusText(text ? text : "");
}

std::string Dialogger::lastMessage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

std::string HarvesterController::aboutText()
{
    return std::string("Harvester Version ") + kVersion;
}

void HarvesterController::start()
{
    m_prefs.load();
    m_fields.host = m_prefs.server();
    m_fields.port = std::to_string(m_prefs.port());
    m_fields.directory = m_prefs.imageDir();
    m_fields.georeferencedOnly = true;
    m_fields.writeAxl = true;
    m_fields.writeAux = true;
    m_fields.writeWorld = false;
}

HarvesterController::Outcome HarvesterController::ok()
{
    // Everything is checked before anything is saved, made or asked for.
    if (m_prefs.refused()) {
        const std::string text = "Invalid preferences file: " + escapeControls(m_prefs.path()) + " (" +
                                 m_prefs.refusal() + "); it is left as it is.";
        m_ui.messageBox("Error", text.c_str(), HV_MB_OK | HV_MB_ICONEXCLAMATION);
        return kInvalidPreferences;
    }
    const std::string host = normaliseHost(m_fields.host);
    if (!isPlainHostName(host)) {
        m_ui.messageBox("Error",
                        hasPort(host) ? "Invalid host: give the port in the port field, not after the host name."
                                      : "Invalid host: give a plain host name (letters, digits, '-', '.' and '_').",
                        HV_MB_OK | HV_MB_ICONEXCLAMATION);
        return kInvalidServer;
    }
    int32_t port = 0;
    if (!m_fields.port.empty() && !parsePort(m_fields.port, port)) {
        m_ui.messageBox("Error", "Invalid port: give a number from 1 to 65535.", HV_MB_OK | HV_MB_ICONEXCLAMATION);
        return kInvalidServer;
    }
    // The directory ends up in the AXL files' workspace attribute: UTF-8
    // without control characters.
    const std::string& dir = m_fields.directory;
    const auto invalidDirectory = [&] {
        const std::string text = "Invalid directory: " + escapeControls(dir);
        m_ui.messageBox("Error", text.c_str(), HV_MB_OK | HV_MB_ICONEXCLAMATION);
        return kInvalidDirectory;
    };
    if (dir.empty() || !isUtf8(dir) || hasControls(dir) || !isEnterable(dir))
        return invalidDirectory();

    // The preferences keep the host without what normalising removed.
    m_prefs.setServer(host.c_str());
    if (!m_fields.port.empty())
        m_prefs.setPort(port);
    m_prefs.setImageDir(dir.c_str());
    m_prefs.save(m_log);
    // Taken before the directory changes: the path may be relative. The
    // import must not write its files over it.
    struct stat prefsFile;
    m_prefsFile.reset();
    if (m_prefs.hasPath() && !m_prefs.path().empty() && ::stat(m_prefs.path().c_str(), &prefsFile) == 0)
        m_prefsFile = prefsFile;

    m_serverText = host;
    if (!m_fields.port.empty())
        m_serverText += ":" + std::to_string(port);
    if (::chdir(dir.c_str()) != 0)
        return invalidDirectory();

    m_flags = ImportWriteQrv;
    if (m_fields.writeWorld)
        m_flags |= ImportWriteWorld;
    if (m_fields.writeAxl)
        m_flags |= ImportWriteAxl;
    if (m_fields.writeAux)
        m_flags |= ImportWriteAux;
    if (m_fields.georeferencedOnly)
        m_flags |= ImportGeoreferencedOnly;
    return runStatusDialog() == 1 ? kImportComplete : kImportFailed;
}

int32_t HarvesterController::runStatusDialog()
{
    m_statusEnd = 0;
    std::thread worker([this] { workerThread(); });
    worker.join();
    return m_statusEnd;
}

void HarvesterController::workerThread()
{
    const HCFileSpec remembered = HCFileSpec::currentDirectory();
    Dialogger dialogger(m_ui);
    dialogger.setLevel(6);
    uint32_t skipped = 0;
    uint32_t clashes = 0;
    std::string localFailure;
    int32_t result;
    // Nothing may leave the worker: allocation failure ends the import (8).
    try {
        CatalogImporter importer;
        importer.setMessageBox(&m_ui);
        if (m_prefsFile)
            importer.keepFile(m_prefsFile->st_dev, m_prefsFile->st_ino, "preferences file " + m_prefs.path());
        result = importer.initialize(m_serverText.c_str(), &dialogger);
        if (result == 0) {
            importer.setFlags(m_flags);
            result = importer.importFolder(nullptr, nullptr, true);
        }
        skipped = importer.skipped();
        clashes = importer.clashes();
        localFailure = importer.localFailure();
    } catch (const HCUtilException& e) {
        result = e.code();
    } catch (const std::bad_alloc&) {
        result = HC_OUT_OF_MEMORY;
    } catch (...) {
        result = HC_FAILURE;
    }
    if (result == HC_OUT_OF_MEMORY)
        HCIOLogger(&dialogger).logError("[%d] out of memory during the import", HC_OUT_OF_MEMORY);
    m_result = result;

    if (remembered.ansiPath() && ::chdir(remembered.ansiPath()) != 0)
        HCIOLogger(&dialogger).logError("cannot return to %s", remembered.ansiPath());
    m_ui.hideStatus();
    try {
        if (result == 0) {
            std::string text = "You can now use these images within ArcGIS and ArcIMS applications.";
            if (skipped > 0)
                text += "\n\n" + std::to_string(skipped) +
                        (skipped == 1 ? " item was skipped because the server's name for it cannot be a file name."
                                      : " items were skipped because the server's names for them cannot be file "
                                        "names.");
            if (clashes > 0)
                text += "\n\n" + std::to_string(clashes) +
                        (clashes == 1 ? " file was not written because the import had already written a file of "
                                        "that name in its folder (the first one is kept; see the log)."
                                      : " files were not written because the import had already written files of "
                                        "those names in their folders (the first ones are kept; see the log).");
            m_ui.messageBox("Import Complete", text.c_str(), HV_MB_OK | HV_MB_ICONINFORMATION);
            m_statusEnd = 1;
        } else {
            // The server is blamed only for what the import did not do to
            // its own files and folders.
            const std::string text =
                (localFailure.empty() ? "There has been an error communicating with " + m_serverText +
                                            ".\nPlease verify that the host and port are specified correctly.\n"
                                      : "There has been an error " + escapeControls(localFailure) +
                                            ".\nPlease verify that the local directory can be written.\n") +
                "Error detail: " + escapeControls(dialogger.lastMessage());
            m_ui.messageBox("Error", text.c_str(), HV_MB_OK | HV_MB_ICONEXCLAMATION);
            m_statusEnd = 2;
        }
    } catch (...) {
        m_statusEnd = 2;
    }
    m_ui.endStatus(m_statusEnd);
}

} // namespace Halcyra
