// File paths, file status and the few platform questions file code asks.
#pragma once

#include "hc_status.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Halcyra {

// What the file system tells about one file. Times are seconds since
// 1970-01-01 UTC, 0 when the file system keeps no such time.
struct HCFileStat {
    uint64_t size = 0;
    int64_t lastAccessTime = 0;
    int64_t lastWriteTime = 0;
    int64_t creationTime = 0;
    uint8_t isDirectory = 0;
};

// Windows platform codes. The ANSI ones (95, 98, Me) select the ANSI file
// functions and path form; every other code the wide ones.
enum HCWindowsPlatform : int32_t {
    HC_PLATFORM_UNKNOWN = 0,
    HC_PLATFORM_WIN32S = 1,
    HC_PLATFORM_WIN95 = 2,
    HC_PLATFORM_WIN98 = 3,
    HC_PLATFORM_WINME = 4,
    HC_PLATFORM_WINNT = 5,
};

// The platform the process runs on, asked anew on each call. Here always
// the NT family (5).
int32_t getWindowsPlatform();

// Seconds since 1970 of a Windows file time (100-nanosecond units since
// 1601-01-01), rounded toward zero; times before 1970 give negative values.
// A file time of 0 (none) gives 0.
int64_t fileTimeToUnixTime(uint64_t fileTime);

// Creates a new empty file beside target, named ".NAME.<random>.part" (NAME
// cut short when the whole would be too long for a file name), and leaves it
// open for writing in fd (close-on-exec). Its permission bits are mode's
// (less the umask) plus read and write for the owner, from the start: give
// the bits of the file it will replace, so that no other user may read it
// while it is written (0666 for a new file). False, with errno set, when
// none can be made.
bool createSiblingFile(const std::string& target, std::string& temp, int& fd, mode_t mode = 0666);

// Why no new file can be made beside target (error: the errno of
// createSiblingFile): "its folder F does not exist", or "no file can be made
// in F: REASON".
std::string cannotMakeBeside(const std::string& target, int error);

// "writing PATH failed: REASON": a write, close or rename of the file path
// names that the system refused with error.
std::string writeFailed(const std::string& path, int error);

// The file path names once symbolic links in its last part are followed,
// in target: a relative link is taken from the folder of the link, and
// nothing is made absolute, so this works where the path's folder cannot
// be resolved (a working folder deeper than PATH_MAX). A path that is no
// link gives itself; a link to a missing file gives the missing file.
// False, with errno set, for a loop of links or a link that cannot be read.
bool followLinks(const std::string& path, std::string& target);

// Writes all of size bytes to fd, again after an interruption. 0, or the
// errno of the failed write.
int writeAllTo(int fd, const void* data, size_t size);

// Replaces target with size bytes: writes them into a new file beside it
// (createSiblingFile, made with the permission bits when permissions is not
// negative, and given exactly them once written), syncs it (when sync),
// closes it and renames it over target. A
// failed step removes the new file and leaves target as it was. 0, or the
// errno of the step that failed; made, when given, tells whether the new
// file was made.
int replaceFileBeside(const std::string& target, const void* data, size_t size, int permissions, bool sync,
                      bool* made = nullptr);

// A file path. The UTF-8 text is the path; the ANSI and UTF-16 forms are made
// from it on first request and kept. Paths are joined with '/'; both '/' and
// '\\' count as separators when a path is split.
//
// Thread safety: const operations may run on one object from several threads
// at once (the lazily made forms are published with a compare-exchange).
// Assignment and setFromParts need exclusive use.
//
// Texts returned by the accessors are owned by the object and live until it
// is changed or destroyed. Allocating conversions return blocks to be freed
// with std::free.
class HCFileSpec {
public:
    // Encoding argument of the text constructors.
    enum Encoding : int { kAnsi = 0, kUtf8 = 1 };

    HCFileSpec();
    // Copies only the UTF-8 text; the path stays empty when memory runs out.
    HCFileSpec(const HCFileSpec& other);
    HCFileSpec(HCFileSpec&& other) noexcept;
    HCFileSpec& operator=(const HCFileSpec& other);
    HCFileSpec& operator=(HCFileSpec&& other) noexcept;
    ~HCFileSpec();

    // The text as UTF-8 (encoding kUtf8) or as ANSI code-page text (any
    // other). The path stays empty for a null text, when memory runs out,
    // or when the text cannot be converted.
    HCFileSpec(const char* text, int encoding);
    // dir joined with name (converted from ANSI unless encoding is kUtf8).
    // A name that cannot be converted leaves the path empty. Throws
    // HCUtilException 8 when the join runs out of memory.
    HCFileSpec(const HCFileSpec& dir, const char* name, int encoding);
    HCFileSpec(const HCFileSpec& dir, const HCFileSpec& name);
    HCFileSpec(const HCFileSpec& dir, const HCFileSpec& subDir, const HCFileSpec& name);
    // dir joined with a UTF-16 name; a name that cannot be converted leaves
    // the path empty.
    HCFileSpec(const HCFileSpec& dir, const char16_t* name);
    // base joined with component (a null component adds nothing). Both are
    // converted from ANSI unless encoding is kUtf8; a text that cannot be
    // converted leaves the path empty. Throws HCUtilException 8 when memory
    // runs out.
    HCFileSpec(const char* base, const char* component, int encoding);
    // base joined with first, then second, with the same encoding rule.
    HCFileSpec(const HCFileSpec& base, const char* first, const char* second, int encoding);

    // The UTF-8 text; null when the path has none.
    const char* utf8Path() const { return m_utf8; }

    // Replaces the path by base, then first, then second (each component
    // appended with appendComponent; second only when first is given). The
    // parts may point into the current path. A null base counts as empty;
    // with a null base and no component the path becomes empty (null).
    // Throws HCUtilException 8 when memory runs out.
    void setFromParts(const char* base, const char* first, const char* second);

    // Removes every trailing '/' and '\\' of the text in buffer, then appends
    // '/' and component; an empty buffer takes the component alone (an empty
    // folder joined with a name gives the relative name). The buffer must
    // have room for both.
    static void appendComponent(char* buffer, const char* component);

    // Points into the path at its last component. Trailing separators are
    // skipped while searching but stay part of the result ("dir/" of
    // "/data/dir/"); a drive root ("C:\\") is its own component; a path
    // without separators is returned whole. "" for an empty path.
    const char* basename() const;

    // True for "/x", "//host/x", "\\\\host\\x", "C:\\x" and "c:/x".
    bool isAbsolute() const;

    // The text after the last '.' of the last component; "" when there is
    // none (also for an empty path).
    const char* extension() const;

    // The path up to the last '.' of its last component (the whole path when
    // that component has none), then '.', then extension (null counts as
    // ""). An empty path gives "." and the extension. Throws HCUtilException
    // 8 when memory runs out.
    HCFileSpec replaceExtension(const char* extension) const;

    // The path without its last component (trailing separators dropped
    // first; a drive root "C:\\" keeps its separator). A path of one
    // relative component gives "."; "/" gives "/". Throws HCUtilException 8
    // when memory runs out.
    void parentDirectory(HCFileSpec& out) const;

    // False for a path without text; true for an empty text; otherwise the
    // path must convert to UTF-16 and hold none of * ? " < > | and no
    // character below 31.
    bool isValidPath() const;

    // Makes the directory (with its missing parents, top first, when
    // withParents). 0 when it exists as a directory afterwards (also when
    // another process made it meanwhile) and for an empty text; 3032 for an
    // invalid path or any failure (a file of that name included).
    int32_t makeDirectory(bool withParents) const;

    // The UTF-16 and ANSI code-page forms, made on first use. Null when the
    // path is empty, the text cannot be converted, or memory runs out.
    const char16_t* widePath() const;
    const char* ansiPath() const;

    // Conversions used for the path forms; each allocates (free with
    // std::free) and gives null for a null text, for a text that cannot be
    // converted completely, or when memory runs out. The ANSI code page is
    // UTF-8 here.
    static char16_t* utf8ToWide(const char* utf8);
    static char* ansiToUtf8(const char* ansi);
    static char* utf8ToAnsi(const char* utf8);

    // File operations. Each fails when the path is empty or its platform
    // form cannot be made.

    // True when the file's attributes can be read.
    bool exists() const;
    // The C library's fopen; null on failure, for a null mode or a mode of
    // more than 9 characters.
    FILE* fopen(const char* mode) const;
    // 0, or 3030 when the file cannot be deleted (read-only files and
    // directories included).
    int32_t deleteFile() const;
    // Moves from onto to, replacing an existing destination atomically.
    // 3030 when the destination exists and could not be deleted (read-only
    // or a directory): it is then left untouched; 3031 when the move fails
    // (the old destination is then kept); else 0.
    static int32_t move(const HCFileSpec& from, const HCFileSpec& to);
    // 0, or the Win32 error number of the failure (out unchanged then).
    int32_t stat(HCFileStat& out) const;
    // The size in bytes, or -1 when stat fails.
    int64_t size() const;
    // True when stat succeeds and the path is a directory.
    bool isDirectory() const;
    // Appends each entry of the directory (joined to this path), except
    // "." and "..", to subDirectories or files in the order the system lists
    // them. 3033 when the path is not an existing directory or cannot be
    // listed (nothing appended then), else 0. Throws HCUtilException 8 when
    // memory runs out (nothing appended then).
    int32_t listDirectory(std::vector<HCFileSpec>& files,
                          std::vector<HCFileSpec>& subDirectories) const;

    // The UTF-16 base joined with the UTF-16 component (null: the base
    // alone). A text that cannot be converted leaves the path empty.
    HCFileSpec(const char16_t* base, const char16_t* component);
    // The process's current directory, of any length; empty when it cannot
    // be read. Throws HCUtilException 8 when memory runs out.
    static HCFileSpec currentDirectory();
    // False for null; else whether the path the ANSI text names exists.
    static bool existsAnsi(const char* ansiText);
    // Creates a new empty file in directory (empty: $TMPDIR, else $TEMP,
    // else /tmp; "." when that does not exist) named by the first three
    // characters of prefix (null: "hci") and a unique part, made with
    // mkstemp. 0 and out set; 8 no memory, 3037 no file could be created,
    // 1 the file cannot be opened.
    static int32_t makeTempFile(const HCFileSpec& directory, const char* prefix, HCFileSpec& out);

private:
    void clear();
    // The path in the form the current platform's file functions take, as
    // UTF-8 for the system call; null when that form cannot be made.
    const char* systemPath() const;

    char* m_utf8 = nullptr;
    mutable char* volatile m_ansi = nullptr;
    mutable char16_t* volatile m_wide = nullptr;
};

// A status record holding a path (kind 7). Copies only the UTF-8 text.
class RecordFileSpec : public Record {
public:
    explicit RecordFileSpec(const HCFileSpec& path) : Record(kFileSpec), m_path(path) {}

    const HCFileSpec& fileSpec() const { return m_path; }

private:
    HCFileSpec m_path;
};

} // namespace Halcyra
