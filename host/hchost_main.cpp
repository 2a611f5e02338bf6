#include "hchost_commands.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    // A file-size limit reached part-way makes the write fail (EFBIG), so a
    // half-written file is removed and the error reported, instead of the
    // signal ending the program and leaving the part behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = hchost::runHostCommand(args, std::cout, std::cerr);
    // A full disk or a closed pipe: the output is lost, so say so.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << "hchost: cannot write the standard output: " << std::strerror(errno) << "\n";
        return code ? code : 1;
    }
    return code;
}
