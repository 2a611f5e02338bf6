#include "hv_app.h"
#include "hv_console.h"

#include "hcos_testing.h"
#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <regex>
#include <sstream>

using namespace Halcyra;
using hcos::testing::readFile;
using hcos::testing::writeFile;
using hvtest::Answer;
using hvtest::LoopbackServer;
using hvtest::RecordingWriter;
using hvtest::ScriptedPresentation;
using hvtest::TempDir;

namespace {

const std::string kBrowse = "/halcyra/pixd/browse?style=none";
const std::string kComplete = "You can now use these images within ArcGIS and ArcIMS applications.";

TEST(HostTest, NormalisedAndChecked)
{
    const struct {
        const char* typed;
        const char* host;
        bool plain;
    } cases[] = {
        {"http://name/some/path", "name", true},
        {"HTTP://name", "name", true},
        {"svn+ssh://name", "name", true},
        // Only a scheme and its "://" go: a port after the name stays, and
        // is refused (the port has its own field).
        {"name:8080", "name:8080", false},
        {"127.0.0.1:18432", "127.0.0.1:18432", false},
        {"http://name:8080/path", "name:8080", false},
        {"name:8080/path", "name:8080", false},
        {"http:name", "http:name", false},
        {"2001:db8::1", "2001:db8::1", false},
        {"[::1]:8080", "[::1]:8080", false},
        {"://name", ":", false},
        {"///name", "name", true},
        {"my-host_1.example.org", "my-host_1.example.org", true},
        {"http://user:secret@name/", "user:secret@name", false},
        {"user@name", "user@name", false},
        {"a b", "a b", false},
        {"name?x", "name?x", false},
        {"name#x", "name#x", false},
        {"a\\b", "a\\b", false},
        {"...", "...", false},
        {"", "", false},
        {"http://", "", false},
        {"h\xC3\xA9", "h\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normaliseHost(c.typed), c.host) << c.typed;
        EXPECT_EQ(isPlainHostName(c.host), c.plain) << c.host;
    }
    const struct {
        const char* text;
        int32_t port; // 0: refused
    } ports[] = {{"80", 80}, {"1", 1}, {"65535", 65535}, {"00080", 80}, {"0", 0}, {"65536", 0},
                 {"-1", 0},  {" 80", 0}, {"8a", 0}, {"", 0}, {"000080", 0}, {"99999999999", 0}};
    for (const auto& p : ports) {
        int32_t port = 0;
        EXPECT_EQ(parsePort(p.text, port), p.port != 0) << p.text;
        if (p.port) {
            EXPECT_EQ(port, p.port);
        }
    }
}

// The lines of a text split at CR LF.
std::vector<std::string> crlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(PreferencesTest, SavedFileMatchesTheFormat)
{
    TempDir dir;
    Preferences prefs;
    prefs.setPath(dir / "HarvesterPrefs.xml");
    prefs.setServer("a&b");
    prefs.setPort(8080);
    prefs.setImageDir("/d/<x>'\"");
    ASSERT_TRUE(prefs.save());
    const std::vector<std::string> lines = crlfLines(readFile(dir / "HarvesterPrefs.xml"));
    const std::vector<std::string> expected = {
        "<?xml version='1.0' encoding='utf-8'?>",
        "<!-- Harvester Preferences File -->",
        "",
        "<Harvester Version='1.0'>",
        "   <Server>a&amp;b</Server>",
        "   <Port>8080</Port>",
        "   <ImageDir>/d/&lt;x&gt;&apos;&quot;</ImageDir>",
        "</Harvester>",
        "",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        if (i != 2) {
            EXPECT_EQ(lines[i], expected[i]) << i;
        }
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("<!-- Modified: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                                                      "\\d\\d:\\d\\d:\\d\\d \\d{4} -->")))
        << lines[2];

    Preferences back;
    back.setPath(dir / "HarvesterPrefs.xml");
    ASSERT_TRUE(back.load());
    EXPECT_TRUE(back.loaded());
    EXPECT_EQ(back.server(), "a&b");
    EXPECT_EQ(back.port(), 8080);
    EXPECT_EQ(back.imageDir(), "/d/<x>'\"");

    // Empty server and directory leave their lines out.
    prefs.setServer("");
    prefs.setImageDir("");
    EXPECT_EQ(prefs.fileText("T"), "<?xml version='1.0' encoding='utf-8'?>\r\n<!-- Harvester Preferences File -->\r\n"
                                   "<!-- Modified: T -->\r\n<Harvester Version='1.0'>\r\n   <Port>8080</Port>\r\n"
                                   "</Harvester>\r\n");
}

TEST(PreferencesTest, LoadingChecksTheFile)
{
    const std::string head = "<?xml version='1.0'?>\n";
    const struct {
        const char* what;
        std::string content;
        bool loaded;
        std::string server;
        int32_t port;
        std::string refusal; // empty: not refused
    } cases[] = {
        {"good", head + "<Harvester Version='1.0'><Server>s</Server><Port>81</Port></Harvester>", true, "s", 81, ""},
        {"version 2.0", head + "<Harvester Version='2.0'><Server>s</Server></Harvester>", false, "localhost", 80,
         "no Harvester element of version 1.0"},
        {"no version", head + "<Harvester><Server>s</Server></Harvester>", false, "localhost", 80,
         "no Harvester element of version 1.0"},
        {"other element after Server",
         head + "<Harvester Version='1.0'><Server>kept</Server><Colour>red</Colour><Port>9</Port></Harvester>", false,
         "kept", 80, "an element Colour that preferences do not have"},
        {"negative port", head + "<Harvester Version='1.0'><Port>-5</Port></Harvester>", true, "localhost", 80, ""},
        {"huge port", head + "<Harvester Version='1.0'><Port>99999999999</Port></Harvester>", true, "localhost", 80,
         ""},
        {"not well-formed", head + "<Harvester Version='1.0'><Server>s</Server>", false, "s", 80,
         "XML error at line 2: no element found"},
        {"empty", "", false, "localhost", 80, "empty"},
        {"binary", std::string("\0\1\2", 3), false, "localhost", 80,
         "XML error at line 1: not well-formed (invalid token)"},
        {"too large", head + "<Harvester Version='1.0'>" + std::string(2 << 20, ' ') + "</Harvester>", false,
         "localhost", 80, "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "p.xml", c.content);
        Preferences prefs;
        prefs.setPath(dir / "p.xml");
        EXPECT_EQ(prefs.load(), c.loaded);
        EXPECT_EQ(prefs.loaded(), c.loaded);
        EXPECT_EQ(prefs.server(), c.server);
        EXPECT_EQ(prefs.port(), c.port);
        EXPECT_EQ(prefs.refusal(), c.refusal);
        EXPECT_EQ(prefs.refused(), !c.refusal.empty());
        // A save never replaces a refused file.
        RecordingWriter log;
        EXPECT_EQ(prefs.save(&log), c.refusal.empty());
        if (!c.refusal.empty()) {
            EXPECT_EQ(readFile(dir / "p.xml"), c.content);
            EXPECT_EQ(log.at(3), std::vector<std::string>{"the preferences file " + (dir / "p.xml") +
                                                          " is left as it is: " + c.refusal});
        }
    }
    TempDir fifoDir;
    ASSERT_EQ(::mkfifo((fifoDir / "p.xml").c_str(), 0600), 0);
    Preferences fifo;
    fifo.setPath(fifoDir / "p.xml");
    EXPECT_FALSE(fifo.load()) << "a FIFO is not waited for";
    EXPECT_EQ(fifo.refusal(), "not a regular file");
    EXPECT_FALSE(fifo.save());

    Preferences none;
    EXPECT_FALSE(none.load());
    EXPECT_FALSE(none.save());
    none.setPath("/nonexistent/p.xml");
    EXPECT_FALSE(none.load());
    EXPECT_FALSE(none.refused()) << "a missing file is no fault";
    EXPECT_FALSE(none.setServer(nullptr));
    EXPECT_EQ(none.server(), "");
    EXPECT_FALSE(none.setPort(-1));
}

TEST(PreferencesTest, WriteFailureIsReported)
{
    Preferences prefs;
    prefs.setPath("/nonexistent/p.xml");
    RecordingWriter log;
    EXPECT_FALSE(prefs.save(&log));
    EXPECT_EQ(log.at(3),
              std::vector<std::string>{"[2] error writing to /nonexistent/p.xml (No such file or directory)"});
    // A device is not preferences: it is not written at all.
    prefs.setPath("/dev/full");
    RecordingWriter device;
    EXPECT_FALSE(prefs.save(&device));
    EXPECT_EQ(device.at(3),
              std::vector<std::string>{"the preferences file /dev/full is left as it is: not a regular file"});
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST(PreferencesTest, DefaultDirectory)
{
    const char* profile = std::getenv("USERPROFILE");
    const std::string saved = profile ? profile : "";
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(Preferences().imageDir(), "/profile");
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", "/home/x", 1);
    EXPECT_EQ(Preferences().imageDir(), "/home/x");
    if (profile)
        ::setenv("USERPROFILE", saved.c_str(), 1);
    EXPECT_EQ(Preferences().server(), "localhost");
    EXPECT_EQ(Preferences().port(), 80);
}

TEST(DialoggerTest, ShowsUpToItsLevelAndKeepsTheLast)
{
    ScriptedPresentation ui;
    Dialogger d(ui);
    d.setLevel(6);
    EXPECT_EQ(d.getLevel(), 6u);
    d.write(6, "progress");
    d.write(7, "detail");
    d.write(3, "error");
    d.write(40, "fine");
    EXPECT_EQ(ui.status(), (std::vector<std::string>{"progress", "error"}));
    EXPECT_EQ(d.lastMessage(), "fine");
}

// A controller in a fresh directory with its own preferences file.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hvtest::clearProxies();
        start = std::filesystem::current_path();
        prefs.setPath(dir / "HarvesterPrefs.xml");
        std::filesystem::create_directory(dir / "out");
        server.answer(kBrowse, Answer::xml("<ContentList type='catalog'><Item name='c'/><Item name='..'/></ContentList>"));
        server.answer(kBrowse + "&cat=c&folder=/",
                      Answer::xml("<R><ContentList type='image'><Item name='a.tif'/><Item name='b.tif'/></ContentList>"
                                  "<ContentList type='folder'/></R>"));
        server.answer(kBrowse + "&cat=c&item=/a.tif",
                      Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
        server.answer(kBrowse + "&cat=c&item=/b.tif", Answer::xml("<Image width='10' height='10' <broken"));
    }
    void TearDown() override { std::filesystem::current_path(start); }

    void fill(const std::string& host, const std::string& port)
    {
        controller.start();
        controller.fields().host = host;
        controller.fields().port = port;
        controller.fields().directory = dir / "out";
    }

    std::filesystem::path start;
    TempDir dir;
    LoopbackServer server;
    ScriptedPresentation ui;
    Preferences prefs;
    HarvesterController controller{ui, prefs};
};

TEST_F(ControllerTest, StartFillsTheDialog)
{
    writeFile(dir / "HarvesterPrefs.xml",
              "<Harvester Version='1.0'><Server>srv</Server><Port>81</Port><ImageDir>/img</ImageDir></Harvester>");
    controller.start();
    const MainDialogFields& f = controller.fields();
    EXPECT_EQ(f.host, "srv");
    EXPECT_EQ(f.port, "81");
    EXPECT_EQ(f.directory, "/img");
    EXPECT_TRUE(f.georeferencedOnly);
    EXPECT_TRUE(f.writeAux);
    EXPECT_TRUE(f.writeAxl);
    EXPECT_FALSE(f.writeWorld);
    EXPECT_TRUE(prefs.loaded());
    EXPECT_EQ(HarvesterController::aboutText(), "Harvester Version 7.0.0.3251");
}

TEST_F(ControllerTest, GoodImportEndsTheProgram)
{
    fill("http://127.0.0.1/", std::to_string(server.port()));
    ui.script({HV_IDOK});
    EXPECT_EQ(controller.ok(), HarvesterController::kImportComplete);
    EXPECT_EQ(controller.serverText(), server.hostText());
    EXPECT_EQ(controller.flags(), 0x1D);
    EXPECT_EQ(controller.result(), 0);
    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Error ") << "the unreadable description";
    EXPECT_EQ(shown[1].caption, "Import Complete");
    EXPECT_EQ(shown[1].text, kComplete + "\n\n1 item was skipped because the server's name for it cannot be a file name.");
    EXPECT_EQ(shown[1].style, HV_MB_OK | HV_MB_ICONINFORMATION);
    EXPECT_EQ(ui.ends(), std::vector<int32_t>{1});
    EXPECT_EQ(ui.hides(), 1);
    EXPECT_EQ(std::filesystem::current_path(), dir / "out") << "the worker returns to the chosen directory";
    EXPECT_TRUE(std::filesystem::exists(dir / ("out/127.0.0.1_" + std::to_string(server.port()) + "/c/a.tif.qrv")));
    const auto status = ui.status();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0], "Getting catalogs from server");
    for (const auto& s : status)
        EXPECT_EQ(s.find("HCCSClient"), std::string::npos) << "level-7 lines are not shown";
    // The preferences hold what was typed, the host without its decoration.
    Preferences saved;
    saved.setPath(dir / "HarvesterPrefs.xml");
    ASSERT_TRUE(saved.load());
    EXPECT_EQ(saved.server(), "127.0.0.1");
    EXPECT_EQ(saved.port(), server.port());
    EXPECT_EQ(saved.imageDir(), dir / "out");
}

TEST_F(ControllerTest, FailedImportKeepsTheDialogOpen)
{
    const std::string port = std::to_string(hvtest::closedPort());
    fill("127.0.0.1", port);
    EXPECT_EQ(controller.ok(), HarvesterController::kImportFailed);
    EXPECT_EQ(controller.result(), -2140864505);
    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error");
    EXPECT_EQ(shown[0].style, HV_MB_OK | HV_MB_ICONEXCLAMATION);
    EXPECT_EQ(shown[0].text, "There has been an error communicating with 127.0.0.1:" + port +
                                 ".\nPlease verify that the host and port are specified correctly.\n"
                                 "Error detail: [-2140864505] getting catalogs (m_client.getCatalogs(cats))");
    EXPECT_EQ(ui.ends(), std::vector<int32_t>{2});
    EXPECT_EQ(controller.fields().host, "127.0.0.1") << "the user's values stay";
}

TEST_F(ControllerTest, CancelOnAnUnreadableImageEndsTheImport)
{
    fill("127.0.0.1", std::to_string(server.port()));
    ui.script({HV_IDCANCEL});
    EXPECT_EQ(controller.ok(), HarvesterController::kImportFailed);
    EXPECT_EQ(controller.result(), 1);
    EXPECT_NE(ui.shown().back().text.find("Error detail: [1] traversing folder c"), std::string::npos)
        << ui.shown().back().text;
}

// Refused hosts and ports save, make and request nothing.
TEST_F(ControllerTest, RefusedServerTouchesNothing)
{
    const struct {
        std::string host, port;
        const char* text;
    } cases[] = {
        {"http://user:secret@127.0.0.1/", std::to_string(server.port()), "Invalid host"},
        {"127.0.0.1 x", "80", "Invalid host"},
        {"", "80", "Invalid host"},
        {"127.0.0.1", "0", "Invalid port"},
        {"127.0.0.1", "65536", "Invalid port"},
        {"127.0.0.1", "80/x", "Invalid port"},
        {"127.0.0.1:" + std::to_string(server.port()), std::to_string(server.port()),
         "Invalid host: give the port in the port field"},
        {"127.0.0.1:" + std::to_string(server.port()), "", "Invalid host: give the port in the port field"},
        {"http://127.0.0.1:" + std::to_string(server.port()) + "/", "",
         "Invalid host: give the port in the port field"},
        {"[::1]:" + std::to_string(server.port()), "", "Invalid host: give a plain host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.port);
        fill(c.host, c.port);
        EXPECT_EQ(controller.ok(), HarvesterController::kInvalidServer);
        EXPECT_EQ(ui.shown().back().caption, "Error");
        EXPECT_EQ(ui.shown().back().text.rfind(c.text, 0), 0u) << ui.shown().back().text;
        EXPECT_EQ(ui.shown().back().text.find("secret"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "HarvesterPrefs.xml"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(ui.ends().empty());
}

// A refused directory saves, makes and requests nothing: the preferences
// file stays as it was.
TEST_F(ControllerTest, InvalidDirectory)
{
    const std::string saved = "<Harvester Version='1.0'><Server>127.0.0.1</Server><Port>" +
                              std::to_string(server.port()) + "</Port><ImageDir>" + (dir / "out") +
                              "</ImageDir></Harvester>";
    writeFile(dir / "HarvesterPrefs.xml", saved);
    // Existing directories whose names cannot stand in an AXL file.
    for (const char* name : {"tab\tdir", "new\nline", "del\x7F", "nel\xC2\x85"})
        std::filesystem::create_directory(dir / name);
    writeFile(dir / "a file", "x");
    const struct {
        std::string directory;
        std::string shown;
    } cases[] = {
        {dir / "missing", dir / "missing"},
        {"", ""},
        {dir / "out\xFF", dir / "out\\xFF"},
        {dir / "out\xC3(\xE9", dir / "out\\xC3(\\xE9"},
        {dir / "HarvesterPrefs.xml\x01", dir / "HarvesterPrefs.xml\\x01"},
        {dir / "tab\tdir", dir / "tab\\x09dir"},
        {dir / "new\nline", dir / "new\\x0Aline"},
        {dir / "del\x7F", dir / "del\\x7F"},
        {dir / "nel\xC2\x85", dir / "nel\\x85"},
        {dir / "a file", dir / "a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        fill("127.0.0.1", std::to_string(server.port()));
        controller.fields().directory = c.directory;
        EXPECT_EQ(controller.ok(), HarvesterController::kInvalidDirectory);
        EXPECT_EQ(ui.shown().back().caption, "Error");
        EXPECT_EQ(ui.shown().back().text, "Invalid directory: " + c.shown);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(readFile(dir / "HarvesterPrefs.xml"), saved);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(ControllerTest, SkippedItemsAreCounted)
{
    server.answer(kBrowse, Answer::xml("<ContentList type='catalog'><Item name='c'/><Item name='..'/>"
                                       "<Item name='a/b'/></ContentList>"));
    server.answer(kBrowse + "&cat=c&item=/b.tif",
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
    fill("127.0.0.1", std::to_string(server.port()));
    EXPECT_EQ(controller.ok(), HarvesterController::kImportComplete);
    EXPECT_EQ(ui.shown().back().text,
              kComplete + "\n\n2 items were skipped because the server's names for them cannot be file names.");
}

// An image named like its catalogue: the folder's AXL file of the same name
// is not written over the image's, and the closing message says so.
TEST_F(ControllerTest, NameClashesAreCounted)
{
    server.answer(kBrowse + "&cat=c&folder=/",
                  Answer::xml("<R><ContentList type='image'><Item name='a.tif'/><Item name='c'/></ContentList>"
                              "<ContentList type='folder'/></R>"));
    server.answer(kBrowse + "&cat=c&item=/c",
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='20,10,30,0' srs='4326'/>"));
    fill("127.0.0.1", std::to_string(server.port()));
    EXPECT_EQ(controller.ok(), HarvesterController::kImportComplete);
    EXPECT_EQ(ui.shown().back().text,
              kComplete + "\n\n1 item was skipped because the server's name for it cannot be a file name."
                          "\n\n1 file was not written because the import had already written a file of that name in "
                          "its folder (the first one is kept; see the log).");
    const auto status = ui.status();
    EXPECT_NE(std::find_if(status.begin(), status.end(),
                           [](const std::string& s) { return s.find("not writing c.axl in ") == 0; }),
              status.end());
}

// The console front end: flags as typed text, dialogs printed, exit codes.
class ConsoleTest : public ControllerTest {
protected:
    int run(std::vector<std::string> args, const std::string& input = std::string())
    {
        std::istringstream in(input);
        out.str("");
        err.str("");
        const int code = runHarvester(args, in, out, err, dir / "HarvesterPrefs.xml");
        std::filesystem::current_path(start);
        return code;
    }
    std::ostringstream out, err;
};

TEST_F(ConsoleTest, RunsAndExits)
{
    const std::string port = std::to_string(server.port());
    const std::string target = dir / "out";
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(out.str(), "Harvester Version 7.0.0.3251\n");

    EXPECT_EQ(run({"--host", "127.0.0.1", "--port=" + port, "--dir", target, "--world", "--on-bad-item", "ok"}), 0);
    EXPECT_NE(out.str().find("Error : There was an error getting information for image \"/b.tif\""), std::string::npos);
    EXPECT_NE(out.str().find("-> OK\n"), std::string::npos);
    EXPECT_NE(out.str().find("status: Getting catalogs from server\n"), std::string::npos);
    EXPECT_NE(out.str().find("Import Complete: " + kComplete), std::string::npos) << out.str();
    EXPECT_TRUE(std::filesystem::exists(target + "/127.0.0.1_" + port + "/c/a.tif.qvw"));

    EXPECT_EQ(run({"--show-prefs"}), 0);
    EXPECT_EQ(out.str(), "path: " + (dir / "HarvesterPrefs.xml") + "\nloaded: yes\nserver: 127.0.0.1\nport: " + port +
                             "\nimage directory: " + target + "\n");

    // The saved preferences fill the fields; asking with no input is Cancel.
    EXPECT_EQ(run({"--on-bad-item", "ask"}), 1);
    EXPECT_NE(out.str().find("OK or Cancel? "), std::string::npos);
    EXPECT_NE(out.str().find("Error: There has been an error communicating with 127.0.0.1:" + port), std::string::npos);
    EXPECT_EQ(run({"--all-images"}, "o\n"), 0);
    EXPECT_EQ(run({}, "what\ncancel\n"), 1);

    EXPECT_EQ(run({"--dir", ""}), 2);
    EXPECT_NE(out.str().find("Error: Invalid directory: \n"), std::string::npos);
    EXPECT_EQ(run({"--host", "a@b"}), 2);
    EXPECT_EQ(run({"--port", "x"}), 2);
    EXPECT_EQ(run({"--port", "" + std::to_string(hvtest::closedPort())}), 1);
    EXPECT_EQ(run({"--bogus"}), 2);
    EXPECT_EQ(run({"--host"}), 2);
    EXPECT_EQ(run({"--on-bad-item", "maybe"}), 2);

    EXPECT_EQ(run({"--no-prefs", "--show-prefs"}), 0);
    EXPECT_NE(out.str().find("path: (none)\nloaded: no\nserver: localhost\nport: 80\n"), std::string::npos);
}

// Every option is checked before anything is saved: a refused one leaves
// the preferences file as it was, so a later run without options still
// runs with the saved values.
TEST_F(ConsoleTest, RefusedOptionsLeaveThePreferences)
{
    const std::string port = std::to_string(server.port());
    const std::string target = dir / "out";
    const std::string prefsFile = dir / "HarvesterPrefs.xml";
    ASSERT_EQ(run({"--host", "127.0.0.1", "--port", port, "--dir", target, "--on-bad-item", "ok"}), 0) << out.str();
    const std::string saved = readFile(prefsFile);
    const size_t requests = server.requests().size();
    const std::vector<std::string> refused[] = {
        {"--dir", dir / "missing"},
        {"--dir", dir / "out\xFF"},
        {"--dir", ""},
        {"--host", "127.0.0.1:" + port},
        {"--host", "http://127.0.0.1:" + port + "/x", "--port", port},
        {"--host", "a@b"},
        {"--port", "0"},
        {"--port", "x", "--dir", dir / "missing"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_EQ(run(args), 2) << out.str();
        EXPECT_EQ(readFile(prefsFile), saved);
        EXPECT_EQ(server.requests().size(), requests);
    }
    EXPECT_EQ(run({"--on-bad-item", "ok"}), 0) << out.str();
    EXPECT_EQ(server.requests().size(), 2 * requests);
    EXPECT_EQ(run({"--show-prefs"}), 0);
    EXPECT_EQ(out.str(), "path: " + prefsFile + "\nloaded: yes\nserver: 127.0.0.1\nport: " + port +
                             "\nimage directory: " + target + "\n");
}

} // namespace

namespace {

// A presentation that runs out of memory when the import asks about an
// unreadable description.
class FailingPresentation : public ScriptedPresentation {
public:
    int32_t messageBox(const char* caption, const char* text, uint32_t style) override
    {
        if (std::string(caption) == "Error ")
            throw std::bad_alloc();
        return ScriptedPresentation::messageBox(caption, text, style);
    }
};

TEST_F(ControllerTest, NothingLeavesTheWorker)
{
    FailingPresentation failing;
    HarvesterController c(failing, prefs);
    c.start();
    c.fields().host = "127.0.0.1";
    c.fields().port = std::to_string(server.port());
    c.fields().directory = dir / "out";
    EXPECT_EQ(c.ok(), HarvesterController::kImportFailed);
    EXPECT_EQ(c.result(), 8);
    ASSERT_EQ(failing.shown().size(), 1u);
    EXPECT_NE(failing.shown()[0].text.find("Error detail: [8] out of memory during the import"), std::string::npos)
        << failing.shown()[0].text;
    EXPECT_EQ(failing.ends(), std::vector<int32_t>{2});
    EXPECT_EQ(std::filesystem::current_path(), dir / "out");
}

} // namespace

namespace {

TEST_F(ControllerTest, EmptyPortFieldGivesNoColon)
{
    fill("http://127.0.0.1/x", "");
    controller.ok();
    EXPECT_EQ(controller.serverText(), "127.0.0.1");
}

} // namespace
