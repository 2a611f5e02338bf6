#include "hc_comCategory.h"

#include "hc_comRegistry.h"
#include "hcreg.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

namespace Halcyra {

namespace {

const char kMembersValue[] = "value";

// Member ids are stored in GUID memory layout, first fields little-endian.
CLSID guidFromBytes(const unsigned char* b)
{
    CLSID id{};
    id.Data1 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    id.Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
    id.Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
    std::memcpy(id.Data4, b + 8, 8);
    return id;
}

void guidToBytes(const CLSID& id, unsigned char* b)
{
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>(id.Data1 >> (8 * i));
    b[4] = static_cast<unsigned char>(id.Data2);
    b[5] = static_cast<unsigned char>(id.Data2 >> 8);
    b[6] = static_cast<unsigned char>(id.Data3);
    b[7] = static_cast<unsigned char>(id.Data3 >> 8);
    std::memcpy(b + 8, id.Data4, 8);
}

bool isNullGuid(const GUID& id)
{
    return isEqualGuid(id, GUID{});
}

HRESULT writeClassValuesInSection(const CLSID& clsid, const CATID& category,
                                  std::initializer_list<std::pair<const char*, const char*>> values)
{
    HRESULT hr = registerCategory(category, nullptr);
    if (FAILED(hr))
        return hr;
    std::unique_ptr<HCComRegEntry> entry = openClassRegEntry(clsid, true);
    if (!entry)
        return HC_E_CATEGORY_CLASS_KEY;
    hr = entry->addToCategory(category);
    for (const auto& value : values) {
        if (FAILED(hr))
            break;
        if (value.second)
            hr = entry->setValue(value.first, value.second, static_cast<uint32_t>(std::strlen(value.second) + 1),
                                 false);
    }
    return hr;
}

// Category entry and class values as one change.
HRESULT writeClassValues(const CLSID& clsid, const CATID& category,
                         std::initializer_list<std::pair<const char*, const char*>> values)
{
    return inRegistrySection([&] { return writeClassValuesInSection(clsid, category, values); });
}

} // namespace

const CLSID* HCComCatEnumeratorXP::first()
{
    m_next = 1;
    return m_members.empty() ? nullptr : &m_members[0];
}

const CLSID* HCComCatEnumeratorXP::next()
{
    if (m_next >= m_members.size())
        return nullptr;
    return &m_members[m_next++];
}

HCComCategory::HCComCategory(const CATID& id) : m_id(id)
{
    load(false);
}

HCComCategory::HCComCategory(const CATID& id, bool create, const char* name) : m_id(id)
{
    load(create);
    if (name && !m_failed) {
        try {
            m_name = name;
            m_hasName = true;
        } catch (const std::bad_alloc&) {
            m_failed = true;
        }
    }
}

HCComCategory::~HCComCategory()
{
    save();
}

HRESULT HCComCategory::load(bool create)
{
    m_hasName = false;
    m_name.clear();
    m_members.clear();
    m_trailing.clear();
    m_changed = false;
    m_failed = false;
    m_created = false;

    std::string path = classKeyPath(m_id);
    hcreg::KeyHolder key;
    uint32_t err = hcreg::openKey(hcreg::classesRoot(), path.c_str(), hcreg::Access::Read, key.receive());
    if (err == hcreg::kNotFound) {
        if (!create)
            return S_OK;
        bool isNew = false;
        if (hcreg::createKey(hcreg::classesRoot(), path.c_str(), key.receive(), &isNew) != hcreg::kOk) {
            m_failed = true;
            return E_FAIL;
        }
        if (!isNew) {
            // Made meanwhile by another process: read what it stored.
            key.reset();
            return load(false);
        }
        m_created = true;
        m_changed = true;
        return S_OK;
    }
    if (err) {
        m_failed = true;
        return E_FAIL;
    }

    std::string bytes;
    err = readRegValue(key.get(), nullptr, &bytes);
    if (err == hcreg::kOk) {
        m_name.assign(bytes.c_str()); // up to the terminating NUL
        m_hasName = true;
    } else if (err != hcreg::kNotFound) {
        m_failed = true;
        return E_FAIL;
    }

    err = readRegValue(key.get(), kMembersValue, &bytes);
    if (err == hcreg::kNotFound)
        return S_OK;
    if (err) {
        m_failed = true;
        return E_FAIL;
    }
    try {
        size_t count = bytes.size() / 16; // whole class ids only
        m_members.reserve(count);
        for (size_t i = 0; i < count; ++i)
            m_members.push_back(guidFromBytes(reinterpret_cast<const unsigned char*>(bytes.data()) + 16 * i));
        m_trailing.assign(bytes, count * 16, std::string::npos);
    } catch (const std::bad_alloc&) {
        m_members.clear();
        m_trailing.clear();
        m_failed = true;
        return E_FAIL;
    }
    return S_OK;
}

bool HCComCategory::addMember(const CLSID& clsid)
{
    if (m_failed)
        return false;
    for (const CLSID& member : m_members) {
        if (isEqualGuid(member, clsid)) {
            m_changed = true;
            return true;
        }
    }
    try {
        std::vector<CLSID> grown;
        grown.reserve(m_members.size() + 1);
        grown.push_back(clsid);
        grown.insert(grown.end(), m_members.begin(), m_members.end());
        m_members.swap(grown);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_changed = true;
    return true;
}

bool HCComCategory::removeMember(const CLSID& clsid)
{
    if (m_failed)
        return false;
    bool found = false;
    for (size_t i = 0; i < m_members.size();) {
        if (isEqualGuid(m_members[i], clsid)) {
            m_members[i] = m_members.back();
            m_members.pop_back();
            found = true;
        } else {
            ++i;
        }
    }
    m_changed = m_changed || found;
    return found;
}

std::unique_ptr<HCComCatEnumerator> HCComCategory::enumerate() const
{
    try {
        return std::unique_ptr<HCComCatEnumerator>(new HCComCatEnumeratorXP(m_members));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HRESULT HCComCategory::save()
{
    if (!m_changed)
        return S_OK;
    return inRegistrySection([&] { return saveInSection(); });
}

HRESULT HCComCategory::saveInSection()
{
    m_changed = false;
    if (m_failed)
        return E_FAIL;
    if (isNullGuid(m_id))
        return S_OK;

    std::string path = classKeyPath(m_id);
    hcreg::KeyHolder key;
    if (hcreg::createKey(hcreg::classesRoot(), path.c_str(), key.receive(), nullptr) != hcreg::kOk)
        return E_FAIL;
    const std::string& name = m_hasName ? m_name : std::string();
    if (hcreg::setValue(key.get(), nullptr, hcreg::kTypeString, name.c_str(),
                        static_cast<uint32_t>(name.size() + 1)) != hcreg::kOk)
        return E_FAIL;
    if (m_members.empty() && m_trailing.empty()) {
        uint32_t err = hcreg::deleteValue(key.get(), kMembersValue);
        return err == hcreg::kOk || err == hcreg::kNotFound ? S_OK : E_FAIL;
    }
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(m_members.size() * 16 + m_trailing.size());
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    for (size_t i = 0; i < m_members.size(); ++i)
        guidToBytes(m_members[i], &bytes[16 * i]);
    std::copy(m_trailing.begin(), m_trailing.end(), bytes.begin() + static_cast<std::ptrdiff_t>(m_members.size() * 16));
    if (bytes.size() > UINT32_MAX)
        return E_FAIL;
    return hcreg::setValue(key.get(), kMembersValue, hcreg::kTypeBinary, bytes.data(),
                           static_cast<uint32_t>(bytes.size())) == hcreg::kOk
               ? S_OK
               : E_FAIL;
}

HRESULT HCComCategory::saveOrDropWhenEmpty()
{
    if (!m_changed || m_failed || !m_members.empty() || !m_trailing.empty() || (m_hasName && !m_name.empty()) || isNullGuid(m_id))
        return save();
    return inRegistrySection([&] { return dropInSection(); });
}

HRESULT HCComCategory::dropInSection()
{
    // Drop the key only when nothing but the name and the list is under it.
    std::string path = classKeyPath(m_id);
    hcreg::KeyHolder key;
    if (hcreg::openKey(hcreg::classesRoot(), path.c_str(), hcreg::Access::Read, key.receive()) != hcreg::kOk)
        return save();
    std::string name;
    bool onlyOwnValues = hcreg::enumKey(key.get(), 0, &name) == hcreg::kNoMoreItems;
    for (uint32_t i = 0; onlyOwnValues; ++i) {
        uint32_t err = hcreg::enumValue(key.get(), i, &name);
        if (err == hcreg::kNoMoreItems)
            break;
        onlyOwnValues = err == hcreg::kOk && (name.empty() || strcasecmp(name.c_str(), kMembersValue) == 0);
    }
    key.reset();
    if (!onlyOwnValues)
        return save();
    m_changed = false;
    return hcreg::deleteKey(hcreg::classesRoot(), path.c_str()) == hcreg::kOk ? S_OK : E_FAIL;
}

HRESULT registerCategory(const CATID& category, const char* name)
{
    return inRegistrySection([&] {
        HCComCategory cat(category, true, name);
        if (cat.failed())
            return E_FAIL;
        // Only a category whose key had to be created is written.
        return cat.save();
    });
}

std::unique_ptr<HCComCatEnumerator> enumerateCategory(const CATID& category)
{
    HCComCategory cat(category);
    if (cat.failed())
        return nullptr;
    return cat.enumerate();
}

HRESULT registerCategoryEntry(const CLSID& clsid, const CATID& category, const char* extensions,
                              const char* mimeType)
{
    return writeClassValues(clsid, category, {{"ext", extensions}, {"mimetype", mimeType}});
}

HRESULT registerExportCategoryEntry(const CLSID& clsid, const CATID& category, const char* extensions,
                                    const char* description, const char* mimeType)
{
    return writeClassValues(clsid, category, {{"ext", extensions}, {"desc", description}, {"mime", mimeType}});
}

HRESULT unregisterCategoryEntry(const CLSID& clsid, const CATID& category)
{
    // The class key may be gone already (removed by hand, or by an earlier
    // unregistration that stopped half-way): the member goes all the same.
    return inRegistrySection([&] {
        HCComCategory cat(category);
        if (cat.failed() || !cat.removeMember(clsid))
            return E_FAIL;
        return cat.saveOrDropWhenEmpty();
    });
}

} // namespace Halcyra
