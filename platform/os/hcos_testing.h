// Small helpers shared by the tests (header-only): whole-file reads and
// writes, threads released together, a decimal-comma locale, temporary
// directories. Not for production code.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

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

// Runs fn(t) for t in 0..threads-1, each on its own thread; no thread calls
// fn before all have started. Returns when all have finished.
template <class Fn>
void runTogether(int threads, Fn fn)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            fn(t);
        });
    for (std::thread& thread : running)
        thread.join();
}

// A numeric locale that writes decimal commas (free it with freelocale):
// de_DE.UTF-8 when installed, else compiled into a temporary folder with
// localedef. Null when neither works.
inline locale_t commaLocale()
{
    const char* name = "de_DE.UTF-8";
    locale_t found = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (found)
        return found;
    char dir[] = "/tmp/hc_locale_XXXXXX";
    if (!mkdtemp(dir))
        return nullptr;
    const std::string command =
        std::string("localedef -i de_DE -f UTF-8 ") + dir + "/" + name + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
        setenv("LOCPATH", dir, 1);
        found = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        unsetenv("LOCPATH");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return found;
}

// A fresh directory under the system's temporary folder, removed with its
// contents by the destructor. path() is empty when none could be made.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/hctest_XXXXXX";
        if (mkdtemp(&pattern[0]))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // The path of name inside the directory.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace testing
} // namespace hcos
