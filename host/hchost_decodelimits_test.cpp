// hchost decode over hostile and unusual JPEG 2000 files: each ends within
// a time and a peak memory bound (the child's own, from wait4) with the
// expected exit code and message, and legal files still decode.
// Fixtures: jp2/testdata/hostile (made by its script).
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kData = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/";

struct ChildRun {
    int code = -1;         // exit code; -1 when killed or signalled
    long peakKiB = 0;      // the child's peak resident memory
    double seconds = 0.0;
    std::string err;
};

// Runs hchost with args and extra environment ("NAME=value"), killed after
// limitSeconds; stderr goes to errPath.
ChildRun runChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& errPath, int limitSeconds)
{
    ChildRun r;
    std::vector<std::string> all{HCHOST_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0 || dup2(fd, 2) < 0 || dup2(null, 1) < 0)
            _exit(127);
        setenv("HC_REGISTRY_FILE", "", 1);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return r;
    int status = 0;
    struct rusage usage {};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(limitSeconds)) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakKiB = usage.ru_maxrss;
    r.err = hcos::testing::readFile(errPath);
    return r;
}

class HostDecodeLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(HC_J2K_CARTRIDGE, real));
        m_library = real;
    }
    ChildRun decode(const std::string& file, const std::vector<std::string>& options,
                    const std::vector<std::string>& env = {})
    {
        std::vector<std::string> args{"decode", kData + file, "--cartridge", m_library, "--out", m_dir + "/out"};
        args.insert(args.end(), options.begin(), options.end());
        // The sanitizers' quarantine would count freed memory as held.
        std::vector<std::string> all{"ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=1"};
        all.insert(all.end(), env.begin(), env.end());
        return runChild(args, all, m_dir + "/stderr.txt", kLimitSeconds);
    }

    // Bounds many times what each run costs (well under a second and a few
    // tens of MiB beyond the program's own under the sanitizers), so that a
    // busy machine still passes; the faults cost minutes and gigabytes.
    static constexpr int kLimitSeconds = 60;
    static constexpr long kSmallSceneKiB = 400L * 1024;

    hcos::testing::TempDir m_temp{"/tmp", "hchost_limits"};
    const std::string& m_dir = m_temp.path();
    std::string m_library;
};

struct Case {
    const char* file;
    std::vector<std::string> options;
    int code;
    const char* message; // in stderr
    long peakKiB;
};

} // namespace

// Decompression bombs and damaged files end with the decoder's error within
// bounded time and memory; hostile scenes and magnifications are refused
// with their reason; legal files decode as before.
TEST_F(HostDecodeLimits, HostileFilesAndScenesEndQuicklyWithTheirReason)
{
    const std::vector<Case> cases = {
        // One tile of 200000^2 (and (2^31-1)^2) samples claimed by 5 KB.
        {"hostile/bomb_tile200000.j2k", {"--scene", "0,0,64,64", "--log", "1"}, 1, "decode memory budget",
         kSmallSceneKiB},
        {"hostile/bomb_tile2147483647.j2k", {"--scene", "0,0,64,64", "--log", "1"}, 1, "decode memory budget",
         kSmallSceneKiB},
        // 1109 x 2098808 samples in 1000 x 1000 tiles whose data stops in
        // the first: the scene itself is 278 x 524702 (twice 146 MB in the
        // program), the decoder stops at the first tile.
        {"hostile/bomb_tall_cut.j2k", {"--mag", "0.25"}, 1, "0x8004C6D9", 1024L * 1024},
        {"hostile/bomb_tall_cut.j2k", {"--mag", "0.25", "--scene", "0,0,200,200"}, 1, "0x8004C6D9", kSmallSceneKiB},
        // A code-block segment longer than its tile's data.
        {"hostile/damaged_segment.jp2", {"--mag", "0.03125"}, 1, "0x8004C6D9", kSmallSceneKiB},
        {"hostile/damaged_segment.j2k", {"--mag", "0.03125"}, 1, "0x8004C6D9", kSmallSceneKiB},
        {"hostile/damaged_segment.jp2", {}, 1, "0x8004C6D9", kSmallSceneKiB},
        // Components at different sampling steps.
        {"hostile/sampled_420.j2k", {}, 1, "sampling step, size, depth or signedness are not supported",
         kSmallSceneKiB},
        // 257 components: one more than a decode buffer's band order holds;
        // a band list chooses fewer.
        {"manybands/bands257.j2k", {}, 1,
         "the image has 257 bands, more than the 256 a decode buffer's band order holds", kSmallSceneKiB},
        {"manybands/bands257.j2k", {"--bands", "1,257"}, 0, "", kSmallSceneKiB},
        // Scenes beyond the pipeline's range, magnifications outside the
        // image's, a scene smaller than a pixel.
        {"decode/grey8.jp2", {"--scene", "1e19,0,10,10"}, 1, "0x80070057", kSmallSceneKiB},
        {"decode/grey8.jp2", {"--scene", "0,1e19,10,10"}, 1, "0x80070057", kSmallSceneKiB},
        {"decode/grey8.jp2", {"--scene", "-1e19,0,10,10"}, 1, "0x80070057", kSmallSceneKiB},
        {"decode/grey8.jp2", {"--mag", "2"}, 1, "0x80040401 (the magnification 2 is outside the image's range",
         kSmallSceneKiB},
        {"decode/grey8.jp2", {"--mag", "0.0078125"}, 1, "0x80040401 (the magnification 0.0078125 is outside",
         kSmallSceneKiB},
        {"decode/grey8.jp2", {"--scene", "0,0,0.2,0.2"}, 1, "the scene 0.2x0.2 is smaller than a pixel",
         kSmallSceneKiB},
        // Legal files.
        {"decode/rgb8_tiled97.jp2", {}, 0, "", kSmallSceneKiB},
        {"decode/rgb16.jp2", {"--mag", "0.25"}, 0, "", kSmallSceneKiB},
        {"sampled/o5_3_s2_1.j2k", {}, 0, "", kSmallSceneKiB},
        {"sampled/o3_5_s1_2.j2k", {"--scene", "10,10,20,20"}, 0, "", kSmallSceneKiB},
    };
    for (const Case& c : cases) {
        std::string options;
        for (const std::string& o : c.options)
            options += " " + o;
        SCOPED_TRACE(std::string(c.file) + options);
        const ChildRun r = decode(c.file, c.options);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_LT(r.peakKiB, c.peakKiB);
        EXPECT_LT(r.seconds, kLimitSeconds);
        std::printf("%s%s: exit %d, %.2f s, %ld KiB\n", c.file, options.c_str(), r.code, r.seconds, r.peakKiB);
    }
}

// The budget follows HC_DECODE_MEMORY_LIMIT: a legal file is refused below
// what it needs, with a message naming the file and the size.
TEST_F(HostDecodeLimits, TheBudgetFollowsTheEnvironment)
{
    ChildRun r = decode("decode/rgb8_tiled97.jp2", {"--log", "1"}, {"HC_DECODE_MEMORY_LIMIT=100000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("rgb8_tiled97.jp2: decoding "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("beyond the decode memory budget of 100000 bytes"), std::string::npos) << r.err;
    r = decode("decode/rgb8_tiled97.jp2", {}, {"HC_DECODE_MEMORY_LIMIT=100000000"});
    EXPECT_EQ(r.code, 0) << r.err;
}
