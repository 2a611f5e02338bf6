#include "hchost_commands.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = hchost::runHostCommand(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
