// The harvester's dialog logic apart from its presentation: the main
// dialog's fields and boxes, preferences, the status dialog and the worker
// thread that runs one import, and the log writer that feeds the status
// text.
#pragma once

#include "hv_importer.h"
#include "hv_preferences.h"
#include "hv_presentation.h"

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Halcyra {

// The host text as the main dialog normalises it: a URL scheme and its ':'
// removed ("http:" of "http://"), then leading '/', then everything from
// the next '/'. A ':' that does not end a scheme stays.
std::string normaliseHost(const std::string& text);
// Letters, digits, '-', '.' and '_', not only dots, not empty.
bool isPlainHostName(const std::string& host);
// Decimal digits for 1 to 65535.
bool parsePort(const std::string& text, int32_t& port);

// A log writer that keeps the last line it got (whatever its level) and
// shows lines up to its level as the status text. Safe from any thread.
class Dialogger : public HCIOLogWriterInf {
public:
    explicit Dialogger(HvPresentation& ui) : m_ui(ui) {}
    void setLevel(uint32_t level) override;
    uint32_t getLevel() const override;
    void write(uint32_t level, const char* text) override;
    std::string lastMessage() const;

private:
    HvPresentation& m_ui;
    mutable std::mutex m_mutex;
    uint32_t m_level = 0;
    std::string m_last;
};

// The main dialog's controls.
struct MainDialogFields {
    std::string host;      // edit 1000
    std::string port;      // edit 1001
    std::string directory; // edit 1005
    bool georeferencedOnly = false; // box 1012
    bool writeAux = false;          // box 1013
    bool writeAxl = false;          // box 1008
    bool writeWorld = false;        // box 1007
};

class HarvesterController {
public:
    enum Outcome { kImportComplete, kImportFailed, kInvalidDirectory, kInvalidServer, kInvalidPreferences };

    static constexpr const char* kVersion = "7.0.0.3251";

    // Neither is owned; both must outlive the controller.
    HarvesterController(HvPresentation& ui, Preferences& prefs) : m_ui(ui), m_prefs(prefs) {}

    // The main dialog's start: loads the preferences and fills the fields.
    void start();
    MainDialogFields& fields() { return m_fields; }

    // The OK button: refuses a preferences file that is not one, checks the
    // host, port and directory, and only then stores and saves the
    // preferences, enters the directory and runs the import under the status
    // dialog. A refusal saves, makes and requests nothing. The import never
    // writes a file over the preferences file (that ends it as a failure).
    // The dialog stays open unless the result is kImportComplete.
    Outcome ok();

    // "Harvester Version 7.0.0.3251".
    static std::string aboutText();

    // Of the last import: the server text, the option flags and the result.
    const std::string& serverText() const { return m_serverText; }
    uint8_t flags() const { return m_flags; }
    int32_t result() const { return m_result; }
    // Where "error writing to" lines of the preferences go (not owned).
    void setLog(HCIOLogWriterInf* log) { m_log = log; }

private:
    // The status dialog: the worker's run; 1 success, 2 failure.
    int32_t runStatusDialog();
    void workerThread();

    HvPresentation& m_ui;
    Preferences& m_prefs;
    MainDialogFields m_fields;
    HCIOLogWriterInf* m_log = nullptr;
    std::string m_serverText;
    uint8_t m_flags = 0;
    int32_t m_result = 0;
    int32_t m_statusEnd = 0;
    // The preferences file as the import started (links followed).
    std::optional<struct stat> m_prefsFile;
};

} // namespace Halcyra
