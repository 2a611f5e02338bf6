#include "hci_spatialref.h"

#include "hci_geo_testing.h"
#include "hci_geoutils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Halcyra;
using Halcyra::testing::gdalSame;
using Halcyra::testing::gdalWkt;
using Halcyra::testing::ScopedEnv;

namespace {

// Releases the object at the end of a test.
struct Released {
    HCvGeoSpatialRefInst* object;
    ~Released() { object->Release(); }
};

} // namespace

TEST(HCvGeoSpatialRefInstTest, DerivesTheMissingText)
{
    const std::string utm11 = gdalWkt("EPSG:32611");
    const std::string custom =
        "PROJCS[\"custom\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
        "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-117.5],"
        "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
        "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";

    // SRS text only: kept as given; the WKT is GDAL's for that code.
    {
        Released r{new HCvGeoSpatialRefInst("EPSG:4326", nullptr)};
        EXPECT_STREQ(r.object->GetSRS(), "EPSG:4326");
        const char* wkt = r.object->GetWKT();
        ASSERT_NE(wkt, nullptr);
        EXPECT_EQ(std::string(wkt), gdalWkt("EPSG:4326"));
        EXPECT_EQ(r.object->GetWKT(), wkt); // derived once, same pointer
    }
    // WKT only: the code when the WKT is an EPSG definition, else none.
    {
        Released r{new HCvGeoSpatialRefInst(nullptr, utm11.c_str())};
        const char* srs = r.object->GetSRS();
        EXPECT_STREQ(srs, "EPSG:32611");
        EXPECT_EQ(r.object->GetSRS(), srs);
        EXPECT_EQ(std::string(r.object->GetWKT()), utm11);
    }
    {
        Released r{new HCvGeoSpatialRefInst(nullptr, custom.c_str())};
        EXPECT_EQ(r.object->GetSRS(), nullptr);
        EXPECT_EQ(r.object->GetSRS(), nullptr);
        EXPECT_TRUE(gdalSame(r.object->GetWKT(), custom.c_str()));
    }
    // Neither, or an SRS text GDAL cannot read: none, every time.
    {
        Released r{new HCvGeoSpatialRefInst(nullptr, nullptr)};
        EXPECT_EQ(r.object->GetWKT(), nullptr);
        EXPECT_EQ(r.object->GetSRS(), nullptr);
        Released bad{new HCvGeoSpatialRefInst("EPSG:nothing", nullptr)};
        EXPECT_EQ(bad.object->GetWKT(), nullptr);
        EXPECT_STREQ(bad.object->GetSRS(), "EPSG:nothing");
    }
    // A failed derivation is tried again at the next call.
    {
        Released r{new HCvGeoSpatialRefInst("EPSG:4326", nullptr)};
        {
            ScopedEnv env("GDAL_DATA", "/nonexistent/gdal/data");
            EXPECT_EQ(r.object->GetWKT(), nullptr);
        }
        EXPECT_NE(r.object->GetWKT(), nullptr);
    }
}

TEST(HCvGeoSpatialRefInstTest, HandedOutTextsNeverDangle)
{
    // Many threads ask a fresh object at once: every one gets the same
    // text, and each text stays readable after later calls and setters.
    for (int round = 0; round < 3; ++round) {
        Released r{new HCvGeoSpatialRefInst("EPSG:32611", nullptr)};
        std::vector<const char*> seen(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] { seen[t] = r.object->GetWKT(); });
        for (std::thread& t : threads)
            t.join();
        ASSERT_NE(seen[0], nullptr);
        for (const char* s : seen)
            EXPECT_EQ(s, seen[0]);
        const std::string before = seen[0];
        const char* srs = r.object->GetSRS();
        EXPECT_EQ(r.object->setWkt("LOCAL_CS[\"other\"]"), S_OK);
        EXPECT_EQ(r.object->setSrsText(nullptr), S_OK);
        EXPECT_EQ(std::string(seen[0]), before); // still readable (ASan checks it)
        EXPECT_STREQ(srs, "EPSG:32611");
        EXPECT_STREQ(r.object->GetWKT(), "LOCAL_CS[\"other\"]");
    }
}

TEST(HCvGeoSpatialRefInstTest, QueryInterfaceAndCounts)
{
    HCvGeoSpatialRefInst* object = new HCvGeoSpatialRefInst("EPSG:4326", nullptr);
    const int32_t live = HCComUnknown::getObjectCount();

    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(IID_IHCGeoSpatialReference, &out), S_OK);
    ASSERT_EQ(out, static_cast<IHCGeoSpatialReference*>(object));
    IHCGeoSpatialReference* itf = static_cast<IHCGeoSpatialReference*>(out);
    EXPECT_STREQ(itf->GetSRS(), "EPSG:4326");
    EXPECT_EQ(itf->Release(), 1u);

    const IID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->NDQueryInterface(IID_IHCGeoSpatialReference, nullptr), E_INVALIDARG);

    IUnknown* unknown = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->Release(), 1u);

    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(HCComUnknown::getObjectCount(), live - 1);
}
