#include "hv_console.h"

#include "hv_app.h"
#include "hv_client.h"

#include <charconv>
#include <climits>
#include <istream>
#include <ostream>

namespace Halcyra {

namespace {

const char* const kUsage =
    "usage: harvester [options]\n"
    "  --host TEXT            server host (as typed in the host field)\n"
    "  --port TEXT            server port (empty: none)\n"
    "  --dir TEXT             local directory to fill (empty clears the field)\n"
    "  --georeferenced-only | --all-images\n"
    "  --aux | --no-aux       write AUX files\n"
    "  --axl | --no-axl       write AXL files\n"
    "  --world | --no-world   write world files\n"
    "  --prefs FILE | --no-prefs\n"
    "                         preferences file (default: HarvesterPrefs.xml beside the program)\n"
    "  --timeout SECONDS      deadline of each request to the server (default: one minute\n"
    "                         plus the time the largest answer, 16 MiB, takes at 64 KiB/s)\n"
    "  --on-bad-item ok|cancel|ask\n"
    "                         answer for an image description that cannot be read\n"
    "  --show-prefs           print the preferences and stop\n"
    "  --version              print the version and stop\n";

// Log lines of the preferences file go to the error stream.
class StreamWriter : public HCIOLogWriterInf {
public:
    explicit StreamWriter(std::ostream& out) : m_out(out) {}
    void setLevel(uint32_t) override {}
    uint32_t getLevel() const override { return 3; }
    void write(uint32_t, const char* text) override { m_out << text << "\n"; }

private:
    std::ostream& m_out;
};

} // namespace

int32_t ConsolePresentation::messageBox(const char* caption, const char* text, uint32_t style)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_out << caption << ": " << text << "\n";
    if ((style & 0xF) != HV_MB_OKCANCEL)
        return HV_IDOK;
    if (m_policy == kAnswerOk || m_policy == kAnswerCancel) {
        const bool ok = m_policy == kAnswerOk;
        m_out << "-> " << (ok ? "OK" : "Cancel") << "\n";
        return ok ? HV_IDOK : HV_IDCANCEL;
    }
    for (;;) {
        m_out << "OK or Cancel? " << std::flush;
        std::string line;
        if (!std::getline(m_in, line))
            return HV_IDCANCEL;
        if (line == "ok" || line == "OK" || line == "o")
            return HV_IDOK;
        if (line == "cancel" || line == "Cancel" || line == "c")
            return HV_IDCANCEL;
    }
}

void ConsolePresentation::setStatusText(const char* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_out << "status: " << escapeControls(text) << "\n";
}

int runHarvester(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                 const std::string& defaultPrefs)
{
    struct Setting {
        std::string option;
        std::string value;
    };
    std::vector<Setting> settings;
    ConsolePresentation::Policy policy = ConsolePresentation::kAsk;
    bool showPrefs = false;
    long timeoutMs = 0;
    bool usePrefs = true;
    std::string prefsPath = defaultPrefs;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = option.find('=');
        if (option.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.erase(equals);
            hasValue = true;
        }
        const bool takesValue =
            option == "--host" || option == "--port" || option == "--dir" || option == "--prefs" ||
            option == "--on-bad-item" || option == "--timeout";
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size()) {
                err << "harvester: " << option << " needs a value\n" << kUsage;
                return 2;
            }
            value = args[++i];
        } else if (!takesValue && hasValue) {
            err << "harvester: " << option << " takes no value\n" << kUsage;
            return 2;
        }
        if (option == "--version") {
            out << HarvesterController::aboutText() << "\n";
            return 0;
        } else if (option == "--help") {
            out << kUsage;
            return 0;
        } else if (option == "--show-prefs") {
            showPrefs = true;
        } else if (option == "--prefs") {
            prefsPath = value;
            usePrefs = true;
        } else if (option == "--no-prefs") {
            usePrefs = false;
        } else if (option == "--timeout") {
            long seconds = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() || seconds < 1 ||
                seconds > LONG_MAX / 1000) {
                err << "harvester: --timeout takes a whole number of seconds from 1\n";
                return 2;
            }
            timeoutMs = seconds * 1000;
        } else if (option == "--on-bad-item") {
            if (value == "ok")
                policy = ConsolePresentation::kAnswerOk;
            else if (value == "cancel")
                policy = ConsolePresentation::kAnswerCancel;
            else if (value == "ask")
                policy = ConsolePresentation::kAsk;
            else {
                err << "harvester: --on-bad-item takes ok, cancel or ask\n";
                return 2;
            }
        } else if (takesValue || option == "--georeferenced-only" || option == "--all-images" || option == "--aux" ||
                   option == "--no-aux" || option == "--axl" || option == "--no-axl" || option == "--world" ||
                   option == "--no-world") {
            settings.push_back({option, value});
        } else {
            err << "harvester: unknown option " << escapeControls(option) << "\n" << kUsage;
            return 2;
        }
    }

    Preferences prefs;
    if (usePrefs && !prefsPath.empty())
        prefs.setPath(prefsPath);
    ConsolePresentation ui(in, out, policy);
    StreamWriter prefsLog(err);
    HarvesterController controller(ui, prefs);
    controller.setLog(&prefsLog);
    controller.start();
    if (showPrefs) {
        out << "path: " << (prefs.hasPath() ? prefs.path() : "(none)") << "\n"
            << "loaded: " << (prefs.loaded() ? "yes" : "no") << "\n"
            << "server: " << escapeControls(prefs.server()) << "\n"
            << "port: " << prefs.port() << "\n"
            << "image directory: " << escapeControls(prefs.imageDir()) << "\n";
        return 0;
    }
    MainDialogFields& f = controller.fields();
    for (const Setting& s : settings) {
        if (s.option == "--host")
            f.host = s.value;
        else if (s.option == "--port")
            f.port = s.value;
        else if (s.option == "--dir")
            f.directory = s.value;
        else if (s.option == "--georeferenced-only" || s.option == "--all-images")
            f.georeferencedOnly = s.option == "--georeferenced-only";
        else if (s.option == "--aux" || s.option == "--no-aux")
            f.writeAux = s.option == "--aux";
        else if (s.option == "--axl" || s.option == "--no-axl")
            f.writeAxl = s.option == "--axl";
        else
            f.writeWorld = s.option == "--world";
    }
    // The deadline holds for this run only.
    const HvTransferLimits previous = ConnectionManager::defaultLimits();
    struct Restore {
        const HvTransferLimits& limits;
        ~Restore() { ConnectionManager::setDefaultLimits(limits); }
    } restore{previous};
    if (timeoutMs > 0) {
        HvTransferLimits limits = previous;
        limits.totalTimeoutMs = timeoutMs;
        ConnectionManager::setDefaultLimits(limits);
    }
    switch (controller.ok()) {
    case HarvesterController::kImportComplete: return 0;
    case HarvesterController::kImportFailed: return 1;
    case HarvesterController::kInvalidPreferences:
        err << "harvester: name another preferences file with --prefs, or run with --no-prefs\n";
        return 2;
    default: return 2;
    }
}

} // namespace Halcyra
