// Small helpers shared by the tests (header-only): whole-file reads and
// writes. Not for production code.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace hcos {
namespace testing {

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's content with text (creating the file).
inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace testing
} // namespace hcos
