#include "hcreg.h"

#include "hcos_error.h"
#include "hcos_file.h"
#include "hcreg_tree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <new>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace hcreg {

using detail::Node;
using detail::Value;
using hcos::FdCloser;

struct KeyObject {
    std::vector<std::string> path; // names as given by the caller
    Access access = Access::Read;
};

namespace {

using testhooks::Operation;

// A registry file larger than this is refused rather than read, and a
// registry whose text would be larger is not written.
constexpr off_t kMaxFileSize = static_cast<off_t>(detail::kMaxTextSize);

// The predefined root handle; never destroyed, so it stays valid at exit.
Key rootKey()
{
    static KeyObject* root = new KeyObject{{}, Access::All};
    return root;
}

uint32_t lastError()
{
    return hcos::win32ErrorFromErrno(errno);
}

// Identifies one version of the file: every rewrite makes a new inode.
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};

    static FileIdentity of(const struct stat& st)
    {
        FileIdentity id;
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
        id.ctime = st.st_ctim;
        return id;
    }
    bool operator==(const FileIdentity& o) const
    {
        if (exists != o.exists)
            return false;
        return !exists || (dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
                           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
                           ctime.tv_nsec == o.ctime.tv_nsec);
    }
};

std::string errnoText(int error)
{
    char buffer[256];
    // The GNU strerror_r gives a pointer to the text (maybe not in buffer).
    return strerror_r(error, buffer, sizeof buffer);
}

// The folder part of a path ("." when it has none).
std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once symbolic links are followed (the path itself
// when it is no link, or when following ends at a missing file, the missing
// file). Gives false for a loop of links.
bool followLinks(const std::string& path, std::string* target)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = current;
            return true;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(current.c_str(), &link[0], link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            return false;
        link.resize(static_cast<size_t>(n));
        current = (link.empty() || link[0] != '/') ? folderOf(current) + "/" + link : link;
    }
    return false;
}

class Store {
public:
    // Runs a read-only operation on a fresh view of the registry (inside a
    // section, on the section's copy).
    template <class Fn>
    uint32_t read(Fn fn)
    {
        return guarded([&]() -> uint32_t {
            uint32_t err = m_depth > 0 ? kOk : refresh();
            return err ? err : fn(m_root);
        });
    }

    // Runs a changing operation inside a section of its own (or the one
    // open). A failed operation outside a section changes nothing.
    template <class Fn>
    uint32_t write(Fn fn)
    {
        uint32_t err = begin();
        if (err)
            return err;
        uint32_t result = guarded([&] { return fn(m_root); });
        if (result == kNotEnoughMemory)
            m_sectionFailure = result; // whatever fn did is dropped
        if (result == kOk) {
            m_sectionChanged = true;
            return end(true);
        }
        end(m_depth > 1);
        return result;
    }

    uint32_t begin()
    {
        m_mutex.lock();
        if (m_depth++ > 0)
            return kOk;
        uint32_t err;
        try {
            err = openSection();
        } catch (const std::bad_alloc&) {
            err = kNotEnoughMemory;
        }
        if (err) {
            releaseLock();
            m_depth = 0;
            m_mutex.unlock();
        }
        return err;
    }

    uint32_t commit()
    {
        std::unique_lock<std::recursive_mutex> guard(m_mutex);
        if (m_depth == 0)
            return kInvalidParameter;
        return end(true);
    }

    bool isOpen(Key key)
    {
        return key == rootKey() || m_handles.count(key) != 0;
    }

    Key addHandle(std::vector<std::string> path, Access access)
    {
        auto* key = new (std::nothrow) KeyObject{std::move(path), access};
        if (!key)
            return nullptr;
        try {
            m_handles.insert(key);
        } catch (const std::bad_alloc&) {
            delete key;
            return nullptr;
        }
        return key;
    }

    uint32_t close(Key key)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return closeLocked(key);
    }

    // The caller holds the mutex.
    uint32_t closeLocked(Key key)
    {
        if (key == rootKey())
            return kOk;
        if (!m_handles.erase(key))
            return kInvalidHandle;
        delete key;
        return kOk;
    }

    uint32_t hook(Operation op, const std::vector<std::string>& path, const char* valueName)
    {
        if (!m_hook)
            return kOk;
        std::string joined;
        for (const std::string& part : path) {
            if (!joined.empty())
                joined.push_back('\\');
            joined += part;
        }
        return m_hook(op, joined, valueName ? valueName : "");
    }

    void setHook(testhooks::FailureHook hook)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_hook = std::move(hook);
    }

    void reset()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        for (Key key : m_handles)
            delete key;
        m_handles.clear();
        m_started = false;
        m_file.clear();
        m_root = Node();
        m_loaded = FileIdentity();
        m_everLoaded = false;
        m_loadedText.clear();
        m_broken = false;
        m_stale = false;
        m_problem.clear();
        m_failure.clear();
    }

    // Whether the registry can be used; *problem says why not.
    uint32_t check(std::string* problem)
    {
        return guarded([&]() -> uint32_t {
            uint32_t err = m_depth > 0 ? kOk : refresh();
            if (err)
                *problem = (m_file.empty() ? std::string("registry") : m_file) + ": " +
                           (m_problem.empty() ? "error " + std::to_string(err) : m_problem);
            return err;
        });
    }

    std::string file()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        start();
        return m_file;
    }

    std::string failure()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return m_failure;
    }

private:
    // Runs fn under the mutex. Memory running out gives kNotEnoughMemory and
    // leaves the tree to be reloaded, whatever fn had done to it.
    template <class Fn>
    uint32_t guarded(Fn fn)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        try {
            return fn();
        } catch (const std::bad_alloc&) {
            m_stale = true;
            return kNotEnoughMemory;
        }
    }

    // The outermost begin: takes the file lock and reads the file.
    uint32_t openSection()
    {
        start();
        m_failure.clear();
        m_sectionChanged = false;
        m_sectionFailure = kOk;
        if (m_file.empty())
            return kOk;
        if (!followLinks(m_file, &m_target))
            return fail(kBadDatabase, m_file, "too many levels of symbolic links");
        std::string lockPath = m_target + ".lock";
        m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
        if (m_lockFd < 0)
            return failErrno(lockPath, "cannot be opened");
        while (::flock(m_lockFd, LOCK_EX) != 0)
            if (errno != EINTR)
                return failErrno(lockPath, "cannot be locked");
        // Under the lock the file cannot change behind us; a copy read
        // before (same inode, size and times) is up to date.
        uint32_t err = refresh();
        if (err && m_failure.empty())
            m_failure = m_file + ": " + (m_problem.empty() ? "error " + std::to_string(err) : m_problem);
        return err;
    }

    void releaseLock()
    {
        if (m_lockFd >= 0)
            ::close(m_lockFd); // closing releases the lock
        m_lockFd = -1;
    }

    // Ends one level of the section; the outermost end writes the changes
    // (when save is set and nothing failed) and releases the lock. Releases
    // the mutex taken by begin.
    uint32_t end(bool save)
    {
        uint32_t err = kOk;
        if (--m_depth == 0) {
            try {
                err = closeSection(save);
            } catch (const std::bad_alloc&) {
                err = kNotEnoughMemory;
                m_stale = true;
            }
            releaseLock();
        }
        m_mutex.unlock();
        return err;
    }

    uint32_t closeSection(bool save)
    {
        if (m_sectionFailure) {
            m_stale = true; // drop whatever the failed operation left behind
            return m_sectionFailure;
        }
        if (!save) {
            if (!m_file.empty())
                m_stale = true;
            return kOk;
        }
        if (m_file.empty() || !m_sectionChanged)
            return kOk;
        std::string text = detail::serialise(m_root);
        if (text == m_loadedText)
            return kOk;
        if (text.size() > detail::kMaxTextSize) {
            m_stale = true; // it could never be read back
            return fail(kQuotaExceeded, m_file, "would grow past its size limit");
        }
        uint32_t err = saveText(text);
        if (err)
            m_stale = true; // the tree is ahead of the file: reload next time
        return err;
    }

    uint32_t fail(uint32_t err, const std::string& file, const std::string& why)
    {
        m_failure = file + ": " + why;
        return err;
    }

    uint32_t failErrno(const std::string& file, const std::string& what)
    {
        int error = errno;
        m_failure = file + ": " + what + ": " + errnoText(error);
        return hcos::win32ErrorFromErrno(error);
    }

    void start()
    {
        if (m_started)
            return;
        m_started = true;
        const char* file = std::getenv("HC_REGISTRY_FILE");
        m_file = file ? file : "";
        m_root = Node();
        ensureClsid();
    }

    void ensureClsid()
    {
        if (!m_root.child("CLSID")) {
            auto node = std::make_unique<Node>();
            node->name = "CLSID";
            m_root.children.emplace(detail::foldCase("CLSID"), std::move(node));
        }
    }

    // Brings the tree up to date with the file. A failure leaves its reason
    // in m_problem.
    uint32_t refresh()
    {
        start();
        if (m_file.empty())
            return kOk;
        // Without blocking: a FIFO must not hang the caller.
        int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            int error = errno;
            if (error != ENOENT) {
                m_problem = "cannot be read: " + errnoText(error);
                return hcos::win32ErrorFromErrno(error);
            }
            struct stat folder {};
            std::string target;
            if (!followLinks(m_file, &target) || ::stat(folderOf(target).c_str(), &folder) != 0 ||
                !S_ISDIR(folder.st_mode)) {
                m_problem = "the folder does not exist";
                m_stale = true;
                return kPathNotFound;
            }
            FileIdentity absent;
            if (!m_stale && m_loaded == absent && m_everLoaded)
                return kOk;
            return install(absent, std::string());
        }
        FdCloser closer(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            m_problem = "cannot be read: " + errnoText(errno);
            return lastError();
        }
        FileIdentity id = FileIdentity::of(st);
        if (!m_stale && m_everLoaded && id == m_loaded)
            return m_broken ? kBadDatabase : kOk;
        if (!S_ISREG(st.st_mode))
            return markBroken(id, "not a regular file");
        if (st.st_size > kMaxFileSize)
            return markBroken(id, "larger than " + std::to_string(kMaxFileSize) + " bytes");
        std::string text;
        try {
            text.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            return kNotEnoughMemory;
        }
        size_t done = 0;
        while (done < text.size()) {
            ssize_t got = ::read(fd, &text[done], text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_problem = "cannot be read: " + errnoText(errno);
                return lastError();
            }
            if (got == 0)
                break;
            done += static_cast<size_t>(got);
        }
        text.resize(done);
        return install(id, std::move(text));
    }

    uint32_t install(const FileIdentity& id, std::string text)
    {
        // The old tree goes first, so that a large registry is never held
        // twice; until the parse succeeds the tree is stale.
        m_stale = true;
        m_root = Node();
        m_loadedText.clear();
        std::string why;
        try {
            if (!detail::parse(text, &m_root, &why))
                return markBroken(id, why);
        } catch (const std::bad_alloc&) {
            m_root = Node();
            return kNotEnoughMemory;
        }
        ensureClsid();
        // The tree as read, in the form a save writes: a section whose
        // changes leave the tree as it was writes nothing, so a file written
        // by hand keeps its comments and layout until something changes.
        std::string loaded;
        try {
            text.clear();
            text.shrink_to_fit();
            loaded = detail::serialise(m_root);
        } catch (const std::bad_alloc&) {
            m_root = Node();
            return kNotEnoughMemory;
        }
        m_loaded = id;
        m_everLoaded = true;
        m_broken = false;
        m_stale = false;
        m_problem.clear();
        m_loadedText = std::move(loaded);
        return kOk;
    }

    uint32_t markBroken(const FileIdentity& id, const std::string& why)
    {
        m_problem = why;
        m_root = Node();
        ensureClsid();
        m_loaded = id;
        m_everLoaded = true;
        m_broken = true;
        m_stale = false;
        m_loadedText.clear();
        return kBadDatabase;
    }

    // Writes the text to "<target>.writing" and renames it over the file's
    // target. The caller holds the file lock, so no other writer uses that
    // name; one left by a writer that was killed is replaced.
    uint32_t saveText(const std::string& text)
    {
        mode_t mode = 0644;
        struct stat st {};
        if (::stat(m_target.c_str(), &st) == 0) {
            if ((st.st_mode & 0222) == 0 || ::access(m_target.c_str(), W_OK) != 0) {
                m_failure = m_file + ": cannot be written: the file is read-only";
                return kAccessDenied;
            }
            mode = st.st_mode & 07777;
        }
        std::string temp = m_target + ".writing";
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
            return failErrno(temp, "cannot be replaced");
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return failErrno(m_file, "cannot be written");
        uint32_t err = kOk;
        {
            FdCloser closer(fd);
            size_t done = 0;
            while (done < text.size() && !err) {
                ssize_t put = ::write(fd, text.data() + done, text.size() - done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    err = failErrno(m_file, "cannot be written");
                else
                    done += static_cast<size_t>(put);
            }
            if (!err && ::fchmod(fd, mode) != 0)
                err = failErrno(m_file, "cannot be written");
            if (!err && ::fsync(fd) != 0)
                err = failErrno(m_file, "cannot be written");
        }
        if (!err && ::rename(temp.c_str(), m_target.c_str()) != 0)
            err = failErrno(m_file, "cannot be replaced");
        if (err) {
            ::unlink(temp.c_str());
            return err;
        }
        if (::stat(m_target.c_str(), &st) != 0) {
            m_stale = true;
            return kOk;
        }
        m_loaded = FileIdentity::of(st);
        m_everLoaded = true;
        m_loadedText = std::move(text);
        return kOk;
    }

    std::recursive_mutex m_mutex;
    bool m_started = false;
    std::string m_file;
    std::string m_target; // m_file with symbolic links followed (in a section)
    Node m_root;
    FileIdentity m_loaded;
    bool m_everLoaded = false;
    std::string m_loadedText; // the loaded tree in the form a save writes
    bool m_broken = false;
    std::string m_problem; // why the file cannot be used
    std::string m_failure; // the last failed file operation
    bool m_stale = false;
    // The open section: its depth (owned by the thread holding m_mutex), the
    // file lock, whether a change succeeded, and a failure that drops it.
    int m_depth = 0;
    int m_lockFd = -1;
    bool m_sectionChanged = false;
    uint32_t m_sectionFailure = kOk;
    std::set<Key> m_handles;
    testhooks::FailureHook m_hook;
};

// Never destroyed, so that code running at exit still finds it.
Store& store()
{
    static Store* instance = new Store;
    return *instance;
}

// Splits "a\b\c" into names; an empty or null path gives none.
uint32_t splitPath(const char* path, std::vector<std::string>* out)
{
    out->clear();
    if (!path || !*path)
        return kOk;
    std::string p(path);
    size_t start = 0;
    for (;;) {
        size_t sep = p.find('\\', start);
        std::string name = p.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (!detail::validKeyName(name))
            return kInvalidParameter;
        out->push_back(std::move(name));
        if (sep == std::string::npos)
            return kOk;
        start = sep + 1;
    }
}

Node* resolve(Node& root, const std::vector<std::string>& path)
{
    Node* node = &root;
    for (const std::string& name : path) {
        node = node->child(name);
        if (!node)
            return nullptr;
    }
    return node;
}

// The full path of parent\sub, checked (kInvalidHandle for a parent that is not open).
uint32_t fullPath(Key parent, const char* sub, std::vector<std::string>* out)
{
    if (!parent || !store().isOpen(parent))
        return kInvalidHandle;
    std::vector<std::string> parts;
    uint32_t err = splitPath(sub, &parts);
    if (err)
        return err;
    *out = parent->path;
    out->insert(out->end(), parts.begin(), parts.end());
    return out->size() > kMaxKeyDepth ? kInvalidParameter : kOk;
}

// The node of an open handle (kKeyDeleted when it has gone).
uint32_t nodeOf(Key key, Node& root, Node** node)
{
    if (!store().isOpen(key))
        return kInvalidHandle;
    *node = resolve(root, key->path);
    return *node ? kOk : kKeyDeleted;
}

const char* valueNameOf(const char* name)
{
    return name ? name : "";
}

// The node of an open handle for an operation on it or on one of its values,
// once the failure hook has let the operation through.
uint32_t hookedNodeOf(Store& s, Key key, Node& root, Operation op, const char* valueName, Node** node)
{
    if (!s.isOpen(key))
        return kInvalidHandle;
    uint32_t err = s.hook(op, key->path, valueName);
    return err ? err : nodeOf(key, root, node);
}

// The name at index among a key's subkeys or values: nameAt(node, index)
// gives it, or null past the end (kNoMoreItems).
template <class NameAt>
uint32_t enumerate(Key key, uint32_t index, std::string* name, NameAt nameAt)
{
    if (!name)
        return kInvalidParameter;
    Store& s = store();
    return s.read([&](Node& root) -> uint32_t {
        Node* node = nullptr;
        if (uint32_t err = hookedNodeOf(s, key, root, Operation::Enumerate, nullptr, &node))
            return err;
        const std::string* found = nameAt(*node, index);
        if (!found)
            return kNoMoreItems;
        *name = *found;
        return kOk;
    });
}

} // namespace

Key classesRoot()
{
    return rootKey();
}

uint32_t openKey(Key parent, const char* path, Access access, Key* out)
{
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    Store& s = store();
    return s.read([&](Node& root) -> uint32_t {
        std::vector<std::string> full;
        uint32_t err = fullPath(parent, path, &full);
        if (err)
            return err;
        if ((err = s.hook(Operation::Open, full, nullptr)))
            return err;
        if (!resolve(root, parent->path))
            return kKeyDeleted;
        if (!resolve(root, full))
            return kNotFound;
        *out = s.addHandle(std::move(full), access);
        return *out ? kOk : kNotEnoughMemory;
    });
}

uint32_t createKey(Key parent, const char* path, Key* out, bool* created)
{
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    if (created)
        *created = false;
    Store& s = store();
    uint32_t result = s.write([&](Node& root) -> uint32_t {
        std::vector<std::string> full;
        uint32_t err = fullPath(parent, path, &full);
        if (err)
            return err;
        if ((err = s.hook(Operation::Create, full, nullptr)))
            return err;
        Node* node = resolve(root, parent->path);
        if (!node)
            return kKeyDeleted;
        if (parent->access != Access::All)
            return kAccessDenied;
        Key handle = s.addHandle(full, Access::All);
        if (!handle)
            return kNotEnoughMemory;
        bool isNew = false;
        try {
            for (size_t i = parent->path.size(); i < full.size(); ++i) {
                Node* child = node->child(full[i]);
                if (!child) {
                    auto fresh = std::make_unique<Node>();
                    fresh->name = full[i];
                    child = fresh.get();
                    node->children.emplace(detail::foldCase(full[i]), std::move(fresh));
                    isNew = true;
                } else {
                    isNew = false;
                }
                node = child;
            }
        } catch (const std::bad_alloc&) {
            s.closeLocked(handle);
            return kNotEnoughMemory;
        }
        *out = handle;
        if (created)
            *created = isNew;
        return kOk;
    });
    if (result && *out) {
        // The change could not be saved: no handle to a key that is not there.
        closeKey(*out);
        *out = nullptr;
        if (created)
            *created = false;
    }
    return result;
}

uint32_t closeKey(Key key)
{
    if (!key)
        return kInvalidHandle;
    return store().close(key);
}

uint32_t deleteKey(Key parent, const char* path)
{
    Store& s = store();
    return s.write([&](Node& root) -> uint32_t {
        std::vector<std::string> full;
        uint32_t err = fullPath(parent, path, &full);
        if (err)
            return err;
        if (full.size() == parent->path.size())
            return kInvalidParameter; // a key cannot delete itself through an empty path
        if ((err = s.hook(Operation::Delete, full, nullptr)))
            return err;
        if (!resolve(root, parent->path))
            return kKeyDeleted;
        if (parent->access != Access::All)
            return kAccessDenied;
        std::vector<std::string> above(full.begin(), full.end() - 1);
        Node* owner = resolve(root, above);
        Node* node = owner ? owner->child(full.back()) : nullptr;
        if (!node)
            return kNotFound;
        if (!node->children.empty())
            return kAccessDenied;
        owner->children.erase(detail::foldCase(full.back()));
        return kOk;
    });
}

uint32_t setValue(Key key, const char* name, uint32_t type, const void* data, uint32_t size)
{
    if (size && !data)
        return kInvalidParameter;
    std::string valueName = valueNameOf(name);
    if (!detail::validValueName(valueName))
        return kInvalidParameter;
    Store& s = store();
    return s.write([&](Node& root) -> uint32_t {
        Node* node = nullptr;
        if (uint32_t err = hookedNodeOf(s, key, root, Operation::SetValue, valueName.c_str(), &node))
            return err;
        if (key->access != Access::All)
            return kAccessDenied;
        try {
            Value v;
            v.name = valueName;
            v.type = type;
            const auto* bytes = static_cast<const uint8_t*>(data);
            v.data.assign(bytes, bytes + size);
            node->putValue(std::move(v));
        } catch (const std::bad_alloc&) {
            return kNotEnoughMemory;
        }
        return kOk;
    });
}

uint32_t queryValue(Key key, const char* name, uint32_t* type, void* data, uint32_t* size)
{
    if ((data && !size))
        return kInvalidParameter;
    std::string valueName = valueNameOf(name);
    Store& s = store();
    return s.read([&](Node& root) -> uint32_t {
        Node* node = nullptr;
        if (uint32_t err = hookedNodeOf(s, key, root, Operation::QueryValue, valueName.c_str(), &node))
            return err;
        Value* v = node->findValue(valueName);
        if (!v)
            return kNotFound;
        if (type)
            *type = v->type;
        uint32_t needed = static_cast<uint32_t>(v->data.size());
        if (!size)
            return kOk;
        if (!data) {
            *size = needed;
            return kOk;
        }
        if (*size < needed) {
            *size = needed;
            return kMoreData;
        }
        if (needed)
            std::memcpy(data, v->data.data(), needed);
        *size = needed;
        return kOk;
    });
}

uint32_t deleteValue(Key key, const char* name)
{
    std::string valueName = valueNameOf(name);
    Store& s = store();
    return s.write([&](Node& root) -> uint32_t {
        Node* node = nullptr;
        if (uint32_t err = hookedNodeOf(s, key, root, Operation::DeleteValue, valueName.c_str(), &node))
            return err;
        if (key->access != Access::All)
            return kAccessDenied;
        return node->removeValue(valueName) ? kOk : kNotFound;
    });
}

uint32_t enumKey(Key key, uint32_t index, std::string* name)
{
    return enumerate(key, index, name, [](const Node& node, uint32_t i) -> const std::string* {
        if (i >= node.children.size())
            return nullptr;
        auto it = node.children.begin();
        std::advance(it, i);
        return &it->second->name;
    });
}

uint32_t enumValue(Key key, uint32_t index, std::string* name)
{
    return enumerate(key, index, name, [](const Node& node, uint32_t i) -> const std::string* {
        return i < node.values.size() ? &node.values[i].name : nullptr;
    });
}

uint32_t exportText(std::string* text)
{
    if (!text)
        return kInvalidParameter;
    return store().read([&](Node& root) -> uint32_t {
        try {
            *text = detail::serialise(root);
        } catch (const std::bad_alloc&) {
            return kNotEnoughMemory;
        }
        return kOk;
    });
}

uint32_t beginTransaction()
{
    return store().begin();
}

uint32_t commitTransaction()
{
    return store().commit();
}

std::string lastFailure()
{
    return store().failure();
}

std::string storeFile()
{
    return store().file();
}

uint32_t checkStore(std::string* problem)
{
    std::string dummy;
    return store().check(problem ? problem : &dummy);
}

namespace testhooks {

void setFailureHook(FailureHook hook)
{
    store().setHook(std::move(hook));
}

void reset()
{
    store().reset();
}

} // namespace testhooks

} // namespace hcreg
