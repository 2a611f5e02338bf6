// The GMLJP2 writer manager: files written into memory are read back
// through the GMLJP2 reader manager (georeference and CRS compared with what
// OGR makes of the stage's own WKT), and their "gml.data" box is inspected
// member by member.
#include "GMLJP2WriterManager.h"

#include "GMLJP2SchemaFetcher.h"
#include "gmljp2_write_testing.h"
#include "hc_xmlPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace Halcyra;
using namespace Halcyra::testing;
using namespace Halcyra::testing::gmljp2;

namespace {

// Georeferenced 8-bit grey images; each keeps the samples its stage reads.
class Images {
public:
    // Makes a single-band 8-bit grey image of the given size with smooth samples and takes a stage
    // on it; the georeference is set only when geo is given, so a null geo leaves the stage's own
    // default, which CallOrderAndOptions expects to be implicit. The returned pointer stays usable
    // only while this Images object lives.
    HCIImageStage* add(uint32_t width, uint32_t height, const HCIGeoCoord* geo)
    {
        m_images.push_back(std::make_unique<SourceImage>(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, width, height));
        m_images.back()->fillSmooth();
        m_stages.push_back(m_images.back()->stage());
        if (geo)
            m_stages.back()->setGeoCoord(*geo);
        return m_stages.back().get();
    }

private:
    // Both vectors grow together and live as long as the Images object, so each stage keeps its
    // source image for the whole write.
    std::vector<std::unique_ptr<SourceImage>> m_images;
    std::vector<HCIRefPtr<HCIImageStage>> m_stages;
};

struct Result {
    // -1 stays only if initialize is never reached, which writeGML never allows.
    int32_t status = -1; // first failure of initialize, the adders or write
    // The stream's contents, copied even when a step failed, so failing cases can check that
    // nothing was written.
    std::string bytes;
};

using Configure = std::function<void(GMLJP2WriterManager&)>;

// Runs the manager's call order on a fresh in-memory stream: initialize, the encoding application,
// the caller's options, one addImageStage per stage with its position as codestream index, then
// write. The first nonzero status stops the adders and write and is the one returned; configure
// still runs after a failed initialize.
Result writeGML(const std::vector<HCIImageStage*>& stages, const Configure& configure = nullptr)
{
    Result out;
    HCIODynamicMemStream stream;
    stream.initialize(4096, 2.0f);
    stream.open();
    // The stream is declared first, so it outlives this manager, which does not own it (false) and
    // logs nowhere (null).
    GMLJP2WriterManager manager(&stream, false, nullptr);
    out.status = manager.initialize();
    if (out.status == 0)
        out.status = manager.setEncodingApplication("Test", "1.0", nullptr);
    if (configure)
        configure(manager);
    for (size_t i = 0; out.status == 0 && i < stages.size(); ++i)
        out.status = manager.addImageStage(int32_t(i), stages[i]);
    if (out.status == 0)
        out.status = manager.write();
    // With no buffer the bytes stay empty, which the refused cases rely on.
    if (stream.data())
        out.bytes.assign(reinterpret_cast<const char*>(stream.data()), stream.dataSize());
    return out;
}

// Each test runs inside one start of the XML platform, so the counted starts and stops made by
// managers never bring the count to zero mid-test; the refused-start case stops this start on
// purpose.
class GMLJP2Writer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(startXMLPlatform(nullptr), 0); }
    void TearDown() override { stopXMLPlatform(nullptr); }
};

// Serves schemas from memory and counts what it was asked for.
class MemoryFetcher : public GMLJP2SchemaFetcher {
public:
    // Counts every request, found or not, so a test can check that each resolved URL was asked
    // exactly once; an unknown URL gives 51705, the status the schema edge cases expect write to
    // pass on.
    int32_t fetch(const std::string& url, std::string& bytes, HCIOLogWriterInf*) override
    {
        ++asked[url];
        const auto found = schemas.find(url);
        if (found == schemas.end())
            return 51705;
        bytes = found->second;
        return 0;
    }
    std::map<std::string, std::string> schemas;
    std::map<std::string, int> asked;
};

// Builds a minimal schema with the given target namespace, one xs:import per (namespace, location)
// pair in the given order, and one element, so the manager has real imports to follow and rewrite.
std::string schema(const std::string& targetNamespace, const std::vector<std::pair<std::string, std::string>>& imports)
{
    std::string text = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" +
                       targetNamespace + "\">";
    for (const auto& i : imports)
        text += "<xs:import namespace=\"" + i.first + "\" schemaLocation=\"" + i.second + "\"/>";
    return text + "<xs:element name=\"e\"/></xs:schema>";
}

} // namespace

// Each CRS is written the way a reader can take back: a dictionary the CRS
// model can make, else its EPSG URN, else (no CRS, or a local one) the image
// URN; never a reference to a dictionary the file does not carry.
TEST_F(GMLJP2Writer, EveryCoverageReadsBackWithItsGeoreferenceAndCRS)
{
    // The srsName expected whenever the CRS goes into the file's first dictionary.
    const std::string dictionary = "crsdictionary.gml#crs1";
    const struct {
        const char* why;
        std::string definition; // OGR user input; empty: no WKT
        bool useDictionary;
        std::string srsName;    // written srsName
        bool crsReadsBack;      // the read-back CRS is the stage's
        // Positions are then written as northing easting, the order EPSG defines for these CRSs.
        bool northFirst = false; // positions are written northing (latitude) first
    } cases[] = {
        {"UTM zone 10N in a dictionary", "EPSG:32610", true, dictionary, true},
        {"UTM zone 10N as URN", "EPSG:32610", false, "urn:ogc:def:crs:EPSG::32610", true},
        {"WGS 84", "EPSG:4326", true, dictionary, true},
        {"a transverse Mercator of its own",
         "+proj=tmerc +lat_0=10 +lon_0=-3.5 +k=0.9996 +x_0=200000 +y_0=100000 +ellps=GRS80 +units=m +no_defs", true,
         dictionary, true},
        {"no EPSG code: a dictionary even with the option off",
         "+proj=tmerc +lat_0=10 +lon_0=-3.5 +k=0.9996 +x_0=200000 +y_0=100000 +ellps=GRS80 +units=m +no_defs", false,
         dictionary, true},
        {"Lambert-93", "EPSG:2154", true, dictionary, true},
        {"Antarctic polar stereographic", "EPSG:3031", true, dictionary, true},
        {"a CRS the model refuses, by its EPSG code", "EPSG:3857", true, "urn:ogc:def:crs:EPSG::3857", true},
        {"geocentric, by its EPSG code", "EPSG:4978", true, "urn:ogc:def:crs:EPSG::4978", true},
        {"a local system", "LOCAL_CS[\"site\",UNIT[\"metre\",1]]", true, "urn:ogc:def:derivedCRSType:OGC:1.0:image",
         false},
        {"no WKT", "", true, "urn:ogc:def:derivedCRSType:OGC:1.0:image", false},
        // EPSG gives these northing first: named by URN, positions in that
        // order, which GDAL and our reader both take.
        {"LAEA Europe", "EPSG:3035", true, "urn:ogc:def:crs:EPSG::3035", true, true},
        {"Poland CS92", "EPSG:2180", true, "urn:ogc:def:crs:EPSG::2180", true, true},
        {"SWEREF99 TM", "EPSG:3006", true, "urn:ogc:def:crs:EPSG::3006", true, true},
        {"Gauss-Krueger zone 3", "EPSG:31467", true, "urn:ogc:def:crs:EPSG::31467", true, true},
        {"NZTM", "EPSG:2193", true, "urn:ogc:def:crs:EPSG::2193", true, true},
        {"WGS 84 as URN: latitude first", "EPSG:4326", false, "urn:ogc:def:crs:EPSG::4326", true, true},
    };
    // Numbers that need all seventeen digits to come back.
    const double x = 500015.12345678912, y = 4199985.9876543211, xRes = 0.00098360655737705, yRes = -1.61;
    // Every case writes one 13 by 9 stage at codestream 0 with the same numbers; only the CRS and
    // the dictionary option change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The assertion stops a case whose definition failed to convert from silently running as
        // the no-WKT case.
        const std::string wkt = c.definition.empty() ? std::string() : wktOf(c.definition);
        ASSERT_EQ(wkt.empty(), c.definition.empty());
        const HCIGeoCoord geo(x, y, xRes, yRes, 0, 0, wkt.empty() ? nullptr : wkt.c_str());
        Images images;
        const Result r = writeGML({images.add(13, 9, &geo)}, [&](GMLJP2WriterManager& m) {
            m.useCRSDictionary = c.useDictionary;
        });
        ASSERT_EQ(r.status, 0);
        Opened o = openBytes(r.bytes);
        ASSERT_EQ(o.openStatus, 0);
        const GMLData data = gmlDataOf(o);
        ASSERT_TRUE(data.present);
        // The dictionary member appears only when srsName names it; an EPSG URN or the image URN
        // adds no member, since no file may refer to a dictionary it does not carry.
        std::vector<std::string> labels{"gml.root-instance"};
        if (c.srsName == dictionary)
            labels.push_back("crsdictionary.gml");
        EXPECT_EQ(data.labels, labels);
        EXPECT_NE(data.documents[0].find("srsName=\"" + c.srsName + "\""), std::string::npos) << data.documents[0];
        // Expects the shortest decimal that still reads back as the same double, e.g.
        // 500015.12345678912 written as 500015.1234567891; the exact comparisons below show no
        // digit was lost.
        const std::string pos =
            c.northFirst ? "4199985.987654321 500015.1234567891" : "500015.1234567891 4199985.987654321";
        EXPECT_NE(data.documents[0].find("<gml:pos>" + pos + "</gml:pos>"), std::string::npos) << data.documents[0];
        const ReadGeo back = readGeo(*o.manager, 0);
        ASSERT_EQ(back.status, 0);
        EXPECT_FALSE(back.implicit);
        EXPECT_EQ(back.geo.getX(), x);
        EXPECT_EQ(back.geo.getY(), y);
        EXPECT_EQ(back.geo.getXRes(), xRes);
        EXPECT_EQ(back.geo.getYRes(), yRes);
        // For a local system or no WKT only the georeference numbers are compared; the CRS written
        // is the image URN, which does not carry the stage's CRS.
        if (c.crsReadsBack) {
            EXPECT_TRUE(sameCRSAs(back.geo.getWKT(), wkt)) << (back.geo.getWKT() ? back.geo.getWKT() : "no WKT");
        }
    }
}

// A stage whose CRS can be written neither as a dictionary nor as a URN is
// refused, and leaves no coverage behind that would point nowhere.
TEST_F(GMLJP2Writer, ACRSThatCannotBeWrittenIsRefused)
{
    // Two definitions whose CRS the dictionary cannot express and whose WKT has no EPSG code, so
    // neither form of reference is possible.
    for (const char* definition :
         {"+proj=geocent +a=6378000 +rf=300 +units=m +no_defs",
          "+proj=krovak +lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 +k=0.9999 +x_0=1000 +y_0=7 "
          "+ellps=bessel +units=m +no_defs"}) {
        SCOPED_TRACE(definition);
        const std::string wkt = wktOf(definition);
        ASSERT_FALSE(wkt.empty());
        const HCIGeoCoord geo(100, 200, 1, -1, 0, 0, wkt.c_str());
        Images images;
        HCIODynamicMemStream stream;
        stream.initialize(4096, 2.0f);
        stream.open();
        GMLJP2WriterManager manager(&stream, false, nullptr);
        ASSERT_EQ(manager.initialize(), 0);
        ASSERT_EQ(manager.setEncodingApplication("Test", "1.0", nullptr), 0);
        // 51708 from the coverage step; getNumEntries staying 0 shows the refused stage was not
        // kept as a codestream either.
        EXPECT_EQ(manager.addImageStage(0, images.add(8, 6, &geo)), 51708);
        EXPECT_EQ(manager.getNumEntries(), 0u);
        // With no coverage inserted write stops at 51702 before writing, so the stream stays
        // empty.
        EXPECT_EQ(manager.write(), 51702) << "nothing was covered";
        EXPECT_EQ(stream.dataSize(), 0u);
    }
}

// Codestreams with different CRSs get dictionaries of their own; the same
// CRS again refers to the dictionary label it had.
TEST_F(GMLJP2Writer, EachDistinctCRSGetsItsOwnDictionary)
{
    // Two codestreams share UTM and one between them uses WGS 84, to show both a new dictionary
    // and a repeated one.
    const std::string utm = wktOf("EPSG:32610");
    const std::string wgs = wktOf("EPSG:4326");
    const HCIGeoCoord a(500015, 4199985, 30, -30, 0, 0, utm.c_str());
    const HCIGeoCoord b(10.025, 49.975, 0.05, -0.05, 0, 0, wgs.c_str());
    const HCIGeoCoord c(600015, 4099985, 10, -10, 0, 0, utm.c_str());
    Images images;
    const Result r = writeGML({images.add(13, 9, &a), images.add(11, 7, &b), images.add(6, 5, &c)});
    ASSERT_EQ(r.status, 0);
    Opened o = openBytes(r.bytes);
    ASSERT_EQ(o.openStatus, 0);
    const GMLData data = gmlDataOf(o);
    // UTM takes crsdictionary.gml, WGS 84 as the first further distinct CRS takes
    // crsdictionary-1.gml, and the third codestream's UTM reuses the label crsdictionary.gml with
    // an identical document.
    EXPECT_EQ(data.labels, (std::vector<std::string>{"gml.root-instance", "crsdictionary.gml", "crsdictionary-1.gml",
                                                      "crsdictionary.gml"}));
    EXPECT_EQ(data.documents[1], data.documents[3]);
    EXPECT_NE(data.documents[0].find("srsName=\"crsdictionary-1.gml#crs1\""), std::string::npos);
    const struct {
        const HCIGeoCoord* geo;
        const std::string* wkt;
    } expected[] = {{&a, &utm}, {&b, &wgs}, {&c, &utm}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ReadGeo back = readGeo(*o.manager, i);
        ASSERT_EQ(back.status, 0);
        // Positions are compared within 1e-6, resolutions as doubles, and the CRS through the same
        // comparison as the other tests.
        EXPECT_NEAR(back.geo.getX(), expected[i].geo->getX(), 1e-6);
        EXPECT_NEAR(back.geo.getY(), expected[i].geo->getY(), 1e-6);
        EXPECT_DOUBLE_EQ(back.geo.getXRes(), expected[i].geo->getXRes());
        EXPECT_TRUE(sameCRSAs(back.geo.getWKT(), *expected[i].wkt));
    }
}

TEST_F(GMLJP2Writer, CallOrderAndOptions)
{
    const std::string utm = wktOf("EPSG:32610");
    const HCIGeoCoord geo(500015, 4199985, 30, -30, 0, 0, utm.c_str());
    Images images;
    HCIImageStage* georeferenced = images.add(8, 6, &geo);
    HCIImageStage* implicit = images.add(8, 6, nullptr);
    ASSERT_TRUE(implicit->isGeoCoordImplicit());

    {
        SCOPED_TRACE("before initialize");
        HCIODynamicMemStream stream;
        stream.initialize(4096, 2.0f);
        stream.open();
        GMLJP2WriterManager manager(&stream, false, nullptr);
        // Before initialize both adding and writing give 2, and initialize still succeeds
        // afterwards; a null stage after it gives 7.
        EXPECT_EQ(manager.addImageStage(0, georeferenced), 2);
        EXPECT_EQ(manager.write(), 2);
        ASSERT_EQ(manager.initialize(), 0);
        EXPECT_EQ(manager.addImageStage(0, nullptr), 7);
    }
    {
        SCOPED_TRACE("only an implicit georeference: a codestream, no coverage, nothing written");
        // The implicit stage is added as a codestream without a coverage, so write finds nothing
        // covered, returns 51702 and writes no byte.
        const Result r = writeGML({implicit});
        EXPECT_EQ(r.status, 51702);
        EXPECT_TRUE(r.bytes.empty());
    }
    {
        SCOPED_TRACE("GML off: no coverage needed, no GMLJP2 boxes");
        // With GML off an implicit stage needs no coverage; the raw bytes are searched for the
        // association box type to show that no GMLJP2 box was written at all.
        const Result r = writeGML({implicit, georeferenced}, [](GMLJP2WriterManager& m) { m.writeGML = false; });
        ASSERT_EQ(r.status, 0);
        Opened o = openBytes(r.bytes);
        ASSERT_EQ(o.openStatus, 0);
        EXPECT_FALSE(gmlDataOf(o).present);
        EXPECT_EQ(r.bytes.find("asoc"), std::string::npos);
    }
    {
        // GML is off when initialize runs, so no root instance exists yet; the manager makes the
        // tree on the first add, giving the root instance and one dictionary.
        SCOPED_TRACE("GML turned on after initialize");
        HCIODynamicMemStream stream;
        stream.initialize(4096, 2.0f);
        stream.open();
        GMLJP2WriterManager manager(&stream, false, nullptr);
        manager.writeGML = false;
        ASSERT_EQ(manager.initialize(), 0);
        ASSERT_EQ(manager.setEncodingApplication("Test", "1.0", nullptr), 0);
        manager.writeGML = true;
        ASSERT_EQ(manager.addImageStage(0, georeferenced), 0);
        ASSERT_EQ(manager.write(), 0);
        Opened o = openBytes(std::string(reinterpret_cast<const char*>(stream.data()), stream.dataSize()));
        EXPECT_EQ(gmlDataOf(o).labels, (std::vector<std::string>{"gml.root-instance", "crsdictionary.gml"}));

        // The manager refuses a second write (50943 in the header) and the stream size shows
        // nothing was appended.
        SCOPED_TRACE("a second write is refused and writes nothing");
        const uint32_t size = stream.dataSize();
        EXPECT_NE(manager.write(), 0);
        EXPECT_EQ(stream.dataSize(), size);
    }
    {
        SCOPED_TRACE("the XML library refuses to start");
        // While the hook is set the first start of the XML library fails; initialize passes on its
        // status, 1 here, and the manager stays uninitialised, so adding still gives 2.
        testhooks::setXercesStartRefused(true);
        stopXMLPlatform(nullptr); // the fixture's start, so that the next start is a first one
        HCIODynamicMemStream stream;
        GMLJP2WriterManager manager(&stream, false, nullptr);
        EXPECT_EQ(manager.initialize(), 1);
        EXPECT_EQ(manager.addImageStage(0, georeferenced), 2);
        testhooks::setXercesStartRefused(false);
        // Restores the fixture's start so that TearDown's stop is matched.
        ASSERT_EQ(startXMLPlatform(nullptr), 0);
    }
}

// Embedded schemas: each resolved URL fetched and stored once, after the
// schemas it imports; imports and the root's schema location point into
// the file.
TEST_F(GMLJP2Writer, EmbedsEachSchemaOnceImportsFirst)
{
    const std::string gmlNs = "http://www.opengis.net/gml";
    const std::string xlinkNs = "http://www.w3.org/1999/xlink";
    const std::string profile = "http://schemas.opengis.net/gml/3.1.1/profiles/gmlJP2Profile/1.0.0/gmlJP2Profile.xsd";
    const std::string base = "http://schemas.opengis.net/gml/3.1.1/base/gml.xsd";
    const std::string xlink = "http://www.w3.org/1999/xlink.xsd";
    MemoryFetcher fetcher;
    // The profile reaches gml.xsd by a relative path: from
    // .../gml/3.1.1/profiles/gmlJP2Profile/1.0.0/ three levels up is .../gml/3.1.1/, plus
    // base/gml.xsd gives exactly base, so both references resolve to one URL.
    fetcher.schemas[profile] = schema(gmlNs, {{gmlNs, "../../../base/gml.xsd"}, {xlinkNs, xlink}});
    fetcher.schemas[base] = schema(gmlNs, {{xlinkNs, xlink}});
    fetcher.schemas[xlink] = schema(xlinkNs, {});

    const std::string utm = wktOf("EPSG:32610");
    const HCIGeoCoord geo(500015, 4199985, 30, -30, 0, 0, utm.c_str());
    Images images;
    const Result r = writeGML({images.add(8, 6, &geo)}, [&](GMLJP2WriterManager& m) {
        m.embedSchemas = true;
        m.setSchemaFetcher(&fetcher);
    });
    ASSERT_EQ(r.status, 0);
    // Profile and gml.xsd both import xlink.xsd, yet every resolved URL is fetched once.
    EXPECT_EQ(fetcher.asked, (std::map<std::string, int>{{profile, 1}, {base, 1}, {xlink, 1}}));
    Opened o = openBytes(r.bytes);
    ASSERT_EQ(o.openStatus, 0);
    const GMLData data = gmlDataOf(o);
    // Schemas follow the root instance and dictionary depth first, each after what it imports:
    // xlink.xsd, then gml.xsd, then the profile; labels are the file names of the URLs.
    EXPECT_EQ(data.labels, (std::vector<std::string>{"gml.root-instance", "crsdictionary.gml", "xlink.xsd", "gml.xsd",
                                                      "gmlJP2Profile.xsd"}));
    // The root's new schema location pairs each namespace with its embedded label, in the order
    // the schemas were reached from the profile.
    EXPECT_NE(data.documents[0].find("xsi:schemaLocation=\"" + gmlNs + " gmljp2://xml/gmlJP2Profile.xsd " + gmlNs +
                                     " gmljp2://xml/gml.xsd " + xlinkNs + " gmljp2://xml/xlink.xsd\""),
              std::string::npos)
        << data.documents[0];
    // Documents 3 and 4 are gml.xsd and the profile; their imports now point to embedded labels
    // and the relative path is gone.
    EXPECT_NE(data.documents[3].find("schemaLocation=\"gmljp2://xml/xlink.xsd\""), std::string::npos);
    EXPECT_NE(data.documents[4].find("schemaLocation=\"gmljp2://xml/gml.xsd\""), std::string::npos);
    EXPECT_NE(data.documents[4].find("schemaLocation=\"gmljp2://xml/xlink.xsd\""), std::string::npos);
    EXPECT_EQ(data.documents[4].find("../../../base"), std::string::npos);
    // The reader still finds the coverage under the rewritten root.
    EXPECT_EQ(readGeo(*o.manager, 0).status, 0);
}

// Label collisions, import cycles and failing schemas, each with one stage at codestream 0.
TEST_F(GMLJP2Writer, SchemaEmbeddingEdges)
{
    const std::string ns = "urn:x";
    const std::string profile = "http://schemas.opengis.net/gml/3.1.1/profiles/gmlJP2Profile/1.0.0/gmlJP2Profile.xsd";
    const std::string dir = "http://schemas.opengis.net/gml/3.1.1/profiles/gmlJP2Profile/1.0.0/";
    const struct {
        const char* why;
        std::map<std::string, std::string> schemas;
        int32_t status;
        std::vector<std::string> labels; // after the root instance and the dictionary
    } cases[] = {
        {"two files of one name from different places keep apart",
         {{profile, schema(ns, {{ns, "a/common.xsd"}, {ns, "b/common.xsd"}})},
          {dir + "a/common.xsd", schema(ns, {})},
          {dir + "b/common.xsd", schema(ns, {})}},
         0,
         {"common.xsd", "common-1.xsd", "gmlJP2Profile.xsd"}},
        {"a cycle of imports ends",
         {{profile, schema(ns, {{ns, "x.xsd"}})},
          {dir + "x.xsd", schema(ns, {{ns, "y.xsd"}})},
          {dir + "y.xsd", schema(ns, {{ns, "x.xsd"}})}},
         0,
         {"y.xsd", "x.xsd", "gmlJP2Profile.xsd"}},
        {"an import that cannot be fetched", {{profile, schema(ns, {{ns, "missing.xsd"}})}}, 51705, {}},
        {"a schema that is not XML", {{profile, "<xs:schema"}}, 51705, {}},
        {"an import location that is not a URL", {{profile, schema(ns, {{ns, "nope://x"}})}}, 51705, {}},
    };
    const std::string utm = wktOf("EPSG:32610");
    const HCIGeoCoord geo(500015, 4199985, 30, -30, 0, 0, utm.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        MemoryFetcher fetcher;
        fetcher.schemas = c.schemas;
        Images images;
        const Result r = writeGML({images.add(8, 6, &geo)}, [&](GMLJP2WriterManager& m) {
            m.embedSchemas = true;
            m.setSchemaFetcher(&fetcher);
        });
        ASSERT_EQ(r.status, c.status);
        if (c.status != 0) {
            EXPECT_TRUE(r.bytes.empty());
            continue;
        }
        // Holds for every fetched URL, including the cycle, so no URL was fetched twice.
        for (const auto& asked : fetcher.asked)
            EXPECT_EQ(asked.second, 1) << asked.first;
        Opened o = openBytes(r.bytes);
        std::vector<std::string> labels = gmlDataOf(o).labels;
        ASSERT_GE(labels.size(), 2u);
        // Drops the root instance and the dictionary, leaving only the embedded schemas in stored
        // order.
        labels.erase(labels.begin(), labels.begin() + 2);
        EXPECT_EQ(labels, c.labels);
    }
}
