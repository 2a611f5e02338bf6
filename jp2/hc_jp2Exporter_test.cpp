// The cartridge's exporter over content decoded from GDAL- and
// OpenJPEG-made files (testdata/export, made by its script). GDAL is the
// oracle for what an exported file says: its size, geotransform, CRS and
// pixels read through GDAL's own GMLJP2 reader must be those GDAL reads
// from the source (testdata/export/expected.txt); our decoder must read
// back the source's georeference. Host buffers of every layout and sample
// type, the content path, memory exports, failures and concurrent exports
// follow.
#include "hc_jp2Exporter.h"
#include "jp2_gdal_testing.h"

#include "GMLJP2InputSourceFactory.h"
#include "GMLJP2Utils.h"
#include "hc_dtJP2.h"
#include "hc_dtTesting.h"
#include "hc_j2kCartridge.h"
#include "hci_spatialref.h"
#include "hcos_faults_testing.h"
#include "hcos_testing.h"
#include "gmljp2_write_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Halcyra;
using namespace Halcyra::testing;
using hcos::testing::disarm;
using hcos::testing::FailingCall;
using hcos::testing::failOnce;
using hcos::testing::listing;
using hcos::testing::readFile;
using hcos::testing::TempDir;
using hcos::testing::writeFile;

namespace {

const std::string kData = std::string(HC_SOURCE_DIR) + "/testdata/";

// A decoder over a fixture, initialised (count 1, released by the holder).
struct Source {
    explicit Source(const std::string& path) : file("file://" + path, path, false)
    {
        decoder = new HCDtJPEG2000Reader();
        decoder->SetDataSource(file.unknown());
        status = decoder->Init();
        if (status == S_OK)
            status = decoder->GetRasterProps(&props);
    }
    ~Source() { static_cast<IHCContentImp*>(decoder)->Release(); }
    IHCContentImp* content() { return decoder; }

    // The scene decoded into a buffer of the native layout, changed by edit.
    void decode(HCvDecodeBufConfig& buffer, const std::function<void(HCvDecodeBuffer&)>& edit = nullptr,
                HCvScene scene = {0, 0, 0, 0, 1.0})
    {
        if (scene.width == 0)
            scene = HCvScene{0, 0, double(props.width), double(props.height), 1.0};
        HCvDecodeBufConfig::init(buffer, scene, props, false);
        if (edit)
            edit(buffer);
        ASSERT_GT(HCvDecodeBufConfig::alloc(buffer, nullptr), 0u);
        ASSERT_EQ(decoder->Decode(&buffer, HCV_BEST_QUALITY, nullptr), S_OK);
    }

    FileSource file;
    HCDtJPEG2000Reader* decoder = nullptr;
    HRESULT status = E_FAIL;
    HCvRasterProps props;
};

// An exporter made through the cartridge's class table.
struct Exporter {
    Exporter()
    {
        IUnknown* unknown = nullptr;
        EXPECT_EQ(createGMLJP2Exporter(nullptr, &unknown), S_OK);
        void* itf = nullptr;
        EXPECT_EQ(unknown->QueryInterface(IID_IHCExportPlugin2, &itf), S_OK);
        unknown->Release();
        plugin = static_cast<IHCExportPlugin2*>(itf);
    }
    ~Exporter() { plugin->Release(); }
    IHCExportPlugin2* operator->() const { return plugin; }

    // The bytes of a memory export ("" on failure, hr set).
    std::string toMemory(HCvDecodeBuffer& buffer, IHCContentImp* source, HRESULT& hr)
    {
        IHCMemoryObject* block = nullptr;
        hr = plugin->ExportToMemory(0, &block, &buffer, source);
        if (FAILED(hr) || !block)
            return std::string();
        std::string bytes(static_cast<const char*>(block->GetData()), block->GetSize());
        block->Release();
        return bytes;
    }

    // Logs to logger from here on (null: to none); false when the exporter
    // takes no logger.
    bool setLogger(HCvLogger* logger)
    {
        void* loggable = nullptr;
        EXPECT_EQ(plugin->QueryInterface(IID_IHCLoggable, &loggable), S_OK);
        if (!loggable)
            return false;
        static_cast<IHCLoggable*>(loggable)->SetLogger(logger);
        static_cast<IHCLoggable*>(loggable)->Release();
        return true;
    }

    // A file export logged to logger (for the export alone).
    HRESULT toFile(const std::string& path, HCvDecodeBuffer& buffer, IHCContentImp* source, HCvLogger& logger)
    {
        if (!setLogger(&logger))
            return E_NOINTERFACE;
        const HRESULT hr = plugin->ExportToFile(0, path.c_str(), &buffer, source);
        setLogger(nullptr);
        return hr;
    }

    IHCExportPlugin2* plugin = nullptr;
};

using gdaltest::GdalView;
using gdaltest::gdalIsSame;
using gdaltest::readWithGdal;

GdalView readWithGdal(const std::string& path, bool gmljp2Only = true)
{
    return readWithGdal(path, gmljp2Only ? "GMLJP2" : nullptr);
}

// The buffer's samples, band-interleaved by pixel, rows packed (8-bit).
std::vector<uint8_t> packed(const HCvDecodeBuffer& buffer)
{
    const HCvBufferLayout& l = buffer.layout;
    const uint32_t w = uint32_t(buffer.scene.width + 0.5), h = uint32_t(buffer.scene.height + 0.5);
    const uint64_t step = l.bandOrder == HCV_ORDER_BIP ? l.pixelStride : 1;
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t b = 0; b < l.samplesPerPixel; ++b)
                out.push_back(static_cast<const uint8_t*>(buffer.pBits)[l.sampleMap[b] + y * l.rowBytes + x * step]);
    return out;
}

struct Expected {
    std::string name;
    double gt[6];
    std::string wkt;
};

// A fixture table: a line per source, "NAME GT0 ... GT5 WKT".
std::vector<Expected> expectedTable(const std::string& table)
{
    std::vector<Expected> all;
    std::ifstream in(kData + table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Expected e;
        fields >> e.name >> e.gt[0] >> e.gt[1] >> e.gt[2] >> e.gt[3] >> e.gt[4] >> e.gt[5];
        std::getline(fields, e.wkt);
        all.push_back(e);
    }
    return all;
}

std::vector<Expected> expectedSources()
{
    return expectedTable("export/expected.txt");
}

class JP2ExporterTest : public ::testing::Test {
protected:
    TempDir dir{"/tmp", "hc_export"};
};

} // namespace

// Every GDAL-made source exports to a file GDAL reads with the source's
// size, geotransform, CRS (where GDAL's GML reader knows the projection)
// and pixels, and that our decoder reads back with the source's
// georeference; the buffer, content and memory exports are one file.
TEST_F(JP2ExporterTest, ExportsReadBackAsTheirSources)
{
    const std::vector<Expected> sources = expectedSources();
    ASSERT_EQ(sources.size(), 5u);
    for (const Expected& e : sources) {
        SCOPED_TRACE(e.name);
        Source source(kData + "export/" + e.name + ".jp2");
        ASSERT_EQ(source.status, S_OK);
        HCvDecodeBufConfig buffer;
        source.decode(buffer);
        Exporter exporter;
        const std::string path = dir / (e.name + ".jp2");
        ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
        const std::string written = readFile(path);

        HCvDecodeBuffer unallocated = buffer;
        unallocated.pBits = nullptr;
        const std::string decodedPath = dir / (e.name + "_content.jp2");
        ASSERT_EQ(exporter->ExportToFile(0, decodedPath.c_str(), &unallocated, source.content()), S_OK);
        EXPECT_EQ(readFile(decodedPath), written) << "the content path writes the same file";
        HRESULT hr = E_FAIL;
        EXPECT_EQ(exporter.toMemory(buffer, source.content(), hr), written) << "the memory export is the file";
        EXPECT_EQ(hr, S_OK);

        const GdalView gdal = readWithGdal(path);
        ASSERT_TRUE(gdal.opened);
        EXPECT_EQ(gdal.width, int(source.props.width));
        EXPECT_EQ(gdal.height, int(source.props.height));
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(gdal.gt[i], e.gt[i], 1e-9 * std::max(1.0, std::fabs(e.gt[i]))) << i;
        // GDAL's GML reader knows transverse Mercator and geographic CRSs
        // only; the others are checked through our decoder below.
        if (e.name != "rgb_2154" && e.name != "grey_3031") {
            EXPECT_TRUE(gmljp2::sameCRSAs(gdal.wkt.c_str(), e.wkt)) << gdal.wkt;
        }
        EXPECT_EQ(gdal.pixels, packed(buffer));

        Source back(path);
        ASSERT_EQ(back.status, S_OK);
        HCvSpatialDomain was{}, is{};
        void* itf = nullptr;
        ASSERT_EQ(source.content()->FindInterface(IID_IHCGeoSpatialInfo, &itf), S_OK);
        auto* before = static_cast<IHCGeoSpatialInfo*>(itf);
        ASSERT_EQ(back.content()->FindInterface(IID_IHCGeoSpatialInfo, &itf), S_OK);
        auto* after = static_cast<IHCGeoSpatialInfo*>(itf);
        ASSERT_EQ(before->GetSpatialDomain(&was), S_OK);
        ASSERT_EQ(after->GetSpatialDomain(&is), S_OK);
        EXPECT_NEAR(is.ulx, was.ulx, 1e-9 * std::fabs(was.ulx) + 1e-9);
        EXPECT_NEAR(is.uly, was.uly, 1e-9 * std::fabs(was.uly) + 1e-9);
        // Written with twelve decimals.
        EXPECT_NEAR(is.xres, was.xres, 1e-12 + 1e-12 * std::fabs(was.xres));
        EXPECT_NEAR(is.yres, was.yres, 1e-12 + 1e-12 * std::fabs(was.yres));
        IHCGeoSpatialReference* reference = nullptr;
        ASSERT_EQ(after->GetSpatialReference(&reference), S_OK);
        EXPECT_TRUE(gmljp2::sameCRSAs(reference->GetWKT(), e.wkt));
        reference->Release();
        before->Release();
        after->Release();
    }
}

// Each term of gt within 1e-12 of e's, relative to the term or the pixel.
void expectGeoTransform(const double* gt, const Expected& e)
{
    const double pixel = std::max(std::fabs(e.gt[1]), std::fabs(e.gt[5]));
    for (int i = 0; i < 6; ++i)
        EXPECT_LE(std::fabs(gt[i] - e.gt[i]), 1e-12 * std::max(std::fabs(e.gt[i]), pixel))
            << i << ": " << gt[i] << " for " << e.gt[i];
}

// Exports the decoded buffer of source to path; GDAL reads the file with e's
// geotransform and CRS and the buffer's pixels, and its GMLJP2 and GeoTIFF
// boxes each alone with that geotransform.
void exportReadsBackInGdal(Source& source, HCvDecodeBufConfig& buffer, const std::string& path, const Expected& e)
{
    Exporter exporter;
    ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
    const GdalView gdal = readWithGdal(path, false);
    ASSERT_TRUE(gdal.opened);
    expectGeoTransform(gdal.gt, e);
    EXPECT_TRUE(gdalIsSame(gdal.wkt, e.wkt)) << gdal.wkt;
    EXPECT_EQ(gdal.pixels, packed(buffer));
    for (const char* box : {"GMLJP2", "GEOJP2"}) {
        SCOPED_TRACE(box);
        const GdalView one = readWithGdal(path, box);
        ASSERT_TRUE(one.opened);
        expectGeoTransform(one.gt, e);
    }
}

// The CRS table (testdata/export/crs, made by its script): each source,
// north-up in a GeoTIFF box and south-up in GMLJP2, exports to a file that
// GDAL reads with the source's geotransform (relative 1e-12) and the same
// CRS, whose GMLJP2 and GeoTIFF boxes each give GDAL that geotransform,
// and that our decoder reads back with the source's georeference and CRS.
TEST_F(JP2ExporterTest, CRSTableReadsBackInGdalAsTheSource)
{
    const auto near = [](double a, double b, double scale) {
        return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(b), scale);
    };
    const std::vector<Expected> table = expectedTable("export/crs/expected.txt");
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const double pixel = std::max(std::fabs(e.gt[1]), std::fabs(e.gt[5]));

        Source source(kData + "export/crs/" + e.name);
        ASSERT_EQ(source.status, S_OK);
        HCvDecodeBufConfig buffer;
        source.decode(buffer);
        const std::string path = dir / e.name;
        ASSERT_NO_FATAL_FAILURE(exportReadsBackInGdal(source, buffer, path, e));

        Source back(path);
        ASSERT_EQ(back.status, S_OK);
        void* itf = nullptr;
        ASSERT_EQ(back.content()->FindInterface(IID_IHCGeoSpatialInfo, &itf), S_OK);
        auto* info = static_cast<IHCGeoSpatialInfo*>(itf);
        HCvSpatialDomain is{};
        ASSERT_EQ(info->GetSpatialDomain(&is), S_OK);
        // The domain names the upper-left corner, as the geotransform does.
        EXPECT_TRUE(near(is.ulx, e.gt[0], pixel)) << is.ulx;
        EXPECT_TRUE(near(is.uly, e.gt[3], pixel)) << is.uly;
        EXPECT_TRUE(near(is.xres, e.gt[1], 0)) << is.xres;
        EXPECT_TRUE(near(is.yres, e.gt[5], 0)) << is.yres;
        IHCGeoSpatialReference* reference = nullptr;
        ASSERT_EQ(info->GetSpatialReference(&reference), S_OK);
        EXPECT_TRUE(gdalIsSame(reference->GetWKT(), e.wkt)) << reference->GetWKT();
        reference->Release();
        info->Release();
    }
    EXPECT_EQ(table.size(), 22u);
}

// Sources with a GMLJP2 box whose coverage gives no CRS and a GeoTIFF box
// that does, in CRSs without an EPSG code (testdata/twoboxes, made by its
// script; a Hotine oblique Mercator with its false origin at the
// projection centre among them): the decoder gives the CRS GDAL reads,
// and the export carries it. GDAL reads the exported file with the
// source's geotransform (relative 1e-12) and the same CRS, each box alone
// with that geotransform; our decoder reads the CRS back from the
// exported GML.
TEST_F(JP2ExporterTest, CRSWithoutEPSGCodeFromTheGeoTIFFBoxIsExported)
{
    const std::vector<Expected> table = expectedTable("twoboxes/expected.txt");
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const auto crsOf = [](IHCContentImp* content) {
            void* itf = nullptr;
            std::string wkt;
            if (content->FindInterface(IID_IHCGeoSpatialInfo, &itf) != S_OK)
                return wkt;
            auto* info = static_cast<IHCGeoSpatialInfo*>(itf);
            IHCGeoSpatialReference* reference = nullptr;
            if (info->GetSpatialReference(&reference) == S_OK && reference) {
                wkt = reference->GetWKT() ? reference->GetWKT() : "";
                reference->Release();
            }
            info->Release();
            return wkt;
        };

        Source source(kData + "twoboxes/" + e.name);
        ASSERT_EQ(source.status, S_OK);
        EXPECT_TRUE(gdalIsSame(crsOf(source.content()), e.wkt)) << crsOf(source.content());
        HCvDecodeBufConfig buffer;
        source.decode(buffer);
        const std::string path = dir / e.name;
        ASSERT_NO_FATAL_FAILURE(exportReadsBackInGdal(source, buffer, path, e));

        // The exported GML names the CRS by itself, and the decoder reads
        // it back.
        gmljp2::Opened opened = gmljp2::openPath(path);
        ASSERT_EQ(opened.openStatus, 0);
        const hcgml::GMLObjectNode* coverage =
            GMLJP2Utils::findCoverageForCodestream(opened.manager->getDocument(), 0, false, nullptr);
        ASSERT_NE(coverage, nullptr);
        GMLJPXInputSourceFactory factory(opened.manager.get(), nullptr, false);
        HCIGeoCoord fromGML;
        ASSERT_EQ(GMLJP2Utils::coverageToGeoCoord(coverage, fromGML, &factory, nullptr), 0);
        EXPECT_TRUE(gdalIsSame(fromGML.getWKT() ? fromGML.getWKT() : "", e.wkt));
        Source back(path);
        ASSERT_EQ(back.status, S_OK);
        EXPECT_TRUE(gdalIsSame(crsOf(back.content()), e.wkt)) << crsOf(back.content());
    }
    EXPECT_EQ(table.size(), 9u);
}

// The unit table (testdata/export/units, made by its script): CRSs in feet
// and in metres, with and without an EPSG code of their own. The CRS
// dictionary names a code only where its EPSG definition is the source's
// CRS, units included: not for a transverse Mercator on WGS 84 in feet,
// which GDAL's identification takes for UTM zone 33N in metres. GDAL reads
// each export as the source's CRS, and our decoder reads the CRS back with
// the code only where it has one.
TEST_F(JP2ExporterTest, CRSDictionaryNamesACodeOnlyForTheSameCRS)
{
    const std::map<std::string, std::string> codes = {
        {"usft_tm33", ""},           {"ft_tm33", ""},   {"m_tm15", ""},
        {"epsg_32633", "32633"}, {"epsg_2236", "2236"}, {"epsg_2222", "2222"},
    };
    const std::vector<Expected> table = expectedTable("export/units/expected.txt");
    ASSERT_EQ(table.size(), codes.size());
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const std::string code = codes.at(e.name);
        Source source(kData + "export/units/" + e.name + ".jp2");
        ASSERT_EQ(source.status, S_OK);
        HCvDecodeBufConfig buffer;
        source.decode(buffer);
        Exporter exporter;
        const std::string path = dir / (e.name + ".jp2");
        ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);

        gmljp2::Opened opened = gmljp2::openPath(path);
        ASSERT_EQ(opened.openStatus, 0);
        const gmljp2::GMLData data = gmljp2::gmlDataOf(opened);
        ASSERT_EQ(data.labels, (std::vector<std::string>{"gml.root-instance", "crsdictionary.gml"}));
        // The projected CRS's own identifier stands before its base CRS.
        const std::string& dictionary = data.documents[1];
        const size_t crs = dictionary.find("<gml:ProjectedCRS");
        const size_t base = dictionary.find("<gml:baseCRS", crs);
        ASSERT_NE(base, std::string::npos) << dictionary;
        const std::string own = dictionary.substr(crs, base - crs);
        const size_t id = own.find("<gml:srsID>");
        if (code.empty()) {
            EXPECT_EQ(id, std::string::npos) << own;
        } else {
            EXPECT_NE(own.find("\"urn:ogc:def:crs:EPSG::\">" + code + "</gml:name>"), std::string::npos) << own;
        }

        // GDAL's GML reader takes every projected CRS in metres (its own
        // GMLJP2 writer says metres for these too): the whole file is read.
        const GdalView gdal = readWithGdal(path, false);
        ASSERT_TRUE(gdal.opened);
        EXPECT_TRUE(gdalIsSame(gdal.wkt, e.wkt)) << gdal.wkt;

        Source back(path);
        ASSERT_EQ(back.status, S_OK);
        void* itf = nullptr;
        ASSERT_EQ(back.content()->FindInterface(IID_IHCGeoSpatialInfo, &itf), S_OK);
        auto* info = static_cast<IHCGeoSpatialInfo*>(itf);
        IHCGeoSpatialReference* reference = nullptr;
        ASSERT_EQ(info->GetSpatialReference(&reference), S_OK);
        const std::string wkt = reference->GetWKT() ? reference->GetWKT() : "";
        EXPECT_TRUE(gdalIsSame(wkt, e.wkt)) << wkt;
        // The root's code closes the WKT; without one, its last axis does.
        const std::string tail = code.empty() ? "NORTH]]" : "AUTHORITY[\"EPSG\",\"" + code + "\"]]";
        EXPECT_EQ(wkt.compare(wkt.size() - std::min(wkt.size(), tail.size()), tail.size(), tail), 0) << wkt;
        reference->Release();
        info->Release();
    }
}

// A south-up world file (positive y resolution) beside a file without any
// georeference exports south-up: GDAL finds every row where the source
// had it.
TEST_F(JP2ExporterTest, SouthUpWorldFileExportsSouthUp)
{
    Source source(kData + "export/plain_south.jp2");
    ASSERT_EQ(source.status, S_OK);
    HCvDecodeBufConfig buffer;
    source.decode(buffer);
    Exporter exporter;
    const std::string path = dir / "south.jp2";
    ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
    for (const bool gmljp2Only : {true, false}) {
        SCOPED_TRACE(gmljp2Only);
        const GdalView v = readWithGdal(path, gmljp2Only);
        ASSERT_TRUE(v.opened);
        const double gt[6] = {1000, 2.5, 0, 2000, 0, 2.5};
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(v.gt[i], gt[i]) << i;
        EXPECT_EQ(v.pixels, packed(buffer));
    }
    Source back(path);
    ASSERT_EQ(back.status, S_OK);
    void* itf = nullptr;
    ASSERT_EQ(back.content()->FindInterface(IID_IHCGeoSpatialInfo, &itf), S_OK);
    auto* info = static_cast<IHCGeoSpatialInfo*>(itf);
    HCvSpatialDomain is{};
    EXPECT_EQ(info->GetSpatialDomain(&is), S_OK);
    EXPECT_DOUBLE_EQ(is.ulx, 1000);
    EXPECT_DOUBLE_EQ(is.uly, 2000);
    EXPECT_DOUBLE_EQ(is.xres, 2.5);
    EXPECT_DOUBLE_EQ(is.yres, 2.5);
    info->Release();
}

// A 12-bit image (samples 0 to 4095 in 16-bit containers) goes to 8 bits
// over its own range: decoded into an 8-bit buffer, and exported from a
// 16-bit buffer or from the content, sample v becomes v * 255 / 4095.
TEST_F(JP2ExporterTest, TwelveBitSamplesSpanTheEightBitRange)
{
    Source source(kData + "export/grey12_32633.jp2");
    ASSERT_EQ(source.status, S_OK);
    const auto eightBit = [](uint32_t i) { return uint8_t(std::lround(double(i * 4095 / 35) * 255 / 4095)); };
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 36; ++i)
        expected.push_back(eightBit(i));

    HCvDecodeBufConfig bytes;
    source.decode(bytes, [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setDataType(b, HCV_TYPE_UINT8); });
    EXPECT_EQ(packed(bytes), expected) << "decoded into 8 bits";

    HCvDecodeBufConfig wide;
    source.decode(wide);
    ASSERT_EQ(wide.layout.sampleType, HCV_TYPE_UINT16);
    Exporter exporter;
    const std::string path = dir / "g12.jp2";
    ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &wide, source.content()), S_OK);
    EXPECT_EQ(readWithGdal(path).pixels, expected) << "exported from the 16-bit buffer";
    HCvDecodeBuffer unallocated = wide;
    unallocated.pBits = nullptr;
    ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &unallocated, source.content()), S_OK);
    EXPECT_EQ(readWithGdal(path).pixels, expected) << "exported from the content";
}

// A scene at a magnification keeps its place: GDAL finds its corner where
// the scene's first pixel starts in the full image.
TEST_F(JP2ExporterTest, ScenesAtAMagnificationKeepTheirPlace)
{
    Source source(kData + "decode/geo_rgb8.jp2");
    ASSERT_EQ(source.status, S_OK);
    const GdalView whole = readWithGdal(kData + "decode/geo_rgb8.jp2", false);
    ASSERT_TRUE(whole.opened);
    const struct {
        HCvScene scene;
    } cases[] = {{{0, 0, 61, 43, 1.0}}, {{3, 2, 10, 10, 0.5}}, {{1, 1, 5, 4, 0.25}}, {{20, 7, 9, 30, 1.0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene.mag);
        HCvDecodeBufConfig buffer;
        source.decode(buffer, nullptr, c.scene);
        Exporter exporter;
        const std::string path = dir / "scene.jp2";
        ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
        const GdalView v = readWithGdal(path);
        ASSERT_TRUE(v.opened);
        EXPECT_EQ(v.width, int(c.scene.width));
        EXPECT_EQ(v.height, int(c.scene.height));
        const double m = c.scene.mag;
        EXPECT_NEAR(v.gt[0], whole.gt[0] + c.scene.x / m * whole.gt[1], 1e-9);
        EXPECT_NEAR(v.gt[3], whole.gt[3] + c.scene.y / m * whole.gt[5], 1e-9);
        EXPECT_NEAR(v.gt[1], whole.gt[1] / m, 1e-11);
        EXPECT_NEAR(v.gt[5], whole.gt[5] / m, 1e-11);
        EXPECT_EQ(v.pixels, packed(buffer));
    }
}

// Host buffers of any layout export the same file as the packed buffer:
// padded rows, blue-first sample maps, four-sample pixels and
// band-sequential planes.
TEST_F(JP2ExporterTest, EveryBufferLayoutExportsTheSameFile)
{
    for (const char* name : {"export/rgb_4326.jp2", "export/grey_32610.jp2"}) {
        SCOPED_TRACE(name);
        Source source(kData + name);
        ASSERT_EQ(source.status, S_OK);
        HCvDecodeBufConfig packedBuffer;
        source.decode(packedBuffer);
        Exporter exporter;
        HRESULT hr = E_FAIL;
        const std::string baseline = exporter.toMemory(packedBuffer, source.content(), hr);
        ASSERT_EQ(hr, S_OK);
        const bool rgb = source.props.bands == 3;
        const uint8_t bgr[3] = {2, 1, 0};
        const struct {
            const char* why;
            std::function<void(HCvDecodeBuffer&)> edit;
        } layouts[] = {
            {"rows padded to 8 bytes", [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setAlignment(b, 8); }},
            {"band-sequential", [](HCvDecodeBuffer& b) { HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ); }},
            {"blue first",
             [&](HCvDecodeBuffer& b) {
                 if (rgb)
                     HCvDecodeBufConfig::setSampleMap(b, bgr);
             }},
            {"pixels a wider stride apart",
             [](HCvDecodeBuffer& b) {
                 b.layout.pixelStride = b.layout.samplesPerPixel + 1;
                 HCvDecodeBufConfig::recompute(b);
             }},
        };
        for (const auto& layout : layouts) {
            SCOPED_TRACE(layout.why);
            HCvDecodeBufConfig buffer;
            source.decode(buffer, layout.edit);
            EXPECT_EQ(exporter.toMemory(buffer, source.content(), hr), baseline);
            EXPECT_EQ(hr, S_OK);
            const std::string path = dir / "layout.jp2";
            ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
            EXPECT_EQ(readFile(path), baseline);
        }
    }
}

// A host buffer of any sample type holds the image over that type's range
// (the decoder converts it so): exported, it gives the pixels the image's
// own type gives, within one grey level, packed or band-sequential with
// padded rows, to a file or to memory. The sources span their range, so a
// range taken from the wrong bits shows as black or white.
TEST_F(JP2ExporterTest, EveryBufferTypeExportsTheSamePixels)
{
    const struct {
        uint32_t type;
        const char* name;
    } types[] = {{HCV_TYPE_UINT8, "u8"},
                 {HCV_TYPE_INT8, "s8"},
                 {HCV_TYPE_UINT16, "u16"},
                 {HCV_TYPE_INT16, "s16"},
                 {HCV_TYPE_FLOAT32, "f32"}};
    for (const char* name : {"export/rgb_4326.jp2", "export/grey12_32633.jp2", "export/grey16_32632.jp2"}) {
        SCOPED_TRACE(name);
        Source source(kData + name);
        ASSERT_EQ(source.status, S_OK);
        Exporter exporter;
        HCvDecodeBufConfig own;
        source.decode(own);
        const std::string ownPath = dir / "own.jp2";
        ASSERT_EQ(exporter->ExportToFile(0, ownPath.c_str(), &own, source.content()), S_OK);
        const GdalView reference = readWithGdal(ownPath);
        ASSERT_TRUE(reference.opened);
        ASSERT_FALSE(reference.pixels.empty());
        const auto spread = std::minmax_element(reference.pixels.begin(), reference.pixels.end());
        ASSERT_GE(*spread.second - *spread.first, 240) << "the source spans its range";

        for (const auto& t : types) {
            for (const bool planes : {false, true}) {
                SCOPED_TRACE(std::string(t.name) + (planes ? " band-sequential, padded rows" : " packed"));
                HCvDecodeBufConfig buffer;
                source.decode(buffer, [&](HCvDecodeBuffer& b) {
                    HCvDecodeBufConfig::setDataType(b, t.type);
                    if (planes) {
                        HCvDecodeBufConfig::setOrder(b, HCV_ORDER_BSQ);
                        HCvDecodeBufConfig::setAlignment(b, 8);
                    }
                });
                ASSERT_EQ(buffer.layout.sampleType, t.type);
                const std::string path = dir / "typed.jp2";
                ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
                HRESULT hr = E_FAIL;
                EXPECT_EQ(exporter.toMemory(buffer, source.content(), hr), readFile(path));
                EXPECT_EQ(hr, S_OK);
                const GdalView v = readWithGdal(path);
                ASSERT_TRUE(v.opened);
                ASSERT_EQ(v.pixels.size(), reference.pixels.size());
                size_t off = 0;
                int worst = 0;
                for (size_t i = 0; i < v.pixels.size(); ++i) {
                    const int d = std::abs(int(v.pixels[i]) - int(reference.pixels[i]));
                    off += d > 1;
                    worst = std::max(worst, d);
                }
                EXPECT_EQ(off, 0u) << "samples more than one level off; worst " << worst;
            }
        }
    }
}

// An image without real georeference is refused, and the target is left as
// it was; a world file beside it is georeference enough.
TEST_F(JP2ExporterTest, ExportsNeedARealGeoreference)
{
    Source plain(kData + "export/plain.jp2");
    ASSERT_EQ(plain.status, S_OK);
    HCvDecodeBufConfig buffer;
    plain.decode(buffer);
    Exporter exporter;
    const std::string path = dir / "out.jp2";
    writeFile(path, "an earlier export");
    EXPECT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, plain.content()), HRESULT(0x8004C9F6));
    HCvDecodeBuffer unallocated = buffer;
    unallocated.pBits = nullptr;
    EXPECT_EQ(exporter->ExportToFile(0, path.c_str(), &unallocated, plain.content()), HRESULT(0x8004C9F6));
    HRESULT hr = S_OK;
    EXPECT_EQ(exporter.toMemory(buffer, plain.content(), hr), "");
    EXPECT_EQ(hr, HRESULT(0x8004C9F6));
    EXPECT_EQ(readFile(path), "an earlier export");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.jp2"}) << "no partial file is left";

    Source withWorldFile(kData + "export/plain_wld.jp2");
    ASSERT_EQ(withWorldFile.status, S_OK);
    HCvDecodeBufConfig georeferenced;
    withWorldFile.decode(georeferenced);
    ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &georeferenced, withWorldFile.content()), S_OK);
    const GdalView v = readWithGdal(path);
    ASSERT_TRUE(v.opened);
    // The world file names the centre of the first pixel (1001.25,
    // 2998.75) with 2.5 units per pixel: its corner is half a pixel out.
    const double gt[6] = {1000, 2.5, 0, 3000, 0, -2.5};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(v.gt[i], gt[i]) << i;
    EXPECT_EQ(v.pixels, packed(georeferenced));
}

// CMY has no conversion to RGB (testdata/opacity, made by its script): with
// or without an opacity, the export writes its first three bands as
// stored, masked where an opacity is below half, from the buffer, decoding
// the content and into memory alike; GDAL reads the source's bands.
TEST_F(JP2ExporterTest, CMYExportsItsBandsAsStored)
{
    for (const std::string name : {"cmy8", "cmya8"}) {
        SCOPED_TRACE(name);
        const std::string source = kData + "opacity/" + name + ".jp2";
        Source cmy(source);
        ASSERT_EQ(cmy.status, S_OK);
        cmy.file.hasDomain = true;
        cmy.file.domain = HCvSpatialDomain{1000, 2000, 1, -1};
        HCvDecodeBufConfig buffer;
        cmy.decode(buffer);
        Exporter exporter;
        const std::string path = dir / (name + ".jp2");
        ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, cmy.content()), S_OK);
        HCvDecodeBuffer unallocated = buffer;
        unallocated.pBits = nullptr;
        const std::string decodedPath = dir / (name + "_content.jp2");
        ASSERT_EQ(exporter->ExportToFile(0, decodedPath.c_str(), &unallocated, cmy.content()), S_OK);
        EXPECT_EQ(readFile(decodedPath), readFile(path));
        HRESULT hr = E_FAIL;
        EXPECT_EQ(exporter.toMemory(buffer, cmy.content(), hr), readFile(path));
        EXPECT_EQ(hr, S_OK);

        const GdalView stored = readWithGdal(source, false);
        ASSERT_TRUE(stored.opened);
        ASSERT_GE(stored.bands, 3);
        const GdalView exported = readWithGdal(path);
        ASSERT_TRUE(exported.opened);
        ASSERT_EQ(exported.bands, 3);
        ASSERT_EQ(exported.width, stored.width);
        ASSERT_EQ(exported.height, stored.height);
        const size_t n = size_t(stored.width) * stored.height, k = size_t(stored.bands);
        for (size_t i = 0; i < n; ++i) {
            const bool masked = k == 4 && stored.pixels[k * i + 3] < 127;
            for (size_t b = 0; b < 3; ++b)
                ASSERT_EQ(exported.pixels[3 * i + b], masked ? 0 : stored.pixels[k * i + b])
                    << "pixel " << i << " band " << b;
        }
    }
}

// A palette image whose index is also mapped, as it is, to its opacity
// (testdata/opacity, made by its script) reads as one band that is its
// alpha: with no colour band there is nothing to write, and every export is
// refused saying so, where the viewer filter's bare status 50231 came out.
TEST_F(JP2ExporterTest, AnImageWhoseOnlyBandIsItsOpacityIsRefusedSayingWhy)
{
    Source source(kData + "opacity/palette_index_a8.jp2");
    ASSERT_EQ(source.status, S_OK);
    ASSERT_EQ(source.props.bands, 1u);
    ASSERT_EQ(source.props.colorModel, HCV_CM_MULTIBAND_ALPHA);
    source.file.hasDomain = true;
    source.file.domain = HCvSpatialDomain{1000, 2000, 1, -1};
    HCvDecodeBufConfig buffer;
    source.decode(buffer);
    HCvDecodeBuffer unallocated = buffer;
    unallocated.pBits = nullptr;
    const HRESULT refused = HRESULT(0x80040000u | uint32_t(JP2_EXPORT_NO_COLOUR_BAND));
    const std::string path = dir / "out.jp2";
    writeFile(path, "an earlier export");
    const std::string reason = "the image has no colour band, only its opacity, and an export writes no opacity: "
                               "nothing is written";
    Exporter exporter;
    for (HCvDecodeBuffer* b : {static_cast<HCvDecodeBuffer*>(&buffer), &unallocated}) {
        SCOPED_TRACE(b->pBits ? "from the buffer" : "decoding the content");
        CapturingLogger logger(1);
        EXPECT_EQ(exporter.toFile(path, *b, source.content(), logger), refused);
        EXPECT_EQ(logger.text(HC_LOG_EXCEPTION), reason + "\n");
    }
    CapturingLogger logger(1);
    ASSERT_TRUE(exporter.setLogger(&logger));
    HRESULT hr = S_OK;
    EXPECT_EQ(exporter.toMemory(buffer, source.content(), hr), "");
    EXPECT_EQ(hr, refused);
    EXPECT_EQ(logger.text(HC_LOG_EXCEPTION), reason + "\n");
    exporter.setLogger(nullptr);
    EXPECT_EQ(readFile(path), "an earlier export");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.jp2"});
}

// Sources whose own grid is rotated (a GeoTIFF box's model transformation,
// GMLJP2 offset vectors) are refused before anything is written, by file
// or into memory, from the buffer or decoding the content: their spatial
// domain has no rotation terms and would misplace every pixel. A data
// source that gives the decoder a georeference of its own is exported with
// that one.
TEST_F(JP2ExporterTest, RotatedGridsAreRefused)
{
    const HRESULT refused = HRESULT(0x80040000u | uint32_t(JP2_EXPORT_ROTATED_GRID));
    for (const std::string name : {"geojp2_rotated.jp2", "../../host/testdata/exportgeo/rotated_gml.jp2"}) {
        SCOPED_TRACE(name);
        Source source(kData + name);
        ASSERT_EQ(source.status, S_OK);
        HCvDecodeBufConfig buffer;
        source.decode(buffer);
        Exporter exporter;
        const std::string path = dir / "out.jp2";
        writeFile(path, "an earlier export");
        EXPECT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), refused);
        HCvDecodeBuffer unallocated = buffer;
        unallocated.pBits = nullptr;
        EXPECT_EQ(exporter->ExportToFile(0, path.c_str(), &unallocated, source.content()), refused);
        HRESULT hr = S_OK;
        EXPECT_EQ(exporter.toMemory(buffer, source.content(), hr), "");
        EXPECT_EQ(hr, refused);
        EXPECT_EQ(readFile(path), "an earlier export");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.jp2"});

        source.file.hasDomain = true;
        source.file.domain = HCvSpatialDomain{700000, 3000002, 2, -2}; // upper-left corner
        ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
        const GdalView v = readWithGdal(path);
        ASSERT_TRUE(v.opened);
        const double gt[6] = {700000, 2, 0, 3000002, 0, -2};
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(v.gt[i], gt[i]) << i;
    }
}

TEST_F(JP2ExporterTest, BadArgumentsAndTargets)
{
    Source source(kData + "export/grey_32610.jp2");
    ASSERT_EQ(source.status, S_OK);
    HCvDecodeBufConfig buffer;
    source.decode(buffer);
    HCvDecodeBuffer unallocated = buffer;
    unallocated.pBits = nullptr;
    Exporter exporter;
    const std::string ok = dir / "ok.jp2";

    EXPECT_EQ(exporter->ExportToFile(0, nullptr, &buffer, source.content()), E_INVALIDARG);
    EXPECT_EQ(exporter->ExportToFile(0, "", &buffer, source.content()), E_INVALIDARG);
    EXPECT_EQ(exporter->ExportToFile(0, ok.c_str(), nullptr, source.content()), E_INVALIDARG);
    EXPECT_EQ(exporter->ExportToFile(0, ok.c_str(), &unallocated, nullptr), HRESULT(0x8004D355))
        << "decoding needs a source";
    IHCMemoryObject* block = reinterpret_cast<IHCMemoryObject*>(1);
    EXPECT_EQ(exporter->ExportToMemory(0, &block, &unallocated, source.content()), E_INVALIDARG);
    EXPECT_EQ(block, nullptr);
    block = reinterpret_cast<IHCMemoryObject*>(1);
    EXPECT_EQ(exporter->ExportToMemory(0, &block, nullptr, source.content()), E_INVALIDARG);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(exporter->ExportToMemory(0, nullptr, &buffer, source.content()), E_INVALIDARG);
    // The buffer alone (no source) has no georeference to write.
    EXPECT_EQ(exporter->ExportToFile(0, ok.c_str(), &buffer, nullptr), HRESULT(0x8004C9F6));

    ASSERT_EQ(exporter->ExportToFile(0, ok.c_str(), &buffer, source.content()), S_OK);
    const std::string good = readFile(ok);
    ASSERT_FALSE(good.empty());

    const std::string readOnly = dir / "read-only.jp2";
    writeFile(readOnly, "keep");
    ::chmod(readOnly.c_str(), 0444);
    const std::string fifo = dir / "fifo.jp2";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir / "link.jp2";
    const std::string linked = dir / "linked.jp2";
    writeFile(linked, "old");
    ASSERT_EQ(::symlink(linked.c_str(), link.c_str()), 0);
    const std::string dangling = dir / "dangling.jp2";
    ASSERT_EQ(::symlink((dir / "nowhere/x").c_str(), dangling.c_str()), 0);
    const std::string sub = dir / "sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    const bool root = ::geteuid() == 0;

    // A refused target is named, with the reason, at level 1.
    const auto refused = [](const std::string& path) {
        return path + " is not a regular file that may be written: it is not replaced\n";
    };
    const struct {
        const char* why;
        std::string path;
        HRESULT result;
        std::string reason;
    } targets[] = {
        {"a directory that does not exist", dir / "missing/out.jp2", HRESULT(0x80040001),
         "its folder " + dir / "missing does not exist\n"},
        {"a directory", sub, HRESULT(0x80040001), refused(sub)},
        {"a FIFO (never waited on)", fifo, HRESULT(0x80040001), refused(fifo)},
        {"a dangling link", dangling, HRESULT(0x80040001), refused(dangling)},
        {"a device", "/dev/null", HRESULT(0x80040001), refused("/dev/null")},
        {"a read-only file", readOnly, root ? S_OK : HRESULT(0x80040001), root ? "" : refused(readOnly)},
        {"a link: the file it names is replaced", link, S_OK, ""},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.why);
        CapturingLogger logger(1);
        EXPECT_EQ(exporter.toFile(t.path, buffer, source.content(), logger), t.result);
        EXPECT_EQ(logger.text(HC_LOG_EXCEPTION), t.reason);
    }
    EXPECT_EQ(readFile(readOnly), root ? good : "keep");
    EXPECT_EQ(readFile(linked), good);
    char target[512] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), linked) << "the link stays a link";
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    for (const std::string& name : listing(dir.path()))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// Exports from several threads at once, through one exporter and through
// several, each write the same file.
TEST_F(JP2ExporterTest, ConcurrentExportsAgree)
{
    Source source(kData + "export/rgb_4326.jp2");
    ASSERT_EQ(source.status, S_OK);
    HCvDecodeBufConfig buffer;
    source.decode(buffer);
    Exporter shared;
    HRESULT hr = E_FAIL;
    const std::string baseline = shared.toMemory(buffer, source.content(), hr);
    ASSERT_EQ(hr, S_OK);
    constexpr int kThreads = 6;
    std::vector<std::string> files(kThreads), blocks(kThreads);
    std::vector<HRESULT> results(2 * kThreads, E_FAIL);
    std::vector<HRESULT> sameTarget(kThreads, E_FAIL);
    const std::string common = dir / "common.jp2";
    hcos::testing::runTogether(kThreads, [&](int t) {
        Exporter own;
        Exporter& exporter = t % 2 ? own : shared;
        const std::string path = dir / ("t" + std::to_string(t) + ".jp2");
        results[2 * t] = exporter->ExportToFile(0, path.c_str(), &buffer, source.content());
        blocks[t] = exporter.toMemory(buffer, source.content(), results[2 * t + 1]);
        files[t] = readFile(path);
        sameTarget[t] = exporter->ExportToFile(0, common.c_str(), &buffer, source.content());
    });
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[2 * t], S_OK);
        EXPECT_EQ(results[2 * t + 1], S_OK);
        EXPECT_EQ(sameTarget[t], S_OK);
        EXPECT_EQ(files[t], baseline) << t;
        EXPECT_EQ(blocks[t], baseline) << t;
    }
    EXPECT_EQ(readFile(common), baseline) << "one whole export, never a mixture";
    for (const std::string& name : listing(dir.path()))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// A disk that fills up (a file-size limit, in a child process) fails the
// export wherever the limit falls (in the boxes, in the codestream, at the
// close), and the failure is the write's: status 1, the system's reason in
// errno and a log line naming the file and the reason, never a decoder or
// kit error. The earlier file stays and no partial one is left.
TEST_F(JP2ExporterTest, AFullDiskLeavesTheTargetAloneAndNamesTheWrite)
{
    Source source(kData + "export/rgb_4326.jp2");
    ASSERT_EQ(source.status, S_OK);
    HCvDecodeBufConfig buffer;
    source.decode(buffer);
    const std::string path = dir / "full.jp2";
    Exporter whole;
    HRESULT hr = E_FAIL;
    const size_t size = whole.toMemory(buffer, source.content(), hr).size();
    ASSERT_EQ(hr, S_OK);
    for (size_t limit = 0; limit < size; limit += 256) {
        SCOPED_TRACE("a limit of " + std::to_string(limit) + " bytes");
        writeFile(path, "earlier");
        const std::string report = hcos::testing::reportFromChild(rlim_t(limit), [&] {
            CapturingLogger logger(3);
            Exporter exporter;
            exporter.setLogger(&logger);
            errno = 0;
            const HRESULT result = exporter->ExportToFile(0, path.c_str(), &buffer, source.content());
            const int error = errno;
            char text[64];
            std::snprintf(text, sizeof text, "%08X %d\n", static_cast<unsigned>(result), error);
            return text + logger.text(HC_LOG_EXCEPTION);
        });
        EXPECT_EQ(report.substr(0, report.find('\n')), "80040001 " + std::to_string(EFBIG)) << report;
        EXPECT_NE(report.find("writing " + path + " failed: File too large"), std::string::npos) << report;
        EXPECT_EQ(readFile(path), "earlier");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"full.jp2"});
    }
}

// A failure of the export's own file with any errno (descriptors or memory
// short for a moment, a failing or full disk): the new file beside the
// target cannot be made, or a write, its close or its rename over the target
// fails. The export fails with status 1 and the errno left in errno, and
// says at level 1 what failed and why: the target's folder for a new file
// that cannot be made, else the target. The earlier file stays and no new
// file is left.
TEST_F(JP2ExporterTest, AFailureOfItsOwnFileIsNamedWithTheSystemsReason)
{
    Source source(kData + "export/grey_32610.jp2");
    ASSERT_EQ(source.status, S_OK);
    HCvDecodeBufConfig buffer;
    source.decode(buffer);
    const std::string path = dir / "out.jp2";
    Exporter exporter;
    CapturingLogger logger(1);
    ASSERT_TRUE(exporter.setLogger(&logger));
    for (const FailingCall call :
         {FailingCall::kCreate, FailingCall::kFwrite, FailingCall::kFclose, FailingCall::kRename})
        for (const int error : {EMFILE, ENOMEM, EIO, ENOSPC}) {
            const std::string reason = std::strerror(error);
            SCOPED_TRACE(std::string(hcos::testing::callName(call)) + " failing with " + reason);
            writeFile(path, "earlier");
            logger.lines.clear();
            failOnce(call, dir.path(), error);
            errno = 0;
            const HRESULT hr = exporter->ExportToFile(0, path.c_str(), &buffer, source.content());
            const int left = errno;
            ASSERT_EQ(disarm().failures, 1);
            EXPECT_EQ(hr, HRESULT(0x80040001));
            EXPECT_EQ(left, error);
            EXPECT_EQ(logger.text(HC_LOG_EXCEPTION),
                      (call == FailingCall::kCreate ? "no file can be made in " + dir.path()
                                                    : "writing " + path + " failed") +
                          ": " + reason + "\n");
            EXPECT_EQ(readFile(path), "earlier");
            EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.jp2"});
        }
    // Nothing armed, the export replaces the file.
    ASSERT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
    EXPECT_NE(readFile(path), "earlier");
    exporter.setLogger(nullptr);
}

// A logger that, at each line, notes the permission bits of the temporary
// files in a folder: the export's new file, while it is written.
class TemporaryModes : public CapturingLogger {
public:
    explicit TemporaryModes(std::string folder) : CapturingLogger(40), m_folder(std::move(folder)) {}
    void write(uint32_t level, const char* text) override
    {
        for (const std::string& name : listing(m_folder)) {
            struct stat st {};
            if (name.find(".part") != std::string::npos && ::stat((m_folder + "/" + name).c_str(), &st) == 0)
                modes.insert(st.st_mode & 07777);
        }
        CapturingLogger::write(level, text);
    }
    std::set<mode_t> modes;

private:
    std::string m_folder;
};

// The new file that replaces an earlier one has the earlier one's
// permission bits from its creation on (others never read a 0600 file's
// replacement while it is written); a new file has the umask's.
TEST_F(JP2ExporterTest, TheNewFileHasTheTargetsPermissionsWhileWritten)
{
    Source source(kData + "export/grey_32610.jp2");
    ASSERT_EQ(source.status, S_OK);
    HCvDecodeBufConfig buffer;
    source.decode(buffer);
    const mode_t oldMask = ::umask(022);
    const struct {
        const char* why;
        bool exists;
        mode_t mode;     // of the earlier file
        mode_t expected; // of the new file while written, and at the end
    } cases[] = {
        {"private", true, 0600, 0600},
        {"group-readable", true, 0640, 0640},
        {"read-only for the owner", true, 0440, 0640},
        {"a new file", false, 0, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir / "out.jp2";
        std::remove(path.c_str());
        if (c.exists) {
            writeFile(path, "earlier");
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        }
        TemporaryModes logger(dir.path());
        const HRESULT hr = Exporter().toFile(path, buffer, source.content(), logger);
        if (c.mode == 0440 && ::geteuid() != 0) {
            EXPECT_EQ(hr, HRESULT(0x80040001)) << "a file its user may not write is kept";
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(logger.modes, std::set<mode_t>{c.expected}) << "the modes seen while written";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.exists ? c.mode : c.expected);
    }
    ::umask(oldMask);
}

// A logger that, at its line number `at` among those logged while the
// export's new file exists, puts a symbolic link to another file in the new
// file's place (as anyone who may write the folder could).
class TemporarySwapper : public CapturingLogger {
public:
    TemporarySwapper(std::string folder, std::string victim, int at)
        : CapturingLogger(40), m_folder(std::move(folder)), m_victim(std::move(victim)), m_at(at)
    {
    }
    void write(uint32_t level, const char* text) override
    {
        for (const std::string& name : listing(m_folder)) {
            if (name.find(".part") == std::string::npos)
                continue;
            if (seen++ == m_at) {
                const std::string link = m_folder + "/link";
                EXPECT_EQ(::symlink(m_victim.c_str(), link.c_str()), 0);
                EXPECT_EQ(std::rename(link.c_str(), (m_folder + "/" + name).c_str()), 0);
            }
        }
        CapturingLogger::write(level, text);
    }
    int seen = 0; // lines logged while a new file was there

private:
    std::string m_folder, m_victim;
    int m_at;
};

// The new file is written and given its bits through the descriptor that
// made it: a link put in its place part-way through never leads the export
// to another file, and the export fails, the earlier file kept.
TEST_F(JP2ExporterTest, ALinkSwappedInForTheNewFileLeavesItsTargetAlone)
{
    Source source(kData + "decode/geo_rgb8.jp2");
    ASSERT_EQ(source.status, S_OK);
    const std::string out = dir / "out.jp2", victim = dir / "victim.txt";
    const HCvScene scenes[] = {{0, 0, 61, 43, 1.0}, {3, 2, 10, 10, 0.5}};
    for (const HCvScene& scene : scenes) {
        HCvDecodeBufConfig buffer;
        source.decode(buffer, nullptr, scene);
        auto exportWith = [&](CapturingLogger& logger) {
            return Exporter().toFile(out, buffer, source.content(), logger);
        };
        // How many lines an export logs while its new file is there.
        TemporarySwapper counter(dir.path(), victim, -1);
        ASSERT_EQ(exportWith(counter), S_OK);
        ASSERT_GT(counter.seen, 0);
        for (const int at : {0, counter.seen / 2, counter.seen - 1}) {
            SCOPED_TRACE("mag " + std::to_string(scene.mag) + ", swapped at line " + std::to_string(at) + " of " +
                         std::to_string(counter.seen));
            writeFile(out, "earlier");
            ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
            writeFile(victim, "someone else's");
            ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
            TemporarySwapper swapper(dir.path(), victim, at);
            EXPECT_EQ(exportWith(swapper), HRESULT(0x80040001));
            EXPECT_TRUE(swapper.has(1, "was replaced while it was written: " + out + " is left as it was"));
            // (Compared as a whole: a failure would print the export.)
            EXPECT_TRUE(readFile(victim) == "someone else's") << "the other file was written";
            struct stat st {};
            ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            ASSERT_EQ(::lstat(out.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target is no link";
            EXPECT_TRUE(readFile(out) == "earlier") << "the target was replaced";
            EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"out.jp2", "victim.txt"}));
        }
        std::remove(victim.c_str());
    }
}

TEST_F(JP2ExporterTest, InterfacesAndLogging)
{
    Exporter exporter;
    const struct {
        const IID* iid;
        HRESULT result;
    } interfaces[] = {
        {&IID_IUnknown, S_OK},        {&IID_IHCExportPlugin, S_OK}, {&IID_IHCExportPlugin2, S_OK},
        {&IID_IHCLoggable, S_OK},     {&IID_IHCLoggable2, S_OK},    {&IID_IHCContentImp, E_NOINTERFACE},
        {&IID_IHCMemoryObject, E_NOINTERFACE},
    };
    for (const auto& i : interfaces) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(exporter->QueryInterface(*i.iid, &out), i.result);
        if (SUCCEEDED(i.result))
            static_cast<IUnknown*>(out)->Release();
        else
            EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(exporter->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);

    void* itf = nullptr;
    ASSERT_EQ(exporter->QueryInterface(IID_IHCLoggable2, &itf), S_OK);
    auto* loggable = static_cast<IHCLoggable2*>(itf);
    CapturingLogger logger(40);
    EXPECT_EQ(loggable->SetLogger(&logger), S_OK);
    EXPECT_EQ(loggable->GetLogger(), &logger);
    EXPECT_EQ(logger.count, 2);

    Source source(kData + "export/grey_32610.jp2");
    HCvDecodeBufConfig buffer;
    source.decode(buffer);
    HCvDecodeBuffer unallocated = buffer;
    unallocated.pBits = nullptr;
    const std::string path = dir / "x.jp2";
    EXPECT_EQ(exporter->ExportToFile(0, path.c_str(), &unallocated, nullptr), HRESULT(0x8004D355));
    EXPECT_TRUE(logger.has(3, "[54101] reader->initialize(pISource) (file: hc_jp2Exporter line:"));
    EXPECT_EQ(exporter->ExportToFile(0, path.c_str(), &buffer, source.content()), S_OK);
    EXPECT_TRUE(logger.has(40, "w.addImageStage(0, filter) (file: hc_jp2Exporter line:"));
    EXPECT_TRUE(logger.has(40, "stream.initialize(fileSpec, \"wb\")"));
    EXPECT_EQ(loggable->SetLogger(nullptr), S_OK);
    EXPECT_EQ(logger.count, 1);
    loggable->Release();
}
