/*
 * Implements the shared behaviour of images and stages: reference counts that delete an object
 * when they reach zero, half-up rounding that saturates, property helpers answered through the
 * pixel description, a clipper that checks, intersects and rounds scenes, and the read protocol.
 * read() checks the buffer and pixel, then readBegin validates the scene through checkScene,
 * stores a strip plan and calls decodeBegin; readStrip hands each strip to decodeStrip, and
 * readEnd calls decodeEnd and frees the plan. The plan in m_plan is the only state these calls
 * share, so readStrip, getNumStrips and getStripScene only answer between readBegin and readEnd.
 * Interrupt and progress delegates are asked after each step, and a non-zero status from them ends
 * the read.
 */
#include "hci_stage.h"

#include "hc_mutex.h"
#include "hci_bandbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Halcyra {

HCIReferenceCountedObject::~HCIReferenceCountedObject() = default;

int32_t HCIReferenceCountedObject::retain()
{
    // Returns the count after the increment: a new object at 1 answers 2.
    return atomicIncrement(&m_refCount);
}

int32_t HCIReferenceCountedObject::release()
{
    // Only the caller whose decrement reaches zero deletes the object. After delete this no member
    // may be read, so the result is the literal 0 rather than the count.
    const int32_t count = atomicDecrement(&m_refCount);
    if (count > 0)
        return count;
    delete this;
    return 0;
}

int64_t hciRoundHalfUp(double v)
{
    // Casting NaN to an integer is undefined, so it maps to 0 instead.
    if (std::isnan(v))
        return 0;
    // Half up through floor: 2.5 gives 3, -0.5 gives 0, -0.6 gives floor(-0.1) = -1.
    const double r = std::floor(v + 0.5);
    // As a double this constant is exactly 2^63, one past INT64_MAX, so any r that would not fit
    // is caught before the cast, whose overflow would be undefined.
    if (r >= 9223372036854775807.0)
        return INT64_MAX;
    if (r <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(r);
}

HCIProgressDelegate::~HCIProgressDelegate() = default;
HCIInterruptDelegate::~HCIInterruptDelegate() = default;
HCIPixelMaskSource::~HCIPixelMaskSource() = default;

HCIImageStage::HCIImageStage() = default;
HCIImageStage::~HCIImageStage() = default;

} // namespace Halcyra

namespace Halcyra {

// ------------------------------------------------------------------ images

uint16_t HCIImage::getNumBands() const
{
    // These helpers answer a neutral value (0, HCI_CS_NONE, HCI_SAMPLE_UNKNOWN) while no pixel
    // properties are set.
    const HCIPixel* pixel = getPixelProps();
    return pixel ? pixel->getNumBands() : 0;
}

HCIColorSpaceCode HCIImage::getColorSpace() const
{
    const HCIPixel* pixel = getPixelProps();
    return pixel ? pixel->getColorSpace() : HCI_CS_NONE;
}

HCISampleDataType HCIImage::getDataType() const
{
    const HCIPixel* pixel = getPixelProps();
    return pixel ? pixel->getDataType() : HCI_SAMPLE_UNKNOWN;
}

bool HCIImage::hasFullDynamicRange() const
{
    // A missing end counts as not full; both ends must exist and each must sit at its data type's
    // extreme.
    const HCIPixel* minimum = getMinDynamicRange();
    const HCIPixel* maximum = getMaxDynamicRange();
    return minimum && maximum && minimum->isMinimum() && maximum->isMaximum();
}

// ---------------------------------------------------------- scene clipper

HCISceneClipper::HCISceneClipper(const HCIImage* image)
    : m_image(image),
      m_scene(0.0, 0.0, image ? double(image->getWidth()) : 0.0, image ? double(image->getHeight()) : 0.0, 1.0)
{
}

bool HCISceneClipper::isInside() const
{
    // The negated comparisons make a NaN corner or magnification fail, where x < 0.0 would let NaN
    // through.
    if (!m_image || !(m_scene.x >= 0.0) || !(m_scene.y >= 0.0) || !(m_scene.magnification >= 0.0))
        return false;
    uint32_t width = 0;
    uint32_t height = 0;
    // A magnification the image gives no dimensions for counts as outside.
    if (m_image->getDimsAtMag(m_scene.magnification, width, height) != HC_OK)
        return false;
    // Example: in a 100 by 80 image at 1.0, the scene (95, 0, 10, 10) has right edge 105 > 100 and
    // is not inside.
    return m_scene.getRight() <= double(width) && m_scene.getBottom() <= double(height) &&
           m_image->getMinMagnification() <= m_scene.magnification &&
           m_scene.magnification <= m_image->getMaxMagnification();
}

void HCISceneClipper::round()
{
    // Each value is rounded on its own, width included: (0.5, 1.49, 2.5, 3.7) becomes (1, 1, 3,
    // 4), not a rounding of the right edge.
    m_scene.x = std::floor(m_scene.x + 0.5);
    m_scene.y = std::floor(m_scene.y + 0.5);
    m_scene.width = std::floor(m_scene.width + 0.5);
    m_scene.height = std::floor(m_scene.height + 0.5);
}

bool HCISceneClipper::intersect(const HCISceneRect& other)
{
    // std::max and std::min quietly return one operand when the other is NaN, so a single NaN test
    // of the summed edges catches a NaN anywhere, or infinities of opposite sign, before they can
    // yield a bogus overlap.
    if (std::isnan(m_scene.getRight() + m_scene.getBottom() + other.getRight() + other.getBottom()))
        return false;
    const double left = std::max(m_scene.x, other.x);
    const double top = std::max(m_scene.y, other.y);
    const double right = std::min(m_scene.getRight(), other.getRight());
    const double bottom = std::min(m_scene.getBottom(), other.getBottom());
    // The negated form also refuses NaN differences. Touching edges or an overlap of 1e-8 or less
    // count as empty, e.g. (0, 0, 10, 10) against (10 - 5e-9, 0, 5, 5).
    if (!(right - left > 1e-8) || !(bottom - top > 1e-8))
        return false;
    // Only other's corners are used; the result keeps this clipper's own magnification.
    m_scene = HCISceneRect(left, top, right - left, bottom - top, m_scene.magnification);
    return true;
}

bool HCISceneClipper::clipToImage()
{
    if (!m_image)
        return false;
    uint32_t width = 0;
    uint32_t height = 0;
    // Dimensions at the scene's magnification, not at 1.0: a 100 by 80 image at 0.5 clips to 50 by
    // 40.
    if (m_image->getDimsAtMag(m_scene.magnification, width, height) != HC_OK)
        return false;
    return intersect(HCISceneRect(0.0, 0.0, double(width), double(height), m_scene.magnification));
}

int32_t HCISceneClipper::set(const HCISceneRect& scene, int32_t mode)
{
    // The scene is stored before the check, so it stays even when the check fails; a failed clip
    // leaves it as given, since intersect does not change it.
    m_scene = scene;
    switch (mode) {
    case kNoCheck:
        return HC_OK;
    case kMustBeInside:
        return isInside() ? HC_OK : HCI_SCENE_OUTSIDE;
    case kClipToImage:
        return clipToImage() ? HC_OK : HCI_SCENE_OUTSIDE;
    default:
        // An unknown mode still leaves the new scene stored.
        return HC_NOT_INITIALIZED;
    }
}

int32_t HCISceneClipper::translate(double dx, double dy, int32_t mode)
{
    // Moves the current scene, so repeated calls accumulate offsets.
    HCISceneRect moved = m_scene;
    moved.x += dx;
    moved.y += dy;
    return set(moved, mode);
}

// ----------------------------------------------------------- read protocol

int32_t HCIImageStage::checkScene(const HCISceneRect& scene) const
{
    // The order decides which status a scene with several faults gets: a NaN magnification reports
    // the range error, not an outside scene.
    const double mag = scene.magnification;
    if (!std::isfinite(mag) || mag < getMinMagnification() || mag > getMaxMagnification())
        return HCI_MAGNIFICATION_OUT_OF_RANGE;
    if (!std::isfinite(scene.x) || !std::isfinite(scene.y) || !std::isfinite(scene.width) ||
        !std::isfinite(scene.height))
        return HCI_SCENE_OUTSIDE;
    // No overlap with the whole image at the scene's magnification means the scene is fully
    // outside.
    HCISceneClipper clipped(this, scene);
    if (!clipped.clipToImage())
        return HCI_SCENE_OUTSIDE;
    // A scene that clipping changed is still accepted when it reaches past the image by less than
    // half a pixel: both are rounded and compared. x -0.4, width 10 clips to (0, 0, 9.6, 10), and
    // both round to (0, 0, 10, 10); x -0.6 rounds to -1 against 0 and is refused.
    if (clipped.getScene() != scene) {
        HCISceneClipper requested(this, scene);
        requested.round();
        clipped.round();
        if (clipped.getScene() != requested.getScene())
            return HCI_SCENE_PARTLY_OUTSIDE;
    }
    // Rounding x and width apart can accept a scene whose whole pixels still
    // reach one column or row past the image (x 0.45, width W + 0.1 gives
    // W + 1 columns): refuse those too.
    uint32_t width = 0;
    uint32_t height = 0;
    if (getDimsAtMag(mag, width, height) != HC_OK)
        return HCI_SCENE_OUTSIDE;
    // The same half-up rounding as getNumColumns and getNumRows, so the checked pixels are those a
    // read will deliver.
    if (scene.getUpperLeftColumn() < 0 || scene.getUpperLeftRow() < 0 ||
        scene.getLowerRightColumn() >= int64_t(width) || scene.getLowerRightRow() >= int64_t(height))
        return HCI_SCENE_PARTLY_OUTSIDE;
    // A scene that rounds to no whole column or row has no pixels to read.
    if (scene.getNumColumns() <= 0 || scene.getNumRows() <= 0)
        return HCI_SCENE_OUTSIDE;
    return HC_OK;
}

int32_t HCIImageStage::readBegin(const HCISceneRect& scene)
{
    int32_t status = checkScene(scene);
    if (status != HC_OK)
        return status;

    // Any plan of an earlier read is dropped before a new one is built.
    m_plan.reset();
    const uint32_t stripHeight = getStripHeight();
    // A strip height of 0 would divide by zero in the strip count below.
    if (stripHeight == 0)
        return HCI_BAD_STRIP_HEIGHT;
    const int64_t rows = std::max<int64_t>(scene.getNumRows(), 0);
    // Ceiling division: 1000 rows in strips of 256 give 4 strips, the last holding 232 rows.
    const uint64_t numStrips = (uint64_t(rows) + stripHeight - 1) / stripHeight;
    if (numStrips > UINT32_MAX)
        return HC_OUT_OF_MEMORY; // no plan can hold that many strips
    m_plan.reset(new (std::nothrow) HCIStripPlan);
    if (!m_plan)
        return HC_OUT_OF_MEMORY;
    m_plan->scene = scene;
    m_plan->stripHeight = stripHeight;
    m_plan->numStrips = static_cast<uint32_t>(numStrips);

    // decodeBegin sees the plan already in place through getStripPlan. When it fails it has opened
    // nothing, so decodeEnd is not called.
    status = decodeBegin(scene);
    if (status != HC_OK) {
        m_plan.reset();
        return status;
    }
    // Progress 0.0 is reported only once the interrupt check has passed.
    if (HCIInterruptDelegate* interrupt = getInterruptDelegate())
        status = interrupt->check();
    if (status == HC_OK) {
        if (HCIProgressDelegate* progress = getProgressDelegate())
            status = progress->report(0.0f);
    }
    if (status != HC_OK) {
        // decodeBegin succeeded: close what it opened below.
        decodeEnd();
        m_plan.reset();
        return status;
    }
    return HC_OK;
}

int32_t HCIImageStage::readStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    // Only valid between readBegin and readEnd, while a plan exists.
    if (!m_plan)
        return HC_NOT_INITIALIZED;
    // The strip must fit the window it is written into.
    if (stripScene.getNumColumns() > int64_t(stripBuffer.getWindowWidth()) ||
        stripScene.getNumRows() > int64_t(stripBuffer.getWindowHeight()))
        return HCI_BUFFER_TOO_SMALL;
    // Strip order and position are not checked: the hook gets stripScene as given.
    int32_t status = decodeStrip(stripBuffer, stripScene);
    if (status != HC_OK)
        return status;
    if (HCIInterruptDelegate* interrupt = getInterruptDelegate()) {
        status = interrupt->check();
        if (status != HC_OK)
            return status;
    }
    if (HCIProgressDelegate* progress = getProgressDelegate()) {
        const HCISceneRect& scene = m_plan->scene;
        // The fraction is the strip's top relative to the scene, reported after the strip is
        // delivered: 1000 rows in strips of 256 report 0, 0.256, 0.512 and 0.768, so 1.0 comes
        // only from readEnd.
        status = progress->report(static_cast<float>((stripScene.y - scene.y) / scene.height));
        if (status != HC_OK)
            return status;
    }
    return HC_OK;
}

int32_t HCIImageStage::readEnd()
{
    // decodeEnd runs whatever the delegates would say. They are asked only after it succeeds, and
    // the plan is freed on every path.
    int32_t status = decodeEnd();
    if (status == HC_OK) {
        if (HCIInterruptDelegate* interrupt = getInterruptDelegate())
            status = interrupt->check();
    }
    if (status == HC_OK) {
        if (HCIProgressDelegate* progress = getProgressDelegate())
            status = progress->report(1.0f);
    }
    m_plan.reset();
    return status;
}

uint32_t HCIImageStage::getNumStrips() const
{
    return m_plan ? m_plan->numStrips : 0;
}

HCISceneRect HCIImageStage::getStripScene(uint32_t n) const
{
    if (!m_plan)
        return HCISceneRect();
    const HCISceneRect& scene = m_plan->scene;
    // Strip n starts n strip heights below the scene top and is cut at the scene bottom: top 0,
    // height 1000, strips of 256 give strip 3 at 768 with min(256, 232) = 232 rows.
    const double top = scene.y + double(n) * double(m_plan->stripHeight);
    const double height = std::min(double(m_plan->stripHeight), scene.y + scene.height - top);
    return HCISceneRect(scene.x, top, scene.width, height, scene.magnification);
}

int32_t HCIImageStage::read(const HCISceneRect& scene, HCIBandBuffer& buffer)
{
    // Checked before anything else, so a buffer too small starts no decode. The counts saturate,
    // so a scene 2e300 wide counts as too wide.
    if (scene.getNumColumns() > int64_t(buffer.getWindowWidth()) ||
        scene.getNumRows() > int64_t(buffer.getWindowHeight()))
        return HCI_BUFFER_TOO_SMALL;
    const HCIPixel* pixel = getPixelProps();
    if (!pixel)
        return HC_NOT_INITIALIZED;
    // Band count, colour space and data type mismatches come back from here as their own statuses.
    int32_t status = pixel->checkCompatibility(buffer.getPixel(), true);
    if (status != HC_OK)
        return status;

    status = readBegin(scene);
    if (status != HC_OK)
        return status;

    const uint32_t numStrips = getNumStrips();
    // The loop stops at the first strip that fails.
    for (uint32_t n = 0; n < numStrips && status == HC_OK; ++n) {
        const HCISceneRect strip = getStripScene(n);
        // Whole rows from the scene top to the strip top: the strip at y 256 of a scene at y 0
        // lands at row 256 of the buffer.
        const int64_t rowOffset = hciRoundHalfUp(strip.y - scene.y);
        const int64_t columns = strip.getNumColumns();
        const int64_t rows = strip.getNumRows();
        // Every value must fit the uint32_t window arguments; otherwise the read ends below with
        // HCI_BAD_WINDOW.
        if (rowOffset < 0 || rowOffset > UINT32_MAX || columns <= 0 || columns > UINT32_MAX || rows <= 0 ||
            rows > UINT32_MAX) {
            status = HCI_BAD_WINDOW;
            break;
        }
        try {
            // A window onto the caller's buffer at column 0 and the strip's row, sized to the
            // strip, so decodeStrip writes straight into the buffer.
            HCIBandBuffer window(buffer, 0, uint32_t(rowOffset), uint32_t(columns), uint32_t(rows));
            status = readStrip(window, strip);
        } catch (const HCUtilException& e) {
            // The window could not be made (50012, 8), or a stage ran out of
            // memory: end the read below all the same.
            status = e.code() != HC_OK ? e.code() : HC_FAILURE;
        } catch (const std::bad_alloc&) {
            // Turned into a status so that readEnd still runs below.
            status = HC_OUT_OF_MEMORY;
        }
    }
    // On a failure readEnd still closes the decode and frees the plan, but its status is dropped
    // so the first failure wins; otherwise readEnd's status is the result.
    if (status != HC_OK) {
        readEnd();
        return status;
    }
    return readEnd();
}

namespace {

// The sample is copied once into a typed value, then into each column by memcpy, which puts no
// alignment demand on the buffer. Rows advance by the band's row bytes, which can exceed columns *
// sizeof(T) in a window onto a wider buffer.
template <class T>
void fillRows(const HCIBandBuffer& buffer, uint16_t band, const uint8_t* value, uint32_t columns, uint32_t rows)
{
    T v;
    std::memcpy(&v, value, sizeof(T));
    uint8_t* row = buffer.getBandData(band);
    const size_t step = buffer.getRowBytes(band);
    for (uint32_t r = 0; r < rows; ++r, row += step) {
        uint8_t* at = row;
        for (uint32_t c = 0; c < columns; ++c, at += sizeof(T))
            std::memcpy(at, &v, sizeof(T));
    }
}

} // namespace

int32_t HCIImageStage::fillWithBackground(const HCISceneRect& scene, HCIBandBuffer& buffer) const
{
    // Fallback order: background pixel, then no-data pixel, then a copy of the pixel properties
    // set to its minimum, owned by minimum for this call only.
    const HCIPixel* value = getBackgroundPixel();
    if (!value)
        value = getNoDataPixel();
    std::unique_ptr<HCIPixel> minimum;
    if (!value) {
        const HCIPixel* props = getPixelProps();
        if (!props)
            return HC_NOT_INITIALIZED;
        minimum.reset(new (std::nothrow) HCIPixel(*props));
        if (!minimum)
            return HC_OUT_OF_MEMORY;
        minimum->setToMinimum();
        value = minimum.get();
    }

    uint32_t size = 0;
    // Bytes are copied raw, so only the sample width matters and signed and unsigned types of a
    // width share a routine. A pixel whose bands differ in type has no common type and falls to
    // the default.
    switch (value->getDataType()) {
    case HCI_SAMPLE_UINT8:
    case HCI_SAMPLE_INT8: size = 1; break;
    case HCI_SAMPLE_UINT16:
    case HCI_SAMPLE_INT16: size = 2; break;
    case HCI_SAMPLE_UINT32:
    case HCI_SAMPLE_INT32:
    case HCI_SAMPLE_FLOAT32: size = 4; break;
    case HCI_SAMPLE_FLOAT64: size = 8; break;
    default: return HCI_UNSUPPORTED_DATA_TYPE;
    }

    // Stay inside the window and inside the bands the value has.
    const uint32_t columns =
        uint32_t(std::clamp<int64_t>(scene.getNumColumns(), 0, int64_t(buffer.getWindowWidth())));
    // Counts are clamped to the window, so a scene larger than the window fills only the window,
    // and a negative count becomes 0.
    const uint32_t rows = uint32_t(std::clamp<int64_t>(scene.getNumRows(), 0, int64_t(buffer.getWindowHeight())));
    // Bands past the value's own are left untouched: a one-band value over a three-band buffer
    // fills band 0 only.
    const uint16_t bands = std::min(buffer.getNumBands(), value->getNumBands());
    for (uint16_t b = 0; b < bands; ++b) {
        // Every band is checked before any is written, so a mismatch leaves the buffer as it was.
        if (buffer.getBytesPerSample(b) != size)
            return HCI_PIXEL_DATA_TYPE_MISMATCH;
    }
    // Returns before writing when nothing is left to fill.
    if (columns == 0 || rows == 0)
        return HC_OK;
    for (uint16_t b = 0; b < bands; ++b) {
        const uint8_t* sample = value->getSampleValueBytes(b);
        switch (size) {
        case 1: fillRows<uint8_t>(buffer, b, sample, columns, rows); break;
        case 2: fillRows<uint16_t>(buffer, b, sample, columns, rows); break;
        case 4: fillRows<uint32_t>(buffer, b, sample, columns, rows); break;
        // Only size 8 reaches this branch.
        default: fillRows<uint64_t>(buffer, b, sample, columns, rows); break;
        }
    }
    return HC_OK;
}

} // namespace Halcyra
