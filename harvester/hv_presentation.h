// What the harvester's logic asks of a user interface: message boxes, and
// for the status dialog its text, hiding and ending. A window system, the
// console front end and the tests' scripted presentation implement it.
#pragma once

#include <cstdint>

namespace Halcyra {

// Message-box styles and answers (the usual dialog values).
enum HvMessageStyle : uint32_t {
    HV_MB_OK = 0x0,
    HV_MB_OKCANCEL = 0x1,
    HV_MB_ICONEXCLAMATION = 0x30,
    HV_MB_ICONINFORMATION = 0x40,
};
enum HvMessageAnswer : int32_t { HV_IDOK = 1, HV_IDCANCEL = 2 };

class HvMessageBox {
public:
    virtual ~HvMessageBox() = default;
    // Shows text under caption with the style's buttons and icon; returns
    // the button pressed (HV_IDOK or HV_IDCANCEL). May be called from the
    // worker thread.
    virtual int32_t messageBox(const char* caption, const char* text, uint32_t style) = 0;
};

} // namespace Halcyra

namespace Halcyra {

// The whole dialog surface the controller speaks to: message boxes, and the
// status dialog's text, hiding and ending (1 success, 2 failure). Calls come
// from the controller's thread and from the import's worker thread.
class HvPresentation : public HvMessageBox {
public:
    virtual void setStatusText(const char* text) = 0;
    virtual void hideStatus() = 0;
    virtual void endStatus(int32_t code) = 0;
};

} // namespace Halcyra
