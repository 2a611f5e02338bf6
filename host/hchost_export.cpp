#include "hchost_export.h"

#include "hc_exportPlugin.h"
#include "hc_j2kGuids.h"
#include "hchost_cartridge.h"
#include "hchost_decode.h"
#include "hchost_services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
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

int failed(std::ostream& err, const std::string& step, HRESULT hr)
{
    err << "hchost: " << step << " failed: " << hex(hr) << " (" << describeExportResult(hr) << ")\n";
    return 1;
}

// Writes the block to path; a failed write leaves no file behind.
bool writeBlock(const std::string& path, const void* data, size_t size, std::string& why)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    errno = 0;
    bool ok = (size == 0 || std::fwrite(data, 1, size, file.get()) == size) && std::fflush(file.get()) == 0;
    const int error = errno;
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        why = std::strerror(error ? error : errno ? errno : EIO);
        ::unlink(path.c_str());
    }
    return ok;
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
        ComRef<LogWriter> logger;
        if (o.logLevel > 0) {
            logger = ComRef<LogWriter>(new LogWriter(o.logLevel));
            void* loggable = nullptr;
            if (SUCCEEDED(exporter->QueryInterface(IID_IHCLoggable, &loggable))) {
                static_cast<IHCLoggable*>(loggable)->SetLogger(logger.get());
                static_cast<IHCLoggable*>(loggable)->Release();
            }
        }
        if (!memory) {
            hr = exporter->ExportToFile(0, target.c_str(), &buffer, decoder);
            if (FAILED(hr))
                return failed(err, "exporting to " + target, hr);
            out << "exported " << buffer.scene.width << "x" << buffer.scene.height << " at magnification "
                << buffer.scene.mag << " into " << target << "\n";
            return 0;
        }
        IHCMemoryObject* block = nullptr;
        hr = exporter->ExportToMemory(0, &block, &buffer, decoder);
        if (FAILED(hr))
            return failed(err, "exporting to memory", hr);
        ComRef<IHCMemoryObject> held(block);
        if (!held) {
            err << "hchost: the exporter returned no memory block\n";
            return 1;
        }
        std::string problem;
        if (!writeBlock(target, held->GetData(), held->GetSize(), problem)) {
            err << "hchost: cannot write " << target << ": " << problem << "\n";
            return 1;
        }
        out << "exported " << buffer.scene.width << "x" << buffer.scene.height << " at magnification "
            << buffer.scene.mag << " into a memory block of " << held->GetSize() << " bytes, written to "
            << target << "\n";
        return 0;
    });
}

} // namespace hchost
