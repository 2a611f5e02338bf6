// Small helpers shared by the tests (header-only): whole-file reads and
// writes, and threads released together. Not for production code.
#pragma once

#include <atomic>
#include <fstream>
#include <sstream>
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

} // namespace testing
} // namespace hcos
