/*
 * Exercises the GeoTIFF code end to end: directories read from fixture files and from classic
 * TIFFs built by hand in either byte order, key lists read and written, keys and model tags
 * imported into and exported from the metadata database, the one-pixel writer, and the WKT bridge
 * through libgeotiff. Fixtures are checked against what gdalinfo reported for them, kept beside
 * each file as an .expected.txt. Written files are checked by opening them with GDAL from memory.
 * Hostile inputs are checked both for their status and, through an allocation probe, for never
 * allocating from counts the stream cannot back.
 */
#include "hci_geotiff.h"

#include "hc_status.h"
#include "hc_stream.h"
#include "hci_alloc_probe_testing.h"
#include "hci_geo_testing.h"
#include "hci_geocoord.h"
#include "hci_geoutils.h"
#include "hci_metadata.h"
#include "hci_metadata_accessor.h"

#include <gdal.h>
#include <geotiff/geotiff.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Halcyra;
using Halcyra::testing::gdalSame;
using Halcyra::testing::gdalWkt;
using Halcyra::testing::RecordingLogWriter;

namespace {

using Bytes = std::vector<uint8_t>;

// Fixtures live under the source tree's testdata. A missing file gives empty bytes, which the
// directory read refuses, so the calling assertion fails.
Bytes readFixture(const std::string& name)
{
    std::ifstream in(std::string(HC_SOURCE_DIR) + "/testdata/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& name)
{
    const Bytes b = readFixture(name);
    return std::string(b.begin(), b.end());
}

// What gdalinfo reported for a fixture.
struct Expected {
    double gt[6] = {};
    std::string wkt;
};

// Lines are either "geotransform " with six numbers or "wkt " with the text; other lines are
// ignored, and a missing line leaves zeros or an empty WKT.
Expected readExpected(const std::string& name)
{
    Expected e;
    std::istringstream in(readText(name));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("geotransform ", 0) == 0) {
            std::istringstream numbers(line.substr(13));
            for (double& v : e.gt)
                numbers >> v;
        } else if (line.rfind("wkt ", 0) == 0) {
            e.wkt = line.substr(4);
        }
    }
    return e;
}

// The stream lives only for this call, so a directory that reads must own copies of every value it
// took from it.
int32_t readDirectory(const Bytes& bytes, HCIGeoTiffDirectory& directory)
{
    Bytes copy = bytes;
    HCIOMemStream stream;
    EXPECT_EQ(stream.initialize(copy.data(), uint32_t(copy.size())), 0);
    EXPECT_EQ(stream.open(), 0);
    return directory.read(&stream);
}

// A classic TIFF built by hand: entries given with their values in host
// order, laid out in either byte order.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes values; // host order
};

// Layout: an 8-byte header with the directory at 8, a 2-byte count, 12 bytes per entry, a zero
// next-directory offset, then every value block longer than 4 bytes. With two entries the data
// starts at 8 + 2 + 24 + 4 = 38. Shorter values sit in the entry, padded with zeros to 4 bytes.
Bytes buildTiff(const std::vector<TiffEntry>& entries, bool bigEndian)
{
    Bytes out;
    auto put = [&](uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            out.push_back(uint8_t(v >> (8 * (bigEndian ? size - 1 - i : i))));
    };
    out.push_back(bigEndian ? 'M' : 'I');
    out.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    put(8, 4);
    put(entries.size(), 2);
    size_t dataAt = 8 + 2 + 12 * entries.size() + 4;
    Bytes data;
    auto fileOrder = [&](const TiffEntry& e) {
        Bytes v = e.values;
        // RATIONAL and SRATIONAL are two 4-byte halves, swapped half by half. Other types swap per
        // value; bytes and text are not swapped at all.
        const uint32_t unit = e.type == 5 || e.type == 10 ? 4 : hciTiffTypeSize(e.type);
        if (bigEndian && unit > 1)
            for (size_t at = 0; at + unit <= v.size(); at += unit)
                std::reverse(v.begin() + at, v.begin() + at + unit);
        return v;
    };
    for (const TiffEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        Bytes v = fileOrder(e);
        if (v.size() > 4) {
            // Offsets count from the start of the built bytes, just as read() counts from the
            // stream position where it starts.
            put(dataAt + data.size(), 4);
            data.insert(data.end(), v.begin(), v.end());
        } else {
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        }
    }
    // A single directory: the next-directory offset is zero.
    put(0, 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

template <class T>
Bytes bytesOf(std::initializer_list<T> values)
{
    // The host representation of each value, so these bytes equal what read() must deliver in host
    // order.
    Bytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

TiffEntry doubles(uint16_t tag, std::initializer_list<double> v)
{
    return {tag, HCI_TIFF_DOUBLE, uint32_t(v.size()), bytesOf(v)};
}

TiffEntry shorts(uint16_t tag, std::initializer_list<uint16_t> v)
{
    return {tag, HCI_TIFF_SHORT, uint32_t(v.size()), bytesOf(v)};
}

TiffEntry ascii(uint16_t tag, const std::string& text)
{
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    // The count includes the terminating 0.
    return {tag, HCI_TIFF_ASCII, uint32_t(b.size()), b};
}

void expectNear(double got, double want, const char* what)
{
    // The tolerance is relative (1e-9) for values of magnitude 1 or more and absolute below that:
    // 500015 may differ by about 5e-4.
    EXPECT_LE(std::fabs(got - want), 1e-9 * std::max(1.0, std::fabs(want))) << what << ": " << got << " vs " << want;
}

HCIGeoCoord geoOf(const HCIMetadataDatabase& db, int32_t& status)
{
    HCIGeoCoord geo;
    // A non-zero status means the database holds no georeference.
    status = HCIMetadataAccessor(const_cast<HCIMetadataDatabase&>(db)).getGeoCoord(geo);
    return geo;
}

// The centre of the upper-left pixel of a GDAL geotransform.
void expectGeoMatches(const HCIGeoCoord& geo, const double* gt, const std::string& name)
{
    // HCIGeoCoord holds the upper-left pixel's centre, while GDAL's geotransform starts at its
    // corner: gt {500000, 30, 0, 4100000, 0, -30} gives x 500015 and y 4099985.
    expectNear(geo.getX(), gt[0] + (gt[1] + gt[2]) / 2, (name + " x").c_str());
    expectNear(geo.getY(), gt[3] + (gt[4] + gt[5]) / 2, (name + " y").c_str());
    expectNear(geo.getXRes(), gt[1], (name + " xRes").c_str());
    expectNear(geo.getXRot(), gt[2], (name + " xRot").c_str());
    expectNear(geo.getYRot(), gt[4], (name + " yRot").c_str());
    expectNear(geo.getYRes(), gt[5], (name + " yRes").c_str());
}

// Also checks that the writer leaves the stream positioned at the end of what it wrote. A database
// with nothing to write gives empty bytes.
Bytes writeTiff(const HCIMetadataDatabase& db, int32_t& status)
{
    HCIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(256, 2.0f), 0);
    EXPECT_EQ(stream.open(), 0);
    status = HCIGeoTiffMetadata::writeGeoTiff(db, &stream);
    EXPECT_EQ(stream.tell(), int64_t(stream.dataSize()));
    return Bytes(stream.data(), stream.data() + stream.dataSize());
}

// GDAL's reading of a TIFF held in memory.
struct GdalView {
    bool opened = false;
    double gt[6] = {};
    std::string wkt;
    std::string epsg;
};

// Each call registers the bytes under a fresh /vsimem name, with FALSE so GDAL does not take
// ownership of the buffer, and unlinks it before returning. The bytes therefore only need to live
// for the call.
GdalView openWithGdal(const Bytes& bytes)
{
    GDALAllRegister();
    static std::atomic<int> serial{0};
    const std::string path = "/vsimem/hci_geotiff_test_" + std::to_string(serial++) + ".tif";
    // Closing the handle keeps the in-memory file until VSIUnlink.
    VSIFCloseL(VSIFileFromMemBuffer(path.c_str(), const_cast<GByte*>(bytes.data()), bytes.size(), FALSE));
    GdalView view;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (ds) {
        view.opened = true;
        ds->GetGeoTransform(view.gt);
        if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
            char* wkt = nullptr;
            srs->exportToWkt(&wkt);
            view.wkt = wkt ? wkt : "";
            CPLFree(wkt);
            // The authority code is empty for a user-defined system, such as the grad case below.
            const char* code = srs->GetAuthorityCode(nullptr);
            view.epsg = code ? code : "";
        }
        GDALClose(ds);
    }
    VSIUnlink(path.c_str());
    return view;
}

// Each name has a .tif and a .expected.txt in testdata: classic TIFF and BigTIFF in both byte
// orders, plus several kinds of georeferencing.
const char* kFixtures[] = {"geotiff_utm_le",    "geotiff_utm_be",     "geotiff_utm_bigtiff", "geotiff_utm_bigtiff_be",
                           "geotiff_point",     "geotiff_geographic", "geotiff_userproj",    "geotiff_rotated",
                           "geojp2_payload"};

// Reads a fixture and imports its keys and georeference.
void importFixture(const std::string& name, HCIMetadataDatabase& db)
{
    HCIGeoTiffDirectory directory;
    ASSERT_EQ(readDirectory(readFixture(name + ".tif"), directory), 0);
    ASSERT_EQ(HCIGeoTiffMetadata::importGeoKeys(directory, db), 0);
}

} // namespace

// Besides the georeference and WKT, each import must store the model type key under both naming
// schemes: with its numeric id 1024 and by name alone.
TEST(HCIGeoTiffImportTest, FilesGdalWroteGiveWhatGdalinfoReports)
{
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        HCIMetadataDatabase db;
        ASSERT_NO_FATAL_FAILURE(importFixture(name, db));
        const Expected expected = readExpected(std::string(name) + ".expected.txt");
        ASSERT_FALSE(expected.wkt.empty());
        int32_t status = -1;
        const HCIGeoCoord geo = geoOf(db, status);
        ASSERT_EQ(status, 0);
        expectGeoMatches(geo, expected.gt, name);
        ASSERT_NE(geo.getWKT(), nullptr);
        EXPECT_TRUE(gdalSame(geo.getWKT(), expected.wkt.c_str())) << geo.getWKT();
        EXPECT_TRUE(db.has("GEOTIFF_NUM::1024::GTModelTypeGeoKey"));
        EXPECT_TRUE(db.has("GEOTIFF_CHAR::GTModelTypeGeoKey"));
    }
}

TEST(HCIGeoTiffImportTest, WhatWeWriteGdalReadsBack)
{
    // Every fixture: imported, written as a one-pixel GeoTIFF, opened by GDAL.
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        HCIMetadataDatabase db;
        ASSERT_NO_FATAL_FAILURE(importFixture(name, db));
        int32_t status = -1;
        const GdalView view = openWithGdal(writeTiff(db, status));
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(view.opened);
        const Expected expected = readExpected(std::string(name) + ".expected.txt");
        for (int i = 0; i < 6; ++i)
            expectNear(view.gt[i], expected.gt[i], "geotransform");
        EXPECT_TRUE(gdalSame(view.wkt.c_str(), expected.wkt.c_str())) << view.wkt;
    }

    // A georeference with an EPSG WKT and no keys: libgeotiff makes them.
    struct Case {
        const char* srs;
        HCIGeoCoord geo;
        const char* epsg;
    } cases[] = {
        {"EPSG:32611", HCIGeoCoord(500015, 4099985, 30, -30, 0, 0), "32611"},
        {"EPSG:4326", HCIGeoCoord(-117.125, 34.375, 0.25, -0.25, 0, 0), "4326"},
        {"EPSG:32633", HCIGeoCoord(400000.5, 5000000.5, 10, -10, 0.5, -0.25), "32633"},
        // WGS 84 in grads is no EPSG 4326 (which GDAL reads in degrees):
        // a user-defined geographic CRS on the same datum.
        {"GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
         "UNIT[\"grad\",0.015707963267949,AUTHORITY[\"EPSG\",\"9105\"]],AXIS[\"Latitude\",NORTH],"
         "AXIS[\"Longitude\",EAST]]",
         HCIGeoCoord(16.705, 53.295, 0.01, -0.01, 0, 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.srs);
        HCIMetadataDatabase db;
        HCIGeoCoord geo = c.geo;
        geo.setWKT(gdalWkt(c.srs).c_str());
        ASSERT_EQ(HCIMetadataAccessor(db).setGeoCoord(geo), 0);
        int32_t status = -1;
        const GdalView view = openWithGdal(writeTiff(db, status));
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(view.opened);
        const double x = geo.getX(), y = geo.getY();
        // The expected geotransform is the corner rebuilt from the centre. For EPSG:32633,
        // 400000.5 - (10 + 0.5) / 2 = 399995.25 and 5000000.5 - (-0.25 - 10) / 2 = 5000005.625.
        const double gt[6] = {x - (geo.getXRes() + geo.getXRot()) / 2, geo.getXRes(), geo.getXRot(),
                              y - (geo.getYRot() + geo.getYRes()) / 2, geo.getYRot(), geo.getYRes()};
        for (int i = 0; i < 6; ++i)
            expectNear(view.gt[i], gt[i], "geotransform");
        // The grad case must carry no EPSG code, since GDAL would read 4326 in degrees.
        EXPECT_EQ(view.epsg, c.epsg);
        EXPECT_TRUE(gdalSame(view.wkt.c_str(), c.srs)) << view.wkt;
    }
}

// Tags 256 and 257 are compared by count only. The GeoTIFF tags from 33550 up must agree in type
// and in every host-order byte across both byte orders and BigTIFF.
TEST(HCIGeoTiffDirectoryTest, ByteOrdersAndBigTiffReadToTheSameDirectory)
{
    HCIGeoTiffDirectory reference;
    ASSERT_EQ(readDirectory(readFixture("geotiff_utm_le.tif"), reference), 0);
    for (const char* name : {"geotiff_utm_be.tif", "geotiff_utm_bigtiff.tif", "geotiff_utm_bigtiff_be.tif"}) {
        SCOPED_TRACE(name);
        HCIGeoTiffDirectory other;
        ASSERT_EQ(readDirectory(readFixture(name), other), 0);
        for (uint16_t tag : {uint16_t(HCI_TAG_MODEL_PIXEL_SCALE), uint16_t(HCI_TAG_MODEL_TIEPOINT),
                             uint16_t(HCI_TAG_GEO_KEY_DIRECTORY), uint16_t(HCI_TAG_GEO_ASCII_PARAMS), uint16_t(256),
                             uint16_t(257)}) {
            const HCIGeoTiffEntry* a = reference.findEntry(tag);
            const HCIGeoTiffEntry* b = other.findEntry(tag);
            ASSERT_TRUE(a && b) << tag;
            EXPECT_EQ(a->getCount(), b->getCount()) << tag;
            if (tag >= 33550) {
                EXPECT_EQ(a->getType(), b->getType()) << tag;
                ASSERT_EQ(a->getByteSize(), b->getByteSize()) << tag;
                EXPECT_EQ(std::memcmp(a->getValues(), b->getValues(), size_t(a->getByteSize())), 0) << tag;
            }
        }
    }
    // A TIFF further into a stream: offsets count from its header, both when
    // reading and when writing.
    {
        // Five filler bytes come before the TIFF; the read starts at 5 and must take offsets from
        // there.
        Bytes prefixed(5, 0xEE);
        const Bytes file = readFixture("geotiff_utm_be.tif");
        prefixed.insert(prefixed.end(), file.begin(), file.end());
        HCIOMemStream stream;
        ASSERT_EQ(stream.initialize(prefixed.data(), uint32_t(prefixed.size())), 0);
        ASSERT_EQ(stream.open(), 0);
        ASSERT_EQ(stream.seek(5, HC_SEEK_SET), 0);
        HCIGeoTiffDirectory shifted;
        ASSERT_EQ(shifted.read(&stream), 0);
        ASSERT_EQ(shifted.getNumEntries(), reference.getNumEntries());
        const HCIGeoTiffEntry* keys = shifted.findEntry(HCI_TAG_GEO_KEY_DIRECTORY);
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(std::memcmp(keys->getValues(), reference.findEntry(HCI_TAG_GEO_KEY_DIRECTORY)->getValues(),
                              size_t(keys->getByteSize())),
                  0);

        HCIMetadataDatabase db;
        ASSERT_EQ(HCIMetadataAccessor(db).setGeoCoord(HCIGeoCoord(15, -15, 30, -30, 0, 0)), 0);
        HCIODynamicMemStream out;
        ASSERT_EQ(out.initialize(256, 2.0f), 0);
        ASSERT_EQ(out.open(), 0);
        // Three bytes are already in the stream, and GDAL opens the bytes from 3 on, so every
        // offset the writer puts down must count from where it started. A centre of (15, -15) with
        // 30 by -30 pixels gives the corner (0, 0).
        ASSERT_EQ(out.write("abc", 3), 3u);
        ASSERT_EQ(HCIGeoTiffMetadata::writeGeoTiff(db, &out), 0);
        const Bytes written(out.data() + 3, out.data() + out.dataSize());
        const GdalView view = openWithGdal(written);
        ASSERT_TRUE(view.opened);
        EXPECT_EQ(view.gt[0], 0.0);
        EXPECT_EQ(view.gt[1], 30.0);
        EXPECT_EQ(view.gt[3], 0.0);
    }

    // Entries come in tag order.
    for (uint64_t i = 1; i < reference.getNumEntries(); ++i)
        EXPECT_LT(reference.getEntryAt(i - 1)->getTag(), reference.getEntryAt(i)->getTag());
    // An index equal to the count is out of range and gives null.
    EXPECT_EQ(reference.getEntryAt(reference.getNumEntries()), nullptr);

    // A DOUBLE entry of 3 values reads the same from both byte orders; so
    // do RATIONAL halves and SHORTs.
    const std::vector<TiffEntry> entries = {
        shorts(256, {7}),
        {282, HCI_TIFF_RATIONAL, 1, bytesOf<uint32_t>({503316480u, 16777216u})},
        doubles(33550, {30.25, -1e-300, 6.02e23}),
    };
    // The RATIONAL is 503316480 / 16777216 = 30. The big-endian build swaps each 4-byte half on
    // its own; swapping all 8 bytes as one value would exchange the halves.
    HCIGeoTiffDirectory le, be;
    ASSERT_EQ(readDirectory(buildTiff(entries, false), le), 0);
    ASSERT_EQ(readDirectory(buildTiff(entries, true), be), 0);
    for (const TiffEntry& e : entries) {
        for (const HCIGeoTiffDirectory* d : {&le, &be}) {
            const HCIGeoTiffEntry* got = d->findEntry(e.tag);
            ASSERT_NE(got, nullptr);
            ASSERT_EQ(got->getByteSize(), e.values.size());
            EXPECT_EQ(std::memcmp(got->getValues(), e.values.data(), e.values.size()), 0) << e.tag;
        }
    }
}

TEST(HCIGeoTiffDirectoryTest, HostileFilesAreRefused)
{
    // Two little-endian entries: width 1 held in place, and three pixel-scale doubles out of line
    // at 8 + 2 + 24 + 4 = 38.
    const Bytes good = buildTiff({shorts(256, {1}), doubles(33550, {30, 30, 0})}, false);
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + at);
        return b;
    };
    // Entry 2 starts at 8 + 2 + 12 = 22: tag, type (24), count (26), offset (30).
    struct Case {
        // In the patches, offset 0xFFF0 puts the doubles 65520 bytes in; a DOUBLE count of
        // 0x1FFFFFFF asks for about 4 GiB; 0xFFFF entries need 786420 bytes of directory. The two
        // BigTIFF headers change the offset size from 8 to 4 or the reserved word from 0 to 1.
        const char* name;
        Bytes bytes;
        int32_t status;
    } cases[] = {
        {"letters IM", patched(0, {'I', 'M'}), HC_FAILURE},
        {"letters MI", patched(0, {'M', 'I'}), HC_FAILURE},
        {"magic 41", patched(2, {41}), HC_FAILURE},
        {"BigTIFF with offset size 4", Bytes{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, HC_FAILURE},
        {"BigTIFF with a non-zero word", Bytes{'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}, HC_FAILURE},
        {"directory past the end", patched(4, {0xFF, 0xFF, 0, 0}), HCI_GEOTIFF_SHORT_READ},
        {"more entries than bytes", patched(8, {0xFF, 0xFF}), HCI_GEOTIFF_SHORT_READ},
        {"values past the end", patched(30, {0xF0, 0xFF, 0, 0}), HCI_GEOTIFF_SHORT_READ},
        {"count times size past the stream", patched(26, {0xFF, 0xFF, 0xFF, 0x1F}), HCI_GEOTIFF_SHORT_READ},
        {"count times size overflowing", patched(26, {0xFF, 0xFF, 0xFF, 0xFF}), HCI_GEOTIFF_SHORT_READ},
        {"pixel scale as FLOAT", patched(24, {HCI_TIFF_FLOAT, 0}), HC_FAILURE},
        {"key directory as LONG", buildTiff({{34735, HCI_TIFF_LONG, 1, bytesOf<uint32_t>({1})}}, false), HC_FAILURE},
        {"double params as SHORT", buildTiff({shorts(34736, {1, 2, 3})}, false), HC_FAILURE},
        {"ascii params as BYTE", buildTiff({{34737, HCI_TIFF_BYTE, 2, Bytes{'a', 0}}}, false), HC_FAILURE},
        {"tie points as RATIONAL", buildTiff({{33922, HCI_TIFF_RATIONAL, 1, bytesOf<uint32_t>({1, 1})}}, false),
         HC_FAILURE},
        {"transformation as LONG8",
         buildTiff({{34264, HCI_TIFF_LONG8, 1, bytesOf<uint64_t>({1})}}, false), HC_FAILURE},
    };
    for (const Case& c : cases) {
        HCIGeoTiffDirectory directory;
        Halcyra::testing::AllocProbe probe;
        EXPECT_EQ(readDirectory(c.bytes, directory), c.status) << c.name;
        // AllocProbe records the largest allocation made while it lives. Each refusal must come
        // before anything is sized from the file's counts, so nothing reaches 64 KiB.
        EXPECT_LT(probe.largest(), size_t(1) << 16) << c.name;
    }

    // A BigTIFF claiming 2^60 entries, and one entry of 2^61 doubles.
    Bytes big = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    // A BigTIFF header with the directory at 16. manyEntries appends an 8-byte count of 2^60;
    // hugeCount has one entry of type 12 (DOUBLE) whose 8-byte count is 2^61, at offset 0.
    Bytes manyEntries = big;
    for (uint8_t b : {0, 0, 0, 0, 0, 0, 0, 0x10})
        manyEntries.push_back(b);
    Bytes hugeCount = big;
    for (uint8_t b : {1, 0, 0, 0, 0, 0, 0, 0, 0x4E, 0x84, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0})
        hugeCount.push_back(b);
    for (const Bytes& b : {manyEntries, hugeCount}) {
        HCIGeoTiffDirectory directory;
        Halcyra::testing::AllocProbe probe;
        EXPECT_EQ(readDirectory(b, directory), HCI_GEOTIFF_SHORT_READ);
        EXPECT_LT(probe.largest(), size_t(1) << 16);
    }

    // Many entries sharing one block of values: their sum is bounded by
    // the stream, so the block is not copied over and over.
    std::vector<TiffEntry> shared;
    Bytes block(4096, 1);
    shared.push_back({300, HCI_TIFF_BYTE, uint32_t(block.size()), block});
    Bytes amplified = buildTiff(shared, false);
    // Repeat the entry under new tags, all pointing at the same data.
    const Bytes entry(amplified.begin() + 10, amplified.begin() + 22);
    Bytes many = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint16_t n = 2000;
    many.push_back(uint8_t(n));
    many.push_back(uint8_t(n >> 8));
    // Here 8 + 2 + 24000 + 4 = 24014. The file holds 28110 bytes while the entries claim 2000 ×
    // 4096 = 8192000 bytes of values, so read() refuses with a short read.
    const uint32_t dataAt = 8 + 2 + 12 * n + 4;
    for (uint16_t i = 0; i < n; ++i) {
        Bytes e = entry;
        e[0] = uint8_t(300 + i);
        e[1] = uint8_t((300 + i) >> 8);
        std::memcpy(&e[8], &dataAt, 4);
        many.insert(many.end(), e.begin(), e.end());
    }
    many.insert(many.end(), 4, 0);
    many.insert(many.end(), block.begin(), block.end());
    HCIGeoTiffDirectory directory;
    EXPECT_EQ(readDirectory(many, directory), HCI_GEOTIFF_SHORT_READ);

    // Every truncation of a real file fails cleanly.
    const Bytes real = readFixture("geotiff_utm_be.tif");
    // Cuts of 0 to 299 bytes, stopping at the file's size; each must give either a short read or a
    // refused header.
    for (size_t cut = 0; cut < 300 && cut < real.size(); ++cut) {
        HCIGeoTiffDirectory d;
        const int32_t status = readDirectory(Bytes(real.begin(), real.begin() + cut), d);
        EXPECT_TRUE(status == HCI_GEOTIFF_SHORT_READ || status == HC_FAILURE) << cut << " " << status;
    }
}

// A key directory is a list of shorts: version, revision, minor revision and number of keys, then
// four per key: id, location tag (0 for a value held in place), count, and the value or an offset.
TEST(HCIGeoKeyListTest, ReadingAndWritingKeyDirectories)
{
    // 12 values whose NumberOfKeys says 5: two keys.
    {
        HCIGeoTiffDirectory d;
        // Only 12 values: the header's 5 keys would need 24, so just the two complete keys are
        // read.
        ASSERT_EQ(readDirectory(buildTiff({shorts(34735, {1, 1, 0, 5, 1024, 0, 1, 1, 1025, 0, 1, 2})}, false), d), 0);
        HCIGeoKeyList keys;
        ASSERT_EQ(keys.readFromDirectory(d), 0);
        ASSERT_EQ(keys.getNumKeys(), 2u);
        EXPECT_EQ(keys.keys()[0].id, 1024u);
        EXPECT_EQ(keys.keys()[0].shorts, std::vector<uint16_t>{1});
        EXPECT_EQ(keys.keys()[1].shorts, std::vector<uint16_t>{2});
        // libgeotiff only ever sees the rebuilt directory.
        gtiff* handle = HCIGeoTiffMetadata::newGTIF(d);
        ASSERT_NE(handle, nullptr);
        GTIFFree(handle);
        // newGTIF rewrote tag 34735 from the two keys: still 12 values, but the key count at index
        // 3 is now 2.
        const HCIGeoTiffEntry* rebuilt = d.findEntry(34735);
        ASSERT_EQ(rebuilt->getCount(), 12u);
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(rebuilt->getValues())[3], 2u);
    }
    // Double and ASCII keys, and keys that point where they must not.
    const TiffEntry dbl = doubles(34736, {1.5, 2.5, 3.5});
    const TiffEntry txt = ascii(34737, "WGS 84|UTM|");
    struct Case {
        // In the passing case, key 2049 takes 7 characters from offset 0, "WGS 84|", whose closing
        // | becomes the text's 0; key 3081 takes 2 doubles from offset 1, giving 2.5 and 3.5. The
        // failing cases use location 34000, a missing params tag, 2 doubles from offset 2 of 3, 20
        // characters of 12, a count of 0, and offset 60000.
        const char* name;
        std::vector<TiffEntry> entries;
        int32_t status;
    } cases[] = {
        {"doubles and texts", {shorts(34735, {1, 1, 0, 3, 2048, 0, 1, 4326, 2049, 34737, 7, 0, 3081, 34736, 2, 1}), dbl, txt}, 0},
        {"unknown location", {shorts(34735, {1, 1, 0, 1, 2048, 34000, 1, 0})}, HC_FAILURE},
        {"double params missing", {shorts(34735, {1, 1, 0, 1, 3081, 34736, 1, 0})}, HC_FAILURE},
        {"doubles past the params", {shorts(34735, {1, 1, 0, 1, 3081, 34736, 2, 2}), dbl}, HC_FAILURE},
        {"ascii params missing", {shorts(34735, {1, 1, 0, 1, 2049, 34737, 3, 0})}, HC_FAILURE},
        {"text past the params", {shorts(34735, {1, 1, 0, 1, 2049, 34737, 20, 0}), txt}, HC_FAILURE},
        {"text of no characters", {shorts(34735, {1, 1, 0, 1, 2049, 34737, 0, 0}), txt}, HC_FAILURE},
        {"offset past the params", {shorts(34735, {1, 1, 0, 1, 2049, 34737, 2, 60000}), txt}, HC_FAILURE},
    };
    for (const Case& c : cases) {
        HCIGeoTiffDirectory d;
        ASSERT_EQ(readDirectory(buildTiff(c.entries, false), d), 0) << c.name;
        HCIGeoKeyList keys;
        EXPECT_EQ(keys.readFromDirectory(d), c.status) << c.name;
        gtiff* handle = HCIGeoTiffMetadata::newGTIF(d);
        // newGTIF must fail exactly when the key list does not validate.
        EXPECT_EQ(handle == nullptr, c.status != 0) << c.name;
        if (handle)
            GTIFFree(handle);
        if (c.status == 0) {
            ASSERT_EQ(keys.getNumKeys(), 3u);
            EXPECT_STREQ(keys.keys()[1].text.data(), "WGS 84");
            EXPECT_EQ(keys.keys()[2].doubles, (std::vector<double>{2.5, 3.5}));
        }
    }

    // Writing: two texts A and BC give "A|BC|" and a 0, offsets 0 and 2.
    HCIGeoKeyList list;
    HCIGeoKey a, bc, s, d;
    a.id = 3073;
    a.type = HCI_TIFF_ASCII;
    a.text = {'A', 0};
    bc.id = 2049;
    bc.type = HCI_TIFF_ASCII;
    bc.text = {'B', 'C', 0};
    s.id = 1024;
    s.type = HCI_TIFF_SHORT;
    s.shorts = {1};
    d.id = 3081;
    d.type = HCI_TIFF_DOUBLE;
    d.doubles = {0.25, 0.5};
    for (HCIGeoKey* k : {&a, &bc, &s, &d})
        ASSERT_EQ(list.add(*k), 0);
    HCIGeoTiffDirectory out;
    // Keys are kept in ascending id whatever the add order: 1024, 2049, 3073, 3081. Texts are laid
    // out in that order, BC at offset 0 with count 3 and A at offset 3 with count 2, each ending
    // in |, followed by one 0: six characters in all. The doubles key points at offset 0 of tag
    // 34736.
    ASSERT_EQ(list.writeToDirectory(out), 0);
    const HCIGeoTiffEntry* text = out.findEntry(34737);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getCount(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->getValues()), 6), std::string("BC|A|\0", 6));
    const HCIGeoTiffEntry* dir = out.findEntry(34735);
    const std::vector<uint16_t> wantDir = {1, 1, 0, 4, 1024, 0, 1, 1, 2049, 34737, 3, 0, 3073, 34737, 2, 3,
                                           3081, 34736, 2, 0};
    ASSERT_EQ(dir->getCount(), wantDir.size());
    EXPECT_EQ(std::vector<uint16_t>(reinterpret_cast<const uint16_t*>(dir->getValues()),
                                    reinterpret_cast<const uint16_t*>(dir->getValues()) + wantDir.size()),
              wantDir);
    // And it reads back.
    HCIGeoKeyList back;
    ASSERT_EQ(back.readFromDirectory(out), 0);
    ASSERT_EQ(back.getNumKeys(), 4u);
    // Index 2 is id 3073; its | comes back as the text's 0.
    EXPECT_STREQ(back.keys()[2].text.data(), "A");
    HCIGeoKey bad;
    bad.id = 1;
    // LONG is not a key type: add accepts it, but writeToDirectory refuses the list.
    bad.type = HCI_TIFF_LONG;
    HCIGeoKeyList badList;
    ASSERT_EQ(badList.add(bad), 0);
    HCIGeoTiffDirectory ignored;
    EXPECT_EQ(badList.writeToDirectory(ignored), HC_FAILURE);
}

TEST(HCIGeoTiffImportTest, ModelTagsAndRasterType)
{
    // Key 1025 with value 2 is GeoTIFF's pixel-is-point raster type, so the tie point is the
    // pixel's centre. A tie point at raster (10, 20) with scale 2 by 4 gives the corner 980, 2080
    // and the centre 981, 2078. The transformation maps the centre (0.5, 0.5) to 1000 + 15 + 1 =
    // 1016 and 5000 - 0.5 - 15 = 4984.5. A scale without a tie point, a zero scale, or fewer than
    // 16 transformation values give no georeference.
    struct Case {
        const char* name;
        std::vector<TiffEntry> entries;
        bool georeferenced;
        double x, y, xRes, yRes, xRot, yRot;
    } cases[] = {
        {"area", {doubles(33550, {30, 30, 0}), doubles(33922, {0, 0, 0, 500000, 4100000, 0})}, true, 500015, 4099985, 30, -30, 0, 0},
        {"point",
         {doubles(33550, {30, 30, 0}), doubles(33922, {0, 0, 0, 500000, 4100000, 0}),
          shorts(34735, {1, 1, 0, 1, 1025, 0, 1, 2})},
         true, 500000, 4100000, 30, -30, 0, 0},
        {"tie point not at the origin", {doubles(33550, {2, 4, 0}), doubles(33922, {10, 20, 0, 1000, 2000, 0})}, true,
         1000 - 20 + 1, 2000 + 80 - 2, 2, -4, 0, 0},
        {"transformation with rotation", {doubles(34264, {30, 2, 0, 1000, -1, -30, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 1})},
         true, 1000 + 16, 5000 - 15.5, 30, -30, 2, -1},
        {"scale without tie point", {doubles(33550, {30, 30, 0})}, false, 0, 0, 0, 0, 0, 0},
        {"zero scale, no transformation", {doubles(33550, {0, 30, 0}), doubles(33922, {0, 0, 0, 1, 2, 0})}, false,
         0, 0, 0, 0, 0, 0},
        {"transformation of 12 values", {doubles(34264, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1})}, false, 0, 0, 0, 0, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HCIGeoTiffDirectory d;
        ASSERT_EQ(readDirectory(buildTiff(c.entries, false), d), 0);
        HCIMetadataDatabase db;
        ASSERT_EQ(HCIGeoTiffMetadata::importGeoKeys(d, db), 0);
        int32_t status = -1;
        const HCIGeoCoord geo = geoOf(db, status);
        ASSERT_EQ(status == 0, c.georeferenced);
        if (!c.georeferenced)
            continue;
        expectNear(geo.getX(), c.x, "x");
        expectNear(geo.getY(), c.y, "y");
        expectNear(geo.getXRes(), c.xRes, "xRes");
        expectNear(geo.getYRes(), c.yRes, "yRes");
        expectNear(geo.getXRot(), c.xRot, "xRot");
        expectNear(geo.getYRot(), c.yRot, "yRot");
        // Export gives the model tags back.
        HCIGeoTiffDirectory out;
        ASSERT_EQ(HCIGeoTiffMetadata::exportGeoKeys(db, out), 0);
        for (const TiffEntry& e : c.entries) {
            if (e.tag == 34735)
                continue;
            const HCIGeoTiffEntry* got = out.findEntry(e.tag);
            ASSERT_NE(got, nullptr) << e.tag;
            ASSERT_EQ(got->getCount(), e.count) << e.tag;
            const double* want = reinterpret_cast<const double*>(e.values.data());
            const double* have = reinterpret_cast<const double*>(got->getValues());
            for (uint32_t i = 0; i < e.count; ++i) {
                // A tie point elsewhere comes back as the same model
                // position at raster (0, 0).
                if (e.tag == 33922 && want[0] != 0)
                    break;
                expectNear(have[i], want[i], "model tag value");
            }
        }
        // A georeference with rotation exports as the 16-value transformation, and one without as
        // pixel scale and tie point; never both.
        EXPECT_EQ(out.findEntry(34264) != nullptr, c.xRot != 0 || c.yRot != 0);
        EXPECT_EQ(out.findEntry(33550) != nullptr, c.xRot == 0 && c.yRot == 0);
    }
}

TEST(HCIGeoTiffExportTest, KeysWinOverWktAndBadTypesFail)
{
    const std::string utm11 = gdalWkt("EPSG:32611");
    // A key and a WKT: the key is exported, the WKT ignored.
    {
        HCIMetadataDatabase db;
        HCIMetadataAccessor acc(db);
        // A numeric key stored under its GEOTIFF_NUM name takes precedence: the WKT is then
        // ignored, leaving exactly one key.
        ASSERT_EQ(acc.setVector("GEOTIFF_NUM::1024::GTModelTypeGeoKey", HCI_MD_UINT16,
                                std::vector<uint16_t>{1}.data(), 1),
                  0);
        ASSERT_EQ(acc.setScalar("IMAGE::WKT", HCI_MD_ASCII, utm11.c_str()), 0);
        HCIGeoTiffDirectory out;
        ASSERT_EQ(HCIGeoTiffMetadata::exportGeoKeys(db, out), 0);
        HCIGeoKeyList keys;
        ASSERT_EQ(keys.readFromDirectory(out), 0);
        ASSERT_EQ(keys.getNumKeys(), 1u);
        EXPECT_EQ(keys.keys()[0].id, 1024u);
    }
    // The WKT alone: libgeotiff's keys, which GDAL reads as the same system.
    {
        HCIMetadataDatabase db;
        ASSERT_EQ(HCIMetadataAccessor(db).setScalar("IMAGE::WKT", HCI_MD_ASCII, utm11.c_str()), 0);
        HCIGeoTiffDirectory out;
        ASSERT_EQ(HCIGeoTiffMetadata::exportGeoKeys(db, out), 0);
        HCIGeoKeyList keys;
        ASSERT_EQ(keys.readFromDirectory(out), 0);
        // Id 3072 is ProjectedCSTypeGeoKey, which libgeotiff sets to the EPSG code.
        bool found = false;
        for (const HCIGeoKey& k : keys.keys())
            found = found || (k.id == 3072 && k.shorts == std::vector<uint16_t>{32611});
        EXPECT_TRUE(found);
        char* wkt = nullptr;
        ASSERT_EQ(HCIGeoTiffMetadata::getWkt(out, wkt), 0);
        ASSERT_NE(wkt, nullptr);
        EXPECT_TRUE(gdalSame(wkt, "EPSG:32611")) << wkt;
        delete[] wkt;
    }
    // Old key names, signed shorts, doubles and texts all carry.
    {
        HCIMetadataDatabase db;
        HCIMetadataAccessor acc(db);
        // The signed short -1 is carried as the unsigned 0xFFFF. "GEO::Other" names no key, and
        // GEOTIFF_CHAR entries hold names rather than keys, so both are skipped; three keys
        // remain, in ascending id.
        const int16_t s[2] = {-1, 7};
        ASSERT_EQ(db.add(HCIMetadataEntry("GEO::ModelTypeGeoKey", HCI_MD_INT16, s, 1)), 0);
        ASSERT_EQ(acc.setScalar("GEO::PCSCitationGeoKey", HCI_MD_ASCII, "citation"), 0);
        ASSERT_EQ(acc.setVector("GEOTIFF_NUM::3081::Whatever", HCI_MD_FLOAT64, std::vector<double>{1, 2}.data(), 2), 0);
        ASSERT_EQ(acc.setScalar("GEO::Other", HCI_MD_UINT32, uint32_t(5)), 0); // not a key
        ASSERT_EQ(acc.setScalar("GEOTIFF_CHAR::GTModelTypeGeoKey", HCI_MD_ASCII, "x"), 0); // not a key
        HCIGeoTiffDirectory out;
        ASSERT_EQ(HCIGeoTiffMetadata::exportGeoKeys(db, out), 0);
        HCIGeoKeyList keys;
        ASSERT_EQ(keys.readFromDirectory(out), 0);
        ASSERT_EQ(keys.getNumKeys(), 3u);
        EXPECT_EQ(keys.keys()[0].shorts, std::vector<uint16_t>{0xFFFF});
        EXPECT_STREQ(keys.keys()[1].text.data(), "citation");
        EXPECT_EQ(keys.keys()[2].doubles, (std::vector<double>{1, 2}));
    }
    // A key held as a 32-bit integer cannot be carried.
    HCIMetadataDatabase db;
    // A UINT32 value does not fit a SHORT key, so the whole export fails.
    ASSERT_EQ(HCIMetadataAccessor(db).setScalar("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", HCI_MD_UINT32,
                                                uint32_t(32611)),
              0);
    HCIGeoTiffDirectory out;
    EXPECT_EQ(HCIGeoTiffMetadata::exportGeoKeys(db, out), HC_FAILURE);
}

TEST(HCIGeoTiffWriterTest, OnePixelLayout)
{
    // Nothing to say: nothing written.
    {
        // An empty database gives status 0 and no bytes.
        HCIMetadataDatabase db;
        int32_t status = -1;
        EXPECT_TRUE(writeTiff(db, status).empty());
        EXPECT_EQ(status, 0);
    }
    HCIMetadataDatabase db;
    ASSERT_EQ(HCIMetadataAccessor(db).setGeoCoord(HCIGeoCoord(500015, 4099985, 30, -30, 0, 0)), 0);
    int32_t status = -1;
    const Bytes tiff = writeTiff(db, status);
    ASSERT_EQ(status, 0);
    // Layout: the 8-byte header, 12 entries of 12 bytes from 10 to 153, a zero next offset to 157,
    // the one pixel at 158 (the StripOffsets value), then out-of-line values from 159.
    ASSERT_GE(tiff.size(), 160u);
    EXPECT_EQ(Bytes(tiff.begin(), tiff.begin() + 8), (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}));
    EXPECT_EQ(tiff[8] | tiff[9] << 8, 12);
    EXPECT_EQ(tiff[158], 0);
    // Out-of-line values from 159: XResolution first.
    HCIGeoTiffDirectory d;
    ASSERT_EQ(readDirectory(tiff, d), 0);
    ASSERT_EQ(d.getNumEntries(), 12u);
    const uint16_t tags[12] = {256, 257, 259, 262, 273, 278, 279, 282, 283, 296, 33550, 33922};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(d.getEntryAt(i)->getTag(), tags[i]);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(d.findEntry(273)->getValues()), 158u);
    // Entry 7 is XResolution (282); its value field, 8 bytes into the entry, holds the offset 159.
    EXPECT_EQ(tiff[10 + 7 * 12 + 8] | tiff[10 + 7 * 12 + 9] << 8, 159);
    const uint32_t* x = reinterpret_cast<const uint32_t*>(d.findEntry(282)->getValues());
    // XResolution is "IMAGE::X_RESOLUTION", which the georeference set to 30.
    EXPECT_EQ(x[0], 503316480u);
    EXPECT_EQ(x[1], 16777216u);

    // Rationals of the resolutions.
    struct Rational {
        double v;
        uint32_t num, den;
    } rationals[] = {
        {1, 1073741824u, 1073741824u}, {0.5, 536870912u, 1073741824u}, {30, 503316480u, 16777216u},
        {0, 0, 1}, {300000000, 300000000u, 1}, {-2, uint32_t(-1), 1},
    };
    // Each pair is what addRational stores: 30 becomes 503316480 / 16777216, where 16777216 is
    // 2^24, and 0 becomes 0 / 1.
    for (const Rational& r : rationals) {
        HCIGeoTiffDirectory rd;
        ASSERT_EQ(rd.addRational(282, r.v), 0);
        const uint32_t* parts = reinterpret_cast<const uint32_t*>(rd.findEntry(282)->getValues());
        EXPECT_EQ(parts[0], r.num) << r.v;
        EXPECT_EQ(parts[1], r.den) << r.v;
    }

    // A full disk shows when the stream flushes on its way back to the
    // header: a failure, not a success.
    {
        // /dev/full accepts the open, and writes fail with no space left once data is flushed.
        HCIOFileStream full;
        ASSERT_EQ(full.initialize("/dev/full", "wb"), 0);
        ASSERT_EQ(full.open(), 0);
        EXPECT_NE(HCIGeoTiffMetadata::writeGeoTiff(db, &full), 0);
    }

    // A short write anywhere fails with 51302, never a crash.
    for (uint32_t size = 0; size < tiff.size(); size += 7) {
        Bytes buffer(size + 1);
        HCIOMemStream stream;
        ASSERT_EQ(stream.initialize(buffer.data(), size ? size : 1), 0);
        ASSERT_EQ(stream.open(), 0);
        EXPECT_NE(HCIGeoTiffMetadata::writeGeoTiff(db, &stream), 0) << size;
    }
}

TEST(HCIGeoTiffWktTest, UnnamedLocalSystemAndMessages)
{
    // Only a raster type: libgeotiff and GDAL make the unnamed local system,
    // which counts as success without a WKT.
    HCIGeoTiffDirectory d;
    ASSERT_EQ(readDirectory(buildTiff({shorts(34735, {1, 1, 0, 1, 1025, 0, 1, 1})}, false), d), 0);
    // A non-null sentinel, so the test can see getWkt set the pointer to null.
    char* wkt = reinterpret_cast<char*>(1);
    EXPECT_EQ(HCIGeoTiffMetadata::getWkt(d, wkt), 0);
    EXPECT_EQ(wkt, nullptr);

    // The local system OGR makes of a grid without a coordinate system
    // gives no keys, as none is read from none; a local system in feet
    // keeps its unit.
    for (const bool image : {true, false}) {
        OGRSpatialReference local;
        ASSERT_EQ(local.SetLocalCS(image ? "UNKNOWN" : "site grid"), OGRERR_NONE);
        if (!image)
            local.SetLinearUnits("foot", 0.3048);
        char* text = nullptr;
        ASSERT_EQ(local.exportToWkt(&text), OGRERR_NONE);
        const std::string localWkt = text;
        CPLFree(text);
        HCIGeoTiffDirectory out;
        ASSERT_EQ(HCIGeoTiffMetadata::setFromWkt(localWkt.c_str(), out), 0);
        HCIGeoKeyList keys;
        ASSERT_EQ(keys.readFromDirectory(out), 0);
        bool feet = false;
        for (const HCIGeoKey& k : keys.keys())
            feet = feet || (k.id == 3076 && k.shorts == std::vector<uint16_t>{9002});
        EXPECT_EQ(keys.getNumKeys() == 0, image) << localWkt;
        EXPECT_EQ(feet, !image) << localWkt;
    }

    // A projected system code that does not exist: the libraries complain,
    // to our log and never to standard error.
    RecordingLogWriter writer;
    ::testing::internal::CaptureStderr();
    {
        // While the scope lives, the libraries' messages go to writer; standard error, captured
        // above, must stay empty.
        HCIGeoLogScope scope(&writer);
        HCIGeoTiffDirectory bad;
        // The model type as a DOUBLE where libgeotiff reads a SHORT, and a
        // projected system code that does not exist.
        ASSERT_EQ(readDirectory(buildTiff({shorts(34735, {1, 1, 0, 2, 1024, 34736, 1, 0, 3072, 0, 1, 32000}),
                                           doubles(34736, {1.0})},
                                          false),
                                bad),
                  0);
        char* text = nullptr;
        HCIGeoTiffMetadata::getWkt(bad, text);
        delete[] text;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // libgeotiff's complaint about the model type stored as a DOUBLE reaches the log, prefixed
    // with its source.
    EXPECT_NE(writer.all().find("libgeotiff: Expected key GTModelTypeGeoKey"), std::string::npos) << writer.all();

    // GDAL_DATA naming no directory.
    Halcyra::testing::ScopedEnv env("GDAL_DATA", "/nonexistent/gdal/data");
    // With GDAL_DATA naming no directory, both directions stop with HCI_GEO_NO_GDAL_DATA.
    EXPECT_EQ(HCIGeoTiffMetadata::getWkt(d, wkt), HCI_GEO_NO_GDAL_DATA);
    HCIGeoTiffDirectory out;
    EXPECT_EQ(HCIGeoTiffMetadata::setFromWkt("GEOGCS[\"x\"]", out), HCI_GEO_NO_GDAL_DATA);
}

// Ids 50000 + t × 100 + i are distinct across the 8 threads, so each import's key name must carry
// its own id even though libgeotiff formats such names into one shared buffer.
TEST(HCIGeoTiffImportTest, KeyNamesFromManyThreads)
{
    // Unknown key ids come back from libgeotiff in one static buffer: every
    // thread must still get its own name.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const uint16_t id = uint16_t(50000 + t * 100 + i);
                HCIGeoTiffDirectory d;
                if (readDirectory(buildTiff({shorts(34735, {1, 1, 0, 1, id, 0, 1, 7})}, false), d) != 0) {
                    ++wrong;
                    continue;
                }
                HCIMetadataDatabase db;
                if (HCIGeoTiffMetadata::importGeoKeys(d, db) != 0) {
                    ++wrong;
                    continue;
                }
                const HCIMetadataEntry* e = nullptr;
                // The search starts at 14, past the "GEOTIFF_CHAR::" prefix or past the first
                // digit of an id after "GEOTIFF_NUM::". The id must therefore be found in the name
                // libgeotiff gave, and a name taken from another thread's buffer would carry a
                // different id.
                if (db.getEntryByIndex(0, e) != 0 ||
                    std::string(e->getKey()).find(std::to_string(id), 14) == std::string::npos)
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
