/*
 * Exercises HCIMetadataAccessor against an HCIMetadataDatabase that starts empty for each test.
 * The areas covered are typed scalar and vector access, georeference, pixel description and
 * dynamic range, background and no-data pixels, lookup tables, whole-image properties, provenance
 * texts and areas of interest. Each write goes through the accessor. The results are then checked
 * in two ways: directly in the database, for key names, data types, shapes and entry counts, and
 * through the matching accessor getter, for round trips. A status of 0 means success, and every
 * failure is compared with a named status code.
 */
#include "hci_metadata_accessor.h"

#include "hc_status.h"
#include "hci_geocoord.h"
#include "hci_lookuptable.h"
#include "hci_stage.h"
#include "hci_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Halcyra;

namespace {

// Tests rely on the database starting with no entries, as the entry counts they check show.
class AccessorTest : public ::testing::Test {
protected:
    HCIMetadataDatabase db;
    // db is declared before acc, so it is constructed first and is already alive when acc is built
    // from it. Reordering these two members would hand acc an unconstructed database.
    HCIMetadataAccessor acc{db};

    // Looks the key up in the database without going through the accessor, so tests can check an
    // entry's stored type and shape. e starts as null, so the caller gets null unless getEntry
    // sets it.
    const HCIMetadataEntry* entry(const char* key)
    {
        const HCIMetadataEntry* e = nullptr;
        db.getEntry(key, e);
        return e;
    }
    // Starting from NaN makes a failed read fail twice. The status check names the key, and NaN
    // compares unequal to any expected value.
    double scalarDouble(const char* key)
    {
        double v = std::nan("");
        EXPECT_EQ(acc.getScalar(key, HCI_MD_FLOAT64, v), 0) << key;
        return v;
    }
    // Copies the values into an owned vector so callers can compare them with a literal using ==.
    // A null pointer gives an empty vector and is never dereferenced.
    std::vector<double> vectorDouble(const char* key)
    {
        const double* v = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(acc.getVector(key, HCI_MD_FLOAT64, v, n), 0) << key;
        return v ? std::vector<double>(v, v + n) : std::vector<double>();
    }
    // Plants an entry of any type, count or shape directly in the database, skipping the
    // accessor's type checks. Removing the key first means add never meets an existing entry.
    // ASSERT_EQ inside this void helper returns from the helper only, not from the test.
    void addRaw(const char* key, HCIMetadataDataType type, const void* values, uint32_t count)
    {
        db.remove(key);
        ASSERT_EQ(db.add(HCIMetadataEntry(key, type, values, count)), 0);
    }
};

// The loop stops at the shorter of the band count and the value list. Extra values are ignored,
// and bands without a value keep what the constructor gave them.
HCIPixel pixelOf(HCIColorSpaceCode cs, uint16_t bands, HCISampleDataType type, std::vector<double> values)
{
    HCIPixel p(cs, bands, type);
    for (uint16_t b = 0; b < bands && b < values.size(); ++b)
        p.getSample(b)->setValueFromDouble(values[b]);
    return p;
}

// An image with settable properties for setImageProperties.
class FakeImage : public HCIImage {
public:
    // Every getter returns one of the public fields below. A test changes what setImageProperties
    // sees by assigning fields between calls, and unset pixel or table pointers read as null.
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    int32_t getDimsAtMag(double, uint32_t&, uint32_t&) const override { return 0; }
    const HCIPixel* getPixelProps() const override { return pixel.get(); }
    const HCIPixel* getBackgroundPixel() const override { return background.get(); }
    const HCIPixel* getNoDataPixel() const override { return noData.get(); }
    const HCIPixelLookupTable* getPixelLookupTable() const override { return table.get(); }
    const HCIPixel* getMinDynamicRange() const override { return minimum.get(); }
    const HCIPixel* getMaxDynamicRange() const override { return maximum.get(); }
    const HCIGeoCoord* getGeoCoord() const override { return &geo; }
    bool isGeoCoordImplicit() const override { return implicit; }
    const HCIMetadataDatabase* getMetadata() const override { return nullptr; }
    double getMinMagnification() const override { return 1.0; }
    double getMaxMagnification() const override { return 1.0; }
    bool isSelective() const override { return true; }
    uint32_t classifyScene(const HCISceneRect&) const override { return 0; }

    uint32_t width = 0;
    uint32_t height = 0;
    // A null pointer stands for a property the image lacks, and the accessor then writes no key
    // for it, as checked after the first setImageProperties call.
    std::unique_ptr<HCIPixel> pixel, background, noData, minimum, maximum;
    std::unique_ptr<HCIPixelLookupTable> table;
    HCIGeoCoord geo;
    // Starts implicit, so by default no georeference keys are written.
    bool implicit = true;
};

} // namespace

// ---- typed access ----

TEST_F(AccessorTest, TypedScalarsAndVectorsRoundTrip)
{
    // Each setter pairs a type code with a C++ value of the matching type. The values sit at or
    // near their type's limits (65535, 4000000000), so any narrowing on the round trip would show.
    ASSERT_EQ(acc.setScalar("u16", HCI_MD_UINT16, uint16_t(65535)), 0);
    ASSERT_EQ(acc.setScalar("u32", HCI_MD_UINT32, uint32_t(4000000000u)), 0);
    ASSERT_EQ(acc.setScalar("i32", HCI_MD_INT32, int32_t(-7)), 0);
    ASSERT_EQ(acc.setScalar("f64", HCI_MD_FLOAT64, 0.1), 0);
    ASSERT_EQ(acc.setScalar("txt", HCI_MD_ASCII, "hello"), 0);
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    double f64 = 0;
    const char* txt = nullptr;
    EXPECT_EQ(acc.getScalar("u16", HCI_MD_UINT16, u16), 0);
    EXPECT_EQ(acc.getScalar("u32", HCI_MD_UINT32, u32), 0);
    EXPECT_EQ(acc.getScalar("i32", HCI_MD_INT32, i32), 0);
    EXPECT_EQ(acc.getScalar("f64", HCI_MD_FLOAT64, f64), 0);
    EXPECT_EQ(acc.getScalar("txt", HCI_MD_ASCII, txt), 0);
    EXPECT_EQ(u16, 65535);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(i32, -7);
    EXPECT_EQ(f64, 0.1);
    EXPECT_STREQ(txt, "hello");
    // The stored entry carries the type code given to the setter, not one inferred from the value.
    EXPECT_EQ(entry("u16")->getDataType(), HCI_MD_UINT16);
    EXPECT_EQ(entry("txt")->getDataType(), HCI_MD_ASCII);

    const uint16_t v16[2] = {1, 2};
    const uint32_t v32[3] = {3, 4, 5};
    const int32_t vi[1] = {-1};
    const double vd[2] = {1.5, -2.5};
    const char* vt[2] = {"a", "b"};
    // A tag and a key name reach the same entry: this is written by HCI_TAG_WIDTH and read back
    // below as "IMAGE::WIDTH".
    ASSERT_EQ(acc.setVector(HCI_TAG_WIDTH, HCI_MD_UINT16, v16, 2), 0);
    ASSERT_EQ(acc.setVector("v32", HCI_MD_UINT32, v32, 3), 0);
    ASSERT_EQ(acc.setVector("vi", HCI_MD_INT32, vi, 1), 0);
    ASSERT_EQ(acc.setVector("vd", HCI_MD_FLOAT64, vd, 2), 0);
    ASSERT_EQ(acc.setVector("vt", HCI_MD_ASCII, vt, 2), 0);
    const uint16_t* o16 = nullptr;
    const uint32_t* o32 = nullptr;
    const int32_t* oi = nullptr;
    const double* od = nullptr;
    // Text vectors come back as an array of C strings.
    const char* const* ot = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(acc.getVector("IMAGE::WIDTH", HCI_MD_UINT16, o16, n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(o16[1], 2);
    // Nothing is stored under this tag, so the lookup fails with KEY_ABSENT.
    EXPECT_EQ(acc.getVector(HCIMetadataTag(0), HCI_MD_UINT32, o32, n), HCI_METADATA_KEY_ABSENT);
    EXPECT_EQ(acc.getVector("v32", HCI_MD_UINT32, o32, n), 0);
    EXPECT_EQ(o32[2], 5u);
    EXPECT_EQ(acc.getVector("vi", HCI_MD_INT32, oi, n), 0);
    EXPECT_EQ(oi[0], -1);
    EXPECT_EQ(acc.getVector("vd", HCI_MD_FLOAT64, od, n), 0);
    EXPECT_EQ(od[1], -2.5);
    EXPECT_EQ(acc.getVector("vt", HCI_MD_ASCII, ot, n), 0);
    EXPECT_STREQ(ot[1], "b");
    // A scalar is a vector of one.
    EXPECT_EQ(acc.getVector("f64", HCI_MD_FLOAT64, od, n), 0);
    EXPECT_EQ(n, 1u);
}

TEST_F(AccessorTest, TypedAccessErrors)
{
    const double vd[2] = {1, 2};
    ASSERT_EQ(acc.setVector("vec", HCI_MD_FLOAT64, vd, 2), 0);
    ASSERT_EQ(acc.setScalar("u32", HCI_MD_UINT32, uint32_t(1)), 0);
    const uint32_t dims[2] = {1, 2};
    // Dimensions {1, 2} give this entry an array shape, which getVector must refuse even though
    // the type code matches.
    ASSERT_EQ(db.add(HCIMetadataEntry("arr", HCI_MD_FLOAT64, vd, 2, dims)), 0);

    double d = 42;
    const double* dv = nullptr;
    uint32_t n = 99;
    // All calls run in order while the array is initialised, and their statuses are checked
    // afterwards by index, so a failing line reports its case number. Asking for a two-element
    // vector as a scalar gives NOT_SCALAR_OR_VECTOR, so shape is checked as well as type.
    struct Case {
        int32_t status;
        int32_t expected;
    } cases[] = {
        {acc.getScalar("absent", HCI_MD_FLOAT64, d), HCI_METADATA_KEY_ABSENT},
        {acc.getScalar("u32", HCI_MD_FLOAT64, d), HCI_METADATA_TYPE_MISMATCH},     // entry type differs
        {acc.getScalar("vec", HCI_MD_FLOAT64, d), HCI_METADATA_NOT_SCALAR_OR_VECTOR},
        {acc.getScalar("vec", HCI_MD_UINT32, d), HCI_METADATA_TYPE_MISMATCH},     // type code and C++ type differ
        {acc.getVector("arr", HCI_MD_FLOAT64, dv, n), HCI_METADATA_NOT_SCALAR_OR_VECTOR},
        {acc.getVector("u32", HCI_MD_FLOAT64, dv, n), HCI_METADATA_TYPE_MISMATCH},
        {acc.getScalar(HCIMetadataTag(136), HCI_MD_FLOAT64, d), HCI_METADATA_KEY_ABSENT},
        {acc.setScalar(HCIMetadataTag(136), HCI_MD_FLOAT64, 1.0), HC_NULL_ARGUMENT},
        {acc.setScalar("x", HCI_MD_FLOAT32, 1.0), HCI_METADATA_TYPE_MISMATCH},
        {acc.setVector("x", HCI_MD_UINT16, vd, 2), HCI_METADATA_TYPE_MISMATCH},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].status, cases[i].expected) << "case " << i;
    // None of the failed getters wrote to its outputs. d and n keep their sentinels 42 and 99,
    // even where the call found an entry.
    EXPECT_EQ(d, 42);
    EXPECT_EQ(n, 99u);
    // The refused setters wrote nothing: a double value under the FLOAT32 code, and a double array
    // under UINT16.
    EXPECT_FALSE(db.has("x"));
}

TEST_F(AccessorTest, SettersReplaceWhateverTheKeyHeld)
{
    const double vd[3] = {1, 2, 3};
    ASSERT_EQ(acc.setVector("k", HCI_MD_FLOAT64, vd, 3), 0);
    ASSERT_EQ(acc.setScalar("other", HCI_MD_INT32, int32_t(0)), 0);
    // Writing text under "k" replaces the three-double vector. The count stays at 2, so the old
    // entry is removed rather than kept alongside.
    ASSERT_EQ(acc.setScalar("k", HCI_MD_ASCII, "now text"), 0);
    EXPECT_EQ(db.getNumEntries(), 2u);
    const char* t = nullptr;
    EXPECT_EQ(acc.getScalar("k", HCI_MD_ASCII, t), 0);
    EXPECT_STREQ(t, "now text");
}

// Each table is indexed by the input code and checked over every code below its length. Several
// inputs share the result 0 (for example metadata codes 7, 8, 11 and 12), so the two functions are
// not inverses over these ranges.
TEST(AccessorTypesTest, DataTypeConversions)
{
    const uint32_t sampleToMd[10] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 0};
    for (uint32_t s = 0; s < 10; ++s)
        EXPECT_EQ(HCIMetadataAccessor::toMetadataDataType(s), sampleToMd[s]) << s;
    const uint32_t mdToSample[13] = {0, 1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 0, 0};
    for (uint32_t m = 0; m < 13; ++m)
        EXPECT_EQ(HCIMetadataAccessor::toSampleDataType(m), mdToSample[m]) << m;
}

// ---- georeference ----

TEST_F(AccessorTest, SetGeoCoordWritesTheStandardKeys)
{
    // The Y resolution is negated on the way in: -2.5 is stored as 2.5. Zero rotations and an
    // absent WKT write no keys, which leaves exactly three entries.
    ASSERT_EQ(acc.setGeoCoord(HCIGeoCoord(10, 20, 1.5, -2.5, 0, 0)), 0);
    EXPECT_EQ(vectorDouble("IMAGE::XY_ORIGIN"), (std::vector<double>{10, 20}));
    EXPECT_EQ(scalarDouble("IMAGE::X_RESOLUTION"), 1.5);
    EXPECT_EQ(scalarDouble("IMAGE::Y_RESOLUTION"), 2.5);
    EXPECT_FALSE(db.has("IMAGE::X_ROTATION"));
    EXPECT_FALSE(db.has("IMAGE::Y_ROTATION"));
    EXPECT_FALSE(db.has("IMAGE::WKT"));
    EXPECT_EQ(db.getNumEntries(), 3u);

    // A positive 2.5 is stored as -2.5. Once a rotation is non-zero, both rotation keys are
    // written, with X_ROTATION holding 0 here.
    ASSERT_EQ(acc.setGeoCoord(HCIGeoCoord(10, 20, 1.5, 2.5, 0, 0.25, "WKT")), 0);
    EXPECT_EQ(scalarDouble("IMAGE::Y_RESOLUTION"), -2.5);
    EXPECT_EQ(scalarDouble("IMAGE::X_ROTATION"), 0);
    EXPECT_EQ(scalarDouble("IMAGE::Y_ROTATION"), 0.25);
    const char* wkt = nullptr;
    EXPECT_EQ(acc.getScalar("IMAGE::WKT", HCI_MD_ASCII, wkt), 0);
    EXPECT_STREQ(wkt, "WKT");

    // All georeference keys are removed. A second call on keys that are already absent still
    // returns 0.
    EXPECT_EQ(acc.removeGeoCoord(), 0);
    EXPECT_EQ(db.getNumEntries(), 0u);
    EXPECT_EQ(acc.removeGeoCoord(), 0);
}

TEST_F(AccessorTest, GetGeoCoordKeepsTheSignOfTheYResolution)
{
    // The stored Y is negated on reading. A stored 0 is replaced: X 0 reads back as 1 and Y 0 as
    // -1, so {2, 0} gives (2, -1) and {0, 3} gives (1, -3). A negative X keeps its sign.
    struct Case {
        double storedX, storedY, xRes, yRes;
    } cases[] = {
        {2, -2.5, 2, 2.5}, // south-up keeps its sign
        {2, 2.5, 2, -2.5},
        {2, 0, 2, -1},
        {0, 3, 1, -3},
        {-4, 3, -4, -3},
    };
    const double origin[2] = {7, 8};
    for (const Case& c : cases) {
        // The same three keys are overwritten each round, so each case sees only its own values.
        acc.setVector("IMAGE::XY_ORIGIN", HCI_MD_FLOAT64, origin, 2);
        acc.setScalar("IMAGE::X_RESOLUTION", HCI_MD_FLOAT64, c.storedX);
        acc.setScalar("IMAGE::Y_RESOLUTION", HCI_MD_FLOAT64, c.storedY);
        HCIGeoCoord g;
        ASSERT_EQ(acc.getGeoCoord(g), 0);
        EXPECT_EQ(g.getX(), 7);
        EXPECT_EQ(g.getY(), 8);
        EXPECT_EQ(g.getXRes(), c.xRes) << c.storedX;
        EXPECT_EQ(g.getYRes(), c.yRes) << c.storedY;
    }

    // One rotation key alone: no rotation.
    acc.setScalar("IMAGE::X_ROTATION", HCI_MD_FLOAT64, 0.5);
    // g starts with both rotations at 9. Reading 0 back shows getGeoCoord overwrote them rather
    // than keeping them when only one key exists.
    HCIGeoCoord g(0, 0, 1, -1, 9, 9);
    ASSERT_EQ(acc.getGeoCoord(g), 0);
    EXPECT_EQ(g.getXRot(), 0);
    EXPECT_EQ(g.getYRot(), 0);
    acc.setScalar("IMAGE::Y_ROTATION", HCI_MD_FLOAT64, -0.5);
    ASSERT_EQ(acc.getGeoCoord(g), 0);
    EXPECT_EQ(g.getXRot(), 0.5);
    EXPECT_EQ(g.getYRot(), -0.5);
}

TEST_F(AccessorTest, GetGeoCoordErrorsLeaveTheRecord)
{
    // Every field, WKT included, holds a distinct value, so any partial write by a failing call
    // would show.
    const HCIGeoCoord before(1, 2, 3, -4, 5, 6, "W");
    HCIGeoCoord g = before;
    EXPECT_EQ(acc.getGeoCoord(g), HCI_METADATA_KEY_ABSENT);

    const double three[3] = {1, 2, 3};
    // The origin must have exactly two elements; three gives BAD_SHAPE.
    acc.setVector("IMAGE::XY_ORIGIN", HCI_MD_FLOAT64, three, 3);
    acc.setScalar("IMAGE::X_RESOLUTION", HCI_MD_FLOAT64, 1.0);
    acc.setScalar("IMAGE::Y_RESOLUTION", HCI_MD_FLOAT64, 1.0);
    EXPECT_EQ(acc.getGeoCoord(g), HCI_METADATA_BAD_SHAPE);

    // A count of 2 stores only the first two elements of the array, which makes the origin valid
    // again. The missing Y resolution then gives KEY_ABSENT.
    acc.setVector("IMAGE::XY_ORIGIN", HCI_MD_FLOAT64, three, 2);
    db.remove("IMAGE::Y_RESOLUTION");
    EXPECT_EQ(acc.getGeoCoord(g), HCI_METADATA_KEY_ABSENT);

    const float wrong = 1.0f;
    // A FLOAT32 resolution is not widened to double; it gives TYPE_MISMATCH.
    ASSERT_EQ(db.add(HCIMetadataEntry("IMAGE::Y_RESOLUTION", HCI_MD_FLOAT32, &wrong)), 0);
    EXPECT_EQ(acc.getGeoCoord(g), HCI_METADATA_TYPE_MISMATCH);

    // After all four failures, every checked field of g still matches before.
    EXPECT_EQ(g.getX(), 1);
    EXPECT_EQ(g.getXRes(), 3);
    EXPECT_EQ(g.getXRot(), 5);
    EXPECT_STREQ(g.getWKT(), "W");
}

TEST_F(AccessorTest, GeoCoordRoundTripsThroughTheDatabase)
{
    HCIGeoCoord g;
    bool found = true;
    // An empty database is not an error: readFromMetadata returns 0 and clears found, which
    // started true, so absence is told apart from failure.
    EXPECT_EQ(g.readFromMetadata(db, found), 0);
    EXPECT_FALSE(found);

    // Every number is an exact binary fraction, so plain equality after the write and read is
    // meaningful.
    const HCIGeoCoord written(500000.5, 4200000.25, 0.5, -0.75, 0.125, -0.0625, "PROJCS[\"x\"]");
    ASSERT_EQ(written.writeToMetadata(db), 0);
    HCIGeoCoord back;
    ASSERT_EQ(back.readFromMetadata(db, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(back.getX(), written.getX());
    EXPECT_EQ(back.getY(), written.getY());
    EXPECT_EQ(back.getXRes(), written.getXRes());
    EXPECT_EQ(back.getYRes(), written.getYRes());
    EXPECT_EQ(back.getXRot(), written.getXRot());
    EXPECT_EQ(back.getYRot(), written.getYRot());
    EXPECT_STREQ(back.getWKT(), written.getWKT());

    // Errors other than absence are returned.
    acc.setScalar("IMAGE::X_RESOLUTION", HCI_MD_ASCII, "1");
    // A type error is returned rather than reported as absence. found is false even though the
    // other georeference keys are present.
    EXPECT_EQ(back.readFromMetadata(db, found), HCI_METADATA_TYPE_MISMATCH);
    EXPECT_FALSE(found);
}

// ---- pixel description ----

TEST_F(AccessorTest, ColorSchemesAndDataTypesRoundTrip)
{
    // Pairs each colour space and band count with the COLOR_SCHEME code it must produce. Each
    // alpha variant has a code of its own.
    struct Scheme {
        HCIColorSpaceCode cs;
        uint16_t bands;
        uint32_t stored;
    } schemes[] = {
        {HCI_CS_RGB, 3, 0},
        {HCI_CS_CMYK, 4, 2},
        {HCI_CS_GREY, 1, 3},
        {HCI_CS_MULTISPECTRAL, 7, 10},
        {HCI_CS_GREY | HCI_CS_ALPHA, 2, 11},
        {HCI_CS_GREY | HCI_CS_ALPHA_FLAGS, 2, 12},
        {HCI_CS_RGB | HCI_CS_ALPHA, 4, 13},
        {HCI_CS_RGB | HCI_CS_ALPHA_FLAGS, 4, 14},
        {HCI_CS_CMYK | HCI_CS_ALPHA, 5, 15},
        {HCI_CS_CMYK | HCI_CS_ALPHA_FLAGS, 5, 16},
    };
    struct Type {
        HCISampleDataType type;
        uint32_t stored;
    } types[] = {
        {HCI_SAMPLE_UINT8, 0},  {HCI_SAMPLE_FLOAT32, 1}, {HCI_SAMPLE_UINT16, 2}, {HCI_SAMPLE_INT8, 10},
        {HCI_SAMPLE_INT16, 11}, {HCI_SAMPLE_INT32, 12},  {HCI_SAMPLE_UINT32, 14}, {HCI_SAMPLE_FLOAT64, 16},
    };
    // Every scheme is tried with every type, 10 × 8 = 80 rounds. removeAll at the start of each
    // round keeps one round's keys from satisfying the next.
    for (const Scheme& s : schemes) {
        for (const Type& t : types) {
            db.removeAll();
            // Whole-byte types at their default precision write no BITS_PER_SAMPLE key unless
            // forced, as checked below.
            ASSERT_EQ(acc.setColorScheme(HCIPixel(s.cs, s.bands, t.type), false), 0);
            uint32_t v = 0;
            EXPECT_EQ(acc.getScalar("IMAGE::COLOR_SCHEME", HCI_MD_UINT32, v), 0);
            EXPECT_EQ(v, s.stored);
            EXPECT_EQ(acc.getScalar("IMAGE::DATA_TYPE", HCI_MD_UINT32, v), 0);
            EXPECT_EQ(v, t.stored);
            EXPECT_FALSE(db.has("IMAGE::BITS_PER_SAMPLE"));

            // back starts as HCI_CS_NONE and UINT8. Matching s.cs and t.type therefore proves
            // getPixelProps replaced both from the keys. The band count is supplied by the caller.
            HCIPixel back(HCI_CS_NONE, s.bands, HCI_SAMPLE_UINT8);
            ASSERT_EQ(acc.getPixelProps(back), 0);
            EXPECT_EQ(back.getColorSpace(), s.cs);
            EXPECT_EQ(back.getDataType(), t.type);
            EXPECT_EQ(back.getNumBands(), s.bands);
        }
    }
}

TEST_F(AccessorTest, UncodedColorSpacesAndTypesAreNotWritten)
{
    HCIPixel yiq(HCI_CS_YIQ, 3, HCI_SAMPLE_UINT8);
    // YIQ has no code, so COLOR_SCHEME is skipped while DATA_TYPE is still written, and the call
    // still returns 0.
    ASSERT_EQ(acc.setColorScheme(yiq, false), 0);
    EXPECT_FALSE(db.has("IMAGE::COLOR_SCHEME"));
    EXPECT_TRUE(db.has("IMAGE::DATA_TYPE"));

    // Values outside the tables keep what the pixel had.
    acc.setScalar("IMAGE::COLOR_SCHEME", HCI_MD_UINT32, uint32_t(99));
    acc.setScalar("IMAGE::DATA_TYPE", HCI_MD_UINT32, uint32_t(99));
    HCIPixel p(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    // 99 is in neither code table. getPixelProps succeeds and leaves the pixel's RGB and UINT16.
    ASSERT_EQ(acc.getPixelProps(p), 0);
    EXPECT_EQ(p.getColorSpace(), HCI_CS_RGB);
    EXPECT_EQ(p.getDataType(), HCI_SAMPLE_UINT16);
}

TEST_F(AccessorTest, BitsPerSample)
{
    // Whole bytes and no key: nothing written unless forced.
    HCIPixel full(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16);
    // A UINT16 band at its default precision of 16 fills whole bytes, so the key is written only
    // when forced, and then holds 16.
    ASSERT_EQ(acc.setBitsPerSample(full, false), 0);
    EXPECT_FALSE(db.has("IMAGE::BITS_PER_SAMPLE"));
    ASSERT_EQ(acc.setBitsPerSample(full, true), 0);
    uint16_t bits = 0;
    EXPECT_EQ(acc.getScalar("IMAGE::BITS_PER_SAMPLE", HCI_MD_UINT16, bits), 0);
    EXPECT_EQ(bits, 16);

    // The largest band precision; an existing key is always rewritten.
    HCIPixel p(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    // The key receives the largest of 10, 12 and 11, which is 12.
    p.getSample(0)->setPrecision(10);
    p.getSample(1)->setPrecision(12);
    p.getSample(2)->setPrecision(11);
    ASSERT_EQ(acc.setColorScheme(p, false), 0);
    EXPECT_EQ(acc.getScalar("IMAGE::BITS_PER_SAMPLE", HCI_MD_UINT16, bits), 0);
    EXPECT_EQ(bits, 12);

    // Read back, it sets every band's precision.
    HCIPixel back(HCI_CS_NONE, 3, HCI_SAMPLE_UINT8);
    ASSERT_EQ(acc.getPixelProps(back), 0);
    for (uint16_t b = 0; b < 3; ++b)
        EXPECT_EQ(back.getSample(b)->getPrecision(), 12u);

    // A wrong type is an error and the pixel stays as it was.
    acc.setScalar("IMAGE::BITS_PER_SAMPLE", HCI_MD_UINT32, uint32_t(12));
    HCIPixel untouched(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8);
    EXPECT_EQ(acc.getPixelProps(untouched), HCI_METADATA_TYPE_MISMATCH);
    EXPECT_EQ(untouched.getColorSpace(), HCI_CS_GREY);

    // Removes COLOR_SCHEME, DATA_TYPE and BITS_PER_SAMPLE together, leaving an empty database.
    EXPECT_EQ(acc.removeColorScheme(), 0);
    EXPECT_EQ(db.getNumEntries(), 0u);
}

TEST_F(AccessorTest, PrecisionFromTheDynamicRangeWindow)
{
    // The precision follows from the window: 4096 = 2^12 gives 12 bits on every band. The level
    // must also be present, as the last block shows.
    acc.setScalar("IMAGE::DYNAMIC_RANGE_WINDOW", HCI_MD_FLOAT64, 4096.0);
    acc.setScalar("IMAGE::DYNAMIC_RANGE_LEVEL", HCI_MD_FLOAT64, 2047.5);
    HCIPixel p(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    ASSERT_EQ(acc.getPixelProps(p), 0);
    for (uint16_t b = 0; b < 3; ++b)
        EXPECT_EQ(p.getSample(b)->getPrecision(), 12u);

    // A window of 1 changes nothing; NaN and huge windows go through a 64-bit
    // integer without undefined behaviour.
    for (double window : {1.0, std::nan(""), 1e300, -1e300}) {
        acc.setScalar("IMAGE::DYNAMIC_RANGE_WINDOW", HCI_MD_FLOAT64, window);
        HCIPixel q(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16);
        ASSERT_EQ(acc.getPixelProps(q), 0) << window;
        EXPECT_EQ(q.getSample(0)->getPrecision(), 16u) << window;
    }

    // Per-band windows.
    const double windows[3] = {256, 1024, 1};
    acc.setVector("IMAGE::DYNAMIC_RANGE_WINDOW", HCI_MD_FLOAT64, windows, 3);
    HCIPixel v(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    ASSERT_EQ(acc.getPixelProps(v), 0);
    EXPECT_EQ(v.getSample(0)->getPrecision(), 8u);
    EXPECT_EQ(v.getSample(1)->getPrecision(), 10u);
    EXPECT_EQ(v.getSample(2)->getPrecision(), 1u);

    // Three windows against a one-band pixel are refused with NOT_SCALAR_OR_VECTOR.
    HCIPixel wrongCount(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16);
    EXPECT_EQ(acc.getPixelProps(wrongCount), HCI_METADATA_NOT_SCALAR_OR_VECTOR);

    // Without the level the window is not used.
    db.remove("IMAGE::DYNAMIC_RANGE_LEVEL");
    HCIPixel noLevel(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16);
    ASSERT_EQ(acc.getPixelProps(noLevel), 0);
    EXPECT_EQ(noLevel.getSample(0)->getPrecision(), 16u);
}

// ---- dynamic range ----

TEST_F(AccessorTest, DynamicRangeScalarsWhenAllBandsAgree)
{
    // The window is hi − lo + 1 = 255 − 0 + 1 = 256, and the level is (lo + hi) / 2 = 127.5. Both
    // are written as scalars because all three bands agree.
    const HCIPixel lo = pixelOf(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, {0, 0, 0});
    const HCIPixel hi = pixelOf(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, {255, 255, 255});
    ASSERT_EQ(acc.setDynamicRange(lo, hi), 0);
    EXPECT_EQ(scalarDouble("IMAGE::DYNAMIC_RANGE_WINDOW"), 256);
    EXPECT_EQ(scalarDouble("IMAGE::DYNAMIC_RANGE_LEVEL"), 127.5);

    // Band 1 gives 100 − 0 + 1 = 101 and level 50. Once any band differs, both keys become
    // three-element vectors that replace the scalars, so the count stays at 2.
    const HCIPixel hi2 = pixelOf(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, {255, 100, 255});
    ASSERT_EQ(acc.setDynamicRange(lo, hi2), 0);
    EXPECT_EQ(vectorDouble("IMAGE::DYNAMIC_RANGE_WINDOW"), (std::vector<double>{256, 101, 256}));
    EXPECT_EQ(vectorDouble("IMAGE::DYNAMIC_RANGE_LEVEL"), (std::vector<double>{127.5, 50, 127.5}));
    EXPECT_EQ(db.getNumEntries(), 2u);
    EXPECT_EQ(acc.removeDynamicRange(), 0);
    EXPECT_EQ(db.getNumEntries(), 0u);
}

TEST_F(AccessorTest, DynamicRangeRoundTripsForEveryDataType)
{
    // Band 0 spans each type's extreme values and band 1 an interior pair. All of them, and their
    // windows and levels (e.g. 2^32 and 2147483647.5 for UINT32), are exact in a double, so the
    // round trip compares with plain equality.
    struct Case {
        HCISampleDataType type;
        std::vector<double> lo, hi;
    } cases[] = {
        {HCI_SAMPLE_UINT8, {0, 10}, {255, 20}},
        {HCI_SAMPLE_INT8, {-128, -5}, {127, 5}},
        {HCI_SAMPLE_UINT16, {0, 100}, {4095, 65535}},
        {HCI_SAMPLE_INT16, {-32768, -1000}, {32767, 1000}},
        {HCI_SAMPLE_UINT32, {0, 7}, {4294967295.0, 8}},
        {HCI_SAMPLE_INT32, {-2147483648.0, 0}, {2147483647.0, 1}},
        {HCI_SAMPLE_FLOAT32, {0, -1.5}, {1, 2.5}},
        {HCI_SAMPLE_FLOAT64, {-1e10, 0.125}, {1e10, 0.25}},
    };
    for (const Case& c : cases) {
        // Clears the previous type's keys before each round.
        db.removeAll();
        const HCIPixel lo = pixelOf(HCI_CS_MULTISPECTRAL, 2, c.type, c.lo);
        const HCIPixel hi = pixelOf(HCI_CS_MULTISPECTRAL, 2, c.type, c.hi);
        ASSERT_EQ(acc.setDynamicRange(lo, hi), 0) << c.type;
        HCIPixel lo2(HCI_CS_MULTISPECTRAL, 2, c.type);
        HCIPixel hi2(HCI_CS_MULTISPECTRAL, 2, c.type);
        ASSERT_EQ(acc.getDynamicRange(lo2, hi2), 0) << c.type;
        for (uint16_t b = 0; b < 2; ++b) {
            EXPECT_EQ(lo2.getSample(b)->getValueAsDouble(), c.lo[b]) << c.type << " band " << b;
            EXPECT_EQ(hi2.getSample(b)->getValueAsDouble(), c.hi[b]) << c.type << " band " << b;
        }
    }
}

TEST_F(AccessorTest, GetDynamicRangeKeepsLowBitsAndNeverOverflows)
{
    // Window 301, level 150: 0 to 300 on an 8-bit pixel keeps the low bits.
    acc.setScalar("IMAGE::DYNAMIC_RANGE_WINDOW", HCI_MD_FLOAT64, 301.0);
    acc.setScalar("IMAGE::DYNAMIC_RANGE_LEVEL", HCI_MD_FLOAT64, 150.0);
    HCIPixel lo(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8);
    HCIPixel hi(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8);
    // Consistent with how setDynamicRange derives the keys: lo = level − (window − 1) / 2 = 150 −
    // 150 = 0 and hi = lo + window − 1 = 300. Stored in 8 bits, 300 wraps to 44.
    ASSERT_EQ(acc.getDynamicRange(lo, hi), 0);
    EXPECT_EQ(lo.getSample(0)->getValueUInt8(), 0);
    EXPECT_EQ(hi.getSample(0)->getValueUInt8(), 300 - 256);

    // NaN and values beyond 64 bits store 0 (the sanitizers check the rest).
    for (double window : {std::nan(""), 1e300, std::numeric_limits<double>::infinity()}) {
        acc.setScalar("IMAGE::DYNAMIC_RANGE_WINDOW", HCI_MD_FLOAT64, window);
        acc.setScalar("IMAGE::DYNAMIC_RANGE_LEVEL", HCI_MD_FLOAT64, 0.0);
        HCIPixel l(HCI_CS_GREY, 1, HCI_SAMPLE_UINT32);
        HCIPixel h(HCI_CS_GREY, 1, HCI_SAMPLE_UINT32);
        // Both pixels start at 5, so reading 0 proves a value was written rather than left alone.
        l.setAllValues(5);
        h.setAllValues(5);
        ASSERT_EQ(acc.getDynamicRange(l, h), 0) << window;
        EXPECT_EQ(l.getSample(0)->getValueAsDouble(), 0) << window;
        EXPECT_EQ(h.getSample(0)->getValueAsDouble(), 0) << window;
    }
}

TEST_F(AccessorTest, DynamicRangeErrors)
{
    HCIPixel grey(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8);
    HCIPixel rgb(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
    HCIPixel rgb2(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8);
    // Differing band counts are refused with the same status by the setter and the getter, before
    // any key is read. The equal-count pair below reaches the lookup and gets KEY_ABSENT instead.
    EXPECT_EQ(acc.setDynamicRange(rgb, grey), 3);
    EXPECT_EQ(acc.getDynamicRange(rgb, grey), 3);
    EXPECT_EQ(acc.getDynamicRange(rgb, rgb2), HCI_METADATA_KEY_ABSENT);

    HCIPixel unknown(HCI_CS_GREY, 1, HCI_SAMPLE_UNKNOWN);
    // An unknown sample type is refused and writes no entry.
    EXPECT_EQ(acc.setDynamicRange(unknown, unknown), HCI_UNSUPPORTED_DATA_TYPE);
    EXPECT_EQ(db.getNumEntries(), 0u);

    // Per-band vectors whose count is not the band count.
    const double two[2] = {256, 256};
    // Two-element vectors do not match the three bands of rgb.
    acc.setVector("IMAGE::DYNAMIC_RANGE_WINDOW", HCI_MD_FLOAT64, two, 2);
    acc.setVector("IMAGE::DYNAMIC_RANGE_LEVEL", HCI_MD_FLOAT64, two, 2);
    EXPECT_EQ(acc.getDynamicRange(rgb, rgb2), HCI_METADATA_NOT_SCALAR_OR_VECTOR);

    // Bands whose data types differ between the two pixels.
    acc.setScalar("IMAGE::DYNAMIC_RANGE_WINDOW", HCI_MD_FLOAT64, 256.0);
    acc.setScalar("IMAGE::DYNAMIC_RANGE_LEVEL", HCI_MD_FLOAT64, 127.5);
    HCIPixel g16(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16);
    // Sample types that differ between the two pixels are refused even with valid keys present.
    EXPECT_EQ(acc.getDynamicRange(grey, g16), 3);
    EXPECT_EQ(acc.getDynamicRange(unknown, unknown), HCI_UNSUPPORTED_DATA_TYPE);
    // A level stored as text gives TYPE_MISMATCH rather than being parsed.
    acc.setScalar("IMAGE::DYNAMIC_RANGE_LEVEL", HCI_MD_ASCII, "127.5");
    EXPECT_EQ(acc.getDynamicRange(grey, grey), HCI_METADATA_TYPE_MISMATCH);
}

// ---- background and no-data values ----

TEST_F(AccessorTest, BackgroundKeyFollowsTheSampleType)
{
    const HCIPixel rgb8 = pixelOf(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, {1, 2, 3});
    // For an 8-bit pixel the background goes to NO_DATA_VALUE, stored as a UINT8 vector with one
    // element per band, and DEFAULT_DATA_VALUE stays unwritten.
    ASSERT_EQ(acc.setBackgroundPixel(rgb8), 0);
    const HCIMetadataEntry* e = entry("IMAGE::NO_DATA_VALUE");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getDataType(), HCI_MD_UINT8);
    uint32_t n = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(e->getVectorData(n));
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_FALSE(db.has("IMAGE::DEFAULT_DATA_VALUE"));

    const HCIPixel g16 = pixelOf(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16, {4660});
    // A 16-bit pixel goes to DEFAULT_DATA_VALUE, typed UINT16.
    ASSERT_EQ(acc.setBackgroundPixel(g16), 0);
    e = entry("IMAGE::DEFAULT_DATA_VALUE");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getDataType(), HCI_MD_UINT16);

    // With DEFAULT_DATA_VALUE present it is read even for an 8-bit pixel.
    HCIPixel back = pixelOf(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8, {0});
    ASSERT_EQ(acc.getBackgroundPixel(back), 0);
    EXPECT_EQ(back.getSample(0)->getValueUInt8(), 4660 & 0xFF);

    // Both background keys are removed, leaving nothing.
    EXPECT_EQ(acc.removeBackgroundPixel(), 0);
    EXPECT_EQ(db.getNumEntries(), 0u);
}

TEST_F(AccessorTest, BackgroundAndNoDataRoundTrip)
{
    struct Case {
        HCISampleDataType type;
        std::vector<double> values;
    } cases[] = {
        {HCI_SAMPLE_UINT8, {1, 2, 3}},         {HCI_SAMPLE_INT8, {-1, 2, -3}},
        {HCI_SAMPLE_UINT16, {1000, 2, 65535}}, {HCI_SAMPLE_INT16, {-1000, 2, 3}},
        {HCI_SAMPLE_UINT32, {1e9, 2, 3}},      {HCI_SAMPLE_INT32, {-1e9, 2, 3}},
        {HCI_SAMPLE_FLOAT32, {0.5, -2, 3}},    {HCI_SAMPLE_FLOAT64, {1e-300, 2, 3}},
    };
    // Each sample type round-trips through both the background and the no-data keys. The no-data
    // entry's type follows toMetadataDataType. 1e-300 would be lost in FLOAT32, so FLOAT64 has to
    // stay 64-bit.
    for (const Case& c : cases) {
        db.removeAll();
        const HCIPixel p = pixelOf(HCI_CS_RGB, 3, c.type, c.values);
        ASSERT_EQ(acc.setBackgroundPixel(p), 0);
        ASSERT_EQ(acc.setNoDataPixel(p), 0);
        EXPECT_EQ(entry("IMAGE::TRANSPARENT_DATA_VALUE")->getDataType(),
                  HCIMetadataAccessor::toMetadataDataType(c.type));
        HCIPixel bg(HCI_CS_RGB, 3, c.type);
        HCIPixel nd(HCI_CS_RGB, 3, c.type);
        ASSERT_EQ(acc.getBackgroundPixel(bg), 0);
        ASSERT_EQ(acc.getNoDataPixel(nd), 0);
        for (uint16_t b = 0; b < 3; ++b) {
            EXPECT_EQ(bg.getSample(b)->getValueAsDouble(), p.getSample(b)->getValueAsDouble()) << c.type;
            EXPECT_EQ(nd.getSample(b)->getValueAsDouble(), p.getSample(b)->getValueAsDouble()) << c.type;
        }
        EXPECT_EQ(acc.removeNoDataPixel(), 0);
        EXPECT_FALSE(db.has("IMAGE::TRANSPARENT_DATA_VALUE"));
    }
}

TEST_F(AccessorTest, MixedSampleTypesAreRefusedAndWriteNothing)
{
    const HCIPixel old = pixelOf(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16, {7, 8, 9});
    ASSERT_EQ(acc.setBackgroundPixel(old), 0);
    ASSERT_EQ(acc.setNoDataPixel(old), 0);
    // Band 0 is UINT16 and band 1 UINT8, so no single entry type fits. Both setters refuse the
    // pixel with HCI_UNSUPPORTED_DATA_TYPE before touching the stored entries.
    HCISample samples[2] = {HCISample(HCI_COLOR_GREY, HCI_SAMPLE_UINT16), HCISample(HCI_COLOR_ALPHA, HCI_SAMPLE_UINT8)};
    const HCIPixel mixed(samples, 2, HCI_CS_GREY | HCI_CS_ALPHA);
    EXPECT_EQ(acc.setBackgroundPixel(mixed), HCI_UNSUPPORTED_DATA_TYPE);
    EXPECT_EQ(acc.setNoDataPixel(mixed), HCI_UNSUPPORTED_DATA_TYPE);
    // The old values are still there.
    HCIPixel back(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    ASSERT_EQ(acc.getBackgroundPixel(back), 0);
    EXPECT_EQ(back.getSample(2)->getValueUInt16(), 9);
    ASSERT_EQ(acc.getNoDataPixel(back), 0);
    EXPECT_EQ(back.getSample(0)->getValueUInt16(), 7);
}

TEST_F(AccessorTest, PixelValuesAreNeverReadPastTheEntry)
{
    // Three 1-byte elements read into a 16-bit pixel: only band 0 fits.
    const uint8_t three[3] = {0x11, 0x22, 0x33};
    addRaw("IMAGE::DEFAULT_DATA_VALUE", HCI_MD_UINT8, three, 3);
    HCIPixel p = pixelOf(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16, {1, 2, 3});
    ASSERT_EQ(acc.getBackgroundPixel(p), 0);
    // The entry's bytes fill bands in order until they run out. Band 0 takes 0x11 and 0x22, giving
    // 0x2211. The lone third byte cannot fill band 1, so bands 1 and 2 keep 2 and 3.
    EXPECT_EQ(p.getSample(0)->getValueUInt16(), 0x2211);
    EXPECT_EQ(p.getSample(1)->getValueUInt16(), 2);
    EXPECT_EQ(p.getSample(2)->getValueUInt16(), 3);

    // More elements than bands: only the bands are filled.
    const uint16_t five[5] = {10, 20, 30, 40, 50};
    // Only the first three of the five values are used; 40 and 50 are ignored.
    addRaw("IMAGE::TRANSPARENT_DATA_VALUE", HCI_MD_UINT16, five, 5);
    HCIPixel q(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    ASSERT_EQ(acc.getNoDataPixel(q), 0);
    EXPECT_EQ(q.getSample(2)->getValueUInt16(), 30);

    // A text entry has no value bytes.
    const char* texts[3] = {"a", "b", "c"};
    addRaw("IMAGE::TRANSPARENT_DATA_VALUE", HCI_MD_ASCII, texts, 3);
    HCIPixel r = pixelOf(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8, {4, 5, 6});
    // A text entry leaves the pixel as it was, and the call still returns 0.
    ASSERT_EQ(acc.getNoDataPixel(r), 0);
    EXPECT_EQ(r.getSample(0)->getValueUInt8(), 4);

    // Absent, and not a vector.
    db.remove("IMAGE::DEFAULT_DATA_VALUE");
    HCIPixel s(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8);
    EXPECT_EQ(acc.getBackgroundPixel(s), HCI_METADATA_KEY_ABSENT); // 8-bit: NO_DATA_VALUE is asked
    const uint8_t grid[4] = {1, 2, 3, 4};
    const uint32_t dims[2] = {2, 2};
    // A 2×2 array under NO_DATA_VALUE gives NOT_A_VECTOR. This is a different code from the
    // NOT_SCALAR_OR_VECTOR that typed access returns.
    ASSERT_EQ(db.add(HCIMetadataEntry("IMAGE::NO_DATA_VALUE", HCI_MD_UINT8, grid, 2, dims)), 0);
    EXPECT_EQ(acc.getBackgroundPixel(s), HCI_METADATA_NOT_A_VECTOR);
}

// ---- lookup table ----

TEST_F(AccessorTest, LookupTableRoundTrip)
{
    // An RGB 8-bit table of 256 entries needs 3 × 256 = 768 bytes. i * 7 truncated to a byte gives
    // a pattern that would reveal any reordering.
    HCIPixelLookupTable table(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8), 256);
    std::vector<uint8_t> bytes(768);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(table.setTable(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(acc.setLookupTable(table), 0);
    const HCIMetadataEntry* e = entry("IMAGE::INPUT_LUT");
    ASSERT_NE(e, nullptr);
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    // The table is stored as a two-dimensional array with dimensions {bands, entries}.
    e->getArrayData(numDims, dims);
    ASSERT_EQ(numDims, 2u);
    EXPECT_EQ(dims[0], 3u);
    EXPECT_EQ(dims[1], 256u);

    // On success getLookupTable allocates a table and hands it to the caller, which wraps it in
    // unique_ptr so it is freed.
    HCIPixelLookupTable* back = nullptr;
    ASSERT_EQ(acc.getLookupTable(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8), back), 0);
    ASSERT_NE(back, nullptr);
    std::unique_ptr<HCIPixelLookupTable> owned(back);
    EXPECT_EQ(owned->getNumEntries(), 256u);
    EXPECT_EQ(owned->getColorSpace(), HCI_CS_RGB);
    ASSERT_EQ(owned->getTableSize(), 768u);
    EXPECT_EQ(std::memcmp(owned->getTable(), bytes.data(), 768), 0);

    // The colour space comes from the band count when it differs from the
    // pixel's.
    HCIPixelLookupTable* grey = nullptr;
    ASSERT_EQ(acc.getLookupTable(HCIPixel(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8), grey), 0);
    std::unique_ptr<HCIPixelLookupTable> ownedGrey(grey);
    EXPECT_EQ(grey->getColorSpace(), HCI_CS_RGB);
    EXPECT_EQ(grey->getNumBands(), 3);
}

TEST_F(AccessorTest, LookupTableErrors)
{
    HCIPixelLookupTable grey(HCIPixel(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8), 16);
    HCIPixelLookupTable rgb16(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16), 16);
    // A one-band table and a 16-bit table are both refused with HCI_BAD_ARGUMENT, and neither
    // writes INPUT_LUT.
    EXPECT_EQ(acc.setLookupTable(grey), HCI_BAD_ARGUMENT);
    EXPECT_EQ(acc.setLookupTable(rgb16), HCI_BAD_ARGUMENT);
    EXPECT_FALSE(db.has("IMAGE::INPUT_LUT"));

    // The pointer is preset to a non-null value that is never dereferenced. Seeing null after the
    // call proves an absent key clears the output while returning 0.
    HCIPixelLookupTable* table = reinterpret_cast<HCIPixelLookupTable*>(1);
    EXPECT_EQ(acc.getLookupTable(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8), table), 0);
    EXPECT_EQ(table, nullptr);

    const uint8_t values[8] = {};
    addRaw("IMAGE::INPUT_LUT", HCI_MD_UINT8, values, 8); // one dimension
    EXPECT_EQ(acc.getLookupTable(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8), table), HCI_METADATA_BAD_SHAPE);
    db.remove("IMAGE::INPUT_LUT");
    // Dimensions {2, 4} are a valid shape, but a 16-bit pixel still gives BAD_SHAPE and the output
    // stays null.
    const uint32_t dims[2] = {2, 4};
    ASSERT_EQ(db.add(HCIMetadataEntry("IMAGE::INPUT_LUT", HCI_MD_UINT8, values, 2, dims)), 0);
    EXPECT_EQ(acc.getLookupTable(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16), table), HCI_METADATA_BAD_SHAPE);
    EXPECT_EQ(table, nullptr);
    const uint32_t noBands[2] = {0, 4};
    db.remove("IMAGE::INPUT_LUT");
    ASSERT_EQ(db.add(HCIMetadataEntry("IMAGE::INPUT_LUT", HCI_MD_UINT8, values, 2, noBands)), 0);
    // A table with zero bands is refused with BAD_SHAPE.
    EXPECT_EQ(acc.getLookupTable(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8), table), HCI_METADATA_BAD_SHAPE);

    // Two bands: multispectral by count.
    db.remove("IMAGE::INPUT_LUT");
    ASSERT_EQ(db.add(HCIMetadataEntry("IMAGE::INPUT_LUT", HCI_MD_UINT8, values, 2, dims)), 0);
    ASSERT_EQ(acc.getLookupTable(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8), table), 0);
    std::unique_ptr<HCIPixelLookupTable> owned(table);
    // Two bands give a multispectral table of four entries, whatever the pixel's colour space.
    EXPECT_EQ(table->getColorSpace(), HCI_CS_MULTISPECTRAL);
    EXPECT_EQ(table->getNumEntries(), 4u);
}

// ---- whole images ----

TEST_F(AccessorTest, ImagePropertiesWriteAndRemove)
{
    // Two passes. The first has only the pixel, a full-range minimum and maximum, and an implicit
    // georeference. The second fills in every optional property.
    FakeImage image;
    image.width = 640;
    image.height = 480;
    image.pixel = std::make_unique<HCIPixel>(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    image.minimum = std::make_unique<HCIPixel>(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    image.maximum = std::make_unique<HCIPixel>(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    // A minimum and maximum at their type's full range write no dynamic range keys.
    image.minimum->setToMinimum();
    image.maximum->setToMaximum();
    image.implicit = true;

    // INPUT_NAME is set outside setImageProperties. Its survival after removeImageProperties shows
    // the removal leaves such keys alone.
    acc.setInputName("kept.jp2");
    ASSERT_EQ(acc.setImageProperties(image), 0);
    uint32_t v = 0;
    EXPECT_EQ(acc.getScalar("IMAGE::WIDTH", HCI_MD_UINT32, v), 0);
    EXPECT_EQ(v, 640u);
    EXPECT_EQ(acc.getScalar("IMAGE::HEIGHT", HCI_MD_UINT32, v), 0);
    EXPECT_EQ(v, 480u);
    EXPECT_TRUE(db.has("IMAGE::COLOR_SCHEME"));
    EXPECT_TRUE(db.has("IMAGE::DATA_TYPE"));
    EXPECT_FALSE(db.has("IMAGE::DYNAMIC_RANGE_WINDOW")); // full range
    EXPECT_FALSE(db.has("IMAGE::XY_ORIGIN"));            // implicit georeference
    EXPECT_FALSE(db.has("IMAGE::INPUT_LUT"));
    EXPECT_FALSE(db.has("IMAGE::DEFAULT_DATA_VALUE"));
    EXPECT_FALSE(db.has("IMAGE::TRANSPARENT_DATA_VALUE"));

    // A maximum of 4095 with a minimum of 0 gives a scalar window of 4096.
    image.maximum->setAllValues(4095);
    image.implicit = false;
    image.geo = HCIGeoCoord(1, 2, 3, -4, 0, 0);
    image.background = std::make_unique<HCIPixel>(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    image.noData = std::make_unique<HCIPixel>(HCI_CS_RGB, 3, HCI_SAMPLE_UINT16);
    // A three-band 8-bit table with four entries is accepted.
    image.table = std::make_unique<HCIPixelLookupTable>(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8), 4);
    ASSERT_EQ(acc.setImageProperties(image), 0);
    EXPECT_EQ(scalarDouble("IMAGE::DYNAMIC_RANGE_WINDOW"), 4096);
    EXPECT_EQ(scalarDouble("IMAGE::Y_RESOLUTION"), 4);
    EXPECT_TRUE(db.has("IMAGE::INPUT_LUT"));
    EXPECT_TRUE(db.has("IMAGE::DEFAULT_DATA_VALUE"));
    EXPECT_TRUE(db.has("IMAGE::TRANSPARENT_DATA_VALUE"));

    // Everything setImageProperties wrote is gone, and only INPUT_NAME remains.
    ASSERT_EQ(acc.removeImageProperties(), 0);
    EXPECT_EQ(db.getNumEntries(), 1u);
    EXPECT_TRUE(db.has("IMAGE::INPUT_NAME"));

    // A table that cannot be stored stops the sequence with its error.
    image.table = std::make_unique<HCIPixelLookupTable>(HCIPixel(HCI_CS_GREY, 1, HCI_SAMPLE_UINT8), 4);
    // The refused grey table's error is returned. The database was emptied just before, and
    // DEFAULT_DATA_VALUE is still absent, so the background is written after the table in the
    // sequence.
    EXPECT_EQ(acc.setImageProperties(image), HCI_BAD_ARGUMENT);
    EXPECT_FALSE(db.has("IMAGE::DEFAULT_DATA_VALUE"));
}

// ---- provenance ----

TEST_F(AccessorTest, ProvenanceTexts)
{
    // Seven calls leave six entries, because the second encoding application replaces the first.
    ASSERT_EQ(acc.setInputFormat("JPEG"), 0);
    ASSERT_EQ(acc.setInputName("/data/a.jpg"), 0);
    ASSERT_EQ(acc.setInputFileSize(12345.0), 0);
    ASSERT_EQ(acc.setEncodingApplication("first"), 0);
    ASSERT_EQ(acc.setEncodingApplication("second"), 0);
    ASSERT_EQ(acc.setEncodingComment("comment"), 0);
    ASSERT_EQ(acc.setFormat("JP2"), 0);
    const char* t = nullptr;
    EXPECT_EQ(acc.getInputName(t), 0);
    EXPECT_STREQ(t, "/data/a.jpg");
    double size = 0;
    EXPECT_EQ(acc.getInputFileSize(size), 0);
    EXPECT_EQ(size, 12345.0);
    EXPECT_EQ(acc.getScalar("IMAGE::ENCODING_APPLICATION", HCI_MD_ASCII, t), 0);
    EXPECT_STREQ(t, "second");
    EXPECT_EQ(acc.getScalar(HCI_TAG_INPUT_FORMAT, HCI_MD_ASCII, t), 0);
    EXPECT_STREQ(t, "JPEG");
    EXPECT_EQ(acc.getScalar(HCI_TAG_ENCODING_COMMENT, HCI_MD_ASCII, t), 0);
    EXPECT_STREQ(t, "comment");
    EXPECT_EQ(acc.getScalar(HCI_TAG_FORMAT, HCI_MD_ASCII, t), 0);
    EXPECT_STREQ(t, "JP2");
    EXPECT_EQ(db.getNumEntries(), 6u);

    db.removeAll();
    // After removeAll both getters report KEY_ABSENT instead of returning 0.
    EXPECT_EQ(acc.getInputName(t), HCI_METADATA_KEY_ABSENT);
    EXPECT_EQ(acc.getInputFileSize(size), HCI_METADATA_KEY_ABSENT);
}

TEST_F(AccessorTest, SdkVersionTextIsExactlySeventyCharacters)
{
    // Calling twice replaces the entry rather than adding one.
    ASSERT_EQ(acc.setSdkVersion(), 0);
    ASSERT_EQ(acc.setSdkVersion(), 0);
    EXPECT_EQ(db.getNumEntries(), 1u);
    const char* t = nullptr;
    ASSERT_EQ(acc.getScalar("IMAGE::HCI_PKIT_VERSION", HCI_MD_ASCII, t), 0);
    // The text is padded with 42 spaces to exactly 70 characters.
    EXPECT_EQ(std::string(t), "8.1.0.3251 win32-vc9/Release" + std::string(42, ' '));
    EXPECT_EQ(std::strlen(t), 70u);
}

TEST_F(AccessorTest, ModificationFlags)
{
    // Words are matched case-insensitively as whole space-separated tokens, and surrounding spaces
    // are ignored. An empty text, or an unknown token such as "SCALE" or "SCALEDX", gives 1.
    // LOSSLESS alone gives 0, but next to another word it gives the same 0x5 as "cropped
    // nonsense".
    struct Case {
        const char* text;
        uint32_t flags;
    } cases[] = {
        {"LOSSLESS", 0},
        {"lossless", 0},
        {"CROPPED SCALED", 0x14},
        {"  SCALED ", 0x10},
        {"NOT-A-WORD", 1},
        {"", 1},
        {"   ", 1},
        {"cropped nonsense", 0x5},
        {"LOSSLESS CROPPED", 0x5},
        {"COMPRESSED CROPPED EMBEDDED SCALED MASKED INTERPRETED-ALPHA REORDERED-BANDS "
         "TRANSFORMED-COLORSPACE CHANGED-DATATYPE ALTERED-COLOR MOSAICKED REPROJECTED WATERMARKED OVERLAID",
         0x7FFE},
        {"SCALEDX", 1},
        {"SCALE", 1},
    };
    for (const Case& c : cases) {
        acc.setScalar("IMAGE::MODIFICATIONS", HCI_MD_ASCII, c.text);
        // Seeded with 0xDEAD so that any value left unwritten would fail the check.
        uint32_t flags = 0xDEAD;
        ASSERT_EQ(acc.getModifications(flags), 0) << c.text;
        EXPECT_EQ(flags, c.flags) << "'" << c.text << "'";
    }
    // A text entry without text.
    acc.setScalar("IMAGE::MODIFICATIONS", HCI_MD_ASCII, static_cast<const char*>(nullptr));
    uint32_t flags = 0;
    ASSERT_EQ(acc.getModifications(flags), 0);
    EXPECT_EQ(flags, 1u);

    db.removeAll();
    // An absent key gives KEY_ABSENT, and a UINT32 entry gives TYPE_MISMATCH rather than being
    // taken as flags.
    EXPECT_EQ(acc.getModifications(flags), HCI_METADATA_KEY_ABSENT);
    acc.setScalar("IMAGE::MODIFICATIONS", HCI_MD_UINT32, uint32_t(4));
    EXPECT_EQ(acc.getModifications(flags), HCI_METADATA_TYPE_MISMATCH);
}

// ---- areas of interest ----

TEST_F(AccessorTest, AOIRectWritesCornerPixelsAndReadsBack)
{
    // x 10.2 rounds to 10 and y 20.7 to 21. Right is 10 + 100 − 1 = 109 and bottom is 21 + 50 − 1
    // = 70. The corners are stored as (left,top), (right,top), (left,bottom), (right,bottom).
    // HCI_AOI_WEIGHT is stored as the text "weight".
    ASSERT_EQ(acc.setAOIRect(0, HCISceneRect(10.2, 20.7, 100, 50, 0.5), HCI_AOI_WEIGHT, 0.75, nullptr, -1, "n",
                             nullptr, nullptr),
              0);
    EXPECT_EQ(vectorDouble("IMAGE::AOI::0::REGION::X"), (std::vector<double>{10, 109, 10, 109}));
    EXPECT_EQ(vectorDouble("IMAGE::AOI::0::REGION::Y"), (std::vector<double>{21, 21, 70, 70}));
    EXPECT_EQ(scalarDouble("IMAGE::AOI::0::MAGNIFICATION"), 0.5);
    EXPECT_EQ(scalarDouble("IMAGE::AOI::0::WEIGHT"), 0.75);
    const char* method = nullptr;
    EXPECT_EQ(acc.getScalar("IMAGE::AOI::0::METHOD", HCI_MD_ASCII, method), 0);
    EXPECT_STREQ(method, "weight");

    HCISceneRect scene;
    int32_t m = 9;
    double weight = 0;
    const char* name = nullptr;
    const char* comment = "caller's";
    // Null out-pointers are skipped. comment keeps "caller's" because no comment key was written.
    // The width read back is 109 − 10 + 1 = 100.
    ASSERT_EQ(acc.getAOIRect(0, scene, m, weight, nullptr, nullptr, &name, &comment, nullptr), 0);
    EXPECT_EQ(scene, HCISceneRect(10, 21, 100, 50, 0.5));
    EXPECT_EQ(m, HCI_AOI_WEIGHT);
    EXPECT_EQ(weight, 0.75);
    EXPECT_STREQ(name, "n");
    EXPECT_STREQ(comment, "caller's"); // absent: kept
}

TEST_F(AccessorTest, AOIMethodsOverlayAndTexts)
{
    // Methods 0 to 2 have named texts. Any other number is stored as "unknown N" and read back as
    // -1.
    struct Case {
        int32_t method;
        const char* text;
        int32_t readBack;
    } cases[] = {
        {0, "weight", 0}, {1, "shift inner", 1}, {2, "shift outer", 2}, {7, "unknown 7", -1}, {-3, "unknown -3", -1},
    };
    const double x[3] = {0, 10, 5};
    const double y[3] = {0, 0, 8};
    for (const Case& c : cases) {
        db.removeAll();
        // The area number appears in decimal inside every key name, here 65535.
        ASSERT_EQ(acc.setAOI(65535, x, y, 3, 2.0, c.method, 0.5, "overlay.shp", 4, "name", "comment", "http://u"),
                  0);
        const char* t = nullptr;
        EXPECT_EQ(acc.getScalar("IMAGE::AOI::65535::METHOD", HCI_MD_ASCII, t), 0);
        EXPECT_STREQ(t, c.text);
        // The WEIGHT key exists only for method 0. Otherwise weight reads back as 0.0, not the 9
        // it started with.
        EXPECT_EQ(db.has("IMAGE::AOI::65535::WEIGHT"), c.method == 0);

        const double* xs = nullptr;
        const double* ys = nullptr;
        uint32_t n = 0;
        double mag = 0;
        int32_t method = 99;
        double weight = 9;
        const char* overlay = nullptr;
        int32_t layer = 0;
        const char* name = nullptr;
        const char* comment = nullptr;
        const char* url = nullptr;
        ASSERT_EQ(acc.getAOI(65535, xs, ys, n, mag, method, weight, &overlay, &layer, &name, &comment, &url), 0);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(ys[2], 8);
        EXPECT_EQ(mag, 2.0);
        EXPECT_EQ(method, c.readBack);
        EXPECT_EQ(weight, c.method == 0 ? 0.5 : 0.0);
        EXPECT_STREQ(overlay, "overlay.shp");
        EXPECT_EQ(layer, 4);
        EXPECT_STREQ(name, "name");
        EXPECT_STREQ(comment, "comment");
        EXPECT_STREQ(url, "http://u");

        // A layer of -1 is not asked for.
        layer = -1;
        ASSERT_EQ(acc.getAOI(65535, xs, ys, n, mag, method, weight, &overlay, &layer, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(layer, -1);
    }

    // Without overlay and with layer -1 no overlay keys are written.
    db.removeAll();
    // With no overlay, neither overlay key is written, even though layer is 5.
    ASSERT_EQ(acc.setAOI(1, x, y, 3, 1.0, 1, 0, nullptr, 5, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(db.has("IMAGE::AOI::1::REGION::VECTOROVERLAY"));
    EXPECT_FALSE(db.has("IMAGE::AOI::1::REGION::VECTOROVERLAY_LAYER"));
    // An overlay with layer -1 writes the overlay key only.
    ASSERT_EQ(acc.setAOI(2, x, y, 3, 1.0, 1, 0, "o", -1, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(db.has("IMAGE::AOI::2::REGION::VECTOROVERLAY"));
    EXPECT_FALSE(db.has("IMAGE::AOI::2::REGION::VECTOROVERLAY_LAYER"));
    const double* xs = nullptr;
    const double* ys = nullptr;
    uint32_t n = 0;
    double mag = 0, weight = 0;
    int32_t method = 0, layer = 3;
    const char* overlay = "kept";
    ASSERT_EQ(acc.getAOI(1, xs, ys, n, mag, method, weight, &overlay, &layer, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(overlay, "kept");
    EXPECT_EQ(layer, -1); // set to -1, then absent
}

TEST_F(AccessorTest, AOIErrors)
{
    const double x[4] = {0, 1, 2, 3};
    const double y[3] = {0, 1, 2};
    // A count of zero returns 1 and writes nothing.
    EXPECT_EQ(acc.setAOI(0, x, y, 0, 1.0, 0, 1.0, nullptr, -1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(db.getNumEntries(), 0u);

    const double* xs = nullptr;
    const double* ys = nullptr;
    uint32_t n = 0;
    double mag = 0, weight = 0;
    int32_t method = 0;
    EXPECT_EQ(acc.getAOI(0, xs, ys, n, mag, method, weight, nullptr, nullptr, nullptr, nullptr, nullptr),
              HCI_METADATA_KEY_ABSENT);

    // X and Y with different counts.
    ASSERT_EQ(acc.setAOI(0, x, y, 3, 1.0, 1, 0, nullptr, -1, nullptr, nullptr, nullptr), 0);
    // X is replaced with four points while Y keeps three, so both getters refuse the mismatch.
    acc.setVector("IMAGE::AOI::0::REGION::X", HCI_MD_FLOAT64, x, 4);
    EXPECT_EQ(acc.getAOI(0, xs, ys, n, mag, method, weight, nullptr, nullptr, nullptr, nullptr, nullptr),
              HCI_METADATA_NOT_SCALAR_OR_VECTOR);
    HCISceneRect scene;
    EXPECT_EQ(acc.getAOIRect(0, scene, method, weight, nullptr, nullptr, nullptr, nullptr, nullptr),
              HCI_METADATA_NOT_SCALAR_OR_VECTOR);

    // No points.
    acc.setVector("IMAGE::AOI::0::REGION::X", HCI_MD_FLOAT64, x, 0);
    acc.setVector("IMAGE::AOI::0::REGION::Y", HCI_MD_FLOAT64, y, 0);
    // The empty X and Y agree in count, so the failure comes from having no corners: getAOIRect
    // returns 1.
    EXPECT_EQ(acc.getAOIRect(0, scene, method, weight, nullptr, nullptr, nullptr, nullptr, nullptr), 1);

    // A missing magnification or weight is an error.
    acc.setVector("IMAGE::AOI::0::REGION::X", HCI_MD_FLOAT64, x, 3);
    acc.setVector("IMAGE::AOI::0::REGION::Y", HCI_MD_FLOAT64, y, 3);
    // MAGNIFICATION is required.
    db.remove("IMAGE::AOI::0::MAGNIFICATION");
    EXPECT_EQ(acc.getAOI(0, xs, ys, n, mag, method, weight, nullptr, nullptr, nullptr, nullptr, nullptr),
              HCI_METADATA_KEY_ABSENT);
    acc.setScalar("IMAGE::AOI::0::MAGNIFICATION", HCI_MD_FLOAT64, 1.0);
    // Once METHOD says "weight", WEIGHT becomes required. None exists, because the area was
    // written with method 1.
    acc.setScalar("IMAGE::AOI::0::METHOD", HCI_MD_ASCII, "weight");
    EXPECT_EQ(acc.getAOI(0, xs, ys, n, mag, method, weight, nullptr, nullptr, nullptr, nullptr, nullptr),
              HCI_METADATA_KEY_ABSENT);
}

TEST_F(AccessorTest, AOIRectangleDetection)
{
    // The cases are an exact rectangle, one within tolerance, one with a moved corner, a triangle
    // and a five-point polygon. Non-rectangles still get their bounding box, with width = max −
    // min + 1; e.g. x from −2 to 4 gives 7 and y from −5 to 7 gives 13.
    struct Case {
        std::vector<double> x, y;
        int32_t status;
        HCISceneRect scene;
    } cases[] = {
        {{5, 14, 5, 14}, {3, 3, 8, 8}, 0, HCISceneRect(5, 3, 10, 6, 1.0)},
        {{5, 14, 5.000001, 14}, {3, 3, 8, 8}, 0, HCISceneRect(5, 3, 10, 6, 1.0)}, // within tolerance
        {{5, 14, 6, 14}, {3, 3, 8, 8}, HCI_AOI_NOT_RECTANGLE, HCISceneRect(5, 3, 10, 6, 1.0)},
        {{0, 10, 5}, {0, 0, 8}, HCI_AOI_NOT_RECTANGLE, HCISceneRect(0, 0, 11, 9, 1.0)},
        {{-2, 4, 1, 0, 3}, {1, -5, 2, 2, 7}, HCI_AOI_NOT_RECTANGLE, HCISceneRect(-2, -5, 7, 13, 1.0)},
    };
    for (const Case& c : cases) {
        db.removeAll();
        ASSERT_EQ(acc.setAOI(3, c.x.data(), c.y.data(), static_cast<uint32_t>(c.x.size()), 1.0, 1, 0, nullptr, -1,
                             nullptr, nullptr, nullptr),
                  0);
        HCISceneRect scene;
        int32_t method = 0;
        double weight = 0;
        EXPECT_EQ(acc.getAOIRect(3, scene, method, weight, nullptr, nullptr, nullptr, nullptr, nullptr), c.status);
        // x and width are compared within 1e-5, since a near-equal corner may enter them. y and
        // height are exact.
        EXPECT_NEAR(scene.x, c.scene.x, 1e-5);
        EXPECT_EQ(scene.y, c.scene.y);
        EXPECT_NEAR(scene.width, c.scene.width, 1e-5);
        EXPECT_EQ(scene.height, c.scene.height);
        EXPECT_EQ(scene.magnification, 1.0);
    }
}

TEST_F(AccessorTest, AppendAOIUsesTheNextFreeNumber)
{
    uint16_t area = 99;
    // On an empty database the first free number is 0, and area's input value of 99 is
    // overwritten.
    ASSERT_EQ(acc.appendAOI(area, HCISceneRect(0, 0, 10, 10, 1.0), 1, 0, nullptr, -1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(area, 0);
    // A polygon at 1 is an existing area too: it is not overwritten.
    const double x[3] = {0, 10, 5};
    const double y[3] = {0, 0, 8};
    // A polygon area also occupies its number, so appendAOI must skip 1.
    ASSERT_EQ(acc.setAOI(1, x, y, 3, 1.0, 1, 0, nullptr, -1, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(acc.appendAOI(area, HCISceneRect(5, 5, 2, 3, 0.5), 0, 0.25, nullptr, -1, "third", nullptr, nullptr),
              0);
    // Area 0 holds the first rectangle and area 1 the polygon, so the next free number is 2.
    EXPECT_EQ(area, 2);
    // The polygon at area 1 is left as it was.
    EXPECT_EQ(vectorDouble("IMAGE::AOI::1::REGION::X"), (std::vector<double>{0, 10, 5}));
    HCISceneRect scene;
    int32_t method = 0;
    double weight = 0;
    const char* name = nullptr;
    ASSERT_EQ(acc.getAOIRect(2, scene, method, weight, nullptr, nullptr, &name, nullptr, nullptr), 0);
    EXPECT_EQ(scene, HCISceneRect(5, 5, 2, 3, 0.5));
    EXPECT_EQ(weight, 0.25);
    EXPECT_STREQ(name, "third");
}
