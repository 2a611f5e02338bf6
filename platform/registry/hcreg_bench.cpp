// Cost of one registration (one transaction creating a class key with its
// server key and values, then removing it again) in a registry file that
// already holds many keys. Arg: keys in the file.
#include "hcreg.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A registry file of `keys` keys under CLSID (about 33 bytes each).
std::string makeRegistryFile(int64_t keys)
{
    char dir[] = "/tmp/hcreg_bench_XXXXXX";
    if (!mkdtemp(dir))
        return std::string();
    const std::string file = std::string(dir) + "/registry.reg";
    FILE* out = std::fopen(file.c_str(), "w");
    if (!out)
        return std::string();
    std::fputs("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n", out);
    for (int64_t i = 0; i < keys; ++i)
        std::fprintf(out, "[HKEY_CLASSES_ROOT\\CLSID\\%07lld]\n\n", static_cast<long long>(i));
    std::fclose(out);
    return file;
}

uint32_t setText(hcreg::Key key, const char* name, const char* text)
{
    return hcreg::setValue(key, name, hcreg::kTypeString, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

void registerInLargeFile(benchmark::State& state)
{
    const std::string file = makeRegistryFile(state.range(0));
    if (file.empty()) {
        state.SkipWithError("no registry file");
        return;
    }
    setenv("HC_REGISTRY_FILE", file.c_str(), 1);
    hcreg::testhooks::reset();
    const char* path = "CLSID\\{E452D1A9-0611-4FBA-A127-A27E9C528821}";
    for (auto _ : state) {
        hcreg::Transaction section;
        hcreg::KeyHolder key, server;
        bool ok = hcreg::createKey(hcreg::classesRoot(), path, key.receive(), nullptr) == hcreg::kOk &&
                  setText(key.get(), nullptr, "Decoder") == hcreg::kOk &&
                  setText(key.get(), "ext", "jp2;jpx") == hcreg::kOk &&
                  hcreg::createKey(key.get(), "InprocServer32", server.receive(), nullptr) == hcreg::kOk &&
                  setText(server.get(), nullptr, "/opt/lib/libj2kcartridge.so") == hcreg::kOk &&
                  setText(server.get(), "ThreadingModel", "Both") == hcreg::kOk;
        server.reset();
        key.reset();
        ok = ok && section.commit() == hcreg::kOk;
        // Unregistration: the next iteration registers into the same file.
        hcreg::Transaction undo;
        ok = ok && hcreg::deleteKey(hcreg::classesRoot(), (std::string(path) + "\\InprocServer32").c_str()) == 0 &&
             hcreg::deleteKey(hcreg::classesRoot(), path) == 0 && undo.commit() == hcreg::kOk;
        if (!ok) {
            state.SkipWithError("registration failed");
            break;
        }
    }
    hcreg::testhooks::reset();
    std::remove(file.c_str());
    std::remove((file + ".lock").c_str());
    rmdir(file.substr(0, file.rfind('/')).c_str());
}
BENCHMARK(registerInLargeFile)->ArgName("keys")->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace
