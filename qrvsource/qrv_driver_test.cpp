// The driver program run as a user runs it: library paths relative to the
// working folder, over a map of two QRV datasets; every library or layer it
// cannot use is named, with a non-zero exit.
#include "qrv_testing.h"

#include <sys/wait.h>

#include <filesystem>

using namespace qrvtest;

namespace {

namespace fs = std::filesystem;

// "layer NAME: ..." lines of the two datasets served whole.
const std::string kRgbServed = "layer a.qrv: open 120x90 georeferenced=1 extent=500000,4099550,500600,4100000\n"
                               "  query 0: 60x45 depth 7 A-F 10 0 500000 0 -10 4100000 bytes 10800\n"
                               "  query 1: no block\n";
const std::string kGreyServed = "layer b.qrv: open 120x90 georeferenced=1 extent=10,49.1,11.2,50\n"
                                "  query 0: no block\n"
                                "  query 1: 60x45 depth 7 A-F 0.02 0 10 0 -0.02 50 bytes 10800\n";
const std::string kQueries = " --query 500000,4099550,500600,4100000,60,45 --query 10,49.1,11.2,50,60,45";

// A workspace of QRV files (a.qrv and b.qrv over the test images, c.qrv
// over an image the engine lacks) and map files naming some of them.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(m_dir / "ws");
        writeFile(m_dir / "ws/a.qrv", imageUrl("rgb.jp2"));
        writeFile(m_dir / "ws/b.qrv", imageUrl("grey.jp2"));
        writeFile(m_dir / "ws/c.qrv", imageUrl("missing.jp2"));
        map("map.axl", {"a.qrv", "b.qrv"});
    }

    std::string path(const std::string& name) const { return m_dir / name; }

    void map(const std::string& name, const std::vector<std::string>& layers)
    {
        std::string axl = "<ARCXML><CONFIG><MAP><WORKSPACES><QRVWORKSPACE directory=\"" + m_dir / "ws" +
                          "\" name=\"ws\"/></WORKSPACES>";
        for (const std::string& layer : layers)
            axl += "<LAYER><DATASET name=\"" + layer + "\" workspace=\"ws\"/></LAYER>";
        writeFile(m_dir / name, axl + "</MAP></CONFIG></ARCXML>");
    }

    struct Outcome {
        int exit = -1;
        std::string text; // both streams
    };

    // The driver run from folder with the environment and arguments given.
    Outcome run(const std::string& folder, const std::string& environment, const std::string& arguments) const
    {
        const std::string report = m_dir / "report.txt";
        const std::string command = "cd " + folder + " && env -u HC_ARCIMS_LOGFILE HC_TEST_ENGINE_ROOT=" + kImages +
                                    " " + environment + " " HC_IMS_DRIVER " " + arguments + " >" + report + " 2>&1";
        const int status = std::system(command.c_str());
        Outcome o;
        o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.text = readFile(report);
        return o;
    }

private:
    TempDir m_dir;
};

// The path of a built file as seen from folder.
std::string from(const std::string& folder, const char* file)
{
    return fs::canonical(file).lexically_relative(fs::canonical(folder)).string();
}

std::string folderOf(const char* file)
{
    return fs::path(file).parent_path().string();
}

} // namespace

// Relative paths (a bare name being the working folder's file) serve the
// images as absolute ones do.
TEST_F(DriverTest, RelativeLibraryPathsServeTheImages)
{
    TempDir elsewhere;
    for (const std::string& folder : {elsewhere.path(), folderOf(HC_QRVSOURCE), folderOf(HC_TEST_ENGINE),
                                      folderOf(HC_J2K_CARTRIDGE)}) {
        const std::string arguments = "--plugin " + from(folder, HC_QRVSOURCE) + " --engine " +
                                      from(folder, HC_TEST_ENGINE) + " --decoder " + from(folder, HC_J2K_CARTRIDGE) +
                                      " " + path("map.axl") + kQueries;
        SCOPED_TRACE(folder + ": " + arguments);
        const Outcome o = run(folder, "", arguments);
        EXPECT_EQ(o.exit, 0) << o.text;
        EXPECT_NE(o.text.find(kRgbServed + kGreyServed + "alive: 0\n"), std::string::npos) << o.text;
    }
}

// Each case exits 1 and prints the lines given; the libraries a case does
// not replace are the right ones. Run from the map's folder.
TEST_F(DriverTest, WhatCannotBeUsedIsNamed)
{
    map("broken.axl", {"a.qrv", "c.qrv", "none.qrv"});
    const std::string folder = path("");
    const std::string plugin = HC_QRVSOURCE;
    const std::string engine = HC_TEST_ENGINE;
    const std::string decoder = HC_J2K_CARTRIDGE;
    const std::string log = path("trace.log");
    const struct {
        const char* what;
        std::string environment;
        std::string plugin, engine, decoder;
        const char* axl;
        std::vector<std::string> lines;
    } cases[] = {
        {"decoder missing", "", plugin, engine, "lib/libnone.so", "map.axl",
         {"ims_driver: --decoder: cannot load lib/libnone.so: lib/libnone.so: cannot open shared object file"}},
        {"engine missing", "", plugin, "libnone.so", decoder, "map.axl",
         {"ims_driver: --engine: cannot load libnone.so: ./libnone.so: cannot open shared object file"}},
        {"decoder no library", "", plugin, engine, "map.axl", "map.axl",
         {"ims_driver: --decoder: cannot load map.axl: ./map.axl: "}},
        {"engine no server", "", plugin, plugin, decoder, "map.axl",
         {"ims_driver: --engine: " + plugin + " lacks DllGetClassObject\n"}},
        {"registry cannot be written", "HC_REGISTRY_FILE=" + path("none/registry.reg"), plugin, engine, decoder,
         "map.axl",
         {"ims_driver: --engine: cannot register " + fs::canonical(engine).string() + ": " +
          path("none/registry.reg")}},
        {"plug-in missing", "", "libnone.so", engine, decoder, "map.axl",
         {"ims_driver: --plugin: cannot load libnone.so: ./libnone.so: cannot open shared object file"}},
        {"plug-in no plug-in", "", engine, engine, decoder, "map.axl",
         {"ims_driver: --plugin: " + engine + " lacks initDatasource or createDataWorkspace\n"}},
        // The decoder's class served by a library that cannot decode.
        {"decoder of another class", "", plugin, engine, engine, "map.axl",
         {"layer a.qrv: not open (the plug-in could not open it: 0x0)\n  query 0: no block\n  query 1: no block\n",
          "layer b.qrv: not open (the plug-in could not open it: 0x0)\n",
          "ims_driver: HC_ARCIMS_LOGFILE=FILE makes the plug-in say why in its trace log\n"}},
        {"layers that cannot be opened", "", plugin, engine, decoder, "broken.axl",
         {kRgbServed,
          "layer c.qrv: not open (the plug-in could not open it: 0x0)\n",
          "layer none.qrv: not open (the workspace has no such dataset)\n"}},
        {"trace log named", "HC_ARCIMS_LOGFILE=" + log, plugin, engine, decoder, "broken.axl",
         {"layer c.qrv: not open (the plug-in could not open it: 0x0)\n",
          "ims_driver: the plug-in's trace log " + log + " says why\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(folder, c.environment,
                              "--plugin " + c.plugin + " --engine " + c.engine + " --decoder " + c.decoder + " " +
                                  c.axl + kQueries);
        EXPECT_EQ(o.exit, 1) << o.text;
        for (const std::string& line : c.lines)
            EXPECT_NE(o.text.find(line), std::string::npos) << line << "\nnot in\n" << o.text;
    }
    // c.qrv refused: the content of a missing image fails its Init.
    EXPECT_NE(readFile(log).find("] ERROR[16389] - qrvDS->init()\r\n"), std::string::npos) << readFile(log);
}
