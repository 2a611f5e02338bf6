// The commands of the hchost program.
#pragma once

#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace hchost {

// Runs one command (arguments without the program name) and gives the exit
// code: 0 success, 1 the cartridge reported a failure, 2 bad usage or a
// library that cannot be loaded.
//   register LIB     load LIB and call DllRegisterServer
//   unregister LIB   load LIB and call DllUnregisterServer
//   registry         print the registry file (HC_REGISTRY_FILE); exit code 1
//                    when it cannot be parsed
//   info FILE ...    print an image's properties (hchost_decode.h)
//   decode FILE ...  decode a scene into a PNM or raw file (hchost_decode.h)
//   export SRC OUT   decode a scene and export it as GMLJP2 (hchost_export.h)
// Each cartridge call prints its HRESULT in hexadecimal. A registry file
// that cannot be used is reported on `err` with the reason. "--help" or
// "-h" in place of an option prints the usage on `out` (exit code 0).
int runHostCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage of every command, one option list each.
const char* usageText();
// True for "--help" and "-h".
bool isHelpOption(const std::string& arg);

// Appends the bytes of a regular file (opened without blocking, so a FIFO
// cannot hang the program); false for anything else. read, when given,
// gets the file's status once its last byte was read.
bool readRegularFile(const std::string& path, std::string* text, struct stat* read = nullptr);

} // namespace hchost
