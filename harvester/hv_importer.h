// The import engine: walks one server's catalogues, folders and images and
// mirrors them below the current directory as QRV, world, AUX and AXL
// files.
//
// The walk changes the process's current directory as it descends; one
// importer runs on one thread at a time and nothing else may rely on the
// current directory meanwhile.
#pragma once

#include "hv_client.h"

#include <cstdint>
#include <string>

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

    // Catalogue and folder null: the whole server. Catalogue given: that
    // folder ("/" when null). Folder without catalogue: 3. 0 or the first
    // failure's code. Throws HCUtilException 8 when memory runs out.
    int32_t importFolder(const char* catalog, const char* folder, bool recursive);

    // Items skipped because their names cannot be file names.
    uint32_t skipped() const { return m_skipped; }
    const std::string& serverText() const { return m_client.serverText(); }
    HCCSClient& client() { return m_client; }

private:
    int32_t importServer();
    int32_t visitFolder(const char* catalog, const std::string& folder, bool recursive, int depth);
    int32_t writeCatalogIndex(const char* catalog);
    // Makes the directory name (with parents) and changes into it.
    int32_t enterDirectory(const char* name);
    int32_t changeBack(const HCFileSpec& directory);
    // False (with a level-3 line and the count raised) for a name that
    // cannot be a file name.
    bool accept(const char* kind, const std::string& name);

    HCCSClient m_client;
    HCIOLogWriterInf* m_log = nullptr;
    uint8_t m_flags = ImportWriteQrv;
    uint32_t m_skipped = 0;
};

} // namespace Halcyra
