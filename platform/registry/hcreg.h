// The registry stand-in: one per process (this is a shared library, so a
// host, the cartridges it loads and the tests all see the same one).
//
// Keys live under HKEY_CLASSES_ROOT, which always holds "CLSID". Key and
// value names compare case-insensitively and keep the case they were
// created with. Values are typed byte strings (strings carry their
// terminating NUL). Every call returns 0 or a Win32 error number.
//
// Storage: when the environment variable HC_REGISTRY_FILE names a file, the
// registry is kept there in the text form of a registry export and read on
// first use; a change made by another process (or by hand) is picked up by
// the next call. Every change rewrites the file atomically (temporary file
// "<file>.writing" and rename) under an exclusive lock on "<file>.lock",
// after re-reading it under that lock; a transaction (below) makes many
// changes under one lock, one read and one write. A symbolic link is
// followed: its target is locked and written. Without the variable (or with
// it empty) the registry is kept in memory only. A file that cannot be
// parsed, or is not a regular file, makes every call fail with kBadDatabase
// and is never overwritten; checkStore tells why. A file without write
// permission is not rewritten (kAccessDenied). A file larger than 64 MiB is
// not read, and a change that would make the file larger fails with
// kQuotaExceeded.
//
// Thread safety: every call is safe from any thread. A key handle may be
// used from any thread but closed only once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#define HCREG_API __attribute__((visibility("default")))

namespace hcreg {

enum Error : uint32_t {
    kOk = 0,
    kNotFound = 2,
    kPathNotFound = 3,    // the registry file's folder does not exist
    kAccessDenied = 5,    // read-only handle, or a key that still has sub-keys
    kInvalidHandle = 6,
    kNotEnoughMemory = 8,
    kInvalidParameter = 87,
    kMoreData = 234,      // buffer too small; the size needed is reported
    kNoMoreItems = 259,
    kBadDatabase = 1009,  // the registry file cannot be parsed
    kKeyDeleted = 1018,   // the handle's key was deleted since it was opened
    kQuotaExceeded = 1816, // the registry would grow past its size limit
};

// Value types. Other numbers are stored and returned as given.
enum ValueType : uint32_t {
    kTypeString = 1,
    kTypeBinary = 3,
    kTypeDword = 4,
};

enum class Access { Read, All };

struct KeyObject;
using Key = KeyObject*;

// Limits: a key name up to 255 characters, 512 levels of keys; names carry
// no control characters and key names no backslash.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxKeyDepth = 512;

// The predefined HKEY_CLASSES_ROOT handle (full access; closing it does
// nothing).
HCREG_API Key classesRoot();

// Opens parent\path (path may name several levels separated by '\'; null or
// empty opens parent itself). kNotFound when absent.
HCREG_API uint32_t openKey(Key parent, const char* path, Access access, Key* out);

// Opens parent\path with full access, creating missing levels. *created
// (may be null) tells whether the last level was new. The parent needs full
// access.
HCREG_API uint32_t createKey(Key parent, const char* path, Key* out, bool* created);

HCREG_API uint32_t closeKey(Key key);

// Deletes parent\path with its values. kAccessDenied while it has sub-keys.
HCREG_API uint32_t deleteKey(Key parent, const char* path);

// Value name null or empty: the key's default value. The key needs full
// access.
HCREG_API uint32_t setValue(Key key, const char* name, uint32_t type, const void* data, uint32_t size);

// type and data may be null. With data null, *size receives the value's
// size. With *size too small, *size receives the size needed and the result
// is kMoreData; nothing is copied.
HCREG_API uint32_t queryValue(Key key, const char* name, uint32_t* type, void* data, uint32_t* size);

HCREG_API uint32_t deleteValue(Key key, const char* name);

// The index-th sub-key (in case-insensitive name order) or value (default
// value first, as "", then in the order written); kNoMoreItems past the end.
HCREG_API uint32_t enumKey(Key key, uint32_t index, std::string* name);
HCREG_API uint32_t enumValue(Key key, uint32_t index, std::string* name);

// Transactions: beginTransaction opens a section that lasts until the
// matching commitTransaction; sections nest (counted per process; the thread
// that opened one owns it, other threads wait). With a file, the outermost
// begin takes the file lock and reads the file; every call inside works on
// that copy, and the outermost commit writes the file once (when anything
// changed) and releases the lock, so other processes see the section's
// changes all at once or not at all. The outermost commit gives the write's
// result; an inner one gives 0. commitTransaction without an open section
// gives kInvalidParameter.
HCREG_API uint32_t beginTransaction();
HCREG_API uint32_t commitTransaction();

// Opens a section for its lifetime (commit() ends it early).
class Transaction {
public:
    Transaction() : m_status(beginTransaction()) {}
    ~Transaction() { commit(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // 0, or why the section could not be opened.
    uint32_t status() const { return m_status; }
    // Ends the section: the commit's result, or the opening failure.
    uint32_t commit()
    {
        if (m_open && m_status == kOk) {
            m_open = false;
            return commitTransaction();
        }
        m_open = false;
        return m_status;
    }

private:
    uint32_t m_status;
    bool m_open = true;
};

// The file and the reason of the last failed read or write of the registry
// file, e.g. "<file>: cannot be written: No space left on device"; emptied
// when a section or changing call begins.
HCREG_API std::string lastFailure();

// The whole registry in its file form.
HCREG_API uint32_t exportText(std::string* text);

// The file behind the registry, or empty when it is kept in memory.
HCREG_API std::string storeFile();

// Reads the registry file when it changed: 0, or the error every call
// would give now, with *problem (may be null) naming the file and the
// reason, e.g. "<file>: line 3: malformed value data".
HCREG_API uint32_t checkStore(std::string* problem);

// Owns an open key handle.
class KeyHolder {
public:
    KeyHolder() = default;
    explicit KeyHolder(Key key) : m_key(key) {}
    ~KeyHolder() { reset(); }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;

    Key get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }
    // Closes the held key and gives the slot to fill.
    Key* receive()
    {
        reset();
        return &m_key;
    }
    void reset()
    {
        if (m_key)
            closeKey(m_key);
        m_key = nullptr;
    }

private:
    Key m_key = nullptr;
};

namespace testhooks {

enum class Operation { Open, Create, Delete, SetValue, QueryValue, DeleteValue, Enumerate };

// Called before each operation with the full path of the key concerned
// (e.g. "CLSID\\{...}\\InprocServer32") and the value name ("" for the
// default value or none). A non-zero answer fails the operation with that
// error number before anything changes.
using FailureHook = std::function<uint32_t(Operation op, const std::string& keyPath, const std::string& valueName)>;

// Installs a hook (an empty one removes it). The hook runs under the
// registry's lock and must not call the registry.
HCREG_API void setFailureHook(FailureHook hook);

// Forgets everything: closes every handle, empties the in-memory registry
// and reads HC_REGISTRY_FILE again on next use.
HCREG_API void reset();

} // namespace testhooks

} // namespace hcreg
