// GMLJP2 georeferencing through the reader manager: files written by GDAL
// (the expected georeference and CRS are what GDAL reads from the same
// boxes, testdata/gmljp2/expected.txt), JPX files with two coverages, and
// damaged or hostile GML that must fail cleanly without reading files or
// contacting hosts.
#include "GMLJP2Constants.h"
#include "GMLJP2ReaderManager.h"
#include "JPCReader.h"
#include "Jpeg2000ReaderSource.h"
#include "hc_crs_testing.h"
#include "hc_filespec.h"
#include "hc_stream.h"
#include "hc_xmlPlatform.h"
#include "hci_geocoord.h"
#include "hcos_testing.h"
#include "gmljp2_testing.h"
#include "jp2_testing.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace Halcyra {
namespace {

using testing::dataPath;
using testing::MemoryFile;
using namespace testing::gmljp2;

// A root instance with one coverage of codestream 0 (8 x 6 pixels).
std::string rootInstance(const std::string& srsName, const std::string& pos, const std::string& offset1 = "30 0",
                         const std::string& offset2 = "0 -30", const std::string& fileName = "gmljp2://codestream/0",
                         const std::string& prolog = "")
{
    return "<?xml version=\"1.0\"?>\n" + prolog +
           "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\">"
           "<gml:featureMember><gml:FeatureCollection><gml:featureMember>"
           "<gml:RectifiedGridCoverage dimension=\"2\"><gml:rectifiedGridDomain><gml:RectifiedGrid dimension=\"2\">"
           "<gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low><gml:high>7 5</gml:high></gml:GridEnvelope>"
           "</gml:limits><gml:axisName>x</gml:axisName><gml:axisName>y</gml:axisName>"
           "<gml:origin><gml:Point srsName=\"" +
           srsName + "\"><gml:pos>" + pos +
           "</gml:pos></gml:Point></gml:origin>"
           "<gml:offsetVector>" +
           offset1 + "</gml:offsetVector><gml:offsetVector>" + offset2 +
           "</gml:offsetVector></gml:RectifiedGrid></gml:rectifiedGridDomain>"
           "<gml:rangeSet><gml:File><gml:rangeParameters/><gml:fileName>" +
           fileName +
           "</gml:fileName><gml:fileStructure>Record Interleaved</gml:fileStructure></gml:File></gml:rangeSet>"
           "</gml:RectifiedGridCoverage></gml:featureMember></gml:FeatureCollection></gml:featureMember>"
           "</gml:FeatureCollection>\n";
}

// A CRS dictionary defining WGS 84 / UTM zone 33N under the id crs1.
std::string utm33Dictionary()
{
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    char* gml = nullptr;
    srs.exportToXML(&gml);
    std::string entry = gml;
    CPLFree(gml);
    const size_t id = entry.find("gml:id=\"");
    entry.replace(id + 8, entry.find('"', id + 8) - id - 8, "crs1");
    return "<gml:Dictionary gml:id=\"d\" xmlns:gml=\"http://www.opengis.net/gml\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><gml:name>d</gml:name><gml:dictionaryEntry>" +
           entry + "</gml:dictionaryEntry></gml:Dictionary>";
}

// ------------------------------------------------------------ opening

// The reader's georeference (status of createReader in status).
struct Geo {
    int32_t status = -1;
    HCIGeoCoord geo;
    bool implicit = true;
};

Geo georeference(GMLJP2ReaderManager& manager, uint32_t index)
{
    Geo g;
    JPCReader* reader = nullptr;
    g.status = manager.createReader(index, reader);
    if (reader) {
        HCIRefPtr<JPCReader> held;
        held.adopt(reader);
        g.geo = *reader->getGeoCoord();
        g.implicit = reader->isGeoCoordImplicit();
    }
    return g;
}

// One line of a fixture folder's expected.txt: a file name, the geotransform
// gdalinfo reads and the WKT of its CRS ("NONE" where it reads none).
struct GdalReading {
    std::string name;
    double gt[6] = {};
    std::string wkt;
};

std::vector<GdalReading> gdalReadings(const std::string& path)
{
    std::vector<GdalReading> readings;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        GdalReading r;
        fields >> r.name >> r.gt[0] >> r.gt[1] >> r.gt[2] >> r.gt[3] >> r.gt[4] >> r.gt[5];
        std::getline(fields, r.wkt);
        const size_t text = r.wkt.find_first_not_of(' ');
        r.wkt = text == std::string::npos ? std::string() : r.wkt.substr(text);
        readings.push_back(r);
    }
    return readings;
}

bool sameCRS(const char* ours, const std::string& theirs)
{
    if (!ours)
        return false;
    OGRSpatialReference a, b;
    if (a.importFromWkt(ours) != OGRERR_NONE || b.importFromWkt(theirs.c_str()) != OGRERR_NONE)
        return false;
    const char* options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS",
                             nullptr};
    return a.IsSame(&b, options);
}

using GMLJP2ReaderManagerTest = PlatformTest;

// Each GDAL-made file georeferences as GDAL reads it, moved by half a pixel
// to the pixel centre, with the same CRS (EPSG 4326 in x/y order).
TEST_F(GMLJP2ReaderManagerTest, GDALFilesMatchGDAL)
{
    int files = 0;
    for (const GdalReading& r : gdalReadings(dataPath("gmljp2/expected.txt"))) {
        const std::string& name = r.name;
        const double* gt = r.gt;
        const std::string& wkt = r.wkt;
        SCOPED_TRACE(name);
        Opened o = openPath(dataPath("gmljp2/" + name + ".jp2"));
        ASSERT_EQ(o.openStatus, 0);
        EXPECT_TRUE(o.manager->isGMLPresent());
        const Geo g = georeference(*o.manager, 0);
        ASSERT_EQ(g.status, 0);
        EXPECT_FALSE(g.implicit);
        EXPECT_NEAR(g.geo.getX(), gt[0] + gt[1] / 2 + gt[2] / 2, 1e-9);
        EXPECT_NEAR(g.geo.getY(), gt[3] + gt[4] / 2 + gt[5] / 2, 1e-9);
        EXPECT_DOUBLE_EQ(g.geo.getXRes(), gt[1]);
        EXPECT_DOUBLE_EQ(g.geo.getXRot(), gt[2]);
        EXPECT_DOUBLE_EQ(g.geo.getYRot(), gt[4]);
        EXPECT_DOUBLE_EQ(g.geo.getYRes(), gt[5]);
        EXPECT_TRUE(sameCRS(g.geo.getWKT(), wkt)) << (g.geo.getWKT() ? g.geo.getWKT() : "no WKT");
        ++files;
    }
    EXPECT_EQ(files, 4);
}

// Every srsName form (URN, versioned URN, OGC URL, the short EPSG:n form,
// dictionary references) georeferences as gdalinfo reads the same file
// (testdata/srsname/expected.txt): axes swapped only where GDAL swaps them,
// rotated and turned grids kept, and no CRS where GDAL reads none. Grid
// envelopes that do not fit the codestream are refused.
TEST_F(GMLJP2ReaderManagerTest, SrsNameFormsMatchGdalinfo)
{
    int files = 0;
    for (const GdalReading& r : gdalReadings(dataPath("srsname/expected.txt"))) {
        const std::string& name = r.name;
        const double* gt = r.gt;
        const std::string& wkt = r.wkt;
        SCOPED_TRACE(name);
        Opened o = openPath(dataPath("srsname/" + name + ".jp2"));
        ASSERT_EQ(o.openStatus, 0);
        const Geo g = georeference(*o.manager, 0);
        ++files;
        if (name.compare(0, 9, "envelope_") == 0) {
            EXPECT_EQ(g.status, 1);
            continue;
        }
        ASSERT_EQ(g.status, 0);
        EXPECT_FALSE(g.implicit);
        const double ours[6] = {g.geo.getX() - g.geo.getXRes() / 2 - g.geo.getXRot() / 2, g.geo.getXRes(),
                                g.geo.getXRot(), g.geo.getY() - g.geo.getYRot() / 2 - g.geo.getYRes() / 2,
                                g.geo.getYRot(), g.geo.getYRes()};
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(ours[i], gt[i], 1e-9 * std::max(1.0, std::fabs(gt[i]))) << i;
        if (wkt == "NONE")
            EXPECT_EQ(g.geo.getWKT(), nullptr) << g.geo.getWKT();
        else
            EXPECT_TRUE(sameCRS(g.geo.getWKT(), wkt)) << (g.geo.getWKT() ? g.geo.getWKT() : "no WKT");
    }
    EXPECT_EQ(files, 22);
}

// The reader's geotransform (upper-left corner) is gt to a relative 1e-12,
// and its CRS is what GDAL calls the same as wkt.
void expectGdalReading(const Geo& g, const GdalReading& r)
{
    const HCIGeoCoord& geo = g.geo;
    const double ours[6] = {geo.getX() - geo.getXRes() / 2 - geo.getXRot() / 2, geo.getXRes(), geo.getXRot(),
                            geo.getY() - geo.getYRot() / 2 - geo.getYRes() / 2, geo.getYRot(), geo.getYRes()};
    const double pixel = std::max(std::fabs(r.gt[1]), std::fabs(r.gt[5]));
    for (int i = 0; i < 6; ++i)
        EXPECT_LE(std::fabs(ours[i] - r.gt[i]), 1e-12 * std::max(std::fabs(r.gt[i]), pixel))
            << i << ": " << ours[i] << " for " << r.gt[i];
    OGRSpatialReference a, b;
    ASSERT_NE(geo.getWKT(), nullptr);
    ASSERT_EQ(a.importFromWkt(geo.getWKT()), OGRERR_NONE);
    ASSERT_EQ(b.importFromWkt(r.wkt.c_str()), OGRERR_NONE);
    EXPECT_TRUE(a.IsSame(&b)) << geo.getWKT();
}

// Files GDAL writes with its default options carry a GMLJP2 and a GeoTIFF
// box (testdata/twoboxes, made by its script). Where the coverage gives a
// geotransform and no CRS (its dictionary does not hold the id it names,
// or holds a conversion without parameters), the GeoTIFF box's CRS stays,
// and the file reads as GDAL reads it. Where both give a CRS, the
// coverage's georeference wins, CRS included.
TEST_F(GMLJP2ReaderManagerTest, CoverageWithoutCRSKeepsTheGeoTIFFBoxCRS)
{
    std::map<std::string, GdalReading> gmlAlone;
    for (const GdalReading& r : gdalReadings(dataPath("twoboxes/gml.expected.txt")))
        gmlAlone[r.name] = r;
    int files = 0;
    for (const GdalReading& r : gdalReadings(dataPath("twoboxes/expected.txt"))) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(gmlAlone[r.name].wkt, "NONE") << "GDAL reads a CRS from the GML alone";
        Opened o = openPath(dataPath("twoboxes/" + r.name));
        ASSERT_EQ(o.openStatus, 0);
        EXPECT_TRUE(o.manager->isGMLPresent());
        const Geo g = georeference(*o.manager, 0);
        ASSERT_EQ(g.status, 0);
        EXPECT_FALSE(g.implicit);
        expectGdalReading(g, r);
        ++files;
    }
    EXPECT_EQ(files, 9);

    // GeoTIFF box: EPSG 32633; GML: EPSG 32634 at another origin.
    const GdalReading& both = gmlAlone["both_32634.jp2"];
    ASSERT_NE(both.wkt.find("UTM zone 34N"), std::string::npos) << both.wkt;
    Opened o = openPath(dataPath("twoboxes/both_32634.jp2"));
    ASSERT_EQ(o.openStatus, 0);
    const Geo g = georeference(*o.manager, 0);
    ASSERT_EQ(g.status, 0);
    expectGdalReading(g, both);
}

// A GML 3.2 (GMLJP2 2.0) file opens, without GML georeference.
TEST_F(GMLJP2ReaderManagerTest, Version2FileOpensWithoutGMLGeoreference)
{
    Opened o = openPath(dataPath("gmljp2/v2.jp2"));
    ASSERT_EQ(o.openStatus, 0);
    const Geo g = georeference(*o.manager, 0);
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(g.implicit);
}

// Two codestreams, two coverages: each gets its own, whatever the order;
// an uncovered codestream 0 does not keep codestream 1 from its coverage.
TEST_F(GMLJP2ReaderManagerTest, EachCodestreamGetsItsCoverage)
{
    struct Case {
        const char* file;
        bool covered0;
    } cases[] = {{"two_codestreams.jpx", true}, {"two_codestreams_reversed.jpx", true},
                 {"two_codestreams_only1.jpx", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Opened o = openPath(dataPath(std::string("gmljp2/") + c.file));
        ASSERT_EQ(o.openStatus, 0);
        ASSERT_EQ(o.manager->getNumImages(), 2u);
        const Geo g0 = georeference(*o.manager, 0);
        const Geo g1 = georeference(*o.manager, 1);
        ASSERT_EQ(g0.status, 0);
        ASSERT_EQ(g1.status, 0);
        EXPECT_EQ(!g0.implicit, c.covered0);
        if (c.covered0) {
            EXPECT_DOUBLE_EQ(g0.geo.getX(), 440000.5);
            EXPECT_DOUBLE_EQ(g0.geo.getY(), 3750000.5);
            EXPECT_DOUBLE_EQ(g0.geo.getXRes(), 1);
        }
        EXPECT_FALSE(g1.implicit);
        EXPECT_DOUBLE_EQ(g1.geo.getX(), 500002);
        EXPECT_DOUBLE_EQ(g1.geo.getY(), 4000002);
        EXPECT_DOUBLE_EQ(g1.geo.getXRes(), 4);
        EXPECT_DOUBLE_EQ(g1.geo.getYRes(), -4);
        ASSERT_TRUE(g1.geo.getWKT());
        EXPECT_NE(std::strstr(g1.geo.getWKT(), "UTM zone 33N"), nullptr);
    }
}

// A world file beside the image gives the grid in place of the GML; the
// CRS stays the coverage's (as GDAL reads it with GEOREF_SOURCES=
// WORLDFILE,INTERNAL), geographic ones included, and none where the
// coverage gives none.
TEST_F(GMLJP2ReaderManagerTest, WorldFileGivesTheGridAndTheCoverageTheCRS)
{
    int files = 0;
    for (const GdalReading& r : gdalReadings(dataPath("gmljp2/expected.txt"))) {
        SCOPED_TRACE(r.name);
        hcos::testing::TempDir dir;
        hcos::testing::writeFile(dir / "image.jp2", readBytes(dataPath("gmljp2/" + r.name + ".jp2")));
        hcos::testing::writeFile(dir / "image.j2w", "2\n0\n0\n-2\n1000\n2000\n");
        Opened o = openPath(dir / "image.jp2");
        ASSERT_EQ(o.openStatus, 0);
        const Geo g = georeference(*o.manager, 0);
        ASSERT_EQ(g.status, 0);
        EXPECT_FALSE(g.implicit);
        EXPECT_DOUBLE_EQ(g.geo.getX(), 1000);
        EXPECT_DOUBLE_EQ(g.geo.getY(), 2000);
        EXPECT_DOUBLE_EQ(g.geo.getXRes(), 2);
        EXPECT_DOUBLE_EQ(g.geo.getYRes(), -2);
        if (r.wkt == "NONE")
            EXPECT_EQ(g.geo.getWKT(), nullptr) << g.geo.getWKT();
        else
            EXPECT_TRUE(sameCRS(g.geo.getWKT(), r.wkt)) << (g.geo.getWKT() ? g.geo.getWKT() : "no WKT");
        ++files;
    }
    EXPECT_EQ(files, 4);
}

TEST_F(GMLJP2ReaderManagerTest, BeforeOpenAndPlainFiles)
{
    HCIRefPtr<GMLJP2ReaderManager> manager;
    manager.adopt(GMLJP2ReaderManager::create());
    JPCReader* reader = nullptr;
    EXPECT_EQ(manager->createReader(0, reader), 2);
    EXPECT_EQ(reader, nullptr);

    Opened o = openPath(dataPath("grey.jp2"));
    ASSERT_EQ(o.openStatus, 0);
    EXPECT_FALSE(o.manager->isGMLPresent());
    const Geo g = georeference(*o.manager, 0);
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(g.implicit);
}

// Each opened manager holds one platform reference until destroyed.
TEST_F(GMLJP2ReaderManagerTest, HoldsOnePlatformReference)
{
    const int32_t before = xmlPlatformStartCount();
    {
        Opened a = openPath(dataPath("gmljp2/epsg32610.jp2"));
        Opened b = openPath(dataPath("gmljp2/epsg4326.jp2"));
        ASSERT_EQ(a.openStatus, 0);
        EXPECT_EQ(xmlPlatformStartCount(), before + 2);
    }
    EXPECT_EQ(xmlPlatformStartCount(), before);
}

// Managers on several threads at once share the XML platform safely.
TEST_F(GMLJP2ReaderManagerTest, ManagersOnSeveralThreads)
{
    const char* files[] = {"epsg32610.jp2", "epsg4326.jp2", "epsg2154.jp2", "custom_tm.jp2"};
    std::atomic<int> good{0};
    hcos::testing::runTogether(4, [&](int t) {
        for (int round = 0; round < 5; ++round) {
            Opened o = openPath(dataPath(std::string("gmljp2/") + files[(t + round) % 4]));
            if (o.openStatus != 0)
                continue;
            const Geo g = georeference(*o.manager, 0);
            if (g.status == 0 && !g.implicit && g.geo.getWKT())
                ++good;
        }
    });
    EXPECT_EQ(good.load(), 20);
}

// ------------------------------------------------------------ damaged GML

const std::string kUTM = "urn:ogc:def:crs:EPSG::32610";

struct DamagedCase {
    const char* name;
    std::string gml;     // the gml.data association
    int32_t openStatus;  // of open
    int32_t readerStatus; // of createReader(0) when open succeeds
    bool georeferenced;  // the reader carries the GML georeference
};

TEST_F(GMLJP2ReaderManagerTest, DamagedGMLFailsCleanly)
{
    const std::string base = readBytes(dataPath("gmljp2/epsg32610.jp2"));
    const std::string good = rootInstance(kUTM, "500015 4199985");
    const DamagedCase cases[] = {
        {"good", gmlData(member("gml.root-instance", good)), 0, 0, true},
        {"labels and XML ending in NUL", gmlData(member(std::string("gml.root-instance\0", 18), good + '\0')), 0, 0,
         true},
        {"bare xml box in gml.data", gmlData(xml(good)), GMLJP2_MALFORMED_ASSOC, 0, false},
        {"member with two boxes", gmlData(asoc(lbl("gml.root-instance") + xml(good) + xml(good))),
         GMLJP2_MALFORMED_ASSOC, 0, false},
        {"no root instance member", gmlData(member("crsdictionary.gml", utm33Dictionary())), 0, 0, false},
        {"malformed XML", gmlData(member("gml.root-instance", "<gml:FeatureCollection")), 0, 0, false},
        {"label of a different case", gmlData(member("GML.root-instance", good)), 0, 0, false},
        {"pos abc def", gmlData(member("gml.root-instance", rootInstance(kUTM, "abc def"))), 0, 1, false},
        {"pos with one number", gmlData(member("gml.root-instance", rootInstance(kUTM, "500015"))), 0, 1, false},
        {"pos with three numbers", gmlData(member("gml.root-instance", rootInstance(kUTM, "1 2 3"))), 0, 1, false},
        {"pos across runs of white space", gmlData(member("gml.root-instance", rootInstance(kUTM, " 500015 \n\t 4199985 "))),
         0, 0, true},
        {"offset vector 0 0", gmlData(member("gml.root-instance", rootInstance(kUTM, "1 2", "0 0"))), 0, 1, false},
        {"offset vector nan 0", gmlData(member("gml.root-instance", rootInstance(kUTM, "1 2", "nan 0"))), 0, 1, false},
        {"offset vector inf", gmlData(member("gml.root-instance", rootInstance(kUTM, "1 2", "inf 0"))), 0, 1, false},
        {"parallel offset vectors", gmlData(member("gml.root-instance", rootInstance(kUTM, "1 2", "1 1", "2 2"))), 0,
         1, false},
        {"codestream index 0x", gmlData(member("gml.root-instance",
                                               rootInstance(kUTM, "1 2", "30 0", "0 -30", "gmljp2://codestream/0x"))),
         0, 0, false},
        {"codestream index +0", gmlData(member("gml.root-instance",
                                               rootInstance(kUTM, "1 2", "30 0", "0 -30", "gmljp2://codestream/+0"))),
         0, 0, false},
        {"codestream index too large",
         gmlData(member("gml.root-instance",
                        rootInstance(kUTM, "1 2", "30 0", "0 -30", "gmljp2://codestream/4294967296"))),
         0, 0, false},
        {"file name outside the file",
         gmlData(member("gml.root-instance", rootInstance(kUTM, "1 2", "30 0", "0 -30", "file:///etc/passwd"))), 0, 0,
         false},
        {"DOCTYPE naming a local file",
         gmlData(member("gml.root-instance",
                        rootInstance(kUTM, "1 2", "30 0", "0 -30", "gmljp2://codestream/0",
                                     "<!DOCTYPE gml:FeatureCollection SYSTEM \"file:///etc/passwd\">\n"))),
         0, 0, false},
        {"internal entity naming a local file",
         gmlData(member("gml.root-instance",
                        rootInstance(kUTM, "1 2", "30 0", "0 -30", "gmljp2://codestream/&e;",
                                     "<!DOCTYPE gml:FeatureCollection [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n"))),
         0, 0, false},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = openBytes(withBoxes(base, c.gml));
        ASSERT_EQ(o.openStatus, c.openStatus);
        if (c.openStatus != 0)
            continue;
        const Geo g = georeference(*o.manager, 0);
        EXPECT_EQ(g.status, c.readerStatus);
        if (g.status == 0) {
            EXPECT_EQ(!g.implicit, c.georeferenced);
            if (c.georeferenced) {
                EXPECT_DOUBLE_EQ(g.geo.getX(), 500015);
                EXPECT_DOUBLE_EQ(g.geo.getY(), 4199985);
                EXPECT_TRUE(g.geo.getWKT());
            }
        }
    }
}

// A loopback listener that counts connections.
class Listener {
public:
    Listener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_socket, 4) == 0 && ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        ::fcntl(m_socket, F_SETFL, O_NONBLOCK);
    }
    ~Listener()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    int port() const { return m_port; }
    bool contacted() const
    {
        const int c = ::accept(m_socket, nullptr, nullptr);
        if (c >= 0)
            ::close(c);
        return c >= 0;
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

// References to files and hosts named by the file are never followed: the
// CRS stays unknown, no file is read and no connection is made.
TEST_F(GMLJP2ReaderManagerTest, OutsideReferencesAreNotFollowed)
{
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port());
    hcos::testing::TempDir dir;
    hcos::testing::writeFile(dir / "dict.gml", utm33Dictionary());
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);

    const std::string base = readBytes(dataPath("gmljp2/epsg32610.jp2"));
    struct Case {
        std::string name;
        std::string gml;
    } cases[] = {
        {"srsName file URL", gmlData(member("gml.root-instance", rootInstance("file://" + dir / "dict.gml#crs1", "1 2")))},
        {"srsName naming a file in the working directory",
         gmlData(member("gml.root-instance", rootInstance("dict.gml#crs1", "1 2")))},
        {"srsName loopback URL", gmlData(member("gml.root-instance", rootInstance(url + "/dict.gml#crs1", "1 2")))},
        {"srsName loopback URL with credentials",
         gmlData(member("gml.root-instance",
                        rootInstance("http://user:secret@127.0.0.1:" + std::to_string(listener.port()) + "/d#crs1",
                                     "1 2")))},
        {"DOCTYPE naming a loopback URL",
         gmlData(member("gml.root-instance", rootInstance(kUTM, "1 2", "30 0", "0 -30", "gmljp2://codestream/0",
                                                          "<!DOCTYPE x SYSTEM \"" + url + "/x.dtd\">\n")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = openBytes(withBoxes(base, c.gml));
        ASSERT_EQ(o.openStatus, 0);
        const Geo g = georeference(*o.manager, 0);
        EXPECT_EQ(g.status, 0);
        EXPECT_EQ(g.geo.getWKT(), nullptr);
        EXPECT_FALSE(listener.contacted());
    }
    ASSERT_EQ(::chdir(cwd), 0);
}

// The CRS dictionary inside the file is found by relative and gmljp2
// references alike, and never axis-swapped.
TEST_F(GMLJP2ReaderManagerTest, DictionaryInsideTheFile)
{
    const std::string base = readBytes(dataPath("gmljp2/epsg32610.jp2"));
    for (const std::string srsName :
         {"crsdictionary.gml#crs1", "gmljp2://xml/crsdictionary.gml#crs1"}) {
        SCOPED_TRACE(srsName);
        Opened o = openBytes(withBoxes(base, gmlData(member("gml.root-instance", rootInstance(srsName, "1 2")) +
                                                     member("crsdictionary.gml", utm33Dictionary()))));
        ASSERT_EQ(o.openStatus, 0);
        const Geo g = georeference(*o.manager, 0);
        ASSERT_EQ(g.status, 0);
        EXPECT_DOUBLE_EQ(g.geo.getX(), 1);
        EXPECT_DOUBLE_EQ(g.geo.getY(), 2);
        ASSERT_TRUE(g.geo.getWKT());
        OGRSpatialReference expected;
        expected.importFromEPSG(32633);
        EXPECT_TRUE(sameCRS(g.geo.getWKT(), [&] {
            char* w = nullptr;
            expected.exportToWkt(&w);
            std::string s = w;
            CPLFree(w);
            return s;
        }()));
    }
    // Without the dictionary member the georeference has no CRS.
    Opened o = openBytes(withBoxes(base, gmlData(member("gml.root-instance", rootInstance("crsdictionary.gml#crs1", "1 2")))));
    ASSERT_EQ(o.openStatus, 0);
    const Geo g = georeference(*o.manager, 0);
    ASSERT_EQ(g.status, 0);
    EXPECT_FALSE(g.implicit);
    EXPECT_EQ(g.geo.getWKT(), nullptr);
}

// An XML box over 64 MiB is not taken as GML.
TEST_F(GMLJP2ReaderManagerTest, HugeXMLBoxIsNoGML)
{
    const std::string base = readBytes(dataPath("gmljp2/epsg32610.jp2"));
    std::string huge = rootInstance(kUTM, "1 2");
    huge.insert(huge.find("<gml:FeatureCollection"), std::string(kMaxGMLXMLBoxSize, ' '));
    Opened o = openBytes(withBoxes(base, gmlData(member("gml.root-instance", huge))));
    ASSERT_EQ(o.openStatus, 0);
    EXPECT_FALSE(o.manager->isGMLPresent());
    const Geo g = georeference(*o.manager, 0);
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(g.implicit);
}

} // namespace
} // namespace Halcyra
