// Component categories: a key "CLSID\{category id}" whose default value is
// the category's name and whose binary value "value" lists the member class
// ids, 16 bytes each in GUID memory layout (first fields little-endian), in
// list order. Bytes after the last whole id are kept as they are.
//
// Registration and category edits run single-threaded during setup. Each
// function below that reads the member list and writes it back (and save())
// runs in one registry section of its own, nested in the caller's when one
// is open: an HCComCategory held across several edits should be used inside
// a section the caller opens (HCComDllInfo::dllRegisterServer does).
#pragma once

#include "hccom_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halcyra {

class HCComCatEnumerator {
public:
    virtual ~HCComCatEnumerator() = default;
    // The first member (null when none); the next call of next() gives the
    // second.
    virtual const CLSID* first() = 0;
    // The next member, or null after the last.
    virtual const CLSID* next() = 0;
};

// Enumerates its own copy of a member list.
class HCComCatEnumeratorXP : public HCComCatEnumerator {
public:
    explicit HCComCatEnumeratorXP(std::vector<CLSID> members) : m_members(std::move(members)) {}
    const CLSID* first() override;
    const CLSID* next() override;

private:
    std::vector<CLSID> m_members;
    size_t m_next = 0;
};

// One category as read from the registry. A category whose key exists but
// whose name or member list cannot be read whole is failed(): its edits are
// refused and it is never written back, so stored members are never lost.
// A changed category is written back by save(), or at the latest by the
// destructor.
class HCComCategory {
public:
    // Loads the category without creating it.
    explicit HCComCategory(const CATID& id);
    // Loads it, creating the key when absent (then the category counts as
    // changed and takes `name`, or no name when null). An existing category
    // keeps its stored name unless a name is given.
    HCComCategory(const CATID& id, bool create, const char* name);
    ~HCComCategory();
    HCComCategory(const HCComCategory&) = delete;
    HCComCategory& operator=(const HCComCategory&) = delete;

    // (Re)reads the category. S_OK, or E_FAIL (failed()) when an existing
    // key cannot be read whole or the key cannot be created.
    HRESULT load(bool create);

    // Puts the class first unless it is already a member; either way the
    // category counts as changed. False when memory runs out.
    bool addMember(const CLSID& clsid);
    // Moves the last member into the removed one's place, for every copy of
    // the class in the list. False when absent.
    bool removeMember(const CLSID& clsid);

    // An enumerator over a copy of the members; null when memory runs out.
    std::unique_ptr<HCComCatEnumerator> enumerate() const;

    // Writes a changed category back: the name (or the empty text) as the
    // default value and the members as "value" (removed when there are
    // none); other values and sub-keys of the key stay. S_OK when written
    // or unchanged; E_FAIL for a failed() category or a failed write.
    HRESULT save();
    // As save(), but a category left without members and without a name
    // (as registration creates them) is deleted instead, unless its key
    // holds anything else.
    HRESULT saveOrDropWhenEmpty();

    bool failed() const { return m_failed; }
    bool changed() const { return m_changed; }
    // True when load created the key.
    bool created() const { return m_created; }
    const CATID& id() const { return m_id; }
    bool hasName() const { return m_hasName; }
    const std::string& name() const { return m_name; }
    const std::vector<CLSID>& members() const { return m_members; }
    int32_t memberCount() const { return static_cast<int32_t>(m_members.size()); }

private:
    HRESULT saveInSection();
    HRESULT dropInSection();

    CATID m_id;
    bool m_hasName = false;
    std::string m_name;
    std::vector<CLSID> m_members;
    std::string m_trailing; // bytes of the list after the last whole id
    bool m_changed = false;
    bool m_failed = false;
    bool m_created = false;
};

// Makes sure the category exists; a new one gets `name` (or none). An
// existing category is left as it is. S_OK or E_FAIL.
HRESULT registerCategory(const CATID& category, const char* name);

// An enumerator over the category's members (an absent category has none);
// null when the category cannot be read or memory runs out.
std::unique_ptr<HCComCatEnumerator> enumerateCategory(const CATID& category);

// Registers the category (its failure is returned), opens or creates the
// class key (HC_E_CATEGORY_CLASS_KEY when that fails), adds the class to the
// category and, while nothing has failed, writes "ext" and "mimetype" when
// given. Gives the last result.
HRESULT registerCategoryEntry(const CLSID& clsid, const CATID& category, const char* extensions,
                              const char* mimeType);

// The same for an export class, with the values "ext", "desc" and "mime",
// each written only when given.
HRESULT registerExportCategoryEntry(const CLSID& clsid, const CATID& category, const char* extensions,
                                    const char* description, const char* mimeType);

// Removes a member class (every copy of it) from the category; its class
// key need not exist, and its own values stay. E_FAIL when the class is not
// a member or the category cannot be read or written.
HRESULT unregisterCategoryEntry(const CLSID& clsid, const CATID& category);

} // namespace Halcyra
