// A class's registry entry under HKEY_CLASSES_ROOT\CLSID and deletion of
// registry key trees.
//
// Layout of a class key "CLSID\{class id}": default value = the class
// description; sub-key "InprocServer32" with default value = the module
// path and "ThreadingModel" = "Both"; further named string values ("ext",
// "mimetype", "desc", "mime") for classes in a component category.
//
// Every function here that reads a value or key list and writes back what
// it derived runs in one registry section of its own (nested in the
// caller's when one is open), so that cartridges registering at once in
// several processes lose none of each other's changes.
#pragma once

#include "hccom_types.h"
#include "hcreg.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Halcyra {

// A class key cannot be written during registration.
constexpr HRESULT HC_E_REGISTER_CLASS = makeHResult(0x800480EAu);
// A class key cannot be opened while adding the class to a category.
constexpr HRESULT HC_E_CATEGORY_CLASS_KEY = makeHResult(0x8004814Du);

// "CLSID\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string classKeyPath(const GUID& id);

// Compares two ids as four 32-bit words.
bool isEqualGuid(const GUID& a, const GUID& b);

class HCComRegEntry {
public:
    virtual ~HCComRegEntry() = default;
    // "name": the class description; "path": the module path (read from
    // InprocServer32, which is never created by reading); any other name:
    // that value of the class key. With a null buffer *byteCount receives the
    // size; with a short buffer *byteCount receives the size needed and the
    // result is E_FAIL. S_OK or E_FAIL.
    virtual HRESULT getValue(const char* name, void* buffer, uint32_t* byteCount) = 0;
    // "name": the description; "path": InprocServer32's default value plus
    // "ThreadingModel" = "Both" (both binary when `binary` is set); any other
    // name: that value of the class key, binary or string. Strings include
    // their terminating NUL in byteCount. S_OK, or E_FAIL when any write fails.
    virtual HRESULT setValue(const char* name, const void* data, uint32_t byteCount, bool binary) = 0;
    // Adds the class to a category's member list (no duplicate) and writes
    // the list back. S_OK or E_FAIL.
    virtual HRESULT addToCategory(const CATID& category) = 0;
    // Removes the class from the list and writes it back. E_FAIL when the
    // class was not a member or the list cannot be read or written.
    virtual HRESULT removeFromCategory(const CATID& category) = 0;
};

// The registry entry of one class, with its key open (or none).
class HCComRegEntryWin : public HCComRegEntry {
public:
    explicit HCComRegEntryWin(const CLSID& clsid) : m_clsid(clsid) {}
    ~HCComRegEntryWin() override = default;

    // With `create`, creates or opens the class key with full access;
    // without, opens it for reading. E_FAIL when the registry refuses.
    HRESULT open(bool create);

    HRESULT getValue(const char* name, void* buffer, uint32_t* byteCount) override;
    HRESULT setValue(const char* name, const void* data, uint32_t byteCount, bool binary) override;
    HRESULT addToCategory(const CATID& category) override;
    HRESULT removeFromCategory(const CATID& category) override;

private:
    CLSID m_clsid;
    hcreg::KeyHolder m_key;
};

// Runs change inside one registry section (nested in the caller's when one
// is open) and gives its result; E_FAIL when the section cannot be opened
// or, for the outermost section, its changes cannot be stored.
HRESULT inRegistrySection(const std::function<HRESULT()>& change);

// A new entry with its key opened (created with `create`); null when the
// key cannot be opened or memory runs out.
std::unique_ptr<HCComRegEntry> openClassRegEntry(const CLSID& clsid, bool create);

// Deletes CLSID\{id} with all its sub-keys; the registry's error number.
uint32_t deleteClassKey(const GUID& id);

// Deletes parent\subKey with everything below it, stopping at the first
// error, in one section; 0 or the registry's error number.
uint32_t deleteRegKeyTree(hcreg::Key parent, const char* subKey);

// Reads a whole value whatever its size (asking for the size first).
// Gives 0, kNotFound, or another registry error number.
uint32_t readRegValue(hcreg::Key key, const char* name, std::string* bytes);

} // namespace Halcyra
