/*
 * Sends each hchost command to its handler and gives back the exit code. register and unregister
 * load a cartridge library, call its server entry and print the HRESULT. registry prints the
 * registry file as stored, or the in-memory registry when there is no file. info, decode and
 * export get the arguments that follow the command word. Anything else prints the usage on err and
 * returns 2. readRegularFile is the shared reader for files that must be regular.
 */
#include "hchost_commands.h"

#include "hchost_cartridge.h"
#include "hchost_decode.h"
#include "hchost_export.h"
#include "hcreg.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace hchost {

namespace {

const char kUsage[] =
    "usage: hchost register LIB\n"
    "       hchost unregister LIB\n"
    "       hchost registry\n"
    "       hchost info FILE [--cartridge LIB] [--bands LIST] [--stream] [--log N]\n"
    "       hchost decode FILE --out OUT [--scene X,Y,W,H] [--mag M] [--bands LIST]\n"
    "                     [--order bip|bsq] [--type u8|s8|u16|s16|f32] [--map LIST] [--quality Q]\n"
    "                     [--cartridge LIB] [--stream] [--log N]\n"
    "                     [--geo X,Y,W,H --size W,H [--srs SRS]]\n"
    "                     [--pixelchain LIB] [--select LIST] [--transpose ANGLE]\n"
    "                     [--replace FROM=TO] [--watermark PNM]\n"
    "                     [--cache DIR [--cache-tile W,H] [--cache-ratio R] [--cache-utility U]\n"
    "                                  [--cache-cuts N] [--cache-max-mag M]]\n"
    "       hchost export SRC OUT [--memory] [decode options but --out]\n"
    "       hchost COMMAND --help\n";

std::string hex(HRESULT hr)
{
    char text[16];
    // The cast to unsigned makes a negative failure HRESULT print as its full 32-bit pattern in
    // eight hex digits, not as a signed number.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

int callServer(const std::string& command, const std::string& libraryPath, std::ostream& out, std::ostream& err)
{
    std::string why;
    // A library that cannot be loaded returns 2 before the registry is checked, so no registry
    // warning shows up for it.
    std::unique_ptr<CartridgeLibrary> lib = CartridgeLibrary::load(libraryPath, &why);
    if (!lib) {
        err << "hchost: cannot load " << libraryPath << ": " << why << "\n";
        return 2;
    }
    // Both registry warnings only go to err; the server call is still made, so the cartridge's own
    // result decides the exit code.
    if (hcreg::storeFile().empty())
        err << "hchost: HC_REGISTRY_FILE is not set; the registry is kept in memory only and not saved\n";
    std::string problem;
    if (hcreg::checkStore(&problem) != hcreg::kOk)
        err << "hchost: the registry cannot be used: " << problem << "\n";
    bool registering = command == "register";
    HRESULT hr = registering ? lib->registerServer() : lib->unregisterServer();
    out << (registering ? "DllRegisterServer " : "DllUnregisterServer ") << hex(hr) << "\n";
    // Any HRESULT that FAILED does not flag counts as success, including positive ones.
    if (!FAILED(hr))
        return 0;
    // lastFailure may be empty; the exit code is 1 either way.
    std::string failure = hcreg::lastFailure();
    if (!failure.empty())
        err << "hchost: " << failure << "\n";
    return 1;
}

int printRegistry(std::ostream& out, std::ostream& err)
{
    std::string file = hcreg::storeFile();
    if (!file.empty()) {
        std::string problem;
        uint32_t status = hcreg::checkStore(&problem);
        std::string text;
        // The file is read and printed before the status is checked, so a broken registry is shown
        // and still returns 1.
        if (readRegularFile(file, &text))
            out << text; // as it is, also when it cannot be used
        if (status != hcreg::kOk) {
            err << "hchost: the registry cannot be used: " << problem << "\n";
            return 1;
        }
        // An empty but existing file counts as an empty registry and returns 0. Only a file that
        // does not exist falls through to the in-memory export below.
        if (!text.empty() || ::access(file.c_str(), F_OK) == 0)
            return 0;
    } else {
        err << "hchost: HC_REGISTRY_FILE is not set; the registry is kept in memory only\n";
    }
    std::string text;
    uint32_t status = hcreg::exportText(&text);
    if (status != hcreg::kOk) {
        err << "hchost: cannot read the registry (error " << status << ")\n";
        return 1;
    }
    out << text;
    return 0;
}

} // namespace

const char* usageText()
{
    return kUsage;
}

bool isHelpOption(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

bool readRegularFile(const std::string& path, std::string* text, struct stat* read)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // Anything that is not a regular file skips the loop, so nothing is appended and the result is
    // false.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried. A zero-byte read is end of file and gives true.
        // Any other error gives false, and text keeps the bytes appended before it.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text->append(buffer, static_cast<size_t>(got));
    }
    // The status is taken after the last read, so the size and time the caller gets match the
    // bytes it got.
    if (ok && read)
        ok = ::fstat(fd, read) == 0;
    ::close(fd);
    return ok;
}

int runHostCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // The commands that take options see a help option anywhere else.
    if ((!args.empty() && isHelpOption(args[0])) || (args.size() > 1 && isHelpOption(args[1]))) {
        out << kUsage;
        return 0;
    }
    // register or unregister with any other number of arguments falls through to the usage and
    // returns 2.
    if (args.size() == 2 && (args[0] == "register" || args[0] == "unregister"))
        return callServer(args[0], args[1], out, err);
    if (args.size() == 1 && args[0] == "registry")
        return printRegistry(out, err);
    if (!args.empty() && (args[0] == "info" || args[0] == "decode")) {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        return args[0] == "info" ? runInfo(rest, out, err) : runDecode(rest, out, err);
    }
    if (!args.empty() && args[0] == "export")
        return runExport(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    // Empty arguments or an unknown command end here.
    err << kUsage;
    return 2;
}

} // namespace hchost
