// A run whose own files or folders fail (one system call failed once, by
// the interposers below) names the file and the system's reason, and does
// not send the user to the server; the files of an earlier run stay as
// they were. A failure of the server still names the server.
#include "hv_console.h"
#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

// One call of g_call on the file whose last component is g_name (or on a
// part written beside it, ".NAME.<random>.part") fails with g_error, after
// g_skip such calls went through.
namespace {
std::atomic<bool> g_armed{false};
std::mutex g_mutex;
std::string g_call;
std::string g_name;
int g_skip = 0;
int g_error = 0;

bool names(const std::string& path)
{
    const std::string last = path.substr(path.rfind('/') + 1);
    const std::string part = "." + g_name + ".";
    return last == g_name || (last.compare(0, part.size(), part) == 0 && last.size() > 5 &&
                              last.compare(last.size() - 5, 5, ".part") == 0);
}

std::string pathOfDescriptor(int fd)
{
    char link[PATH_MAX + 1];
    const ssize_t got = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, PATH_MAX);
    return got > 0 ? std::string(link, static_cast<size_t>(got)) : std::string();
}

// Whether this call fails (errno set).
bool failNow(const char* call, const char* path, int fd = -1)
{
    if (!g_armed.load())
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_armed.load() || g_call != call || !names(path ? std::string(path) : pathOfDescriptor(fd)) || g_skip-- > 0)
        return false;
    g_armed = false;
    errno = g_error;
    return true;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return failNow("open", path) ? -1 : real(path, flags, mode);
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept
{
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return failNow("mkdir", path) ? -1 : real(path, mode);
}

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return failNow("write", nullptr, fd) ? -1 : real(fd, data, size);
}

extern "C" int fchdir(int fd) noexcept
{
    static const auto real = next<int (*)(int)>("fchdir");
    return failNow("fchdir", nullptr, fd) ? -1 : real(fd);
}

namespace {

using hvtest::Answer;
using hvtest::LoopbackServer;
using hvtest::TempDir;

const std::string kBrowse = "/halcyra/pixd/browse?style=none";

// Every file below root by its relative path, with its bytes.
std::map<std::string, std::string> files(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).string()] = hcos::testing::readFile(e.path().string());
    return out;
}

class LocalFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hvtest::clearProxies();
        m_start = std::filesystem::current_path();
        server.answer(kBrowse, Answer::xml("<ContentList type='catalog'><Item name='c'/></ContentList>"));
        server.answer(kBrowse + "&cat=c&folder=/",
                      Answer::xml("<R><ContentList type='image'><Item name='a.tif'/></ContentList></R>"));
        server.answer(kBrowse + "&cat=c&item=/a.tif",
                      Answer::xml("<Image width='30' height='20' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
        std::filesystem::create_directory(dir / "out");
        out = std::filesystem::canonical(dir / "out").string();
        c = out + "/127.0.0.1_" + std::to_string(server.port()) + "/c";
    }
    void TearDown() override
    {
        g_armed = false;
        std::filesystem::current_path(m_start);
    }

    // The program's exit code; what it printed in printed.
    int run()
    {
        std::istringstream in;
        std::ostringstream printed, err;
        const int code =
            Halcyra::runHarvester({"--no-prefs", "--host", "127.0.0.1", "--port", std::to_string(server.port()),
                                   "--dir", out, "--world", "--axl", "--aux"},
                                  in, printed, err, std::string());
        std::filesystem::current_path(m_start);
        output = printed.str();
        return code;
    }

    LoopbackServer server;
    TempDir dir;
    std::string out; // the chosen directory
    std::string c;   // the catalogue's folder
    std::string output;

private:
    std::filesystem::path m_start;
};

TEST_F(LocalFilesTest, FailuresNameTheFileAndTheReason)
{
    const struct {
        const char* call;
        std::string name;
        int skip;
        int error;
        std::string line;    // the status line of the failure
        std::string closing; // what the closing message says failed
    } cases[] = {
        {"open", "a.tif.qvw", 0, EMFILE, "[24] error writing to " + c + "/a.tif.qvw (Too many open files)",
         "writing the local file " + c + "/a.tif.qvw: Too many open files"},
        {"write", "a.tif.qrv", 0, ENOSPC, "[28] error writing to " + c + "/a.tif.qrv (No space left on device)",
         "writing the local file " + c + "/a.tif.qrv: No space left on device"},
        {"write", "a.tif.aux", 0, EFBIG, "[27] error writing to " + c + "/a.tif.aux (File too large)",
         "writing the local file " + c + "/a.tif.aux: File too large"},
        {"write", "c.axl", 0, EDQUOT, "[122] error writing to " + c + "/c.axl (Disk quota exceeded)",
         "writing the local file " + c + "/c.axl: Disk quota exceeded"},
        {"mkdir", "c", 0, ENOSPC, "[3032] creating output directory " + c + " (No space left on device)",
         "creating the local folder " + c + ": No space left on device"},
        {"open", "c", 0, EMFILE, "[-1] changing to output directory " + c + " (Too many open files)",
         "entering the local folder " + c + ": Too many open files"},
        // The start folder, held open to come back to, then the server's.
        {"open", ".", 0, EMFILE, "[-1] opening directory " + out + " to come back to (Too many open files)",
         "opening the local folder " + out + ": Too many open files"},
        {"open", ".", 1, ENFILE,
         "[-1] opening directory " + c.substr(0, c.size() - 2) + " to come back to (Too many open files in system)",
         "opening the local folder " + c.substr(0, c.size() - 2) + ": Too many open files in system"},
        {"fchdir", "out", 0, EACCES, "[-1] moving back to directory " + out + " (Permission denied)",
         "returning to the local folder " + out + ": Permission denied"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.call) + " " + k.name);
        std::filesystem::remove_all(out + "/127.0.0.1_" + std::to_string(server.port()));
        ASSERT_EQ(run(), 0) << output;
        const auto earlier = files(out);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_call = k.call;
            g_name = k.name;
            g_skip = k.skip;
            g_error = k.error;
            g_armed = true;
        }
        EXPECT_EQ(run(), 1) << output;
        EXPECT_FALSE(g_armed.load()) << "the call never came";
        EXPECT_NE(output.find("status: " + k.line + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find("Error: There has been an error " + k.closing +
                              ".\nPlease verify that the local directory can be written.\nError detail: "),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("verify that the host and port"), std::string::npos) << output;
        EXPECT_EQ(files(out), earlier) << "an earlier file changed, or a part is left";
    }
}

// A server that fails after the import wrote files is still the server's
// failure.
TEST_F(LocalFilesTest, ServerFailureNamesTheServer)
{
    server.answer(kBrowse + "&cat=c&folder=/",
                  Answer::xml("<R><ContentList type='image'><Item name='a.tif'/><Item name='b.tif'/></ContentList>"
                              "</R>"));
    server.answer(kBrowse + "&cat=c&item=/b.tif", Answer::withStatus(500));
    EXPECT_EQ(run(), 1) << output;
    EXPECT_TRUE(std::filesystem::exists(c + "/a.tif.qrv"));
    EXPECT_NE(output.find("Error: There has been an error communicating with 127.0.0.1:" +
                          std::to_string(server.port()) +
                          ".\nPlease verify that the host and port are specified correctly.\n"
                          "Error detail: [-2140864490] traversing folder c\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("local"), std::string::npos) << output;
}

} // namespace
