/*
 * Places a source stage at an offset inside a canvas of its own size, with the background and
 * no-data pixels given or taken from the source. Canvas scenes map to source scenes by subtracting
 * the offset, rounded at the scene's magnification, and clipping to the source. A read fills each
 * strip with the background, then reads the source's part of it, directly or through scratch
 * buffers to merge or composite. One source read is kept open across canvas strips; m_sourceOpen
 * and m_sourceBegunPart track it, and endSource closes it on re-initialization, a new read, the
 * read's end and destruction.
 */
#include "hci_embeddedimage.h"

#include "hci_bandbuffer.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Halcyra {

namespace {

// Offsets and scene corners are kept within +-2^40 pixels (beyond any image
// at any magnification) and magnifications below 2^22, so that the 64-bit
// pixel arithmetic below cannot overflow.
constexpr double kCoordinateLimit = 1099511627776.0;

// NaN fails both comparisons, so a NaN coordinate is out of limit.
bool withinLimit(double v)
{
    return v >= -kCoordinateLimit && v <= kCoordinateLimit;
}

// The magnification must be positive and at most 2^22; a NaN magnification fails here as well.
bool sceneWithinLimit(const HCISceneRect& scene)
{
    return withinLimit(scene.x) && withinLimit(scene.y) && withinLimit(scene.x + scene.width) &&
           withinLimit(scene.y + scene.height) && scene.magnification > 0.0 &&
           scene.magnification <= 4194304.0;
}

} // namespace

HCIEmbeddedImage::HCIEmbeddedImage() = default;

HCIEmbeddedImage::~HCIEmbeddedImage()
{
    endSource();
}

HCIEmbeddedImage* HCIEmbeddedImage::create()
{
    return new (std::nothrow) HCIEmbeddedImage;
}

int32_t HCIEmbeddedImage::initialize(HCIImageStage* source, uint32_t canvasWidth, uint32_t canvasHeight,
                                     double offsetX, double offsetY, const HCIPixel* background,
                                     const HCIPixel* noData)
{
    // Arguments are checked before endSource, so a refused call leaves an earlier source's read
    // and setup as they were.
    if (!source || !source->getPixelProps())
        return HC_NULL_ARGUMENT;
    if (!withinLimit(offsetX) || !withinLimit(offsetY))
        return HCI_BAD_ARGUMENT;
    const HCIPixel& props = *source->getPixelProps();
    int32_t status = HC_OK;
    if (background && (status = props.checkCompatibility(*background, true)) != HC_OK)
        return status;
    if (noData && (status = props.checkCompatibility(*noData, true)) != HC_OK)
        return status;
    endSource(); // an earlier source's read, left open
    if ((status = HCIImageFilter::initialize(source)) != HC_OK)
        return status;
    m_offsetX = offsetX;
    m_offsetY = offsetY;
    // Unset pixels fall back to the source's, which may themselves be null.
    if (!background)
        background = source->getBackgroundPixel();
    if (!noData)
        noData = source->getNoDataPixel();
    setDimensions(canvasWidth, canvasHeight);
    try {
        // Moves the origin back by the offset in map units: x 1000, resolution 2 and offset 10
        // give 980, so the canvas's pixel 0 lies 10 pixels left of the source's.
        if (const HCIGeoCoord* geo = source->getGeoCoord()) {
            HCIGeoCoord moved(*geo);
            moved.setX(geo->getX() - offsetX * geo->getXRes());
            moved.setY(geo->getY() - offsetY * geo->getYRes());
            if ((status = setGeoCoord(moved)) != HC_OK)
                return status;
        }
        // Records whether any background exists; decodeStrip fills strips with it only then.
        m_hasBackground = background != nullptr;
        if ((status = setBackgroundPixel(background)) != HC_OK || (status = setNoDataPixel(noData)) != HC_OK)
            return status;
        // Scratch buffers shaped like the source's samples, for the reads that must be merged or
        // composited.
        m_scratch.reset(new HCIScratchBuffers(props));
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    return HC_OK;
}

int32_t HCIEmbeddedImage::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const
{
    // The canvas's size at the magnification, whatever the source's is.
    HCITypes::getDimsAtMag(this->width, this->height, magnification, width, height);
    return HC_OK;
}

// The canvas scene shifted into source pixels and clipped to the source: at magnification 0.5 an
// offset of 100 gives dx 50, so canvas column 60 is source column 10. False when the scene is out
// of limit (sourceScene is then the scene itself), there is no source, or the clip leaves nothing.
bool HCIEmbeddedImage::mapToSource(const HCISceneRect& scene, HCISceneRect& sourceScene) const
{
    const HCIImageStage* source = getPreviousStage();
    if (!sceneWithinLimit(scene)) {
        sourceScene = scene;
        return false;
    }
    const double m = scene.magnification;
    const int64_t dx = hciRoundHalfUp(m * m_offsetX);
    const int64_t dy = hciRoundHalfUp(m * m_offsetY);
    HCISceneClipper clipper(source, HCISceneRect(double(scene.getUpperLeftColumn() - dx),
                                                 double(scene.getUpperLeftRow() - dy), double(scene.getNumColumns()),
                                                 double(scene.getNumRows()), m));
    const bool covered = source && clipper.clipToImage();
    sourceScene = clipper.getScene();
    return covered;
}

int64_t HCIEmbeddedImage::getSceneSizeKB(const HCISceneRect& scene) const
{
    HCISceneRect mapped;
    // A scene that misses the source costs nothing to read.
    return mapToSource(scene, mapped) ? getPreviousStage()->getSceneSizeKB(mapped) : 0;
}

bool HCIEmbeddedImage::clipScene(const HCISceneRect& scene, HCISceneRect& out) const
{
    HCISceneRect mapped;
    if (mapToSource(scene, mapped))
        return getPreviousStage()->clipScene(mapped, out);
    // A scene that misses the source is returned unchanged, as not clipped.
    out = scene;
    return false;
}

uint32_t HCIEmbeddedImage::classifyScene(const HCISceneRect& scene) const
{
    const HCIImageStage* source = getPreviousStage();
    // Without a source the scene is reported as filtered only.
    if (!source)
        return HCI_SCENE_FILTERED;
    const double m = scene.magnification;
    const int64_t dx = hciRoundHalfUp(m * m_offsetX);
    const int64_t dy = hciRoundHalfUp(m * m_offsetY);
    HCISceneRect moved(scene.x - double(dx), scene.y - double(dy), scene.width, scene.height, m);
    HCISceneClipper clipper(source, moved);
    // The source classifies its clipped part, or the whole moved scene when the clip leaves
    // nothing.
    uint32_t flags = source->classifyScene(clipper.clipToImage() ? clipper.getScene() : moved);

    // The source's rectangle in the canvas (position at the scene's
    // magnification, size at full resolution), the canvas and the scene, in
    // whole pixels.
    const HCISceneRect a(double(dx), double(dy), double(source->getWidth()), double(source->getHeight()), m);
    const HCISceneRect k(0.0, 0.0, double(width), double(height), m);
    struct Box {
        int64_t left, top, right, bottom;
    };
    const auto box = [](const HCISceneRect& r) {
        return Box{r.getUpperLeftColumn(), r.getUpperLeftRow(), r.getLowerRightColumn(), r.getLowerRightRow()};
    };
    const Box A = box(a), K = box(k), S = box(scene);
    // Cropped: on some side the source reaches past the canvas and so does the scene, so part of
    // what it asks for is cut away.
    if ((A.left < K.left && S.left < K.left) || (A.top < K.top && S.top < K.top) ||
        (A.right > K.right && S.right > K.right) || (A.bottom > K.bottom && S.bottom > K.bottom))
        flags |= HCI_SCENE_CROPPED;
    // Embedded: on some side the canvas extends past the source and the scene reaches beyond the
    // source's edge, so background shows in it.
    if ((A.left > K.left && S.left < A.left) || (A.top > K.top && S.top < A.top) ||
        (A.right < K.right && S.right > A.right) || (A.bottom < K.bottom && S.bottom > A.bottom))
        flags |= HCI_SCENE_EMBEDDED;
    return flags;
}

int32_t HCIEmbeddedImage::beginSource(const HCISceneRect& scene)
{
    const int32_t status = getPreviousStage()->readBegin(scene);
    // The read counts as open only when it began, so endSource never ends a read that failed to
    // start.
    m_sourceOpen = status == HC_OK;
    return status;
}

int32_t HCIEmbeddedImage::endSource()
{
    if (!m_sourceOpen)
        return HC_OK;
    // Both flags clear before readEnd, so a failing readEnd is not retried by a later endSource.
    m_sourceOpen = false;
    m_sourceBegunPart = false;
    return getPreviousStage()->readEnd();
}

bool HCIEmbeddedImage::overTransparentBackground() const
{
    const HCIPixel* background = getBackgroundPixel();
    const uint16_t bands = background ? background->getNumBands() : 0;
    // True only with a background, from either side, whose last band is alpha at its lowest value.
    return m_hasBackground && bands > 0 && background->hasAlpha() && background->getSample(bands - 1)->isLowest();
}

int32_t HCIEmbeddedImage::decodeBegin(const HCISceneRect& scene)
{
    endSource(); // a read that was never ended
    if (!sceneWithinLimit(scene))
        return HCI_BAD_ARGUMENT;
    m_scene = scene;
    m_sourceBegunPart = false;
    // False when the scene misses the source, and each strip then holds only the background, if
    // any.
    m_sourceInRead = getPreviousStage() && mapToSource(scene, m_sourceScene) && m_sourceScene.getNumRows() > 0 &&
                     m_sourceScene.getNumColumns() > 0;
    return HC_OK;
}

int32_t HCIEmbeddedImage::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    int32_t status = HC_OK;
    if (m_hasBackground && (status = fillWithBackground(stripScene, stripBuffer)) != HC_OK)
        return status;
    if (!m_sourceInRead)
        return HC_OK;
    HCIImageStage* source = getPreviousStage();

    // The source's part of this strip, in whole pixels of the source (P),
    // and where it lies in the strip.
    const double m = stripScene.magnification;
    // Offsets are rounded at this strip's magnification exactly as in mapToSource, so strips and
    // the source scene agree.
    const int64_t dx = hciRoundHalfUp(m * m_offsetX);
    const int64_t dy = hciRoundHalfUp(m * m_offsetY);
    const int64_t stripLeft = stripScene.getUpperLeftColumn() - dx;
    const int64_t stripTop = stripScene.getUpperLeftRow() - dy;
    const int64_t sourceLeft = m_sourceScene.getUpperLeftColumn();
    const int64_t sourceTop = m_sourceScene.getUpperLeftRow();
    const int64_t sourceRight = sourceLeft + m_sourceScene.getNumColumns();
    const int64_t sourceBottom = sourceTop + m_sourceScene.getNumRows();
    // Clamped to the strip and to the buffer's window.
    const int64_t stripRight = stripLeft + std::min<int64_t>(stripScene.getNumColumns(), stripBuffer.getWindowWidth());
    const int64_t stripBottom = stripTop + std::min<int64_t>(stripScene.getNumRows(), stripBuffer.getWindowHeight());
    const int64_t left = std::max(stripLeft, sourceLeft), right = std::min(stripRight, sourceRight);
    const int64_t top = std::max(stripTop, sourceTop), bottom = std::min(stripBottom, sourceBottom);
    if (right <= left || bottom <= top)
        return HC_OK; // a strip above or below the source, or beside it
    const HCISceneRect part(double(left), double(top), double(right - left), double(bottom - top), m);

    if (!m_sourceOpen) {
        // A first strip of full height starts the source's read over all of
        // it that is left; a shorter one is read as a read of its own, so
        // that the source's strips line up with the canvas's from the next.
        const uint32_t g = getStripHeight();
        // With offsetY 3 and strips of 16 rows at magnification 1, the first strip covers source
        // rows up to 13, a short part; the read restarted at row 13 then meets the next strip's
        // rows 13 to 28 exactly.
        if (uint64_t(bottom - top) == g) {
            status = beginSource(HCISceneRect(double(sourceLeft), double(top), double(sourceRight - sourceLeft),
                                              double(sourceBottom - top), m));
        } else {
            status = beginSource(part);
            m_sourceBegunPart = status == HC_OK;
        }
        if (status != HC_OK)
            return status;
    }

    // A view into the strip at the source part's place, so reads write straight into it.
    HCIBandBuffer window(stripBuffer, uint32_t(left - stripLeft), uint32_t(top - stripTop), uint32_t(right - left),
                         uint32_t(bottom - top));
    const HCIPixel* props = getPixelProps();
    HCIPixelMaskSource* mask = source->getPixelMask();
    // Over a transparent background the source's pixels are placed as they
    // are (within its pixel mask): the over operator would give the same
    // pixels, but a transparent source pixel would lose its colour.
    const bool placed = props && props->hasAlpha() && overTransparentBackground();
    const bool merged = !placed && ((props && props->hasAlpha()) || mask || getNoDataPixel() ||
                                    stripBuffer.getPixel().hasAlpha());
    if (merged || (placed && mask)) {
        // Enough scratch for the part's pixels; it is zeroed so unread samples are defined.
        if (!m_scratch || !m_scratch->reserve(uint64_t(right - left) * uint64_t(bottom - top)))
            return HCI_FILTER_SCRATCH_FAILED;
        m_scratch->fill(0);
        HCIBandBuffer read(m_scratch->getPixel(), uint32_t(right - left), uint32_t(bottom - top),
                           m_scratch->getBandAddresses());
        if ((status = source->readStrip(read, part)) != HC_OK)
            return status;
        if (placed) {
            HCIRowMask rows;
            if ((status = mask->getRowMask(part, rows)) == HC_OK)
                status = window.composite(&rows, read, false);
        } else {
            status = window.merge(m_mergeMode, read, source->getNoDataPixel(), getNoDataPixel(), mask, part,
                                  m_mergeTolerance, true);
        }
    } else {
        status = source->readStrip(window, part);
    }
    if (status != HC_OK)
        return status;

    // The source's last rows are read, so its read ends here.
    if (bottom == sourceBottom)
        return endSource(); // the source's last rows
    // A read of one part covers only that strip; the rest of the source is begun from the rows
    // after it.
    if (m_sourceBegunPart) {
        if ((status = endSource()) != HC_OK)
            return status;
        return beginSource(HCISceneRect(double(sourceLeft), double(bottom), double(sourceRight - sourceLeft),
                                        double(sourceBottom - bottom), m));
    }
    return HC_OK;
}

int32_t HCIEmbeddedImage::decodeEnd()
{
    // Closes the source's read when a canvas read stops early.
    return endSource();
}

} // namespace Halcyra
