#include "hc_filespec.h"

#include <cstdlib>
#include <cstring>

namespace Halcyra {

int32_t getWindowsPlatform() { return HC_PLATFORM_WINNT; }
int64_t fileTimeToUnixTime(uint64_t) { return 0; }

HCFileSpec::HCFileSpec() = default;
HCFileSpec::HCFileSpec(const HCFileSpec& other) : m_utf8(other.m_utf8 ? strdup(other.m_utf8) : nullptr) {}
HCFileSpec::HCFileSpec(HCFileSpec&& other) noexcept : m_utf8(other.m_utf8) { other.m_utf8 = nullptr; }
HCFileSpec& HCFileSpec::operator=(const HCFileSpec& other)
{
    if (this != &other) {
        clear();
        m_utf8 = other.m_utf8 ? strdup(other.m_utf8) : nullptr;
    }
    return *this;
}
HCFileSpec& HCFileSpec::operator=(HCFileSpec&& other) noexcept
{
    if (this != &other) {
        clear();
        m_utf8 = other.m_utf8;
        other.m_utf8 = nullptr;
    }
    return *this;
}
HCFileSpec::~HCFileSpec() { clear(); }
HCFileSpec::HCFileSpec(const char* text, int) : m_utf8(text ? strdup(text) : nullptr) {}
HCFileSpec::HCFileSpec(const HCFileSpec&, const char*, int) {}
HCFileSpec::HCFileSpec(const HCFileSpec&, const HCFileSpec&) {}
HCFileSpec::HCFileSpec(const HCFileSpec&, const HCFileSpec&, const HCFileSpec&) {}
HCFileSpec::HCFileSpec(const HCFileSpec&, const char16_t*) {}
void HCFileSpec::clear()
{
    std::free(m_utf8);
    std::free(m_ansi);
    std::free(m_wide);
    m_utf8 = nullptr;
    m_ansi = nullptr;
    m_wide = nullptr;
}
void HCFileSpec::setFromParts(const char*, const char*, const char*) {}
void HCFileSpec::appendComponent(char*, const char*) {}
const char* HCFileSpec::basename() const { return ""; }
bool HCFileSpec::isAbsolute() const { return false; }
const char* HCFileSpec::extension() const { return ""; }
HCFileSpec HCFileSpec::replaceExtension(const char*) const { return HCFileSpec(); }
const char16_t* HCFileSpec::widePath() const { return nullptr; }
const char* HCFileSpec::ansiPath() const { return nullptr; }
char16_t* HCFileSpec::utf8ToWide(const char*) { return nullptr; }
char* HCFileSpec::ansiToUtf8(const char*) { return nullptr; }
char* HCFileSpec::utf8ToAnsi(const char*) { return nullptr; }
bool HCFileSpec::exists() const { return false; }
FILE* HCFileSpec::fopen(const char*) const { return nullptr; }
int32_t HCFileSpec::deleteFile() const { return HC_FILE_DELETE_FAILED; }
int32_t HCFileSpec::move(const HCFileSpec&, const HCFileSpec&) { return HC_FILE_MOVE_FAILED; }
int32_t HCFileSpec::stat(HCFileStat&) const { return 2; }
int64_t HCFileSpec::size() const { return -1; }
bool HCFileSpec::isDirectory() const { return false; }
int32_t HCFileSpec::listDirectory(std::vector<HCFileSpec>&, std::vector<HCFileSpec>&) const { return HC_NOT_A_DIRECTORY; }
const char* HCFileSpec::systemPath() const { return nullptr; }

void StatusDataStack::pushFileSpec(const HCFileSpec&) {}

} // namespace Halcyra
