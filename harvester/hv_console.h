// The harvester's console front end: the main dialog's fields set from the
// command line, the dialogs printed.
#pragma once

#include "hv_presentation.h"

#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace Halcyra {

// Prints status texts and message boxes (with their captions). Boxes with
// OK and Cancel are answered by the policy: OK, Cancel, or a line read from
// input ("ok"/"o" or "cancel"/"c"; the end of input is Cancel).
class ConsolePresentation : public HvPresentation {
public:
    enum Policy { kAnswerOk, kAnswerCancel, kAsk };
    ConsolePresentation(std::istream& in, std::ostream& out, Policy policy) : m_in(in), m_out(out), m_policy(policy) {}

    int32_t messageBox(const char* caption, const char* text, uint32_t style) override;
    void setStatusText(const char* text) override;
    void hideStatus() override {}
    void endStatus(int32_t) override {}

private:
    std::istream& m_in;
    std::ostream& m_out;
    Policy m_policy;
    std::mutex m_mutex;
};

// Runs the program with its arguments (without the program name). Exit
// codes: 0 "Import Complete", 1 the import failed, 2 an invalid directory,
// a refused host, port or preferences file, or a usage error. defaultPrefs
// is the preferences file used without --prefs or --no-prefs.
int runHarvester(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                 const std::string& defaultPrefs);

} // namespace Halcyra
