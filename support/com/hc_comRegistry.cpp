/*
 * Reads and writes one class's key "CLSID\{id}" under the classes root, and deletes whole key
 * trees. HCComRegEntryWin opens that key once in open() and keeps it in m_key; getValue and
 * setValue then send "name" to the key's default value, "path" to the InprocServer32 sub-key, and
 * every other name to a named value of the class key. Category edits and tree deletion each run
 * inside one hcreg::Transaction, so that what they read and what they write back are committed
 * together. deleteTree works depth-first and removes each child before its parent.
 */
#include "hc_comRegistry.h"

#include "hc_comCategory.h"
#include "hccom_guid.h"

#include <cstring>
#include <new>

namespace Halcyra {

namespace {

const char kInprocServer[] = "InprocServer32";
const char kThreadingModel[] = "ThreadingModel";
// Written with sizeof kBoth, so the stored string keeps its NUL (5 bytes).
const char kBoth[] = "Both";

// Copies a value into the caller's buffer with the size protocol of
// HCComRegEntry::getValue.
HRESULT queryInto(hcreg::Key key, const char* valueName, void* buffer, uint32_t* byteCount)
{
    if (!byteCount)
        return E_FAIL;
    // With a null buffer the registry is told the room is 0, so it only reports the size needed.
    uint32_t size = buffer ? *byteCount : 0;
    uint32_t err = hcreg::queryValue(key, valueName, nullptr, buffer, &size);
    *byteCount = size;
    return err == hcreg::kOk ? S_OK : E_FAIL;
}

uint32_t deleteTree(hcreg::Key parent, const char* subKey)
{
    hcreg::KeyHolder key;
    uint32_t err = hcreg::openKey(parent, subKey, hcreg::Access::All, key.receive());
    if (err)
        return err;
    for (;;) {
        std::string child;
        // Index 0 is always asked for: each child is deleted before the next round, so the
        // remaining children move down and the loop ends at kNoMoreItems.
        err = hcreg::enumKey(key.get(), 0, &child);
        if (err == hcreg::kNoMoreItems)
            break;
        if (err)
            return err;
        err = deleteTree(key.get(), child.c_str());
        if (err)
            return err;
    }
    // Closes this handle before the key itself is deleted from its parent.
    key.reset();
    return hcreg::deleteKey(parent, subKey);
}

} // namespace

HRESULT inRegistrySection(const std::function<HRESULT()>& change)
{
    hcreg::Transaction section;
    if (section.status() != hcreg::kOk)
        return E_FAIL;
    // The change runs inside the open section, and commit is attempted even when the change
    // failed.
    const HRESULT hr = change();
    const uint32_t err = section.commit();
    // A failure of the change takes precedence; otherwise a failed commit turns its success into
    // E_FAIL.
    if (FAILED(hr))
        return hr;
    return err == hcreg::kOk ? hr : E_FAIL;
}

std::string classKeyPath(const GUID& id)
{
    return "CLSID\\" + hccom::guidToString(id);
}

bool isEqualGuid(const GUID& a, const GUID& b)
{
    // Copying into words compares all 16 bytes with no aliasing casts; a single flipped bit in any
    // field makes the ids differ.
    uint32_t wa[4], wb[4];
    std::memcpy(wa, &a, sizeof wa);
    std::memcpy(wb, &b, sizeof wb);
    return wa[0] == wb[0] && wa[1] == wb[1] && wa[2] == wb[2] && wa[3] == wb[3];
}

uint32_t readRegValue(hcreg::Key key, const char* name, std::string* bytes)
{
    // The value may grow between the two calls (another process): retry.
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint32_t size = 0;
        // Asks for the size only; a missing value ends here with the registry's error, for example
        // kNotFound.
        uint32_t err = hcreg::queryValue(key, name, nullptr, nullptr, &size);
        if (err)
            return err;
        try {
            bytes->assign(size, '\0');
        } catch (const std::bad_alloc&) {
            return hcreg::kNotEnoughMemory;
        }
        uint32_t got = size;
        // An empty value is read with a null buffer, so no pointer into an empty string is formed.
        err = hcreg::queryValue(key, name, nullptr, size ? &(*bytes)[0] : nullptr, &got);
        // The value grew after the size was read, so its size is asked for again; after 8 such
        // rounds kMoreData is returned.
        if (err == hcreg::kMoreData)
            continue;
        if (err)
            return err;
        // Trims to the bytes actually returned, in case the value shrank between the two calls.
        bytes->resize(got);
        return hcreg::kOk;
    }
    return hcreg::kMoreData;
}

HRESULT HCComRegEntryWin::open(bool create)
{
    // Drops any earlier handle first, so a failed reopen leaves the entry with no key and
    // getValue/setValue return E_FAIL.
    m_key.reset();
    std::string path = classKeyPath(m_clsid);
    uint32_t err = create ? hcreg::createKey(hcreg::classesRoot(), path.c_str(), m_key.receive(), nullptr)
                          : hcreg::openKey(hcreg::classesRoot(), path.c_str(), hcreg::Access::Read, m_key.receive());
    return err == hcreg::kOk ? S_OK : E_FAIL;
}

HRESULT HCComRegEntryWin::getValue(const char* name, void* buffer, uint32_t* byteCount)
{
    if (!m_key || !name)
        return E_FAIL;
    if (std::strcmp(name, "name") == 0)
        return queryInto(m_key.get(), nullptr, buffer, byteCount);
    if (std::strcmp(name, "path") == 0) {
        hcreg::KeyHolder server;
        // Opened read-only and never created, so reading "path" leaves no InprocServer32 key
        // behind.
        if (hcreg::openKey(m_key.get(), kInprocServer, hcreg::Access::Read, server.receive()) != hcreg::kOk)
            return E_FAIL;
        return queryInto(server.get(), nullptr, buffer, byteCount);
    }
    return queryInto(m_key.get(), name, buffer, byteCount);
}

HRESULT HCComRegEntryWin::setValue(const char* name, const void* data, uint32_t byteCount, bool binary)
{
    // A zero byteCount with null data is allowed; non-zero byteCount needs data.
    if (!m_key || !name || (byteCount && !data))
        return E_FAIL;
    uint32_t type = binary ? hcreg::kTypeBinary : hcreg::kTypeString;
    if (std::strcmp(name, "name") == 0)
        return hcreg::setValue(m_key.get(), nullptr, hcreg::kTypeString, data, byteCount) == hcreg::kOk ? S_OK
                                                                                                     : E_FAIL;
    if (std::strcmp(name, "path") == 0) {
        hcreg::KeyHolder server;
        if (hcreg::createKey(m_key.get(), kInprocServer, server.receive(), nullptr) != hcreg::kOk)
            return E_FAIL;
        if (hcreg::setValue(server.get(), nullptr, type, data, byteCount) != hcreg::kOk)
            return E_FAIL;
        // ThreadingModel takes the same type as the path value.
        return hcreg::setValue(server.get(), kThreadingModel, type, kBoth, sizeof kBoth) == hcreg::kOk ? S_OK
                                                                                                      : E_FAIL;
    }
    return hcreg::setValue(m_key.get(), name, type, data, byteCount) == hcreg::kOk ? S_OK : E_FAIL;
}

HRESULT HCComRegEntryWin::addToCategory(const CATID& category)
{
    // The lambda runs before inRegistrySection returns, so capturing m_clsid and category by
    // reference is enough.
    return inRegistrySection([&] {
        HCComCategory cat(category);
        if (cat.failed() || !cat.addMember(m_clsid))
            return E_FAIL;
        return cat.save();
    });
}

HRESULT HCComRegEntryWin::removeFromCategory(const CATID& category)
{
    return inRegistrySection([&] {
        HCComCategory cat(category);
        if (cat.failed() || !cat.removeMember(m_clsid))
            return E_FAIL;
        // Writes back with saveOrDropWhenEmpty rather than save; the tests show an emptied
        // category without a name losing its key.
        return cat.saveOrDropWhenEmpty();
    });
}

std::unique_ptr<HCComRegEntry> openClassRegEntry(const CLSID& clsid, bool create)
{
    // nothrow new turns running out of memory into a null result instead of an exception.
    std::unique_ptr<HCComRegEntryWin> entry(new (std::nothrow) HCComRegEntryWin(clsid));
    if (!entry || FAILED(entry->open(create)))
        return nullptr;
    return entry;
}

uint32_t deleteClassKey(const GUID& id)
{
    return deleteRegKeyTree(hcreg::classesRoot(), classKeyPath(id).c_str());
}

uint32_t deleteRegKeyTree(hcreg::Key parent, const char* subKey)
{
    hcreg::Transaction section;
    if (section.status() != hcreg::kOk)
        return section.status();
    const uint32_t err = deleteTree(parent, subKey);
    // Commit is attempted even after a failed deletion; the deletion's error takes precedence over
    // the commit's.
    const uint32_t stored = section.commit();
    return err ? err : stored;
}

} // namespace Halcyra
