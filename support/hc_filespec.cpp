/*
 * Holds a file path as one owned UTF-8 text and derives UTF-16 and ANSI forms from it on first
 * request, which const callers on several threads publish with a compare-exchange. Every call that
 * reaches the system goes through systemPath, which picks the form by platform and hands back
 * UTF-8 only when that form converted. Joins are built by setFromParts and appendComponent into
 * one malloc'd block, and splitting treats both slash kinds as separators. The free functions
 * replace a file in steps: createSiblingFile makes a hidden random-named file beside the target,
 * writeAllTo fills it, and replaceFileBeside syncs, closes and renames it over the target,
 * removing it when any step fails.
 */
#include "hc_filespec.h"

#include "hc_mutex.h"
#include "hc_text.h"

#include "hcos_error.h"
#include "hcos_file.h"
#include "hcos_system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <unistd.h>

namespace Halcyra {

namespace {

// Releases blocks from strdup, malloc and the conversion functions; Malloced wraps them so every
// early return frees them.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Codes 2 to 4 (95, 98, Me) select the ANSI form; Win32s (1), NT (5) and unknown (0) select the
// wide one.
bool usesAnsiFunctions(int32_t platform)
{
    return platform >= HC_PLATFORM_WIN95 && platform <= HC_PLATFORM_WINME;
}

// The longest mode the wide open function takes.
constexpr size_t kMaxModeLength = 9;

// The acquire load pairs with the compare-exchange in publish, so a reader that sees the pointer
// also sees the converted text behind it.
template <class T>
T* loadPublished(T* volatile* slot)
{
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

// Stores made in slot unless another thread was first; gives the stored form.
template <class T>
T* publish(T* volatile* slot, T* made)
{
    // Only a null slot is filled; a thread that loses the race frees its own copy and returns the
    // winner's, so the object keeps one cached form.
    if (atomicCompareExchange<T>(slot, nullptr, made))
        return made;
    std::free(made);
    return loadPublished(slot);
}

} // namespace

bool createSiblingFile(const std::string& target, std::string& temp, int& fd, mode_t mode)
{
    const size_t slash = target.rfind('/');
    // dir keeps its trailing slash so the name can be built as dir + "." + base + suffix; for
    // "a/b.txt" dir is "a/" and base "b.txt".
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary name fits wherever the target's does: a long base is cut,
    // never inside a UTF-8 sequence.
    constexpr size_t kMaxName = 255;
    constexpr size_t kAdded = 1 + 18; // "." and ".<12 hex digits>.part"
    // The limit is 255 - 19 = 236 bytes, so 1 + 236 + 18 fits in 255. A 300-byte base is cut at
    // 236, then the cut moves back while the byte there is a continuation byte (10xxxxxx), so it
    // lands before a lead byte.
    if (base.size() > kMaxName - kAdded) {
        size_t cut = kMaxName - kAdded;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.erase(cut);
    }
    std::random_device entropy;
    // Two device draws and the pid seed the generator; the low 48 bits of each draw become the 12
    // hex digits.
    std::mt19937_64 random((uint64_t(entropy()) << 32) ^ entropy() ^ uint64_t(::getpid()));
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        // ".%012llx.part" is 1 + 12 + 5 = 18 characters plus the terminator, within the 24 bytes.
        std::snprintf(suffix, sizeof suffix, ".%012llx.part",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        temp = dir + "." + base + suffix;
        // O_EXCL fails rather than opening an existing file, and O_NOFOLLOW refuses a symbolic
        // link under the name. Owner read and write are always added.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    (mode & 0777) | S_IRUSR | S_IWUSR);
        // Only a name collision tries again; any other error stops at once, with errno left by
        // open. After 64 collisions false is returned with errno still EEXIST.
        if (fd >= 0 || errno != EEXIST)
            return fd >= 0;
    }
    return false;
}

std::string cannotMakeBeside(const std::string& target, int error)
{
    const size_t slash = target.rfind('/');
    // The folder named in the message is "." for a bare name and "/" for "/x"; otherwise it is the
    // text before the last slash, so "a/b/c" gives "a/b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    struct stat st {};
    // ENOENT from open may mean the folder is missing; the stat call tells that case apart from
    // the others.
    if (error == ENOENT && ::stat(folder.c_str(), &st) != 0)
        return "its folder " + folder + " does not exist";
    char text[256];
    // The GNU strerror_r gives a pointer to the text (maybe not in text).
    return "no file can be made in " + folder + ": " + strerror_r(error, text, sizeof text);
}

std::string writeFailed(const std::string& path, int error)
{
    char text[256];
    return "writing " + path + " failed: " + strerror_r(error, text, sizeof text);
}

bool followLinks(const std::string& path, std::string& target)
{
    std::string current = path;
    // Forty hops bound the walk; going past them reports ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // The walk stops at the first name that is no link or that lstat cannot reach, so a
        // dangling link yields the missing file rather than a failure.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        // A link's st_size is the length of its text; 255 is used when it is 0. The extra byte
        // lets a result that fills the buffer be caught as a link that grew meanwhile.
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), &link[0], link.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) >= link.size()) {
            errno = ENAMETOOLONG; // the link changed while read
            return false;
        }
        link.resize(static_cast<size_t>(n));
        const size_t slash = current.rfind('/');
        // An absolute link replaces the path and a relative one is taken from the link's folder:
        // "d/l" pointing to "x" becomes "d/x". A path without a slash takes the link text as it
        // is.
        if (link.empty() || link[0] == '/' || slash == std::string::npos)
            current = link;
        else
            current = current.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

int writeAllTo(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        // EINTR retries the same range. A failure with errno 0 maps to EIO, so a failure never
        // reads as 0.
        if (put < 0 && errno != EINTR)
            return errno ? errno : EIO;
        if (put > 0)
            done += static_cast<size_t>(put);
    }
    return 0;
}

int replaceFileBeside(const std::string& target, const void* data, size_t size, int permissions, bool sync,
                      bool* made)
{
    std::string temp;
    int fd = -1;
    if (made)
        *made = false;
    // Negative permissions mean a new file: it is created with 0666 and no fchmod follows.
    if (!createSiblingFile(target, temp, fd, permissions >= 0 ? mode_t(permissions) : 0666))
        return errno ? errno : EIO;
    if (made)
        *made = true;
    int error = writeAllTo(fd, data, size);
    // fchmod gives the exact bits once the data is in, because open applied the umask and added
    // owner read and write; the 07777 mask keeps the setuid, setgid and sticky bits.
    if (!error && permissions >= 0 && ::fchmod(fd, static_cast<mode_t>(permissions & 07777)) != 0)
        error = errno ? errno : EIO;
    if (!error && sync && ::fsync(fd) != 0)
        error = errno ? errno : EIO;
    // close runs even after an error so fd is released; its own error is kept only when no step
    // failed before it.
    if (::close(fd) != 0 && !error)
        error = errno ? errno : EIO;
    // rename is the last step, so target is only touched once the new file is complete.
    if (!error && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno ? errno : EIO;
    if (error)
        ::unlink(temp.c_str());
    return error;
}

int32_t getWindowsPlatform()
{
    // The 9x family is told apart by minor version (0, 10, 90); any other combination gives
    // HC_PLATFORM_UNKNOWN. systemPath and fopen call this on every use.
    const hcos::OsVersion version = hcos::getOsVersion();
    switch (version.platformId) {
    case hcos::kPlatformIdWin32s:
        return HC_PLATFORM_WIN32S;
    case hcos::kPlatformIdWindows:
        switch (version.minorVersion) {
        case 0: return HC_PLATFORM_WIN95;
        case 10: return HC_PLATFORM_WIN98;
        case 90: return HC_PLATFORM_WINME;
        default: return HC_PLATFORM_UNKNOWN;
        }
    case hcos::kPlatformIdNT:
        return HC_PLATFORM_WINNT;
    default:
        return HC_PLATFORM_UNKNOWN;
    }
}

int64_t fileTimeToUnixTime(uint64_t fileTime)
{
    if (fileTime == 0)
        return 0;
    const uint64_t epoch = hcos::kFileTimeUnixEpoch;
    const uint64_t perSecond = hcos::kFileTimeUnitsPerSecond;
    // The split on the epoch keeps the unsigned subtraction from wrapping; each branch divides a
    // positive span, which rounds toward zero on both sides of 1970.
    if (fileTime >= epoch)
        return static_cast<int64_t>((fileTime - epoch) / perSecond);
    return -static_cast<int64_t>((epoch - fileTime) / perSecond);
}

// Construction and assignment

HCFileSpec::HCFileSpec() = default;

// The cached forms are not copied; the copy rebuilds them on demand. A failed strdup leaves m_utf8
// null.
HCFileSpec::HCFileSpec(const HCFileSpec& other)
    : m_utf8(other.m_utf8 ? strdup(other.m_utf8) : nullptr)
{
}

// The cached forms move with the text they were made from; other is left empty and can be
// destroyed.
HCFileSpec::HCFileSpec(HCFileSpec&& other) noexcept
    : m_utf8(other.m_utf8), m_ansi(other.m_ansi), m_wide(other.m_wide)
{
    other.m_utf8 = nullptr;
    other.m_ansi = nullptr;
    other.m_wide = nullptr;
}

HCFileSpec& HCFileSpec::operator=(const HCFileSpec& other)
{
    if (this == &other)
        return *this;
    // Clearing first also drops this object's cached forms, which belong to its old text.
    clear();
    if (other.m_utf8)
        m_utf8 = strdup(other.m_utf8);
    return *this;
}

HCFileSpec& HCFileSpec::operator=(HCFileSpec&& other) noexcept
{
    if (this == &other)
        return *this;
    clear();
    m_utf8 = other.m_utf8;
    m_ansi = other.m_ansi;
    m_wide = other.m_wide;
    other.m_utf8 = nullptr;
    other.m_ansi = nullptr;
    other.m_wide = nullptr;
    return *this;
}

HCFileSpec::~HCFileSpec()
{
    clear();
}

// Callers that replace m_utf8 call this first, so no ANSI or wide form of an older text stays
// cached.
void HCFileSpec::clear()
{
    std::free(m_utf8);
    std::free(m_ansi);
    std::free(m_wide);
    m_utf8 = nullptr;
    m_ansi = nullptr;
    m_wide = nullptr;
}

HCFileSpec::HCFileSpec(const char* text, int encoding)
{
    if (!text)
        return;
    // ansiToUtf8 returns null for text that does not convert fully, and the path then stays empty.
    m_utf8 = encoding == kUtf8 ? strdup(text) : ansiToUtf8(text);
}

HCFileSpec::HCFileSpec(const HCFileSpec& dir, const char* name, int encoding)
{
    Malloced<char> converted;
    if (name && encoding != kUtf8) {
        converted.reset(ansiToUtf8(name));
        if (!converted)
            return; // never join a truncated or dropped name
        name = converted.get();
    }
    // A null name is passed on unchanged, so the result is dir alone. The converted copy lives
    // until setFromParts has copied it.
    setFromParts(dir.m_utf8, name, nullptr);
}

HCFileSpec::HCFileSpec(const HCFileSpec& dir, const HCFileSpec& name)
{
    setFromParts(dir.m_utf8, name.m_utf8, nullptr);
}

HCFileSpec::HCFileSpec(const HCFileSpec& dir, const HCFileSpec& subDir, const HCFileSpec& name)
{
    setFromParts(dir.m_utf8, subDir.m_utf8, name.m_utf8);
}

HCFileSpec::HCFileSpec(const HCFileSpec& dir, const char16_t* name)
{
    Malloced<char> converted;
    if (name) {
        HCConversionResult result = conversionOK;
        // A partial conversion leaves the path empty, like a failed one.
        converted.reset(utf16ToUtf8(name, &result));
        if (!converted || result != conversionOK)
            return;
    }
    setFromParts(dir.m_utf8, converted.get(), nullptr);
}

// Path operations

void HCFileSpec::setFromParts(const char* base, const char* first, const char* second)
{
    // When both are null the path is cleared. A null base with a name gives the bare relative
    // name, because appendComponent copies into an empty buffer.
    if (!base && !first) {
        clear();
        return;
    }
    if (!base)
        base = "";
    const size_t baseLength = std::strlen(base);
    // Each component adds one byte for its '/', and the base's +1 holds the terminator; the
    // trailing separators appendComponent removes only lower the need. "a/" + "b" reserves 3 + 2 =
    // 5 bytes for "a/b".
    size_t needed = baseLength + 1;
    if (first) {
        needed += std::strlen(first) + 1;
        if (second)
            needed += std::strlen(second) + 1;
    }
    char* built = static_cast<char*>(std::malloc(needed));
    // Nothing has been freed yet, so the old path survives the throw.
    if (!built)
        throwOutOfMemory();
    std::memcpy(built, base, baseLength + 1);
    if (first) {
        appendComponent(built, first);
        if (second)
            appendComponent(built, second);
    }
    // The parts may point into the old text: free it only now.
    clear();
    m_utf8 = built;
}

void HCFileSpec::appendComponent(char* buffer, const char* component)
{
    size_t length = std::strlen(buffer);
    if (length == 0) {
        std::strcpy(buffer, component); // no folder: the name stays relative
        return;
    }
    // Trailing separators are trimmed, so "a//" + "b" gives "a/b". A buffer of only "/" trims to
    // empty and gets its '/' back, giving "/b".
    while (length > 0 && isSeparator(buffer[length - 1]))
        --length;
    buffer[length++] = '/';
    std::strcpy(buffer + length, component);
}

const char* HCFileSpec::basename() const
{
    if (!m_utf8)
        return "";
    const char* text = m_utf8;
    // For "/data/dir/": the first loop skips the final '/', the second skips "dir" and stops at
    // the '/' before it, so "dir/" is returned.
    ptrdiff_t i = static_cast<ptrdiff_t>(std::strlen(text)) - 1;
    while (i >= 0 && isSeparator(text[i]))
        --i;
    while (i >= 0 && !isSeparator(text[i]))
        --i;
    // i is the separator before the last component, or -1 when none is:
    // then the whole text is the component (also for "C:\\" and "/").
    return text + i + 1;
}

bool HCFileSpec::isAbsolute() const
{
    const char* p = m_utf8;
    if (!p || !p[0])
        return false;
    // A leading '/' is enough. A backslash needs a second separator (a network path), and a drive
    // letter needs a separator after the colon, so "C:x" is relative.
    if (p[0] == '/')
        return true;
    if (isSeparator(p[0]) && isSeparator(p[1]))
        return true;
    return isAsciiLetter(p[0]) && p[1] == ':' && isSeparator(p[2]);
}

const char* HCFileSpec::extension() const
{
    // Only the last component is searched, so "a.b/c" has no extension.
    const char* dot = std::strrchr(basename(), '.');
    return dot ? dot + 1 : "";
}

HCFileSpec HCFileSpec::replaceExtension(const char* newExtension) const
{
    if (!newExtension)
        newExtension = "";
    const char* text = m_utf8 ? m_utf8 : "";
    const char* dot = std::strrchr(basename(), '.');
    // dot points into m_utf8 through basename, so dot - text is the stem length: "a/b.txt" and
    // "a/b" with "md" both give "a/b.md".
    const size_t stemLength = dot ? static_cast<size_t>(dot - text) : std::strlen(text);
    const size_t extensionLength = std::strlen(newExtension);
    char* built = static_cast<char*>(std::malloc(stemLength + 1 + extensionLength + 1));
    if (!built)
        throwOutOfMemory();
    std::memcpy(built, text, stemLength);
    built[stemLength] = '.';
    std::memcpy(built + stemLength + 1, newExtension, extensionLength + 1);
    HCFileSpec result;
    result.m_utf8 = built;
    return result;
}

const char16_t* HCFileSpec::widePath() const
{
    // An already published form is returned at once; otherwise this thread converts and publish
    // settles a race. A failed conversion caches nothing, so the next call tries again.
    if (char16_t* made = loadPublished(&m_wide))
        return made;
    char16_t* made = utf8ToWide(m_utf8);
    return made ? publish(&m_wide, made) : nullptr;
}

const char* HCFileSpec::ansiPath() const
{
    if (char* made = loadPublished(&m_ansi))
        return made;
    char* made = utf8ToAnsi(m_utf8);
    return made ? publish(&m_ansi, made) : nullptr;
}

// Conversions. The ANSI code page is UTF-8 here (hcos::ansiCodePage()), so
// ANSI text converts as UTF-8 would, through UTF-16 like any code page.
// A text that does not convert completely gives null: paths are never
// truncated.

char16_t* HCFileSpec::utf8ToWide(const char* utf8)
{
    if (!utf8)
        return nullptr;
    HCConversionResult result = conversionOK;
    Malloced<char16_t> wide(utf8ToUtf16(utf8, &result));
    // A partial result is freed through Malloced, so callers never see a truncated path.
    return result == conversionOK ? wide.release() : nullptr;
}

char* HCFileSpec::ansiToUtf8(const char* ansi)
{
    if (!ansi)
        return nullptr;
    HCConversionResult result = conversionOK;
    Malloced<char16_t> wide(utf8ToUtf16(ansi, &result));
    if (!wide || result != conversionOK)
        return nullptr;
    Malloced<char> utf8(utf16ToUtf8(wide.get(), &result));
    return result == conversionOK ? utf8.release() : nullptr;
}

// Three bytes per UTF-16 unit: in UTF-8 a unit may need three.
char* HCFileSpec::utf8ToAnsi(const char* utf8)
{
    Malloced<char16_t> wide(utf8ToWide(utf8));
    if (!wide)
        return nullptr;
    HCConversionResult result = conversionOK;
    Malloced<char> ansi(utf16ToUtf8(wide.get(), &result));
    return result == conversionOK ? ansi.release() : nullptr;
}

// File operations. The system calls take UTF-8 in both the ANSI and the wide
// case; the form the platform selects must still be made, so that a path
// that does not convert fails as it would with the wide functions.

const char* HCFileSpec::systemPath() const
{
    // On the ANSI platforms the returned text is the cached form in m_ansi, which lives until the
    // object changes.
    if (usesAnsiFunctions(getWindowsPlatform()))
        return ansiPath();
    return widePath() ? m_utf8 : nullptr;
}

bool HCFileSpec::exists() const
{
    hcos::FileAttributes attrs;
    const char* path = systemPath();
    return path && hcos::getFileAttributes(path, &attrs) == hcos::kErrorSuccess;
}

FILE* HCFileSpec::fopen(const char* mode) const
{
    if (!mode)
        return nullptr;
    const bool ansi = usesAnsiFunctions(getWindowsPlatform());
    // The mode length is checked only when the wide functions are selected, before any path
    // conversion.
    if (!ansi && std::strlen(mode) > kMaxModeLength)
        return nullptr;
    const char* path = systemPath();
    return path ? hcos::openFile(path, mode) : nullptr;
}

int32_t HCFileSpec::deleteFile() const
{
    const char* path = systemPath();
    if (!path || hcos::deleteFile(path) != hcos::kErrorSuccess)
        return HC_FILE_DELETE_FAILED;
    return HC_OK;
}

// An existing destination that could not be deleted (read-only, or a
// directory) fails as its deletion would; any other is replaced by the
// rename itself, so a failed move keeps it.
int32_t HCFileSpec::move(const HCFileSpec& from, const HCFileSpec& to)
{
    const char* target = to.systemPath();
    hcos::FileAttributes attrs;
    // The destination is checked before the source is converted, so a read-only file or directory
    // is refused without touching either file.
    if (target && hcos::getEntryAttributes(target, &attrs) == hcos::kErrorSuccess &&
        (attrs.directory || attrs.readOnly))
        return HC_FILE_DELETE_FAILED;
    const char* source = from.systemPath();
    // A path whose platform form cannot be made fails here as a move, not a deletion.
    if (!source || !target || hcos::moveFileReplacing(source, target) != hcos::kErrorSuccess)
        return HC_FILE_MOVE_FAILED;
    return HC_OK;
}

int32_t HCFileSpec::stat(HCFileStat& out) const
{
    const char* path = systemPath();
    if (!path)
        return static_cast<int32_t>(hcos::kErrorInvalidParameter);
    hcos::FileAttributes attrs;
    // A nonzero error is returned as the system gave it, before out is written.
    if (uint32_t err = hcos::getFileAttributes(path, &attrs))
        return static_cast<int32_t>(err);
    out.size = attrs.size;
    out.lastAccessTime = fileTimeToUnixTime(attrs.lastAccessTime);
    out.lastWriteTime = fileTimeToUnixTime(attrs.lastWriteTime);
    out.creationTime = fileTimeToUnixTime(attrs.creationTime);
    out.isDirectory = attrs.directory ? 1 : 0;
    return HC_OK;
}

int64_t HCFileSpec::size() const
{
    HCFileStat st;
    if (stat(st) != HC_OK)
        return -1;
    return static_cast<int64_t>(st.size);
}

bool HCFileSpec::isDirectory() const
{
    HCFileStat st;
    return stat(st) == HC_OK && st.isDirectory;
}

// Entries are gathered first and appended at the end, so the lists are
// unchanged when the listing fails or memory runs out.
int32_t HCFileSpec::listDirectory(std::vector<HCFileSpec>& files,
                                  std::vector<HCFileSpec>& subDirectories) const
{
    // isDirectory runs stat, so a missing path and a plain file both give HC_NOT_A_DIRECTORY.
    if (!isDirectory())
        return HC_NOT_A_DIRECTORY;
    hcos::DirectoryReader reader;
    if (reader.open(systemPath()) != hcos::kErrorSuccess)
        return HC_NOT_A_DIRECTORY;
    try {
        std::vector<HCFileSpec> foundFiles;
        std::vector<HCFileSpec> foundDirs;
        std::string name;
        bool directory = false;
        while (reader.next(name, directory)) {
            if (name == "." || name == "..")
                continue;
            (directory ? foundDirs : foundFiles).emplace_back(*this, name.c_str(), kUtf8);
        }
        if (reader.readError() != 0)
            return HC_NOT_A_DIRECTORY; // never a short listing
        // Capacity is reserved before moving, so the moves that follow cannot throw midway; a
        // bad_alloc from reserve leaves both lists as they were.
        files.reserve(files.size() + foundFiles.size());
        subDirectories.reserve(subDirectories.size() + foundDirs.size());
        for (HCFileSpec& f : foundFiles)
            files.push_back(std::move(f));
        for (HCFileSpec& d : foundDirs)
            subDirectories.push_back(std::move(d));
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
    return HC_OK;
}

// Constructors from texts

namespace {

// The UTF-8 form of an outside text: itself for kUtf8, else a converted
// copy held in store. False when it cannot be converted.
bool utf8Form(const char*& text, int encoding, Malloced<char>& store)
{
    // A null text passes through as null, so an absent part stays absent.
    if (!text || encoding == HCFileSpec::kUtf8)
        return true;
    store.reset(HCFileSpec::ansiToUtf8(text));
    text = store.get();
    return text != nullptr;
}

} // namespace

HCFileSpec::HCFileSpec(const char* base, const char* component, int encoding)
{
    Malloced<char> baseStore;
    Malloced<char> componentStore;
    if (!utf8Form(base, encoding, baseStore) || !utf8Form(component, encoding, componentStore))
        return; // never join a truncated or dropped part
    setFromParts(base, component, nullptr);
}

HCFileSpec::HCFileSpec(const HCFileSpec& base, const char* first, const char* second, int encoding)
{
    Malloced<char> firstStore;
    Malloced<char> secondStore;
    if (!utf8Form(first, encoding, firstStore) || !utf8Form(second, encoding, secondStore))
        return;
    setFromParts(base.m_utf8, first, second);
}

// Directories

void HCFileSpec::parentDirectory(HCFileSpec& out) const
{
    // "/a/b/" gives "/a": the trailing '/' goes, "b" goes, then the '/' before it. "C:\\x" gives
    // "C:\\", "x" gives "." and "/" gives "/".
    const char* text = m_utf8 ? m_utf8 : "";
    size_t n = std::strlen(text);
    // Trailing separators, except the one of a drive root.
    while (n > 0 && isSeparator(text[n - 1])) {
        if (n >= 2 && text[n - 2] == ':')
            break;
        --n;
    }
    // The last component.
    while (n > 0 && !isSeparator(text[n - 1]))
        --n;
    // The separator before it, unless it is a root's.
    if (n > 1 && isSeparator(text[n - 1]) && text[n - 2] != ':')
        --n;
    std::string parent;
    try {
        if (n > 0)
            parent.assign(text, n);
        else
            parent = isSeparator(text[0]) ? std::string(1, text[0]) : std::string(".");
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
    // The result is built in its own object before assignment, so out stays unchanged when strdup
    // fails.
    HCFileSpec made(parent.c_str(), kUtf8);
    if (!made.m_utf8)
        throwOutOfMemory();
    out = std::move(made);
}

bool HCFileSpec::isValidPath() const
{
    if (!m_utf8)
        return false;
    if (!m_utf8[0])
        return true;
    // The characters are checked on the UTF-16 form, and this call also caches that form for
    // systemPath.
    const char16_t* wide = widePath();
    if (!wide)
        return false;
    for (const char16_t* p = wide; *p; ++p) {
        const char16_t c = *p;
        if (c < 31 || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
            return false;
    }
    return true;
}

namespace {

// Creates one directory; one that exists when the call fails (made by
// another process meanwhile, or already there) counts as made.
int32_t makeOneDirectory(const HCFileSpec& dir, const char* systemPath)
{
    // isDirectory rather than exists, so a file of that name still counts as a failure.
    if (hcos::createDirectory(systemPath) == hcos::kErrorSuccess || dir.isDirectory())
        return HC_OK;
    return HC_MAKE_DIRECTORY_FAILED;
}

// The system refuses longer names anyway; the bound keeps the parent walk
// short for hostile texts.
constexpr size_t kMaxDirectoryPath = 4096;

} // namespace

int32_t HCFileSpec::makeDirectory(bool withParents) const
{
    if (!isValidPath())
        return HC_MAKE_DIRECTORY_FAILED;
    // An empty text counts as made; the length bound applies only to paths not yet present.
    if (!m_utf8[0] || isDirectory())
        return HC_OK;
    if (std::strlen(m_utf8) >= kMaxDirectoryPath)
        return HC_MAKE_DIRECTORY_FAILED;
    // This path, then each missing parent up to one that exists (or that is
    // its own parent, as "/" and "." are).
    std::vector<HCFileSpec> missing;
    try {
        missing.emplace_back(*this);
        if (!missing.back().m_utf8)
            throwOutOfMemory();
        // Stops when parentDirectory returns its input (roots and ".") or when a parent exists:
        // for "a/b/c" with only "a" present, "a/b/c" then "a/b" are collected.
        while (withParents) {
            HCFileSpec parent;
            missing.back().parentDirectory(parent);
            if (std::strcmp(parent.m_utf8, missing.back().m_utf8) == 0 || parent.isDirectory())
                break;
            missing.push_back(std::move(parent));
        }
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
    // Reverse order creates the topmost missing folder first, so each creation finds its parent in
    // place.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const char* path = it->systemPath();
        if (!path || !it->m_utf8)
            return HC_MAKE_DIRECTORY_FAILED;
        if (int32_t status = makeOneDirectory(*it, path))
            return status;
    }
    return HC_OK;
}

void StatusDataStack::pushFileSpec(const HCFileSpec& path)
{
    // Nothing is recorded when no stack is installed; the record holds its own copy of the path.
    StatusDataStack* stack = installed();
    if (!stack)
        return;
    // nothrow new lets an allocation failure go through throwOutOfMemory like the rest of the
    // file.
    std::unique_ptr<Record> record(new (std::nothrow) RecordFileSpec(path));
    if (!record)
        throwOutOfMemory();
    stack->push(std::move(record));
}

// Members of the harvester's copy

namespace {
constexpr int32_t kNoTempFileName = 3037;
} // namespace

HCFileSpec::HCFileSpec(const char16_t* base, const char16_t* component)
{
    Malloced<char> baseText;
    Malloced<char> componentText;
    // result is shared by both conversions; each is checked before the next one overwrites it.
    HCConversionResult result = conversionOK;
    if (base) {
        baseText.reset(utf16ToUtf8(base, &result));
        if (!baseText || result != conversionOK)
            return;
    }
    if (component) {
        componentText.reset(utf16ToUtf8(component, &result));
        if (!componentText || result != conversionOK)
            return;
    }
    setFromParts(baseText.get(), componentText.get(), nullptr);
}

HCFileSpec HCFileSpec::currentDirectory()
{
    // The buffer doubles from 256 bytes while getcwd reports ERANGE; past 16 MiB, or on any other
    // error, the path is empty. A 300-byte directory fails at 256 and succeeds at 512.
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(&buffer[0], buffer.size()))
            return HCFileSpec(buffer.c_str(), kUtf8);
        if (errno != ERANGE || buffer.size() > (size_t(1) << 24))
            return HCFileSpec();
        try {
            buffer.resize(buffer.size() * 2);
        } catch (const std::bad_alloc&) {
            throwOutOfMemory();
        }
    }
}

bool HCFileSpec::existsAnsi(const char* ansiText)
{
    if (!ansiText)
        return false;
    return HCFileSpec(ansiText, kAnsi).exists();
}

int32_t HCFileSpec::makeTempFile(const HCFileSpec& directory, const char* prefix, HCFileSpec& out)
{
    std::string name;
    std::string folder;
    try {
        // The system takes the first three characters of the prefix.
        name.assign(prefix ? prefix : "hci");
        if (name.size() > 3)
            name.resize(3);
        // A separator in the three kept bytes is refused, so the prefix cannot name another
        // folder.
        if (name.find_first_of("/\\") != std::string::npos)
            return kNoTempFileName;
        const char* given = directory.ansiPath();
        // An empty directory, or one whose ANSI form cannot be made, falls through to the
        // environment variables.
        if (given && *given) {
            folder = given;
        } else if (!hcos::getEnvironmentVariable("TMPDIR", folder) || folder.empty()) {
            if (!hcos::getEnvironmentVariable("TEMP", folder) || folder.empty())
                folder = "/tmp";
        }
        // A missing folder falls back to the working directory.
        if (!existsAnsi(folder.c_str()))
            folder = ".";
        std::string made;
        if (hcos::createTempFile(folder.c_str(), name.c_str(), made) != hcos::kErrorSuccess)
            return kNoTempFileName;
        HCFileSpec path(made.c_str(), kAnsi);
        // Opening the file with "a+b" checks that it can be opened through this class's path form;
        // on failure the file is unlinked so none is left behind.
        FILE* file = path.fopen("a+b");
        if (!file) {
            ::unlink(made.c_str());
            return HC_FAILURE;
        }
        std::fclose(file);
        out = path;
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
