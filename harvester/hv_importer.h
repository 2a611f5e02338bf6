// The import engine: walks one server's catalogues, folders and images and
// mirrors them below the current directory as QRV, world, AUX and AXL
// files.
//
// The walk changes the process's current directory as it descends, one
// folder name at a time (directory descriptors, no absolute paths, so the
// tree may be deeper than the longest path); symbolic links in the output
// tree are never followed. One importer runs on one thread at a time and
// nothing else may rely on the current directory meanwhile.
#pragma once

#include "hv_client.h"

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Halcyra {

enum HvImportFlags : uint8_t {
    ImportWriteQrv = 0x01,
    ImportWriteWorld = 0x02,
    ImportWriteAxl = 0x04,
    ImportGeoreferencedOnly = 0x08,
    ImportWriteAux = 0x10,
};

// Folders nested deeper than this end the import (a server's folder cycle).
constexpr int kHvMaxFolderDepth = 64;

// Whether a name from the server may become a file name with a suffix of
// suffixLength bytes: not empty, "." or "..", no '/', '\\' or control
// characters (C0, DEL, C1), short enough.
bool isUsableName(const std::string& name, size_t suffixLength = 4);

// A directory held open (O_PATH) to return to; closed with the object.
class HvDirectory {
public:
    explicit HvDirectory(int fd) : m_fd(fd) {}
    ~HvDirectory();
    HvDirectory(HvDirectory&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    HvDirectory(const HvDirectory&) = delete;
    HvDirectory& operator=(const HvDirectory&) = delete;
    HvDirectory& operator=(HvDirectory&&) = delete;

    // The current directory; not valid when it cannot be opened (errno
    // says why).
    static HvDirectory current();
    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

class CatalogImporter {
public:
    CatalogImporter() = default;
    CatalogImporter(const CatalogImporter&) = delete;
    CatalogImporter& operator=(const CatalogImporter&) = delete;

    // Connects the client to the server ("host" or "host:port"); 0 ready.
    int32_t initialize(const char* serverText, HCIOLogWriterInf* log);
    void setFlags(uint8_t flags) { m_flags = flags; }
    uint8_t flags() const { return m_flags; }
    // Where the client shows parse errors (not owned).
    void setMessageBox(HvMessageBox* box) { m_client.setMessageBox(box); }
    // A file the import must never replace (what names it, e.g. "preferences
    // file PATH"): an output that is that file (links followed) is not
    // written, and ends the import with EBUSY.
    void keepFile(dev_t device, ino_t inode, const std::string& what);

    // Catalogue and folder null: the whole server. Catalogue given: that
    // folder ("/" when null). Folder without catalogue: 3. 0 or the first
    // failure's code. Throws HCUtilException 8 when memory runs out.
    int32_t importFolder(const char* catalog, const char* folder, bool recursive);

    // Items skipped because their names cannot be file names.
    uint32_t skipped() const { return m_skipped; }
    // Files not written because this importer wrote a file of the same name
    // in the same directory before (the first one is kept).
    uint32_t clashes() const { return m_clashes; }
    // What failed when the import ended on its own files or folders, not on
    // the server: "writing the local file PATH: REASON" and the like; empty
    // otherwise.
    const std::string& localFailure() const { return m_localFailure; }
    const std::string& serverText() const { return m_client.serverText(); }
    HCCSClient& client() { return m_client; }

private:
    int32_t importServer();
    int32_t visitFolder(const char* catalog, const std::string& folder, bool recursive, int depth);
    int32_t writeCatalogIndex(const char* catalog);
    // Makes the directory name (one component) below the current one and
    // changes into it; a symbolic link there is refused (-1).
    int32_t enterDirectory(const std::string& name);
    // 0, or -1 (logged with the reason) when directory, just taken as the
    // current one, could not be opened.
    int32_t heldOpen(const HvDirectory& directory);
    // Changes back to directory, the parent of the current one; -1 (logged
    // with the reason) when it cannot.
    int32_t changeBack(const HvDirectory& directory);
    // The path of name in the current directory.
    std::string pathOf(const std::string& name) const;
    // Notes what failed for localFailure and gives code.
    int32_t failLocally(int32_t code, const std::string& what);
    // A writer's result for the file name in the current directory; a
    // failure is noted for localFailure.
    int32_t wrote(int32_t result, const std::string& name);
    // False (with a level-3 line and the count raised) for a name that
    // cannot be a file name.
    bool accept(const char* kind, const std::string& name);
    // False (with a level-3 line and the count raised) when a file of that
    // name was written in the current directory before; else notes it.
    bool claim(const std::string& name);
    // EBUSY (with a level-3 line, noted for localFailure) when the file name
    // in the current directory is a file kept by keepFile, else 0.
    int32_t refuseKept(const std::string& name);

    HCCSClient m_client;
    HCIOLogWriterInf* m_log = nullptr;
    uint8_t m_flags = ImportWriteQrv;
    uint32_t m_skipped = 0;
    uint32_t m_clashes = 0;
    // The files written so far: the directory's device and inode, the name.
    using WrittenFile = std::tuple<dev_t, ino_t, std::string>;
    std::set<WrittenFile> m_written;
    struct KeptFile {
        dev_t device;
        ino_t inode;
        std::string what;
    };
    std::vector<KeptFile> m_kept;
    // The current directory's path, kept as the walk moves (the AXL
    // workspace); it may be longer than getcwd can give.
    std::string m_where;
    std::string m_localFailure;
};

} // namespace Halcyra
