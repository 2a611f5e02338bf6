// Small helpers shared by the tests (header-only): whole-file reads and
// writes, folder listings, PNM images, temporary folders, threads released
// together, work in a child under a file-size limit, a decimal-comma
// locale. Not for production code.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

// Names of the entries of a folder, sorted; empty when it cannot be read.
inline std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces the file's content with text (creating the file).
inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A PNM image (P5 or P6): size, maxval and the sample bytes as stored.
struct Pnm {
    int width = 0;
    int height = 0;
    int maxval = 0;
    int bands = 0;
    std::string samples;
    bool ok = false; // parsed, with as many sample bytes as the header says
};

// Parses P5/P6 text, comment lines included.
inline Pnm parsePnm(const std::string& text)
{
    Pnm p;
    size_t i = 2;
    auto skip = [&] {
        while (i < text.size() && (text[i] == '#' || std::isspace(static_cast<unsigned char>(text[i])))) {
            if (text[i] == '#')
                while (i < text.size() && text[i] != '\n')
                    ++i;
            else
                ++i;
        }
    };
    auto number = [&] {
        skip();
        int v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < 1000000)
            v = v * 10 + (text[i++] - '0');
        return v;
    };
    if (text.size() < 2 || text[0] != 'P' || (text[1] != '5' && text[1] != '6'))
        return p;
    p.bands = text[1] == '5' ? 1 : 3;
    p.width = number();
    p.height = number();
    p.maxval = number();
    ++i; // the one white-space character before the samples
    p.samples = i < text.size() ? text.substr(i) : std::string();
    const size_t bytes = p.maxval > 255 ? 2 : 1;
    p.ok = p.maxval > 0 && p.samples.size() == size_t(p.width) * size_t(p.height) * size_t(p.bands) * bytes;
    return p;
}

// A fresh folder in parent, removed with everything in it when the holder
// goes. path() is empty when it could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& parent = "/tmp", const std::string& prefix = "hc_test")
    {
        std::string pattern = parent + "/" + prefix + "_XXXXXX";
        if (mkdtemp(&pattern[0]))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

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

// Runs work in a child process whose files may not grow beyond limit bytes
// (RLIM_INFINITY: no limit; SIGXFSZ ignored, so writes past it fail with
// EFBIG) and gives the text work returned, or a line saying why the child
// gave none.
inline std::string reportFromChild(rlim_t limit, const std::function<std::string()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "no child";
    }
    if (child == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        const bool limited = limit == RLIM_INFINITY || ::setrlimit(RLIMIT_FSIZE, &size) == 0;
        const std::string report = limited ? work() : "no file-size limit";
        for (size_t at = 0; at < report.size();) {
            const ssize_t n = ::write(fds[1], report.data() + at, report.size() - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char chunk[512];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child did not end normally";
    return report;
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

// Sets (or, with null, unsets) an environment variable for the life of the
// object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace testing
} // namespace hcos
