#include "hv_console.h"
#include "hv_preferences.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return Halcyra::runHarvester(args, std::cin, std::cout, std::cerr, Halcyra::Preferences::besideProgram());
    } catch (...) {
        std::cerr << "harvester: out of memory\n";
        return 1;
    }
}
