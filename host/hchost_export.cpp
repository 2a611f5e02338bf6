#include "hchost_export.h"

#include "hc_exportPlugin.h"
#include "hc_j2kGuids.h"
#include "hchost_cartridge.h"
#include "hchost_commands.h"
#include "hchost_decode.h"
#include "hchost_services.h"
#include "hc_filespec.h"
#include "hci_spatialref.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace hchost {

using namespace Halcyra;

namespace {

std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The reason the exporter logged, when it did, says more than the result.
int failed(std::ostream& err, const std::string& step, HRESULT hr, const std::string& reason = {})
{
    err << "hchost: " << step << " failed: " << hex(hr) << " (" << (reason.empty() ? describeExportResult(hr) : reason)
        << ")\n";
    return 1;
}

std::string errnoText(int error)
{
    char buffer[256];
    // The GNU strerror_r gives a pointer to the text (maybe not in buffer).
    return strerror_r(error, buffer, sizeof buffer);
}

// Where an export goes: the file the path names once symbolic links are
// followed, whether it exists, and its permission bits.
struct Target {
    std::string file;
    bool exists = false;
    mode_t mode = 0;
};

// Checks that an export may replace (or create) the file path names: absent,
// or a writable regular file (through symbolic links), in a folder where a
// new file can be made beside it (tried, as the export will). False with the
// reason otherwise; nothing is changed.
bool checkTarget(const std::string& path, Target& target, std::string& why)
{
    target = Target();
    target.file = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            why = errnoText(errno);
            return false;
        }
    } else {
        if (S_ISLNK(st.st_mode)) {
            // Read link by link: the folders need not resolve.
            if (!followLinks(path, target.file)) {
                why = errnoText(errno);
                return false;
            }
            if (::stat(target.file.c_str(), &st) != 0) {
                why = errno == ENOENT ? "it is a link to a missing file" : errnoText(errno);
                return false;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            why = "it is a folder";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            why = "it is not a regular file";
            return false;
        }
        if (::access(target.file.c_str(), W_OK) != 0) {
            why = "it cannot be replaced: " + errnoText(errno);
            return false;
        }
        target.exists = true;
        target.mode = st.st_mode & 07777;
    }
    std::string temp;
    int fd = -1;
    if (!createSiblingFile(target.file, temp, fd)) {
        why = cannotMakeBeside(target.file, errno);
        return false;
    }
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

// Writes the block into a new file beside the target and renames it over the
// target once it is whole and closed, with the target's permission bits: a
// failed write leaves the earlier file as it was. False with the reason
// (naming the file as given in path, or its folder when no new file could
// be made there).
bool writeBlock(const Target& target, const std::string& path, const void* data, size_t size, std::string& why)
{
    bool made = false;
    const int error = replaceFileBeside(target.file, data, size, target.exists ? int(target.mode) : -1, true, &made);
    if (error)
        why = made ? writeFailed(path, error) : cannotMakeBeside(target.file, error);
    return error == 0;
}

// The name of the vertical part of the source's CRS when it is compound
// (the export's coverage names its horizontal part); "" otherwise.
std::string verticalPartLeftOut(IHCContentImp* source)
{
    void* found = nullptr;
    if (!source || FAILED(source->FindInterface(IID_IHCGeoSpatialInfo, &found)) || !found)
        return {};
    ComRef<IHCGeoSpatialInfo> info(static_cast<IHCGeoSpatialInfo*>(found));
    IHCGeoSpatialReference* reference = nullptr;
    if (FAILED(info->GetSpatialReference(&reference)) || !reference)
        return {};
    ComRef<IHCGeoSpatialReference> held(reference);
    const char* wkt = held->GetWKT();
    const std::string text = wkt ? wkt : "";
    if (text.rfind("COMPD_CS[", 0) != 0 && text.rfind("COMPOUNDCRS[", 0) != 0)
        return {};
    for (const char* node : {"VERT_CS[\"", "VERTCRS[\""}) {
        const size_t at = text.find(node);
        if (at == std::string::npos)
            continue;
        const size_t start = at + std::strlen(node);
        const size_t end = text.find('"', start);
        if (end != std::string::npos && end > start)
            return text.substr(start, end - start);
    }
    return "unnamed";
}

} // namespace

std::string describeExportResult(int32_t hr)
{
    static const struct {
        uint32_t status;
        const char* reason;
    } reasons[] = {
        {51702, "the image has no georeference to write"},
        {51708, "the image's coordinate system cannot be written"},
        {51720, "the image's grid is rotated, and the host's georeference has no rotation terms; "
                "nothing is written"},
        {54101, "there is no source to decode"},
    };
    if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80040000u)
        for (const auto& r : reasons)
            if ((static_cast<uint32_t>(hr) & 0xFFFFu) == r.status)
                return std::string(r.reason) + " (status " + std::to_string(r.status) + ")";
    return describeResult(hr);
}

int runExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    for (size_t i = 0; i < args.size() && i < 2; ++i)
        if (isHelpOption(args[i])) {
            out << usageText();
            return 0;
        }
    if (args.size() < 2 || args[0].empty() || args[0][0] == '-' || args[1].empty() || args[1][0] == '-') {
        err << "hchost export: give SRC and OUT first (hchost export SRC OUT [options])\n";
        return 2;
    }
    const std::string target = args[1];
    bool memory = false;
    std::vector<std::string> decodeArgs{args[0], "--out", target};
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--memory")
            memory = true;
        else if (args[i] == "--out" || args[i] == "--quality") {
            err << "hchost export: " << args[i] << " is not an export option\n";
            return 2;
        } else
            decodeArgs.push_back(args[i]);
    }
    DecodeOptions o;
    std::string why;
    if (!parseImageOptions(decodeArgs, true, o, why)) {
        err << "hchost export: " << why << "\n";
        return 2;
    }
    if (const std::optional<int> code = endsBeforeWork(o, out, err))
        return *code;

    // A target that cannot be replaced is refused before any work, so that
    // nothing waits on a pipe or touches a device.
    Target where;
    if (!checkTarget(target, where, why)) {
        err << "hchost: cannot export to " << target << ": " << why << "\n";
        return 1;
    }

    return withDecodedScene(o, err, [&](const CartridgeLibrary& library, IHCContentImp* decoder,
                                        HCvDecodeBuffer& buffer) {
        ComRef<IClassFactory> factory;
        HRESULT hr = library.getClassFactory(CLSID_HCGMLJP2Exporter, factory.put());
        ComRef<IHCExportPlugin2> exporter;
        if (SUCCEEDED(hr)) {
            void* object = nullptr;
            hr = factory->CreateInstance(nullptr, IID_IHCExportPlugin2, &object);
            if (SUCCEEDED(hr))
                exporter = ComRef<IHCExportPlugin2>(static_cast<IHCExportPlugin2*>(object));
        }
        if (FAILED(hr))
            return failed(err, "creating the exporter", hr);
        // The libraries loaded meanwhile (those the cartridges need) are
        // protected too.
        if (const std::string clash = outputReadByTheRun(o); !clash.empty()) {
            err << "hchost: " << clash << "\n";
            return 2;
        }
        // A GMLJP2 grid is two-dimensional: the exporter names the
        // horizontal part of a compound CRS in its coverage.
        const std::string vertical = verticalPartLeftOut(decoder);
        const std::string note = "the GMLJP2 coverage names the horizontal part of the compound coordinate system; "
                                 "its vertical part (" + vertical + ") has no place in a two-dimensional grid\n";
        // The exporter's account of a refusal is the reason given.
        ComRef<LogWriter> logger(new LogWriter(o.logLevel));
        logger->keepReasons();
        void* loggable = nullptr;
        if (SUCCEEDED(exporter->QueryInterface(IID_IHCLoggable, &loggable))) {
            static_cast<IHCLoggable*>(loggable)->SetLogger(logger.get());
            static_cast<IHCLoggable*>(loggable)->Release();
        }
        if (!memory) {
            errno = 0;
            hr = exporter->ExportToFile(0, target.c_str(), &buffer, decoder);
            if (FAILED(hr)) {
                // A step on its new file that the system refused leaves its
                // errno (0 after any other failure), the reason logged: the
                // file failed, not the export.
                const int error = errno;
                if (error) {
                    const std::string reason = logger->reason();
                    err << "hchost: cannot export to " << target << ": "
                        << (reason.empty() ? writeFailed(target, error) : reason) << " (" << hex(hr) << ")\n";
                    return 1;
                }
                return failed(err, "exporting to " + target, hr, logger->reason());
            }
            out << "exported " << sizeWritten(buffer.scene) << " at magnification " << buffer.scene.mag << " into "
                << target << "\n";
            if (!vertical.empty())
                out << note;
            return 0;
        }
        IHCMemoryObject* block = nullptr;
        hr = exporter->ExportToMemory(0, &block, &buffer, decoder);
        if (FAILED(hr))
            return failed(err, "exporting to memory", hr, logger->reason());
        ComRef<IHCMemoryObject> held(block);
        if (!held) {
            err << "hchost: the exporter returned no memory block\n";
            return 1;
        }
        std::string problem;
        if (!writeBlock(where, target, held->GetData(), held->GetSize(), problem)) {
            err << "hchost: cannot export to " << target << ": " << problem << "\n";
            return 1;
        }
        out << "exported " << sizeWritten(buffer.scene) << " at magnification " << buffer.scene.mag
            << " into a memory block of " << held->GetSize() << " bytes, written to " << target << "\n";
        if (!vertical.empty())
            out << note;
        return 0;
    });
}

} // namespace hchost
