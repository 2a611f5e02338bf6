/*
 * Tests the shared stage code with gtest, mostly through RampStage and the helpers of
 * hci_testing.h, whose recorded scenes and counters (stripScenes, beginScenes, endCalls,
 * openReads) the tests inspect. The reference counting tests follow one object through retain,
 * release and HCIRefPtr; the scene tests tabulate whole-pixel rounding and saturation. The clipper
 * and scene-check tests fix which scenes pass, are clipped, or get which status. The read tests
 * trace strip plans, delegate calls and which failure wins, and the fill tests cover the fallback
 * pixel, the window clip and refused sample sizes.
 */
#include "hci_stage.h"
#include "hci_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

// ------------------------------------------------------- reference counting

class Tracked : public HCIReferenceCountedObject {
public:
    // Sets a flag the test owns on destruction, so the test sees exactly which release deletes the
    // object.
    explicit Tracked(bool& destroyed) : m_destroyed(destroyed) {}
    ~Tracked() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

TEST(ReferenceCounting, ReleaseAtOneDestroys)
{
    bool destroyed = false;
    // Starts at 1, held by the test; after the last release the object is deleted, so it must not
    // be touched again.
    Tracked* object = new Tracked(destroyed);
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_EQ(object->retain(), 2);
    EXPECT_EQ(object->release(), 1);
    EXPECT_FALSE(destroyed);
    object->release();
    EXPECT_TRUE(destroyed);
}

TEST(ReferenceCounting, RefPtrRetainsReleasesAndSurvivesSelfAssignment)
{
    bool destroyed = false;
    Tracked* object = new Tracked(destroyed);
    {
        HCIRefPtr<Tracked> held;
        // adopt takes over the creator's reference without retaining, so the count stays 1.
        held.adopt(object); // takes the creator's reference
        EXPECT_EQ(object->getRefCount(), 1);
        // Retaining before releasing lets the count go 1, 2, 1; releasing first would reach 0 and
        // delete the object.
        held = object; // the object already held: retained before the release
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(object->getRefCount(), 1);
        // Copy assignment from itself takes the same retain-then-release path.
        held = held;
        EXPECT_FALSE(destroyed);
        HCIRefPtr<Tracked> copy(held);
        EXPECT_EQ(object->getRefCount(), 2);
        // A move hands the reference over without changing the count and empties the source.
        HCIRefPtr<Tracked> moved(std::move(copy));
        EXPECT_EQ(object->getRefCount(), 2);
        EXPECT_EQ(copy.get(), nullptr);
        moved.reset();
        EXPECT_EQ(object->getRefCount(), 1);
        EXPECT_EQ(moved.get(), nullptr);
    }
    // Leaving the scope released held's reference, the last one.
    EXPECT_TRUE(destroyed);

    bool other = false;
    HCIRefPtr<Tracked> a;
    a.adopt(new Tracked(other));
    // detach hands the reference back without releasing, so the caller must release it.
    Tracked* raw = a.detach();
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_FALSE(other);
    raw->release();
    EXPECT_TRUE(other);
}

// ------------------------------------------------------------ scene record

TEST(SceneRect, WholePixelViewsRoundHalfUp)
{
    struct Case {
        HCISceneRect scene;
        int64_t column, row, columns, rows, lastColumn, lastRow;
    };
    // Tracing the second case: column floor(0.5 + 0.5) = 1, row floor(1.99) = 1, columns
    // round(10.5) - 1 = 10, last column 11 - 1 = 10. In the last case 2.5 .. 2.9 rounds to 3 .. 3,
    // so it has no columns and its last column, 2, lies left of its first.
    const Case cases[] = {
        {{0, 0, 10, 5, 1}, 0, 0, 10, 5, 9, 4},
        {{0.5, 1.49, 10, 5, 1}, 1, 1, 10, 5, 10, 5},
        {{-0.4, -0.6, 3.2, 2.2, 1}, 0, -1, 3, 3, 2, 1},
        {{2.5, 0, 0.4, 0.4, 1}, 3, 0, 0, 0, 2, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.scene.getUpperLeftColumn(), c.column);
        EXPECT_EQ(c.scene.getUpperLeftRow(), c.row);
        EXPECT_EQ(c.scene.getNumColumns(), c.columns);
        EXPECT_EQ(c.scene.getNumRows(), c.rows);
        EXPECT_EQ(c.scene.getLowerRightColumn(), c.lastColumn);
        EXPECT_EQ(c.scene.getLowerRightRow(), c.lastRow);
    }
    // Corners beyond the 64-bit range saturate, and so do the counts.
    const HCISceneRect huge(-1e300, 1e300, 2e300, -2e300, 1);
    EXPECT_EQ(huge.getNumColumns(), INT64_MAX);
    EXPECT_EQ(huge.getNumRows(), INT64_MIN);
    EXPECT_EQ(HCISceneRect(-1e300, 0, 0, 0, 1).getLowerRightColumn(), INT64_MIN);
    EXPECT_EQ(HCISceneRect().magnification, -1.0);
    EXPECT_EQ(hciRoundHalfUp(std::nan("")), 0);
    EXPECT_EQ(hciRoundHalfUp(1e300), INT64_MAX);
    EXPECT_EQ(hciRoundHalfUp(-1e300), INT64_MIN);
}

// ------------------------------------------------------------ scene clipper

class StageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A 100 by 80 one-band byte stage; magnifications 0.1, 0.2 and 4.0 fall outside its range,
        // 0.3 and 0.5 inside.
        stage.adopt(RampStage::create(makePixel(HCI_SAMPLE_UINT8, 1), 100, 80, 0.25, 2.0));
    }
    HCIRefPtr<RampStage> stage;
};

TEST_F(StageTest, ClipperOperations)
{
    HCISceneClipper whole(stage.get());
    EXPECT_EQ(whole.getScene(), HCISceneRect(0, 0, 100, 80, 1.0));
    EXPECT_TRUE(whole.isInside());

    // Clipped to 100 by 80: left max(-10, 0) = 0, right min(40, 100) = 40, bottom min(90, 80) =
    // 80, giving (0, 70, 40, 10).
    HCISceneClipper clipper(stage.get(), HCISceneRect(-10, 70, 50, 20, 1.0));
    EXPECT_FALSE(clipper.isInside());
    EXPECT_TRUE(clipper.clipToImage());
    EXPECT_EQ(clipper.getScene(), HCISceneRect(0, 70, 40, 10, 1.0));

    // At half size the image is 50 x 40.
    HCISceneClipper half(stage.get(), HCISceneRect(40, 30, 20, 20, 0.5));
    // Right edge min(60, 50) and bottom min(50, 40) at the half-size dimensions.
    EXPECT_TRUE(half.clipToImage());
    EXPECT_EQ(half.getScene(), HCISceneRect(40, 30, 10, 10, 0.5));
    // Outside the magnification range: not inside, and no dimensions to clip to.
    HCISceneClipper tiny(stage.get(), HCISceneRect(0, 0, 1, 1, 0.1));
    EXPECT_FALSE(tiny.isInside());
    EXPECT_FALSE(tiny.clipToImage());

    HCISceneClipper thin(stage.get(), HCISceneRect(0, 0, 10, 10, 1.0));
    // Touching edges, an overlap of 5e-9 and a NaN corner are all refused, and none of them
    // changes the scene.
    EXPECT_FALSE(thin.intersect(HCISceneRect(10, 0, 5, 5, 1.0)));
    EXPECT_FALSE(thin.intersect(HCISceneRect(10 - 5e-9, 0, 5, 5, 1.0)));
    EXPECT_FALSE(thin.intersect(HCISceneRect(std::nan(""), 0, 5, 5, 1.0)));
    EXPECT_EQ(thin.getScene(), HCISceneRect(0, 0, 10, 10, 1.0));
    EXPECT_TRUE(thin.intersect(HCISceneRect(5, 5, 10, 10, 2.0)));
    EXPECT_EQ(thin.getScene(), HCISceneRect(5, 5, 5, 5, 1.0)); // own magnification kept

    // Each value rounds on its own: 0.5 to 1, 1.49 to 1, 2.5 to 3, 3.7 to 4.
    HCISceneClipper r(stage.get(), HCISceneRect(0.5, 1.49, 2.5, 3.7, 0.5));
    r.round();
    EXPECT_EQ(r.getScene(), HCISceneRect(1, 1, 3, 4, 0.5));

    HCISceneClipper s(stage.get());
    // The same scene under the three modes: kept, refused because x is -5, then clipped to (0, 0,
    // 5, 10).
    EXPECT_EQ(s.set(HCISceneRect(-5, 0, 10, 10, 1.0), HCISceneClipper::kNoCheck), 0);
    EXPECT_EQ(s.set(HCISceneRect(-5, 0, 10, 10, 1.0), HCISceneClipper::kMustBeInside), HCI_SCENE_OUTSIDE);
    EXPECT_EQ(s.set(HCISceneRect(-5, 0, 10, 10, 1.0), HCISceneClipper::kClipToImage), 0);
    EXPECT_EQ(s.getScene(), HCISceneRect(0, 0, 5, 10, 1.0));
    // A failing clip or an unknown mode still leaves the given scene stored, which translate then
    // moves from (0, 0).
    EXPECT_EQ(s.set(HCISceneRect(200, 0, 10, 10, 1.0), HCISceneClipper::kClipToImage), HCI_SCENE_OUTSIDE);
    EXPECT_EQ(s.set(HCISceneRect(0, 0, 10, 10, 1.0), 4), HC_NOT_INITIALIZED);
    EXPECT_EQ(s.translate(95, 0, HCISceneClipper::kMustBeInside), HCI_SCENE_OUTSIDE);
    EXPECT_EQ(s.getScene(), HCISceneRect(95, 0, 10, 10, 1.0));
}

// ---------------------------------------------------------- classification

TEST_F(StageTest, ReaderClassification)
{
    // Full scene flags nothing; 99 columns crop; 50 by 40 at 0.5 is the whole image scaled; an
    // out-of-range magnification flags neither.
    EXPECT_EQ(stage->classifyScene(HCISceneRect(0, 0, 100, 80, 1.0)), 0u);
    EXPECT_EQ(stage->classifyScene(HCISceneRect(0, 0, 99, 80, 1.0)), uint32_t(HCI_SCENE_CROPPED));
    EXPECT_EQ(stage->classifyScene(HCISceneRect(0, 0, 50, 40, 0.5)), uint32_t(HCI_SCENE_SCALED));
    EXPECT_EQ(stage->classifyScene(HCISceneRect(0, 0, 50, 39, 0.5)),
              uint32_t(HCI_SCENE_SCALED | HCI_SCENE_CROPPED));
    EXPECT_EQ(stage->classifyScene(HCISceneRect(0, 0, 1, 1, 4.0)), 0u); // out of range: neither
    uint32_t w = 0, h = 0;
    EXPECT_EQ(stage->getDimsAtMag(0.3, w, h), 0);
    EXPECT_EQ(w, 30u);
    EXPECT_EQ(h, 24u);
    // 100 * 0.33 gives 33 columns; rows are 26.4 rounded up.
    EXPECT_EQ(stage->getDimsAtMag(0.33, w, h), 0);
    EXPECT_EQ(w, 33u);
    EXPECT_EQ(h, 27u); // 26.4 rounded up
    EXPECT_EQ(stage->getDimsAtMag(0.2, w, h), HCI_DIMS_MAG_OUT_OF_RANGE);
    EXPECT_EQ(stage->getDimsAtMag(std::nan(""), w, h), HCI_DIMS_MAG_OUT_OF_RANGE);
    // 100 * 80 one-byte samples are 8000 bytes, 7 whole KB; a huge scene saturates.
    EXPECT_EQ(stage->getSceneSizeKB(HCISceneRect(0, 0, 100, 80, 1.0)), 7); // 8000 bytes
    EXPECT_EQ(stage->getSceneSizeKB(HCISceneRect(0, 0, 1e300, 1e300, 1.0)), INT64_MAX / 1024);
}

// -------------------------------------------------------------- scene check

TEST_F(StageTest, SceneCheckAcceptsWithinHalfAPixel)
{
    struct Case {
        HCISceneRect scene;
        int32_t status;
    };
    // Tracing two cases: (95, 0, 5.6, 10) clips to width 5, but the requested width rounds to
    // floor(6.1) = 6, so it is partly outside. (0.45, 0, 100.1, 10) passes the rounding
    // comparison, yet its last column is round(100.55) - 1 = 100.
    const Case cases[] = {
        {{0, 0, 100, 80, 1.0}, 0},
        {{-0.4, 0, 10, 10, 1.0}, 0},
        {{0, -0.4, 10, 10, 1.0}, 0},
        {{-0.6, 0, 10, 10, 1.0}, HCI_SCENE_PARTLY_OUTSIDE},
        {{95, 0, 5.6, 10, 1.0}, HCI_SCENE_PARTLY_OUTSIDE},
        {{101, 0, 10, 10, 1.0}, HCI_SCENE_OUTSIDE},
        {{0, 80, 10, 10, 1.0}, HCI_SCENE_OUTSIDE},
        {{0, 0, 10, 0, 1.0}, HCI_SCENE_OUTSIDE},  // no rows
        {{0, 0, 0, 10, 1.0}, HCI_SCENE_OUTSIDE},  // no columns
        {{0, 0, -5, 10, 1.0}, HCI_SCENE_OUTSIDE}, // negative width
        {{2.6, 0, 0.8, 10, 1.0}, HCI_SCENE_OUTSIDE},   // no whole column: 2.6 .. 3.4 rounds to 3 .. 3
        {{0, 0, 10, 10, 4.0}, HCI_MAGNIFICATION_OUT_OF_RANGE},
        {{0, 0, 10, 10, 0.1}, HCI_MAGNIFICATION_OUT_OF_RANGE},
        {{0, 0, 10, 10, std::nan("")}, HCI_MAGNIFICATION_OUT_OF_RANGE},
        {{std::nan(""), 0, 10, 10, 1.0}, HCI_SCENE_OUTSIDE},
        {{0, 0, std::numeric_limits<double>::infinity(), 10, 1.0}, HCI_SCENE_OUTSIDE},
        {{0, 0, 50, 40, 0.5}, 0},
        {{0, 0, 50.4, 40, 0.5}, 0},
        {{0, 0, 51, 40, 0.5}, HCI_SCENE_PARTLY_OUTSIDE},
        // Rounding x and width apart accepts these, yet their whole pixels
        // reach column 100 or row 80: refused.
        {{0.45, 0, 100.1, 10, 1.0}, HCI_SCENE_PARTLY_OUTSIDE},
        {{0, 0.45, 10, 80.1, 1.0}, HCI_SCENE_PARTLY_OUTSIDE},
    };
    for (const Case& c : cases) {
        // readBegin alone decides the status; readEnd follows only a successful begin.
        const int32_t status = stage->readBegin(c.scene);
        EXPECT_EQ(status, c.status) << c.scene.x << "," << c.scene.y << " " << c.scene.width << "x"
                                    << c.scene.height << " @" << c.scene.magnification;
        if (status == 0) {
            EXPECT_EQ(stage->readEnd(), 0);
        }
        // Every outcome, failed or ended, must leave no plan and no open decode.
        EXPECT_EQ(stage->getNumStrips(), 0u); // no plan is left behind
        EXPECT_EQ(stage->openReads, 0);
    }
}

// ------------------------------------------------------------ read protocol

TEST_F(StageTest, StripsAndProgressOfAThousandRows)
{
    HCIRefPtr<RampStage> tall;
    // A 20 by 1000 two-band 16-bit stage: 1000 rows in strips of 256 make 3 full strips and one of
    // 232.
    tall.adopt(RampStage::create(makePixel(HCI_SAMPLE_UINT16, 2), 20, 1000));
    RecordingProgress progress;
    RecordingInterrupt interrupt;
    tall->setProgressDelegate(&progress);
    tall->setInterruptDelegate(&interrupt);
    ASSERT_EQ(tall->setStripHeight(256), 0);
    HCIBandBuffer buffer(makePixel(HCI_SAMPLE_UINT16, 2), 20, 1000);
    ASSERT_EQ(tall->read(HCISceneRect(0, 0, 20, 1000, 1.0), buffer), 0);

    ASSERT_EQ(tall->stripScenes.size(), 4u);
    const double heights[] = {256, 256, 256, 232};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tall->stripScenes[i].y, 256.0 * i);
        EXPECT_EQ(tall->stripScenes[i].height, heights[i]);
    }
    // readBegin reports 0, each strip its top / 1000 after delivery (the first 0 again), and
    // readEnd 1.0.
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.0f, 0.0f, 0.256f, 0.512f, 0.768f, 1.0f}));
    // One check in readBegin, one per strip (4) and one in readEnd.
    EXPECT_EQ(interrupt.checks, 6); // begin, each strip, end
    EXPECT_EQ(tall->endCalls, 1);
    EXPECT_EQ(tall->getNumStrips(), 0u);
    // The last sample of band 1 shows the final strip landed at its row offset.
    EXPECT_EQ(sampleAt(buffer, 19, 999, 1), lowBytes(rampValue(1, 19, 999, 1.0), 2));
}

TEST_F(StageTest, FailingStripWinsOverReadEnd)
{
    // 80 rows in strips of 10 make 8 strips; the read stops at the failing second one, which is
    // still recorded.
    stage->failStripAt = 1;
    stage->failStripStatus = 777;
    stage->failEnd = 888;
    ASSERT_EQ(stage->setStripHeight(10), 0);
    HCIBandBuffer buffer(makePixel(HCI_SAMPLE_UINT8, 1), 100, 80);
    // readEnd runs once and fails with 888, yet the strip's 777 is returned.
    EXPECT_EQ(stage->read(HCISceneRect(0, 0, 100, 80, 1.0), buffer), 777);
    EXPECT_EQ(stage->stripScenes.size(), 2u);
    EXPECT_EQ(stage->endCalls, 1);
    EXPECT_EQ(stage->getNumStrips(), 0u);
    // Without a failing strip, readEnd's status is the result.
    stage->failStripAt = -1;
    // With no strip failing, readEnd's own failure is the result.
    EXPECT_EQ(stage->read(HCISceneRect(0, 0, 100, 80, 1.0), buffer), 888);
}

TEST_F(StageTest, InterruptOrProgressFailingAtBeginEndsTheDecode)
{
    RecordingInterrupt interrupt;
    // Fails at the first check, the one readBegin makes after decodeBegin, so no strip is read.
    interrupt.failAt = 1;
    interrupt.failStatus = 42;
    stage->setInterruptDelegate(&interrupt);
    HCIBandBuffer buffer(makePixel(HCI_SAMPLE_UINT8, 1), 100, 80);
    EXPECT_EQ(stage->read(HCISceneRect(0, 0, 100, 80, 1.0), buffer), 42);
    EXPECT_TRUE(stage->stripScenes.empty());
    EXPECT_EQ(stage->getNumStrips(), 0u);   // plan freed
    EXPECT_EQ(stage->endCalls, 1);          // and what decodeBegin opened is closed
    EXPECT_EQ(stage->openReads, 0);

    stage->setInterruptDelegate(nullptr);
    RecordingProgress progress;
    // The first report also comes from readBegin, after decodeBegin succeeded, so decodeEnd runs
    // again.
    progress.failAt = 1;
    progress.failStatus = 43;
    stage->setProgressDelegate(&progress);
    EXPECT_EQ(stage->readBegin(HCISceneRect(0, 0, 10, 10, 1.0)), 43);
    EXPECT_EQ(stage->endCalls, 2);
    EXPECT_EQ(stage->openReads, 0);

    // A failing decodeBegin has nothing to close.
    stage->setProgressDelegate(nullptr);
    stage->failBegin = 44;
    EXPECT_EQ(stage->readBegin(HCISceneRect(0, 0, 10, 10, 1.0)), 44);
    EXPECT_EQ(stage->endCalls, 2);
    EXPECT_EQ(stage->getNumStrips(), 0u);
}

// Overrides the getter so a strip height of 0 reaches readBegin's own guard, which setStripHeight
// would otherwise prevent.
class ZeroStripHeightStage : public RampStage {
public:
    uint32_t getStripHeight() const override { return 0; }
};

TEST_F(StageTest, StripHeightZeroIsRefused)
{
    // The refused call leaves the height at 16.
    EXPECT_EQ(stage->setStripHeight(0), HCI_BAD_STRIP_HEIGHT);
    EXPECT_EQ(stage->getStripHeight(), 16u);

    HCIRefPtr<ZeroStripHeightStage> zero;
    zero.adopt(new ZeroStripHeightStage);
    zero->init(nullptr);
    zero->setPixelProps(makePixel(HCI_SAMPLE_UINT8, 1));
    zero->setDimensions(10, 10);
    HCIBandBuffer buffer(makePixel(HCI_SAMPLE_UINT8, 1), 10, 10);
    EXPECT_EQ(zero->read(HCISceneRect(0, 0, 10, 10, 1.0), buffer), HCI_BAD_STRIP_HEIGHT);
    // readBegin returns before decodeBegin, so no scene was recorded.
    EXPECT_TRUE(zero->beginScenes.empty());
    EXPECT_EQ(zero->getNumStrips(), 0u);
}

TEST_F(StageTest, ReadChecksTheBuffer)
{
    const HCISceneRect scene(0, 0, 10, 10, 1.0);
    HCIBandBuffer narrow(makePixel(HCI_SAMPLE_UINT8, 1), 9, 10);
    // The buffer size is checked first, then band count, colour space and data type.
    EXPECT_EQ(stage->read(scene, narrow), HCI_BUFFER_TOO_SMALL);
    HCIBandBuffer low(makePixel(HCI_SAMPLE_UINT8, 1), 10, 9);
    EXPECT_EQ(stage->read(scene, low), HCI_BUFFER_TOO_SMALL);
    HCIBandBuffer twoBands(makePixel(HCI_SAMPLE_UINT8, 2), 10, 10);
    EXPECT_EQ(stage->read(scene, twoBands), HCI_PIXEL_BAND_COUNT_MISMATCH);
    HCIBandBuffer otherSpace(makePixel(HCI_SAMPLE_UINT8, 1, HCI_CS_MULTISPECTRAL), 10, 10);
    EXPECT_EQ(stage->read(scene, otherSpace), HCI_PIXEL_COLOR_SPACE_MISMATCH);
    HCIBandBuffer words(makePixel(HCI_SAMPLE_UINT16, 1), 10, 10);
    EXPECT_EQ(stage->read(scene, words), HCI_PIXEL_DATA_TYPE_MISMATCH);
    HCIBandBuffer fits(makePixel(HCI_SAMPLE_UINT8, 1), 10, 10);
    // The saturated column count is too wide for any buffer, and no decode was ever started by
    // these calls.
    EXPECT_EQ(stage->read(HCISceneRect(-1e300, 0, 2e300, 10, 1.0), fits), HCI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(stage->beginScenes.empty());
}

TEST_F(StageTest, StripsOutsideAReadOrLargerThanTheirWindowAreRefused)
{
    HCIBandBuffer buffer(makePixel(HCI_SAMPLE_UINT8, 1), 10, 10);
    // Outside a read there is no plan: readStrip refuses and getStripScene gives the default
    // scene.
    EXPECT_EQ(stage->readStrip(buffer, HCISceneRect(0, 0, 10, 10, 1.0)), HC_NOT_INITIALIZED);
    EXPECT_EQ(stage->getStripScene(0), HCISceneRect());
    ASSERT_EQ(stage->readBegin(HCISceneRect(0, 0, 20, 20, 1.0)), 0);
    // With a strip height of 16, strip 0 is 20 by 16, larger than the 10 by 10 buffer, so
    // decodeStrip is not reached.
    EXPECT_EQ(stage->readStrip(buffer, stage->getStripScene(0)), HCI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(stage->stripScenes.empty());
    EXPECT_EQ(stage->readEnd(), 0);
}

// --------------------------------------------------------- background fill

TEST(FillWithBackground, PrefersBackgroundThenNoDataThenMinimum)
{
    const HCIPixel pixel = makePixel(HCI_SAMPLE_INT16, 2);
    HCIRefPtr<RampStage> stage;
    stage.adopt(RampStage::create(pixel, 10, 10));
    HCIBandBuffer buffer(pixel, 6, 5);
    // A 4 by 3 window at column 1, row 1 of a 6 by 5 buffer.
    HCIBandBuffer window(buffer, 1, 1, 4, 3);

    // With neither background nor no-data pixel, the minimum of a signed 16-bit sample, -32768, is
    // used.
    ASSERT_EQ(stage->fillWithBackground(HCISceneRect(0, 0, 3, 2, 1.0), window), 0);
    EXPECT_EQ(int16_t(sampleAt(buffer, 1, 1, 1)), -32768);
    // Window column 3 lies past the scene's 3 columns and stays 0.
    EXPECT_EQ(sampleAt(buffer, 4, 1, 0), 0u); // beyond the scene's columns

    HCIPixel noData = pixel;
    noData.setAllValues(-7);
    stage->setNoDataPixel(&noData);
    // The no-data pixel now comes before the minimum.
    ASSERT_EQ(stage->fillWithBackground(HCISceneRect(0, 0, 3, 2, 1.0), window), 0);
    EXPECT_EQ(int16_t(sampleAt(buffer, 3, 2, 0)), -7);

    HCIPixel background = pixel;
    background.setAllValues(12);
    stage->setBackgroundPixel(&background);
    // A scene larger than the window is filled only as far as the window.
    ASSERT_EQ(stage->fillWithBackground(HCISceneRect(0, 0, 50, 50, 1.0), window), 0);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            const bool inWindow = x >= 1 && x <= 4 && y >= 1 && y <= 3;
            const int16_t before = (x >= 1 && x <= 3 && y >= 1 && y <= 2) ? -7 : 0;
            EXPECT_EQ(int16_t(sampleAt(buffer, x, y, 1)), inWindow ? 12 : before) << x << "," << y;
        }
}

TEST(FillWithBackground, StaysInsideThePixelsBandsAndSampleSizes)
{
    // A one-band background over a three-band buffer fills band 0 only.
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT8, 3);
    HCIRefPtr<RampStage> stage;
    stage.adopt(RampStage::create(pixel, 4, 4));
    HCIPixel one = makePixel(HCI_SAMPLE_UINT8, 1);
    one.setAllValues(9);
    stage->setBackgroundPixel(&one);
    HCIBandBuffer buffer(pixel, 4, 4);
    ASSERT_EQ(stage->fillWithBackground(HCISceneRect(0, 0, 4, 4, 1.0), buffer), 0);
    EXPECT_EQ(sampleAt(buffer, 3, 3, 0), 9u);
    EXPECT_EQ(sampleAt(buffer, 3, 3, 1), 0u);

    // A double background over a byte buffer would write 8 bytes per sample.
    HCIPixel wide = makePixel(HCI_SAMPLE_FLOAT64, 3);
    stage->setBackgroundPixel(&wide);
    EXPECT_EQ(stage->fillWithBackground(HCISceneRect(0, 0, 4, 4, 1.0), buffer), HCI_PIXEL_DATA_TYPE_MISMATCH);

    // Mixed data types have no fill routine.
    HCISample samples[2] = {HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT8),
                            HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT16)};
    // Bands of different types give no common data type, so fillWithBackground finds no sample
    // size.
    HCIPixel mixed(samples, 2, HCI_CS_MULTISPECTRAL);
    stage->setBackgroundPixel(&mixed);
    EXPECT_EQ(stage->fillWithBackground(HCISceneRect(0, 0, 4, 4, 1.0), buffer), HCI_UNSUPPORTED_DATA_TYPE);
}

TEST(ImageHelpers, PropertiesThroughThePixel)
{
    HCIRefPtr<RampStage> stage;
    stage.adopt(RampStage::create(HCIPixel(HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_UINT16), 4, 4));
    EXPECT_EQ(stage->getNumBands(), 4);
    EXPECT_EQ(stage->getColorSpace(), HCI_CS_RGB | HCI_CS_ALPHA);
    EXPECT_EQ(stage->getDataType(), HCI_SAMPLE_UINT16);
    EXPECT_TRUE(stage->hasFullDynamicRange());
    HCIPixel low(HCI_CS_RGB | HCI_CS_ALPHA, 4, HCI_SAMPLE_UINT16);
    HCIPixel high = low;
    high.setAllValues(4095);
    // A maximum of 4095 is not the 16-bit maximum, so the range is no longer full.
    stage->setDynamicRange(low, high);
    EXPECT_FALSE(stage->hasFullDynamicRange());
}

} // namespace
