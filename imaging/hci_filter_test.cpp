/*
 * Tests for the image filter base and its neighbours. A pass-through filter over a ramp reader
 * must deliver the reader's samples exactly, report the reader's properties, and pass setters and
 * progress and interrupt delegates down to the stage below. The tests also check the reference
 * counts that tie a chain together, and override templates that keep some values locally while
 * forwarding the rest. Further tests cover the stage-manager base and its two createImageStage
 * forms, the size and copy rules of the pixel lookup table, and scratch buffers sized per band.
 */
#include "hci_filter.h"
#include "hci_lookuptable.h"
#include "hci_override.h"
#include "hci_testing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Halcyra;
using namespace Halcyra::testing;

namespace {

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reader.adopt(RampStage::create(pixel, 40, 30, 0.5, 1.0));
        filter.adopt(PassThroughFilter::create(reader.get()));
    }
    const HCIPixel pixel = makePixel(HCI_SAMPLE_UINT16, 3);
    HCIRefPtr<RampStage> reader;
    HCIRefPtr<PassThroughFilter> filter;
};

TEST_F(FilterTest, PassesPixelsAndPropertiesThrough)
{
    // Two references: the fixture's HCIRefPtr and the one the filter takes on its previous stage.
    EXPECT_EQ(reader->getRefCount(), 2); // the filter holds the reader
    EXPECT_EQ(filter->getWidth(), 40u);
    EXPECT_EQ(filter->getPixelProps(), reader->getPixelProps());
    EXPECT_EQ(filter->getGeoCoord(), reader->getGeoCoord());
    EXPECT_EQ(filter->getMinMagnification(), 0.5);
    // The strip height is stored on the reader, not the filter, so the change can be seen from
    // below.
    ASSERT_EQ(filter->setStripHeight(7), 0);
    EXPECT_EQ(reader->getStripHeight(), 7u);

    // The whole image, a scene with fractional corners, and one at half magnification. Expected
    // samples come from rampValue at the scene's upper-left column and row plus the offset, cut to
    // two bytes to match the 16-bit bands.
    const HCISceneRect scenes[] = {{0, 0, 40, 30, 1.0}, {3.2, 4.7, 11, 13, 1.0}, {1, 2, 15, 12, 0.5}};
    for (const HCISceneRect& scene : scenes) {
        HCIBandBuffer buffer(pixel, 40, 30);
        ASSERT_EQ(filter->read(scene, buffer), 0);
        for (uint16_t b = 0; b < 3; ++b)
            for (int64_t y = 0; y < scene.getNumRows(); ++y)
                for (int64_t x = 0; x < scene.getNumColumns(); ++x)
                    ASSERT_EQ(sampleAt(buffer, uint32_t(x), uint32_t(y), b),
                              lowBytes(rampValue(b, scene.getUpperLeftColumn() + x, scene.getUpperLeftRow() + y,
                                                 scene.magnification),
                                       2));
        // The filter classifies a scene as the reader does, plus the HCI_SCENE_FILTERED bit.
        EXPECT_EQ(filter->classifyScene(scene), reader->classifyScene(scene) | HCI_SCENE_FILTERED);
    }
    // Zero open reads after the loop means every read that began below also ended.
    EXPECT_EQ(reader->openReads, 0);
}

TEST_F(FilterTest, SettersChangeTheStageBelow)
{
    HCIPixel background = pixel;
    background.setAllValues(99);
    // The background is stored on the reader, and the filter returns the reader's pointer rather
    // than a copy.
    ASSERT_EQ(filter->setBackgroundPixel(&background), 0);
    ASSERT_NE(reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(reader->getBackgroundPixel()->getSample(2)->getValueUInt16(), 99);
    EXPECT_EQ(filter->getBackgroundPixel(), reader->getBackgroundPixel());

    RecordingProgress progress;
    filter->setProgressDelegate(&progress);
    EXPECT_EQ(reader->getProgressDelegate(), &progress);
    // Setting the precision through the filter changes the reader's pixel properties.
    ASSERT_EQ(filter->setPrecision(12), 0);
    EXPECT_EQ(reader->getPixelProps()->getSample(0)->getPrecision(), 12u);
    ASSERT_EQ(filter->initMetadata(nullptr), 0);
    EXPECT_EQ(filter->getMetadata(), reader->getMetadata());
}

TEST_F(FilterTest, DelegatesAreAskedAtEveryLevel)
{
    HCIRefPtr<RampStage> tall;
    // 1000 rows read in 256-row strips gives four strips of 256, 256, 256 and 232 rows. Progress
    // is the fraction of rows done, so 256 rows give 0.256, and each value is recorded twice.
    tall.adopt(RampStage::create(pixel, 4, 1000));
    HCIRefPtr<PassThroughFilter> top;
    top.adopt(PassThroughFilter::create(tall.get()));
    RecordingProgress progress;
    top->setProgressDelegate(&progress);
    ASSERT_EQ(top->setStripHeight(256), 0);
    HCIBandBuffer buffer(pixel, 4, 1000);
    ASSERT_EQ(top->read(HCISceneRect(0, 0, 4, 1000, 1.0), buffer), 0);
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.256f, 0.256f, 0.512f, 0.512f,
                                                      0.768f, 0.768f, 1.0f, 1.0f}));
}

TEST_F(FilterTest, InterruptAtTheFiltersBeginClosesTheReadBelow)
{
    RecordingInterrupt interrupt;
    // The second interrupt check returns status 5. The reader's begin has already succeeded, so
    // the filter must end that read before returning 5, which leaves no open read and no strips.
    interrupt.failAt = 2; // the reader's own check passes, the filter's fails
    interrupt.failStatus = 5;
    filter->setInterruptDelegate(&interrupt);
    EXPECT_EQ(filter->readBegin(HCISceneRect(0, 0, 10, 10, 1.0)), 5);
    EXPECT_EQ(reader->beginScenes.size(), 1u);
    EXPECT_EQ(reader->openReads, 0);
    EXPECT_EQ(reader->getNumStrips(), 0u);
    EXPECT_EQ(filter->getNumStrips(), 0u);
}

// A bare filter with no previous stage: queries answer zero or null, classification still carries
// the filtered bit, and setters and reads return HC_NOT_INITIALIZED.
TEST(Filter, WithoutAPreviousStage)
{
    HCIRefPtr<HCIImageFilter> filter;
    filter.adopt(new HCIImageFilter);
    EXPECT_EQ(filter->initialize(nullptr), HC_NULL_ARGUMENT);
    EXPECT_EQ(filter->classifyScene(HCISceneRect(0, 0, 1, 1, 1.0)), uint32_t(HCI_SCENE_FILTERED));
    EXPECT_EQ(filter->getWidth(), 0u);
    EXPECT_EQ(filter->getPixelProps(), nullptr);
    EXPECT_EQ(filter->setStripHeight(4), HC_NOT_INITIALIZED);
    HCIBandBuffer buffer(makePixel(HCI_SAMPLE_UINT8, 1), 1, 1);
    EXPECT_EQ(filter->read(HCISceneRect(0, 0, 1, 1, 1.0), buffer), HC_NOT_INITIALIZED);
    EXPECT_NE(filter->readBegin(HCISceneRect(0, 0, 1, 1, 1.0)), 0);
}

TEST(Filter, ReleasingTheTopReleasesTheChain)
{
    // create hands back one reference, and the filter adds its own when built on the reader.
    RampStage* reader = RampStage::create(makePixel(HCI_SAMPLE_UINT8, 1), 4, 4);
    PassThroughFilter* filter = PassThroughFilter::create(reader);
    // release returns the count left, 1, so the reader is still usable through the filter.
    EXPECT_EQ(reader->release(), 1); // the filter's reference remains
    EXPECT_EQ(reader->getWidth(), 4u);
    filter->release(); // destroys the filter, which releases the reader (checked by the sanitizer)
}

// Short override chains over the filter base answer what they store and
// forward the rest.
class OwnPixelFilter
    : public HCIOverridePixelProps<HCIOverrideBackgroundPixel<HCIOverrideMetadata<HCIImageFilter>>> {};
// Keeps its own dimensions, background and georeference, and forwards everything else to the stage
// below.
class OwnSizeFilter : public HCIOverrideDimensions<HCIOverrideBackgroundPixel<HCIOverrideGeoCoord<HCIImageFilter>>> {};

TEST(FilterChains, LinksAnswerTheirOwnValues)
{
    HCIRefPtr<RampStage> reader;
    reader.adopt(RampStage::create(makePixel(HCI_SAMPLE_UINT16, 3), 40, 30));
    HCIRefPtr<OwnPixelFilter> pixels;
    pixels.adopt(new OwnPixelFilter);
    ASSERT_EQ(pixels->initialize(reader.get()), 0);
    // The link's own pixel properties change, while the reader keeps its three 16-bit bands.
    ASSERT_EQ(pixels->setPixelProps(makePixel(HCI_SAMPLE_UINT8, 1)), 0);
    EXPECT_EQ(pixels->getNumBands(), 1);
    EXPECT_EQ(reader->getNumBands(), 3);
    // The maximum dynamic range follows the link's own 8-bit pixel, so it is 255.
    EXPECT_EQ(pixels->getMaxDynamicRange()->getSample(0)->getValueUInt8(), 255);
    HCIPixel background = makePixel(HCI_SAMPLE_UINT8, 1);
    ASSERT_EQ(pixels->setBackgroundPixel(&background), 0);
    EXPECT_EQ(reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(pixels->getMetadata(), nullptr); // its own, not yet made
    ASSERT_EQ(pixels->initMetadata(nullptr), 0);
    EXPECT_NE(pixels->getMetadata(), reader->getMetadata());
    EXPECT_EQ(pixels->getWidth(), 40u); // forwarded
    EXPECT_EQ(pixels->getGeoCoord(), reader->getGeoCoord());

    HCIRefPtr<OwnSizeFilter> size;
    size.adopt(new OwnSizeFilter);
    ASSERT_EQ(size->initialize(pixels.get()), 0);
    ASSERT_EQ(size->setDimensions(100, 50), 0);
    // The default georeference is built from this link's own 100 by 50 size, giving an implicit
    // origin at row height - 1 = 49.
    ASSERT_EQ(size->setDefaultGeoCoord(*size), 0);
    EXPECT_EQ(size->getWidth(), 100u);
    EXPECT_TRUE(size->isGeoCoordImplicit());
    EXPECT_EQ(size->getGeoCoord()->getY(), 49.0);
    EXPECT_EQ(size->getNumBands(), 1); // from the filter below
    EXPECT_EQ(size->getStripHeight(), 16u);
}

// ------------------------------------------------------------ stage manager

class OneStageManager : public HCIImageStageManager {
public:
    // Index 0 gives a new 2 by 2 stage with status 0. Any other index gives a null stage and
    // status 9.
    int32_t createImageStageImp(uint32_t index, HCIImageStage*& stage) override
    {
        stage = index == 0 ? RampStage::create(makePixel(HCI_SAMPLE_UINT8, 1), 2, 2) : nullptr;
        return stage ? 0 : 9;
    }
};

TEST(StageManager, BaseMakesNothingAndDoesNotRecurse)
{
    HCIRefPtr<HCIImageStageManager> base;
    base.adopt(new HCIImageStageManager);
    // The stage starts as a non-null pointer so that the check shows the base clears it on
    // failure.
    HCIImageStage* stage = reinterpret_cast<HCIImageStage*>(0x1);
    EXPECT_EQ(base->createImageStage(0, stage), HC_FAILURE);
    EXPECT_EQ(stage, nullptr);
    EXPECT_EQ(base->createImageStage(0), nullptr);
    // The extension pointer starts non-null, and the base sets it to null while still returning 0.
    void* extension = &stage;
    EXPECT_EQ(base->getManagerExtension(extension), 0);
    EXPECT_EQ(extension, nullptr);
    EXPECT_EQ(base->getNumImages(), 0u);
    base->setNumImages(3);
    EXPECT_EQ(base->getNumImages(), 3u);

    HCIRefPtr<OneStageManager> manager;
    manager.adopt(new OneStageManager);
    HCIRefPtr<HCIImageStage> made;
    made.adopt(manager->createImageStage(0));
    ASSERT_TRUE(made);
    // The manager hands over the only reference, so adopt leaves the count at 1.
    EXPECT_EQ(made->getRefCount(), 1);
    EXPECT_EQ(manager->createImageStage(1, stage), 9);
    EXPECT_EQ(stage, nullptr);
}

// A manager that makes its stages in the one-argument createImageStage: the
// base createImageStageImp, and so the two-argument form, answer its stage.
class OneArgumentManager : public HCIImageStageManager {
public:
    // Counts its calls, so the test can show that the base two-argument createImageStage reaches
    // this override once for each request.
    HCIImageStage* createImageStage(uint32_t index) override
    {
        ++calls;
        return index == 0 ? RampStage::create(makePixel(HCI_SAMPLE_UINT8, 1), 3, 2) : nullptr;
    }
    int calls = 0;
};

TEST(StageManager, BaseImpAnswersTheOneArgumentStage)
{
    HCIRefPtr<OneArgumentManager> manager;
    manager.adopt(new OneArgumentManager);
    HCIImageStageManager& base = *manager;
    HCIImageStage* stage = nullptr;
    ASSERT_EQ(base.createImageStage(0, stage), 0);
    HCIRefPtr<HCIImageStage> made;
    made.adopt(stage);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getWidth(), 3u);
    EXPECT_EQ(made->getRefCount(), 1);
    EXPECT_EQ(base.createImageStage(5, stage), HC_FAILURE);
    EXPECT_EQ(stage, nullptr);
    // One call for index 0 and one for index 5, and no more.
    EXPECT_EQ(manager->calls, 2);
}

// ------------------------------------------------------------- lookup table

TEST(LookupTable, SizeZeroFillAndCopies)
{
    // 256 entries of three 1-byte bands give 768 table bytes, all zero at first.
    HCIPixelLookupTable table(HCIPixel(HCI_CS_RGB, 3, HCI_SAMPLE_UINT8), 256);
    EXPECT_EQ(table.getNumEntries(), 256u);
    ASSERT_EQ(table.getTableSize(), 768u);
    for (size_t i = 0; i < 768; ++i)
        ASSERT_EQ(table.getTable()[i], 0);

    std::vector<uint8_t> source(768);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    // A source one byte short is refused, and the earlier zeros stay in place.
    EXPECT_EQ(table.setTable(source.data(), 767), HCI_BAD_ARGUMENT); // short: refused, nothing copied
    EXPECT_EQ(table.getTable()[5], 0);
    EXPECT_EQ(table.setTable(nullptr, 768), HC_NULL_ARGUMENT);
    ASSERT_EQ(table.setTable(source.data(), source.size()), 0);
    EXPECT_EQ(table.getTable()[767], uint8_t(767));

    HCIPixelLookupTable copy(table);
    EXPECT_EQ(copy.getNumBands(), 3);
    EXPECT_EQ(copy.getColorSpace(), HCI_CS_RGB);
    ASSERT_EQ(copy.getTableSize(), 768u);
    // A copy gets its own storage with equal contents.
    EXPECT_NE(copy.getTable(), table.getTable());
    EXPECT_EQ(0, std::memcmp(copy.getTable(), table.getTable(), 768));

    HCIPixelLookupTable words(HCIPixel(HCI_CS_GREY, 1, HCI_SAMPLE_UINT16), 10);
    // 10 entries of one 2-byte band give 20 bytes.
    EXPECT_EQ(words.getTableSize(), 20u);
}

// ---------------------------------------------------------- scratch buffers

TEST(ScratchBuffers, ReservePerBandSampleSize)
{
    // The three bands have sample sizes of 1, 2 and 8 bytes, so each band's scratch size differs.
    HCISample samples[3] = {HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT8),
                            HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_UINT16),
                            HCISample(HCI_COLOR_OTHER, HCI_SAMPLE_FLOAT64)};
    HCIScratchBuffers scratch(HCIPixel(samples, 3, HCI_CS_MULTISPECTRAL));
    EXPECT_EQ(scratch.getNumBands(), 3);
    EXPECT_EQ(scratch.getBandData(0), nullptr);
    // Ten samples per band means 10, 20 and 80 bytes. The first reserve allocates, so grew reports
    // true.
    ASSERT_TRUE(scratch.reserve(10));
    EXPECT_TRUE(scratch.grew());
    for (uint16_t b = 0; b < 3; ++b)
        ASSERT_NE(scratch.getBandAddresses()[b], nullptr);
    scratch.fill(0xAB);
    // 10 doubles fit: the last byte of band 2 is writable (sanitizer-checked).
    EXPECT_EQ(scratch.getBandData(2)[79], 0xAB);
    EXPECT_EQ(scratch.getBandData(0)[9], 0xAB);
    // Five samples fit in what is already reserved, so nothing grows.
    ASSERT_TRUE(scratch.reserve(5));
    EXPECT_FALSE(scratch.grew());
    // A band buffer can view the scratch memory directly through the band addresses, with no copy.
    HCIBandBuffer view(scratch.getPixel(), 5, 1, scratch.getBandAddresses());
    EXPECT_EQ(view.getBandData(1), scratch.getBandData(1));
    // More than the buffers can count is refused, not wrapped.
    EXPECT_FALSE(scratch.reserve(uint64_t(1) << 31));
}

} // namespace
