/*
 * Checks CatalogImporter end to end against a LoopbackServer that answers each request target with
 * canned XML, or with a default answer, and records every target it is asked for. Each test builds
 * answers with foldersUrl, itemUrl and folderAnswer, runs a whole-server import through ImportRun
 * in a fresh TempDir, and compares results. It checks the written tree, the files' bytes, what
 * GDAL reads from the AUX files, the request sequence and the RecordingWriter's log lines.
 * expectedAxl and tree compute the expected side separately from the importer.
 */
#include "hv_importer.h"

#include "hcos_testing.h"
#include "hv_gdal_testing.h"
#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

using namespace Halcyra;
using hcos::testing::readFile;
using hvtest::Answer;
using hvtest::LoopbackServer;
using hvtest::RecordingWriter;
using hvtest::ScriptedMessageBox;
using hvtest::TempDir;

namespace {

// Every request target starts with this text. Alone, it is the catalogue list request; folder and
// item requests append cat plus folder or item.
const std::string kBrowse = "/halcyra/pixd/browse?style=none";

// Query values as the server must receive them: '%' and two upper-case hex
// digits for blanks, bytes from 0x80, controls and " # % & + < = > ? [ \ ] ^
// ` { | } ~; everything else as it is.
std::string q(const std::string& value)
{
    // These are escaped besides controls and bytes from 0x80. The apostrophe, '/', letters and
    // digits pass, so "l'eau & co.tif" becomes "l'eau%20%26%20co.tif", as MirrorsTheServer checks.
    static const std::string special = " \"#%&+<=>?[\\]^`{|}~";
    std::string out;
    char hex[4];
    for (unsigned char c : value) {
        if (c >= 0x80 || c < 0x20 || c == 0x7F || special.find(static_cast<char>(c)) != std::string::npos) {
            // Four bytes hold '%', two hex digits and the terminating NUL; the byte 0xC3 gives
            // "%C3".
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string foldersUrl(const std::string& cat, const std::string& folder)
{
    // The folder listing target. The importer asks for it twice per folder, once for images and
    // once for subfolders, and both get the same answer.
    return kBrowse + "&cat=" + q(cat) + "&folder=" + q(folder);
}
std::string itemUrl(const std::string& cat, const std::string& item)
{
    // An item's path runs from the catalogue root, as "/east.2010/utm.tif"; the catalogue index is
    // asked for by its bare name.
    return kBrowse + "&cat=" + q(cat) + "&item=" + q(item);
}

// A folder's answer serves both the image and the sub-folder request.
std::string folderAnswer(const std::vector<std::string>& images, const std::vector<std::string>& folders)
{
    // Names are pasted unescaped, so callers write XML entities themselves, as "l&apos;eau &amp;
    // co.tif" does.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Browse>\n<ContentList type=\"image\">\n";
    for (const auto& n : images)
        xml += "  <Item name=\"" + n + "\"/>\n";
    xml += "</ContentList>\n<ContentList type=\"folder\">\n";
    for (const auto& n : folders)
        xml += "  <Item name=\"" + n + "\"/>\n";
    return xml + "</ContentList>\n</Browse>\n";
}

// The AXL template, written out here independently of the code under test.
std::string expectedAxl(const std::string& envelope, const std::vector<std::string>& layers, int epsg,
                        const std::string& directory)
{
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ARCXML version=\"1.1\">\r\n   <CONFIG>\r\n"
                    "      <ENVIRONMENT>\r\n         <LOCALE country=\"US\" language=\"en\" variant=\"\" />\r\n"
                    "         <UIFONT color=\"0,0,0\" name=\"dialog\" size=\"12\" style=\"regular\" />\r\n"
                    "         <SCREEN dpi=\"96\" />\r\n      </ENVIRONMENT>\r\n      <MAP>\r\n         <PROPERTIES>\r\n"
                    "            <ENVELOPE " +
                    envelope + " name=\"Initial_Extent\" />\r\n            <MAPUNITS units=\"decimal_degrees\" />\r\n";
    const std::string id = std::to_string(epsg);
    // The coordinate system elements appear only for a non-zero code; a folder whose images mix
    // codes gets none.
    if (epsg)
        t += "            <FILTERCOORDSYS id=\"" + id + "\" />\r\n            <FEATURECOORDSYS id=\"" + id + "\" />\r\n";
    t += "         </PROPERTIES>\r\n         <WORKSPACES>\r\n            <QRVWORKSPACE directory=\"" + directory +
         "\" name=\"jai_ws-0\" />\r\n         </WORKSPACES>\r\n";
    // Layer ids count from 0 in list order, and both the layer and its dataset carry the QRV
    // file's name.
    for (size_t i = 0; i < layers.size(); ++i) {
        t += "         <LAYER type=\"image\" name=\"" + layers[i] + "\" visible=\"true\" id=\"" + std::to_string(i) +
             "\">\r\n            <DATASET name=\"" + layers[i] + "\" type=\"image\" workspace=\"jai_ws-0\" />\r\n";
        if (epsg)
            t += "            <COORDSYS id=\"" + id + "\" />\r\n";
        t += "         </LAYER>\r\n";
    }
    return t + "      </MAP>\r\n   </CONFIG>\r\n</ARCXML>\r\n\r\n";
}

// Every file and directory below root, relative, sorted.
std::vector<std::string> tree(const std::string& root)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(std::filesystem::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    // Sorting makes the comparison independent of the order in which the iterator visits entries.
    std::sort(out.begin(), out.end());
    return out;
}

// Runs an import in a fresh directory and returns there.
class ImportRun {
public:
    ImportRun() : m_start(std::filesystem::current_path()) {}
    // The start directory is restored once more on destruction, covering a run left by an
    // exception.
    ~ImportRun() { std::filesystem::current_path(m_start); }

    int32_t run(const std::string& server, uint8_t flags, HvMessageBox* box = nullptr)
    {
        // The importer writes relative to the process's current directory, so the run enters the
        // temporary root first.
        std::filesystem::current_path(root.path());
        CatalogImporter importer;
        importer.setMessageBox(box);
        // prepare runs before initialize, so keepFile registrations are in place when the walk
        // starts.
        if (prepare)
            prepare(importer);
        int32_t result = importer.initialize(server.c_str(), &log);
        if (result == 0) {
            importer.setFlags(flags);
            // A null catalogue and folder mean the whole server, walked recursively.
            result = importer.importFolder(nullptr, nullptr, true);
        }
        skipped = importer.skipped();
        clashes = importer.clashes();
        localFailure = importer.localFailure();
        // Read before moving back, so tests can check that the walk ended in the root it started
        // from.
        endDirectory = std::filesystem::current_path().string();
        std::filesystem::current_path(m_start);
        return result;
    }

    TempDir root;
    RecordingWriter log{100};
    // Called on the importer before it starts.
    std::function<void(CatalogImporter&)> prepare;
    uint32_t skipped = 0;
    uint32_t clashes = 0;
    std::string localFailure;
    std::string endDirectory;

private:
    std::filesystem::path m_start;
};

// Every output kind, without ImportGeoreferencedOnly, so images without a georeference or code
// still get their QRV.
const uint8_t kAllFiles = ImportWriteQrv | ImportWriteWorld | ImportWriteAxl | ImportWriteAux;

// The catalogue of the mirror test: two catalogues ("roads" with an index),
// nested folders, EPSG 4326, 32633 and none, a djvu image, hostile names.
void serveMirror(LoopbackServer& server)
{
    hvtest::clearProxies();
    // Three catalogues: "roads" has a georgn, so its index is asked for; a catalogue with a
    // non-ASCII UTF-8 name has none; "." is refused by name.
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"roads\" georgn=\"-180,90,180,-90\"/>"
                                       "<Item name=\"\xC3\xA9lan\"/><Item name=\".\"/></ContentList>"));
    server.answer(itemUrl("roads", "pixd-catalog-index"),
                  Answer::xml("<Image width='360' height='180' georgn='-180,90,180,-90' srs='EPSG:4326'/>"));
    // Of these images, "../evil.tif", the tab and the C1 name are refused by name, and map.djvu is
    // skipped by extension. Of the folders, ".." and "sub/dir" are refused.
    server.answer(foldersUrl("roads", "/"),
                  Answer::xml(folderAnswer({"a b.tif", "l&apos;eau &amp; co.tif", "caf\xC3\xA9.png", "map.djvu",
                                            "../evil.tif", "tab&#9;name", "nel\xC2\x85name"},
                                           {"east.2010", "..", "sub/dir"})));
    server.answer(itemUrl("roads", "/a b.tif"),
                  Answer::xml("<Image width='200' height='100' bitspersample='8' colorspace='RGB' numlevels='3' "
                              "georgn='10,60,30,50' srs='EPSG:4326'/>"));
    // The listing carries XML entities, but the request path carries the decoded name with an
    // apostrophe and an ampersand.
    server.answer(itemUrl("roads", "/l'eau & co.tif"),
                  Answer::xml("<Image width='100' height='100' bitspersample='16' colorspace='grey' "
                              "georgn='30,60,40,50' srs='EPSG:4326'/>"));
    // Without a georgn, this image gets only a QRV file.
    server.answer(itemUrl("roads", "/caf\xC3\xA9.png"), Answer::xml("<Image width='10' height='10' colorspace='RGB'/>"));
    server.answer(itemUrl("roads", "/map.djvu"),
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
    server.answer(foldersUrl("roads", "/east.2010"), Answer::xml(folderAnswer({"utm.tif"}, {"deep"})));
    server.answer(itemUrl("roads", "/east.2010/utm.tif"),
                  Answer::xml("<Image width='100' height='100' colorspace='RGB' georgn='500000,6000000,501000,5999000' "
                              "srs='EPSG:32633'/>"));
    server.answer(foldersUrl("roads", "/east.2010/deep"), Answer::xml(folderAnswer({"d.tif"}, {})));
    // Without an srs, this image gets world, AUX and AXL files but no code.
    server.answer(itemUrl("roads", "/east.2010/deep/d.tif"),
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0'/>"));
    server.answer(foldersUrl("\xC3\xA9lan", "/"), Answer::xml(folderAnswer({"x.tif"}, {})));
    server.answer(itemUrl("\xC3\xA9lan", "/x.tif"),
                  Answer::xml("<Image width='50' height='50' colorspace='RGB' georgn='-10,10,10,-10' "
                              "srs='EPSG:4326'/>"));
}

TEST(ImporterTest, MirrorsTheServer)
{
    LoopbackServer server;
    serveMirror(server);
    ImportRun run;
    ASSERT_EQ(run.run(server.hostText(), kAllFiles), 0) << run.log.last();
    // Six items are refused by name: three images, two folders and the catalogue "." (map.djvu is
    // not one of them).
    EXPECT_EQ(run.skipped, 6u);
    EXPECT_EQ(run.endDirectory, run.root.path()) << "the walk ends where it began";

    // The server directory is the host text with its colon turned into '_'.
    const std::string serverDir = "127.0.0.1_" + std::to_string(server.port());
    const std::string s = serverDir + "/";
    const std::string roads = s + "roads/", east = roads + "east.2010/", deep = east + "deep/", elan = s + "\xC3\xA9lan/";
    // The café image gets only a QRV file, map.djvu nothing, and each folder one AXL named after
    // its catalogue or base name.
    std::vector<std::string> expected = {s, roads, roads + "pixd-catalog-index.qrv", roads + "pixd-catalog-index.axl",
                                         roads + "caf\xC3\xA9.png.qrv", roads + "roads.axl", east, east + "east.axl",
                                         deep, deep + "deep.axl", elan, elan + "\xC3\xA9lan.axl"};
    for (const std::string& image : {roads + "a b.tif", roads + "l'eau & co.tif", east + "utm.tif", deep + "d.tif",
                                     elan + "x.tif"})
        for (const char* suffix : {".qrv", ".qvw", ".aux", ".axl"})
            expected.push_back(image + suffix);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(run.root.path()), expected);

    // A QRV file holds the getimage URL with the catalogue and item as they are, not
    // percent-encoded.
    const std::string base = "http://" + server.hostText() + "/halcyra/pixd/getimage?cat=";
    // World file values: a b.tif spans 20 units in x over 200 pixels, giving a step of 0.1. Its y
    // span is -10 over 100 rows, giving -0.1. The centre of its corner pixel is 10 + 0.05 = 10.05
    // and 60 - 0.05 = 59.95. utm.tif has 1000 units over 100 pixels, a step of 10.
    const struct {
        std::string file, content;
    } texts[] = {
        {roads + "pixd-catalog-index.qrv", base + "roads&item=pixd-catalog-index"},
        {roads + "a b.tif.qrv", base + "roads&item=/a b.tif"},
        {roads + "l'eau & co.tif.qrv", base + "roads&item=/l'eau & co.tif"},
        {roads + "caf\xC3\xA9.png.qrv", base + "roads&item=/caf\xC3\xA9.png"},
        {deep + "d.tif.qrv", base + "roads&item=/east.2010/deep/d.tif"},
        {elan + "x.tif.qrv", base + "\xC3\xA9lan&item=/x.tif"},
        // georgn is the outer rectangle; a world file names the centre of
        // the upper-left pixel, half a pixel in from its corner.
        {roads + "a b.tif.qvw", "0.100000\r\n0.000000\r\n0.000000\r\n-0.100000\r\n10.050000\r\n59.950000\r\n"},
        {east + "utm.tif.qvw", "10.000000\r\n0.000000\r\n0.000000\r\n-10.000000\r\n500005.000000\r\n5999995.000000\r\n"},
        {elan + "x.tif.qvw", "0.400000\r\n0.000000\r\n0.000000\r\n-0.400000\r\n-9.800000\r\n9.800000\r\n"},
        {roads + "pixd-catalog-index.axl",
         expectedAxl("minx=\"-180.000000\" miny=\"-90.000000\" maxx=\"180.000000\" maxy=\"90.000000\"",
                     {"pixd-catalog-index.qrv"}, 4326, run.root / roads.substr(0, roads.size() - 1))},
        {roads + "a b.tif.axl",
         expectedAxl("minx=\"10.000000\" miny=\"50.000000\" maxx=\"30.000000\" maxy=\"60.000000\"", {"a b.tif.qrv"},
                     4326, run.root / "" + roads.substr(0, roads.size() - 1))},
        {roads + "l'eau & co.tif.axl",
         expectedAxl("minx=\"30.000000\" miny=\"50.000000\" maxx=\"40.000000\" maxy=\"60.000000\"",
                     {"l&apos;eau &amp; co.tif.qrv"}, 4326, run.root / roads.substr(0, roads.size() - 1))},
        // Two images of 4326 and one without a code: no common code.
        {roads + "roads.axl",
         expectedAxl("minx=\"10.000000\" miny=\"50.000000\" maxx=\"40.000000\" maxy=\"60.000000\"",
                     {"a b.tif.qrv", "l&apos;eau &amp; co.tif.qrv"}, 0, run.root / roads.substr(0, roads.size() - 1))},
        {east + "east.axl",
         expectedAxl("minx=\"500000.000000\" miny=\"5999000.000000\" maxx=\"501000.000000\" maxy=\"6000000.000000\"",
                     {"utm.tif.qrv"}, 32633, run.root / east.substr(0, east.size() - 1))},
        {deep + "deep.axl", expectedAxl("minx=\"0.000000\" miny=\"0.000000\" maxx=\"10.000000\" maxy=\"10.000000\"",
                                        {"d.tif.qrv"}, 0, run.root / deep.substr(0, deep.size() - 1))},
        {elan + "\xC3\xA9lan.axl",
         expectedAxl("minx=\"-10.000000\" miny=\"-10.000000\" maxx=\"10.000000\" maxy=\"10.000000\"", {"x.tif.qrv"},
                     4326, run.root / elan.substr(0, elan.size() - 1))},
    };
    for (const auto& t : texts)
        EXPECT_EQ(readFile(run.root / t.file), t.content) << t.file;

    // RGB gives three bands and grey gives one, 16 bits per sample read as UInt16. d.tif has no
    // srs, so GDAL finds no EPSG code.
    const struct {
        std::string file;
        int width, height, bands;
        GDALDataType type;
        std::vector<double> transform;
        std::string epsg;
    } auxes[] = {
        // The geotransform starts at georgn's first corner, as GDAL reads it.
        {roads + "a b.tif.aux", 200, 100, 3, GDT_Byte, {10, 0.1, 0, 60, 0, -0.1}, "4326"},
        {roads + "l'eau & co.tif.aux", 100, 100, 1, GDT_UInt16, {30, 0.1, 0, 60, 0, -0.1}, "4326"},
        {east + "utm.tif.aux", 100, 100, 3, GDT_Byte, {500000, 10, 0, 6000000, 0, -10}, "32633"},
        {deep + "d.tif.aux", 10, 10, 3, GDT_Byte, {0, 1, 0, 10, 0, -1}, ""},
        {elan + "x.tif.aux", 50, 50, 3, GDT_Byte, {-10, 0.4, 0, 10, 0, -0.4}, "4326"},
    };
    for (const auto& a : auxes) {
        SCOPED_TRACE(a.file);
        const hvtest::AuxContent aux = hvtest::readAux(run.root / a.file);
        ASSERT_TRUE(aux.opened);
        EXPECT_EQ(aux.width, a.width);
        EXPECT_EQ(aux.height, a.height);
        EXPECT_EQ(aux.bands, a.bands);
        EXPECT_EQ(aux.type, a.type);
        ASSERT_EQ(aux.transform.size(), 6u);
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(aux.transform[i], a.transform[i]) << i;
        EXPECT_EQ(aux.epsg, a.epsg);
    }

    // In order: the catalogue list, the index, then each folder's listing, its image descriptions,
    // and the same listing again for subfolders. Depth goes first, before the next catalogue.
    // Images refused by name are never described, but map.djvu is, since it is skipped only after
    // its description.
    const std::vector<std::string> requests = {
        kBrowse,
        itemUrl("roads", "pixd-catalog-index"),
        foldersUrl("roads", "/"),
        itemUrl("roads", "/a b.tif"),
        itemUrl("roads", "/l'eau & co.tif"),
        itemUrl("roads", "/caf\xC3\xA9.png"),
        itemUrl("roads", "/map.djvu"),
        foldersUrl("roads", "/"),
        foldersUrl("roads", "/east.2010"),
        itemUrl("roads", "/east.2010/utm.tif"),
        foldersUrl("roads", "/east.2010"),
        foldersUrl("roads", "/east.2010/deep"),
        itemUrl("roads", "/east.2010/deep/d.tif"),
        foldersUrl("roads", "/east.2010/deep"),
        foldersUrl("\xC3\xA9lan", "/"),
        itemUrl("\xC3\xA9lan", "/x.tif"),
        foldersUrl("\xC3\xA9lan", "/"),
    };
    EXPECT_EQ(server.targets(), requests);
    EXPECT_EQ(requests[4], kBrowse + "&cat=roads&item=/l'eau%20%26%20co.tif");

    // Skipped names are told at level 3, control characters escaped.
    const auto errors = run.log.at(3);
    // escapeControls writes a tab as \x09 and the C1 byte as \x85.
    for (const char* line : {"skipping image \"../evil.tif\": its name cannot be a file name",
                             "skipping image \"tab\\x09name\": its name cannot be a file name",
                             "skipping image \"nel\\x85name\": its name cannot be a file name",
                             "skipping folder \"..\": its name cannot be a file name",
                             "skipping folder \"sub/dir\": its name cannot be a file name",
                             "skipping catalog \".\": its name cannot be a file name"})
        EXPECT_NE(std::find(errors.begin(), errors.end(), line), errors.end()) << line;
    EXPECT_TRUE(run.log.contains("image /caf\xC3\xA9.png is not georeferenced: QRV file only"));
}

TEST(ImporterTest, OptionsChooseTheFiles)
{
    LoopbackServer server;
    serveMirror(server);
    ImportRun run;
    // Only QRV files, and only for images with both a code and a georeference. The index's QRV is
    // still written, because writeCatalogIndex does not look at ImportGeoreferencedOnly.
    ASSERT_EQ(run.run(server.hostText(), ImportWriteQrv | ImportGeoreferencedOnly), 0);
    const std::string roads = "127.0.0.1_" + std::to_string(server.port()) + "/roads/";
    std::vector<std::string> files;
    for (const auto& f : tree(run.root.path()))
        if (f.back() != '/')
            files.push_back(f);
    // Only QRV files, and none for d.tif (no code) or café.png (no georeference).
    EXPECT_EQ(files, (std::vector<std::string>{roads + "a b.tif.qrv", roads + "east.2010/utm.tif.qrv",
                                               roads + "l'eau & co.tif.qrv", roads + "pixd-catalog-index.qrv",
                                               "127.0.0.1_" + std::to_string(server.port()) + "/\xC3\xA9lan/x.tif.qrv"}));
}

TEST(ImporterTest, FolderWithoutCatalogue)
{
    CatalogImporter importer;
    // The importer is never initialized; the call returns 3 before any request is made.
    EXPECT_EQ(importer.importFolder(nullptr, "/x", true), 3);
}

TEST(ImporterTest, NameCheck)
{
    const struct {
        std::string name;
        // Names of 251 bytes plus the default 4-byte suffix fit 255, and 252 bytes do not. 0xC2
        // 0x80 and 0xC2 0x9F are C1 controls, while 0xC2 0xA0 is not.
        bool usable;
    } cases[] = {
        {"a.tif", true}, {"l'eau & co", true}, {"\xC3\xA9t\xC3\xA9", true}, {"..a", true}, {"a..", true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"a\\b", false}, {"a\tb", false},
        {"a\x7F", false}, {"a\xC2\x80", false}, {"a\xC2\x9F", false}, {"a\xC2\xA0", true},
        {std::string(251, 'x'), true}, {std::string(252, 'x'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUsableName(c.name), c.usable) << c.name;
}

// Each bad answer ends the import with its code; the failing step's line is
// logged, and the last line (the error detail) carries the code too.
TEST(ImporterTest, BadAnswersEndTheImport)
{
    const std::string good = "<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>";
    std::string bigList = folderAnswer({}, {});
    std::string longImages;
    // Eighty item entries make a list longer than 1024 bytes, so cutting it there lands inside an
    // element.
    for (int i = 0; i < 80; ++i)
        longImages += "<Item name=\"image" + std::to_string(i) + ".tif\"/>";
    const std::string imageList = "<ContentList type=\"image\">" + longImages + "</ContentList>";
    Answer redirect = Answer::withStatus(302);
    redirect.location = "/somewhere";
    // Served as the default answer, this reaches every target not listed. Each "/loop/loop/..."
    // folder names one more "loop" subfolder without end.
    Answer loop = Answer::xml(folderAnswer({}, {"loop"}));

    const struct {
        const char* what;
        std::string target; // answered with bad; empty: the default answer
        Answer bad;
        int32_t code;
        std::string line;
        std::string detail;
    } cases[] = {
        {"404 catalogs", kBrowse, Answer::withStatus(404), -2140864490,
         "[-2140864490] getting catalogs (m_client.getCatalogs(cats))", ""},
        {"500 images", foldersUrl("c", "/"), Answer::withStatus(500), -2140864490,
         "[-2140864490] getting images from server (m_client.getImages(catName, folderPath, images))",
         "[-2140864490] traversing folder c"},
        {"redirect item", itemUrl("c", "/a.tif"), redirect, -2140864490,
         "[-2140864490] getting item info for /a.tif", "[-2140864490] traversing folder c"},
        {"truncated catalogs", kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\"/>"), 1,
         "[1] getting catalogs (m_client.getCatalogs(cats))", ""},
        {"malformed images", foldersUrl("c", "/"), Answer::xml("<ContentList type=\"image\"><Item name=\"a.tif\">"), 1,
         "[1] getting images from server (m_client.getImages(catName, folderPath, images))",
         "[1] traversing folder c"},
        {"cut at 1024", foldersUrl("c", "/"), Answer::xml(imageList.substr(0, 1024)), 1,
         "[1] getting images from server (m_client.getImages(catName, folderPath, images))",
         "[1] traversing folder c"},
        {"closed", kBrowse, Answer::faulty(Answer::kClose), -2140864460,
         "[-2140864460] getting catalogs (m_client.getCatalogs(cats))", ""},
        {"stall", foldersUrl("c", "/"), Answer::faulty(Answer::kStall, imageList, 10), -2140864484,
         "[-2140864484] getting images from server (m_client.getImages(catName, folderPath, images))",
         "[-2140864484] traversing folder c"},
        {"oversize", kBrowse, Answer::xml(std::string(16u * 1024u * 1024u + 1u, ' ')), -2140864449,
         "[-2140864449] getting catalogs (m_client.getCatalogs(cats))", ""},
        {"folder cycle", "", loop, 1, "[1] getting images from server", "[1] traversing folder c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the stall waits for the low-speed limit; the rest keep the
        // defaults, so a loaded machine does not time out.
        HvTransferLimits limits;
        // ConnectionManager's limits are process-wide, so they are set for each case and reset
        // after the loop.
        if (std::string(c.what) == "stall")
            limits.lowSpeedSeconds = 2;
        ConnectionManager::setDefaultLimits(limits);
        LoopbackServer server;
        hvtest::clearProxies();
        server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\"/></ContentList>"));
        server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer({"a.tif"}, {"loop"})));
        server.answer(itemUrl("c", "/a.tif"), Answer::xml(good));
        if (c.target.empty())
            server.setDefault(c.bad);
        else
            server.answer(c.target, c.bad);
        ImportRun run;
        EXPECT_EQ(run.run(server.hostText(), kAllFiles), c.code);
        if (std::string(c.what) == "folder cycle") {
            EXPECT_TRUE(run.log.contains("lies more than 64 levels deep"));
            // Four requests cover the catalogue list, the root listing twice and a.tif. Each of
            // the 64 nested levels then adds two listings, and the 65th level stops before asking.
            EXPECT_EQ(server.targets().size(), 4u + 2u * 64u) << "the walk stops below 64 nested levels";
        } else {
            EXPECT_TRUE(run.log.contains(c.line)) << run.log.last();
        }
        // For failures inside a catalogue, importServer's "traversing folder c" line comes last; a
        // catalogue list failure ends on its own line.
        EXPECT_EQ(run.log.last(), c.detail.empty() ? c.line : c.detail);
        // None of these failures touches a local file or folder, so localFailure stays empty.
        EXPECT_EQ(run.localFailure, "") << "a failure of the server";
    }
    ConnectionManager::setDefaultLimits(HvTransferLimits());
}

TEST(ImporterTest, UnreachablePort)
{
    const std::string host = "127.0.0.1:" + std::to_string(hvtest::closedPort());
    ImportRun run;
    hvtest::clearProxies();
    // The server directory is made before the catalogue request, so a refused connection still
    // leaves it.
    EXPECT_EQ(run.run(host, kAllFiles), -2140864505);
    EXPECT_EQ(run.log.last(), "[-2140864505] getting catalogs (m_client.getCatalogs(cats))");
    EXPECT_EQ(tree(run.root.path()), std::vector<std::string>{"127.0.0.1_" + host.substr(10) + "/"});
}

// Files that cannot be written end the import with errno, AXL files too,
// named by their paths with the reason; an AUX file that cannot be made is
// logged and the walk goes on.
TEST(ImporterTest, WriteFailures)
{
    LoopbackServer server;
    hvtest::clearProxies();
    // A georgn attribute of any value is enough for the index to be asked for.
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\" georgn=\"1\"/></ContentList>"));
    server.answer(itemUrl("c", "pixd-catalog-index"),
                  Answer::xml("<Image width='10' height='10' georgn='0,10,10,0' srs='4326'/>"));
    server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer({"a.tif", "nobands.tif"}, {})));
    server.answer(itemUrl("c", "/a.tif"),
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
    // Without a colorspace this image gets no AUX file, as the c.axl case checks; without an srs
    // it gets no code.
    server.answer(itemUrl("c", "/nobands.tif"), Answer::xml("<Image width='10' height='10' georgn='0,10,10,0'/>"));
    const std::string dir = "127.0.0.1_" + std::to_string(server.port()) + "/c/";
    const struct {
        const char* blocked; // made a directory beforehand, so it cannot be written
        int32_t code;
    } cases[] = {
        {"pixd-catalog-index.qrv", EISDIR},
        {"a.tif.qrv", EISDIR},
        {"a.tif.qvw", EISDIR},
        {"a.tif.aux", EISDIR},
        {"a.tif.axl", EISDIR},
        {"pixd-catalog-index.axl", EISDIR},
        {"c.axl", EISDIR}, // the folder's, written after every image
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        ImportRun run;
        // A directory standing at the output's name makes the write fail with EISDIR, errno 21, as
        // the "[21]" log line shows.
        std::filesystem::create_directories(run.root / dir + c.blocked);
        EXPECT_EQ(run.run(server.hostText(), kAllFiles), c.code);
        const std::string path = run.root / dir + c.blocked;
        EXPECT_TRUE(run.log.contains("[21] error writing to " + path + " (Is a directory)")) << run.log.last();
        EXPECT_EQ(run.localFailure, "writing the local file " + path + ": Is a directory");
        // The AUX of an image without bands cannot be made: logged.
        if (std::string(c.blocked) == "c.axl") {
            // Only the folder AXL case gets past every image, so the bandless image's outcome is
            // checked there.
            EXPECT_FALSE(std::filesystem::exists(run.root / dir + "nobands.tif.aux"));
            EXPECT_TRUE(std::filesystem::exists(run.root / dir + "nobands.tif.qrv"));
            EXPECT_TRUE(run.log.contains("could not make the AUX file nobands.tif.aux"));
        }
    }
}

// An image whose x step is negative (east to the left) gets no AUX file,
// which GDAL would read mirrored, and a line in the log; its other files
// are written and the walk goes on. South-up images get theirs.
TEST(ImporterTest, AuxFilesOnlyWhereGdalReadsThemInPlace)
{
    LoopbackServer server;
    hvtest::clearProxies();
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\"/></ContentList>"));
    const struct {
        const char* name;
        const char* georgn; // ulx, uly, lrx, lry of a 10 x 10 image, away from
                            // (0, 0): GDAL takes (0, 1, 0, 0, 0, 1) for no transform
        double xres, yres;
    } images[] = {
        {"east-left.tif", "30,30,20,20", -1, -1},
        {"north-up.tif", "20,30,30,20", 1, -1},
        {"both.tif", "30,20,20,30", -1, 1},
        {"south-up.tif", "20,20,30,30", 1, 1},
    };
    std::vector<std::string> names;
    for (const auto& i : images) {
        names.push_back(i.name);
        server.answer(itemUrl("c", std::string("/") + i.name),
                      Answer::xml(std::string("<Image width='10' height='10' colorspace='RGB' georgn='") + i.georgn +
                                  "' srs='4326'/>"));
    }
    server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer(names, {})));
    ImportRun run;
    ASSERT_EQ(run.run(server.hostText(), kAllFiles), 0) << run.log.last();
    const std::string dir = run.root / ("127.0.0.1_" + std::to_string(server.port()) + "/c/");
    for (const auto& i : images) {
        SCOPED_TRACE(i.name);
        const std::string image = dir + i.name;
        for (const char* suffix : {".qrv", ".qvw", ".axl"})
            EXPECT_TRUE(std::filesystem::exists(image + suffix)) << suffix;
        const std::string line = std::string("[1] could not make the AUX file ") + i.name +
                                 ".aux: its x step is negative, which GDAL would read mirrored";
        if (i.xres < 0) {
            EXPECT_FALSE(std::filesystem::exists(image + ".aux"));
            EXPECT_TRUE(run.log.contains(line));
            continue;
        }
        EXPECT_FALSE(run.log.contains(line));
        const hvtest::AuxContent aux = hvtest::readAux(image + ".aux");
        ASSERT_EQ(aux.transform.size(), 6u);
        // Exact comparison: whole-number steps survive the AUX file unchanged.
        EXPECT_EQ(aux.transform[1], i.xres);
        EXPECT_EQ(aux.transform[5], i.yres);
    }
}

// A tree deeper than the longest path the system takes is walked one name
// at a time; the AXL files still name their whole directory.
TEST(ImporterTest, TreeDeeperThanTheLongestPath)
{
    LoopbackServer server;
    hvtest::clearProxies();
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\"/></ContentList>"));
    const std::string name(200, 'd');
    std::string folder = "/";
    // Levels 0 to 64 make the root and 64 nested folders of 200-byte names. The deepest sits at
    // depth 64, which the depth check still accepts.
    for (int level = 0; level <= kHvMaxFolderDepth; ++level) {
        const bool deepest = level == kHvMaxFolderDepth;
        server.answer(foldersUrl("c", folder), Answer::xml(folderAnswer(deepest ? std::vector<std::string>{"a.tif"}
                                                                                : std::vector<std::string>{},
                                                                        deepest ? std::vector<std::string>{}
                                                                                : std::vector<std::string>{name})));
        // Each level's target is the parent's path plus one more name, joined the way joinFolder
        // joins them.
        if (!deepest)
            folder += (folder == "/" ? "" : "/") + name;
    }
    server.answer(itemUrl("c", folder + "/a.tif"),
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
    ImportRun run;
    ASSERT_EQ(run.run(server.hostText(), kAllFiles), 0) << run.log.last();
    EXPECT_EQ(run.endDirectory, run.root.path());

    // Down the tree by descriptors: the whole path is too long to open.
    std::vector<std::string> components = {"127.0.0.1_" + std::to_string(server.port()), "c"};
    components.insert(components.end(), kHvMaxFolderDepth, name);
    std::string where = run.root.path();
    // The check descends one component at a time with openat and O_NOFOLLOW, never opening the
    // full path.
    int fd = ::open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& component : components) {
        const int next = ::openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << "missing level " << where.size();
        fd = next;
        where += "/" + component;
    }
    // The 64 nested names alone add 64 × 201 bytes, so the path the AXL file names exceeds
    // PATH_MAX.
    ASSERT_GT(where.size(), static_cast<size_t>(PATH_MAX));
    for (const char* file : {"a.tif.qrv", "a.tif.qvw", "a.tif.aux", "a.tif.axl"}) {
        struct stat st;
        // AT_SYMLINK_NOFOLLOW makes each output count only as a real file, not as a link standing
        // in its place.
        EXPECT_EQ(::fstatat(fd, file, &st, AT_SYMLINK_NOFOLLOW), 0) << file;
        EXPECT_GT(st.st_size, 0) << file;
    }
    const int axl = ::openat(fd, "a.tif.axl", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(axl, 0);
    // One read into a 64 KiB buffer takes the whole small AXL file.
    std::string text(1 << 16, '\0');
    const ssize_t got = ::read(axl, &text[0], text.size());
    ::close(axl);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // The workspace is the full path, longer than PATH_MAX, built from m_where rather than from
    // getcwd.
    EXPECT_EQ(text, expectedAxl("minx=\"0.000000\" miny=\"0.000000\" maxx=\"10.000000\" maxy=\"10.000000\"",
                                {"a.tif.qrv"}, 4326, where));
}

// A symbolic link to a directory planted in the output tree is not
// followed, wherever it stands: the import stops and names it.
TEST(ImporterTest, LinksInTheOutputTreeAreRefused)
{
    LoopbackServer server;
    hvtest::clearProxies();
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\"/></ContentList>"));
    server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer({"a.tif"}, {"sub"})));
    server.answer(foldersUrl("c", "/sub"), Answer::xml(folderAnswer({"b.tif"}, {})));
    const std::string image = "<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>";
    server.answer(itemUrl("c", "/a.tif"), Answer::xml(image));
    server.answer(itemUrl("c", "/sub/b.tif"), Answer::xml(image));
    const std::string serverDir = "127.0.0.1_" + std::to_string(server.port());
    const struct {
        std::string parent; // below the root
        std::string link;
    } cases[] = {{"", serverDir}, {serverDir, "c"}, {serverDir + "/c", "sub"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ImportRun run;
        TempDir outside;
        std::filesystem::create_directories(run.root / c.parent);
        // The link stands where the import will make a directory, so mkdir reports EEXIST and only
        // the O_NOFOLLOW open catches it.
        ASSERT_EQ(::symlink(outside.path().c_str(), (run.root / c.parent + "/" + c.link).c_str()), 0);
        EXPECT_EQ(run.run(server.hostText(), kAllFiles), -1);
        const auto errors = run.log.at(3);
        const std::string path = run.root / (c.parent.empty() ? c.link : c.parent + "/" + c.link);
        EXPECT_NE(std::find(errors.begin(), errors.end(),
                            "[-1] changing to output directory " + path + ": a symbolic link, not followed"),
                  errors.end())
            << run.log.last();
        EXPECT_EQ(run.localFailure, "entering the local folder " + path + ": a symbolic link, not followed");
        // Nothing may reach the link's target, so the directory outside stays empty.
        EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "written through the link";
    }
}

// Cancel on an unreadable index description ends the import; OK goes on.
TEST(ImporterTest, UnreadableIndexAsksTheUser)
{
    LoopbackServer server;
    hvtest::clearProxies();
    // An empty georgn still counts as present, so the index is asked for.
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\" georgn=\"\"/></ContentList>"));
    // The unterminated description makes the client show one message box, whose answer decides the
    // result.
    server.answer(itemUrl("c", "pixd-catalog-index"), Answer::xml("<Image width='10'"));
    server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer({}, {})));
    for (int32_t answer : {HV_IDCANCEL, HV_IDOK}) {
        ScriptedMessageBox box;
        box.script({answer});
        ImportRun run;
        // Cancel makes getItemInfo return 1, which ends the import. OK leaves the index out, and
        // the import ends with 0.
        EXPECT_EQ(run.run(server.hostText(), kAllFiles, &box), answer == HV_IDCANCEL ? 1 : 0);
        EXPECT_EQ(box.shown().size(), 1u);
    }
}

} // namespace

namespace {

// The ENVELOPE attributes of an AXL text.
std::string envelopeOf(const std::string& axl)
{
    const size_t start = axl.find("<ENVELOPE ");
    const size_t end = axl.find(" name=\"Initial_Extent\"", start);
    // Ten bytes skip "<ENVELOPE "; a text without either marker gives an empty string.
    return start == std::string::npos || end == std::string::npos ? std::string() : axl.substr(start + 10, end - start - 10);
}

// The folder's extent is the union of its images' rectangles whichever way
// each image faces (south-up, north-up, mirrored), in any order of the list.
TEST(ImporterTest, FolderExtentIsTheUnionOfItsImages)
{
    const struct {
        const char* what;
        std::vector<std::string> georgns; // of 10 x 10 images, in list order
        std::string envelope;
    } cases[] = {
        {"north-up, side by side", {"0,10,10,0", "10,20,20,10"},
         "minx=\"0.000000\" miny=\"0.000000\" maxx=\"20.000000\" maxy=\"20.000000\""},
        {"south-up and north-up, one place", {"0,0,10,10", "0,10,10,0"},
         "minx=\"0.000000\" miny=\"0.000000\" maxx=\"10.000000\" maxy=\"10.000000\""},
        {"mirrored and north-up, one place", {"10,0,0,10", "0,10,10,0"},
         "minx=\"0.000000\" miny=\"0.000000\" maxx=\"10.000000\" maxy=\"10.000000\""},
        {"south-up, north-up, mirrored both ways, apart", {"20,20,30,30", "0,10,10,0", "50,50,40,40"},
         "minx=\"0.000000\" miny=\"0.000000\" maxx=\"50.000000\" maxy=\"50.000000\""},
        {"mirrored left-right, apart", {"-5,-5,-15,5", "30,-20,20,-30"},
         "minx=\"-15.000000\" miny=\"-30.000000\" maxx=\"30.000000\" maxy=\"5.000000\""},
        {"south-up only", {"0,0,10,10", "5,5,25,15"},
         "minx=\"0.000000\" miny=\"0.000000\" maxx=\"25.000000\" maxy=\"15.000000\""},
    };
    for (const auto& c : cases) {
        // The order starts sorted, so next_permutation goes through every order: three images give
        // six runs, two give two.
        std::vector<size_t> order(c.georgns.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        do {
            std::string shown = c.what;
            std::vector<std::string> names;
            for (size_t i : order) {
                // Names follow the georgn's index, not the list position, so each image keeps its
                // rectangle in every order.
                names.push_back("i" + std::to_string(i) + ".tif");
                shown += " " + c.georgns[i];
            }
            SCOPED_TRACE(shown);
            LoopbackServer server;
            hvtest::clearProxies();
            server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\"/></ContentList>"));
            server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer(names, {})));
            for (size_t i = 0; i < c.georgns.size(); ++i)
                server.answer(itemUrl("c", "/i" + std::to_string(i) + ".tif"),
                              Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='" + c.georgns[i] +
                                          "' srs='4326'/>"));
            ImportRun run;
            // Only QRV and AXL files, which are all the envelope check needs.
            ASSERT_EQ(run.run(server.hostText(), ImportWriteQrv | ImportWriteAxl), 0) << run.log.last();
            const std::string dir = run.root / ("127.0.0.1_" + std::to_string(server.port()) + "/c/");
            EXPECT_EQ(envelopeOf(readFile(dir + "c.axl")), c.envelope);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// A file name met twice in one directory in one import (an image named like
// its catalogue, an image listed twice) keeps the first file: the later one
// is not written, and is named in the log and counted.
TEST(ImporterTest, NameClashesKeepTheFirstFile)
{
    LoopbackServer server;
    hvtest::clearProxies();
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\"/></ContentList>"));
    // The image "c" and the folder AXL of catalogue "c" share the name c.axl. The image is listed
    // first, so its AXL wins.
    server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer({"c", "a.tif", "a.tif"}, {"sub"})));
    server.answer(foldersUrl("c", "/sub"), Answer::xml(folderAnswer({"c"}, {})));
    server.answer(itemUrl("c", "/c"),
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
    server.answer(itemUrl("c", "/a.tif"),
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='20,10,30,0' srs='4326'/>"));
    server.answer(itemUrl("c", "/sub/c"),
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='50,10,60,0' srs='4326'/>"));
    ImportRun run;
    ASSERT_EQ(run.run(server.hostText(), kAllFiles), 0) << run.log.last();
    const std::string where = run.root / ("127.0.0.1_" + std::to_string(server.port()) + "/c");
    // c.axl is the image's, not the folder's with both images.
    EXPECT_EQ(readFile(where + "/c.axl"),
              expectedAxl("minx=\"0.000000\" miny=\"0.000000\" maxx=\"10.000000\" maxy=\"10.000000\"", {"c.qrv"}, 4326,
                          where));
    // The second a.tif writes nothing and is left out of the folder list.
    EXPECT_EQ(run.clashes, 2u);
    const auto errors = run.log.at(3);
    for (const std::string& line :
         {"not writing c.axl in " + where + ": this import wrote a file of that name there already",
          "not writing a.tif.qrv in " + where + ": this import wrote a file of that name there already"})
        EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 1) << line;
    // Another directory is another place: sub has its own c.axl and sub.axl.
    EXPECT_EQ(envelopeOf(readFile(where + "/sub/c.axl")),
              "minx=\"50.000000\" miny=\"0.000000\" maxx=\"60.000000\" maxy=\"10.000000\"");
    // In sub, the folder AXL takes the folder's base name, so no clash arises there.
    EXPECT_TRUE(std::filesystem::exists(where + "/sub/sub.axl"));
}

} // namespace

namespace {

// A catalogue of 98 requests: an index, and 30 images in each of three
// folders.
void serveManyImages(LoopbackServer& server)
{
    hvtest::clearProxies();
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\" georgn=\"0,10,10,0\"/>"
                                       "</ContentList>"));
    server.answer(itemUrl("c", "pixd-catalog-index"),
                  Answer::xml("<Image width='10' height='10' georgn='0,10,10,0' srs='4326'/>"));
    std::vector<std::string> images;
    for (int i = 0; i < 30; ++i)
        images.push_back("i" + std::to_string(i) + ".tif");
    // Three folders with thirty images each; only the root lists f1 and f2 as subfolders.
    for (const std::string folder : {"/", "/f1", "/f2"}) {
        server.answer(foldersUrl("c", folder),
                      Answer::xml(folderAnswer(images, folder == "/" ? std::vector<std::string>{"f1", "f2"}
                                                                     : std::vector<std::string>{})));
        for (int i = 0; i < 30; ++i)
            server.answer(itemUrl("c", (folder == "/" ? "/" : folder + "/") + images[i]),
                          Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='" + std::to_string(i) +
                                      ",10," + std::to_string(i + 1) + ",0' srs='4326'/>"));
    }
}

// Every file below root with its bytes, root itself written as ROOT.
std::map<std::string, std::string> filesBelow(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (const std::string& name : tree(root)) {
        if (name.back() == '/')
            continue;
        std::string text = readFile(root + "/" + name);
        // AXL files name their absolute workspace, which differs between temporary roots, so it is
        // replaced before comparing.
        for (size_t at; (at = text.find(root)) != std::string::npos;)
            text.replace(at, root.size(), "ROOT");
        out[name] = text;
    }
    return out;
}

// A server may end a kept-alive connection just as the next request comes;
// the request goes again on a new connection. However often that happens in
// one import, it writes the same files as against a server that never does,
// each request answered once.
TEST(ImporterTest, ConnectionsTheServerEndsAreRetried)
{
    LoopbackServer server;
    serveManyImages(server);
    // AUX files left out: GDAL makes them slowly, and they depend on the
    // answers as the others do.
    const uint8_t flags = ImportWriteQrv | ImportWriteWorld | ImportWriteAxl;
    ImportRun reference;
    ASSERT_EQ(reference.run(server.hostText(), flags), 0) << reference.log.last();
    const std::vector<std::string> requests = server.targets();
    // 98 requests: the catalogue list, the index, and for each of three folders two listings plus
    // thirty descriptions (1 + 1 + 3 × 32).
    ASSERT_EQ(requests.size(), 98u);
    const auto files = filesBelow(reference.root.path());
    // Two index files, plus per folder thirty images with three files each and one folder AXL.
    ASSERT_EQ(files.size(), 2u + 3u * (3u * 30u + 1u));

    const struct {
        const char* what;
        size_t dropAt;
        int closeAfterMs;
    } cases[] = {
        {"each connection's eleventh request", 11, -1},
        {"each connection's fifth request", 5, -1},
        {"each connection's second request", 2, -1},
        {"each connection 2 ms after an answer", 0, 2},
        {"each connection just after an answer", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        server.dropKeptAliveAt(c.dropAt);
        server.closeAfterAnswer(c.closeAfterMs);
        const size_t droppedBefore = server.dropped();
        ImportRun run;
        EXPECT_EQ(run.run(server.hostText(), flags), 0) << run.log.last();
        const auto written = filesBelow(run.root.path());
        std::vector<std::string> differing;
        for (const auto& f : files)
            if (!written.count(f.first) || written.at(f.first) != f.second)
                differing.push_back(f.first);
        EXPECT_EQ(written.size(), files.size());
        EXPECT_TRUE(differing.empty()) << differing.size() << " files missing or differing, such as " << differing[0];
        // Every request reaches the server exactly once and in the same order as without drops; a
        // retry does not add a target.
        EXPECT_EQ(server.targets(), requests);
        // One connection for dropAt - 1 requests, then one drop, each time.
        if (c.dropAt) {
            // With dropAt 11, each connection serves ten requests, giving 97 / 10 = 9 drops;
            // dropAt 2 gives 97.
            EXPECT_EQ(server.dropped() - droppedBefore, (requests.size() - 1) / (c.dropAt - 1));
        }
    }
}

// The index is asked for only where the catalogue has a georgn; a failed
// request for it only leaves out the index files: the import goes on.
// Cancel on an unreadable one is the one answer that ends the import
// (UnreadableIndexAsksTheUser).
TEST(ImporterTest, FailedIndexRequestSkipsTheIndexOnly)
{
    Answer redirect = Answer::withStatus(302);
    redirect.location = "/elsewhere";
    const struct {
        const char* what;
        Answer index;
    } cases[] = {
        {"404", Answer::withStatus(404)},
        {"500", Answer::withStatus(500)},
        {"redirect", redirect},
        {"closed unanswered", Answer::faulty(Answer::kClose)},
        {"cut short", Answer::faulty(Answer::kCut, std::string(500, ' '), 100)},
        {"oversize", Answer::xml(std::string(16u * 1024u * 1024u + 1u, ' '))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server;
        hvtest::clearProxies();
        server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\" georgn=\"0,10,10,0\"/>"
                                           "</ContentList>"));
        // Each case answers only the index badly; the catalogue, folder and image answers stay
        // good.
        server.answer(itemUrl("c", "pixd-catalog-index"), c.index);
        server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer({"a.tif"}, {})));
        server.answer(itemUrl("c", "/a.tif"),
                      Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
        ImportRun run;
        EXPECT_EQ(run.run(server.hostText(), kAllFiles), 0) << run.log.last();
        const std::string top = "127.0.0.1_" + std::to_string(server.port()) + "/", where = top + "c/";
        // Only the index files are missing; the image's four files and the folder AXL are all
        // written.
        EXPECT_EQ(tree(run.root.path()), (std::vector<std::string>{top, where, where + "a.tif.aux", where + "a.tif.axl",
                                                                   where + "a.tif.qrv", where + "a.tif.qvw",
                                                                   where + "c.axl"}));
        // The last request is the root's subfolder listing, so the walk ran to its end.
        EXPECT_EQ(server.targets().back(), foldersUrl("c", "/"));
    }
}

// A file the import must keep (the preferences file), standing under any
// output's name (itself, a hard link or a symbolic link to it), is never
// written: the import ends there with EBUSY, names it, and leaves its bytes
// as they were.
TEST(ImporterTest, KeptFileIsNeverAnOutput)
{
    LoopbackServer server;
    hvtest::clearProxies();
    server.answer(kBrowse, Answer::xml("<ContentList type=\"catalog\"><Item name=\"c\" georgn=\"0,10,10,0\"/>"
                                       "</ContentList>"));
    server.answer(itemUrl("c", "pixd-catalog-index"),
                  Answer::xml("<Image width='10' height='10' georgn='0,10,10,0' srs='4326'/>"));
    server.answer(foldersUrl("c", "/"), Answer::xml(folderAnswer({"a.tif"}, {})));
    server.answer(itemUrl("c", "/a.tif"),
                  Answer::xml("<Image width='10' height='10' colorspace='RGB' georgn='0,10,10,0' srs='4326'/>"));
    const std::string dir = "127.0.0.1_" + std::to_string(server.port()) + "/c";
    const std::string prefs = "<?xml version='1.0' encoding='utf-8'?>\r\n<Harvester Version='1.0'>\r\n"
                              "   <Port>81</Port>\r\n</Harvester>\r\n";
    enum Kind { kItself, kHardLink, kSymbolicLink };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"pixd-catalog-index.qrv", kItself}, {"pixd-catalog-index.axl", kItself}, {"a.tif.qrv", kItself},
        {"a.tif.qvw", kItself}, {"a.tif.aux", kItself}, {"a.tif.axl", kItself}, {"c.axl", kItself},
        {"c.axl", kHardLink}, {"a.tif.qrv", kSymbolicLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.kind));
        ImportRun run;
        TempDir elsewhere;
        std::filesystem::create_directories(run.root / dir);
        const std::string output = run.root / dir + "/" + c.name;
        // In the kItself cases the kept file stands at the output's own path; otherwise it lives
        // elsewhere and the output name is a link to it.
        const std::string kept = c.kind == kItself ? output : elsewhere / "prefs.xml";
        hcos::testing::writeFile(kept, prefs);
        if (c.kind == kHardLink)
            std::filesystem::create_hard_link(kept, output);
        else if (c.kind == kSymbolicLink)
            std::filesystem::create_symlink(kept, output);
        struct stat st;
        // stat follows the link, so the device and inode are the kept file's own, as refuseKept
        // will see them.
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        run.prepare = [&](CatalogImporter& importer) {
            importer.keepFile(st.st_dev, st.st_ino, "preferences file " + kept);
        };
        // EBUSY is errno 16, which the "[16]" log line carries.
        EXPECT_EQ(run.run(server.hostText(), kAllFiles), EBUSY);
        EXPECT_TRUE(run.log.contains("[16] not writing " + std::string(c.name) + " in " + run.root / dir +
                                     ": it is the preferences file " + kept))
            << run.log.last();
        EXPECT_EQ(run.localFailure,
                  "writing the local file " + output + ": it is the preferences file " + kept);
        EXPECT_EQ(readFile(kept), prefs);
        // Neither the kept file nor the name standing for it changed.
        EXPECT_EQ(readFile(output), prefs);
        // The symbolic link stays a link; the import neither replaced nor removed it.
        EXPECT_EQ(std::filesystem::is_symlink(output), c.kind == kSymbolicLink);
    }
}

} // namespace
