/*
 * Reads one codestream from a JPEG 2000 source as strips of an image. initialize stores the source
 * and a sorted, duplicate-free band list. readParameters opens the codestream and works out the
 * band-to-component mapping, precisions, sampling origin, coding parameters and a byte limit.
 * describeImage then sets the dimensions, pixel, magnification range and any world-file
 * georeference. A read runs decodeBegin, then decodeStrip for each strip, then decodeEnd, all
 * sharing one decompressor. m_slots routes each decoded component to its band. Every entry point
 * runs its work through guarded, so exceptions come back as statuses.
 */
#include "JPCReader.h"

#include "hc_j2kStatus.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hci_bandbuffer.h"
#include "hci_metadata.h"
#include "hci_metadata_accessor.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Halcyra {

namespace {

// Runs fn, turning exceptions into statuses: an HCUtilException into its
// code, running out of memory into 8, anything else into 50904.
template <class Fn>
int32_t guarded(Fn fn)
{
    try {
        return fn();
    } catch (const HCUtilException& e) {
        // An exception carrying HC_OK is still a failure, so it becomes J2K_UNEXPECTED_EXCEPTION.
        return e.code() != HC_OK ? e.code() : J2K_UNEXPECTED_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (...) {
        return J2K_UNEXPECTED_EXCEPTION;
    }
}

uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    // Rounds up for b > 0; for example, ceilDiv(5, 2) is 3.
    return (a + b - 1) / b;
}

// The octave level of a magnification: round(-log2(magnification)).
int32_t octaveLevel(double magnification)
{
    // For example, 0.25 gives -log2 = 2 and floor(2.5) = 2; 0.3 gives 1.74 and floor(2.24) = 2;
    // 1.0 gives 0.
    return int32_t(std::floor(-std::log2(magnification) + 0.5));
}

// The image colour space of a file format colour space.
HCIColorSpaceCode baseSpace(uint32_t space)
{
    // Any code not listed falls back to multispectral.
    switch (space) {
    case 11:
        return HCI_CS_CMY;
    case 12:
        return HCI_CS_CMYK;
    case 16:
    case 20:
    case 21:
    case j2k::kIccRgbSpace:
        return HCI_CS_RGB;
    case 17:
    case j2k::kIccGreySpace:
        return HCI_CS_GREY;
    default:
        return HCI_CS_MULTISPECTRAL;
    }
}

} // namespace

JPCReader* JPCReader::create()
{
    // Returns null, not an exception, when allocation fails.
    return new (std::nothrow) JPCReader;
}

JPCReader::JPCReader() = default;
JPCReader::~JPCReader() = default;

int32_t JPCReader::initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource* source, uint32_t index,
                              bool persistent, float bitRate, const uint16_t* bandList, uint16_t bandCount,
                              const HCIMetadataDatabase* metadata)
{
    // Only the source is required; the manager is stored without a check.
    if (!source)
        return HC_NULL_ARGUMENT;
    m_manager = manager;
    m_source = source;
    m_index = index;
    m_persistent = persistent;
    // After sorting, duplicates sit next to each other, so adjacent_find catches a repeated band.
    // A null list or a zero count means all bands.
    int32_t status = guarded([&]() -> int32_t {
        m_bandList.clear();
        if (bandList && bandCount >= 1) {
            m_bandList.assign(bandList, bandList + bandCount);
            std::sort(m_bandList.begin(), m_bandList.end());
            if (std::adjacent_find(m_bandList.begin(), m_bandList.end()) != m_bandList.end())
                return J2K_REPEATED_BAND;
        }
        return HC_OK;
    });
    if (status != HC_OK)
        return status;
    // Parameters must be read before describeImage, which relies on m_components, precisions and
    // m_codestream.
    status = guarded([&] { return readParameters(bitRate); });
    if (status != HC_OK)
        return status;
    return guarded([&] { return describeImage(metadata); });
}

int32_t JPCReader::readParameters(float bitRate)
{
    int32_t status = m_source->openCodestream(m_index);
    if (status != HC_OK)
        return status;
    m_compressedSource = m_source->getCompressedSource();
    m_control = m_source->getControl();
    m_codestream = m_source->getCodestream(m_index);
    if (!m_codestream)
        return HC_NOT_INITIALIZED;
    const j2k::CodestreamHeader& h = m_codestream->header;
    m_tileWidth = h.tileWidth;
    m_tileHeight = h.tileHeight;

    const uint32_t numComponents = h.getNumComponents();
    // Band numbers are 16-bit, so without a band list more than 65535 components cannot all become
    // bands. With a list, the sorted list's last entry is its highest band.
    if (m_bandList.empty() && numComponents > 65535)
        return J2K_TOO_MANY_COMPONENTS;
    // A band the codestream does not have cannot be read.
    if (!m_bandList.empty() && m_bandList.back() >= numComponents)
        return J2K_TOO_MANY_COMPONENTS;
    // A band list indexes the image's band order, not raw components. For example, order {2,1,0,3}
    // and bands {0,3} give components {2,3}.
    std::vector<uint16_t> order;
    m_imageSpace = describeChannels(order);
    if (m_bandList.empty()) {
        m_components = order;
    } else {
        m_components.clear();
        for (uint16_t band : m_bandList)
            m_components.push_back(order[band]);
    }
    m_numBands = uint16_t(m_components.size());
    // The decoder hands out the components in rising order: each band's
    // place among them.
    m_decoded.clear();
    // For example, order {2,1,0} and bands {0,1} give components {2,1}, decoded {1,2}, and slots
    // {1,0}. Without a list, every component is decoded, so each slot is the component number
    // itself.
    if (!m_bandList.empty()) {
        m_decoded = m_components;
        std::sort(m_decoded.begin(), m_decoded.end());
    }
    m_slots.clear();
    for (uint16_t c : m_components)
        m_slots.push_back(m_decoded.empty() ? c
                                            : uint16_t(std::lower_bound(m_decoded.begin(), m_decoded.end(), c) -
                                                       m_decoded.begin()));
    m_precisions.clear();
    m_isSigned.clear();
    for (uint16_t c : m_components) {
        const j2k::ComponentInfo& info = h.components[c];
        // Every band must share the first band's precision and signedness, because one pixel type
        // describes them all.
        if (info.precision != h.components[m_components[0]].precision ||
            info.isSigned != h.components[m_components[0]].isSigned)
            return J2K_BANDS_DIFFER;
        m_precisions.push_back(info.precision);
        m_isSigned.push_back(info.isSigned);
    }
    // The image is read on the sample grid of its components, which must
    // share one sampling step: its origin there is ceil(origin / step).
    const j2k::ComponentInfo& first = h.components[m_components[0]];
    for (uint16_t c : m_components) {
        if (h.components[c].dx != first.dx || h.components[c].dy != first.dy) {
            StatusDataStack::beginStatus(J2K_BANDS_DIFFER);
            StatusDataStack::pushString("components sampled at different steps are not supported");
            StatusDataStack::end();
            return J2K_BANDS_DIFFER;
        }
    }
    // For example, an image origin x0 = 5 with dx = 2 puts the first sample at grid column 3.
    m_originX = uint32_t(ceilDiv(h.x0, first.dx));
    m_originY = uint32_t(ceilDiv(h.y0, first.dy));
    m_precision = m_precisions[0];
    // Storage width: up to 8 bits uses 8-bit samples, and anything more uses 16-bit samples.
    // describeImage refuses more than 16 bits.
    m_sampleBits = m_precision <= 8 ? 8 : 16;

    m_layers = h.layers;
    m_irreversible = h.style.transform == 0;
    m_precinctWidths.clear();
    m_precinctHeights.clear();
    if (h.style.usePrecincts) {
        // One precinct size per resolution, from 0 through the number of levels inclusive; without
        // precincts the lists stay empty.
        for (int r = 0; r <= h.style.levels; ++r) {
            int height = 0, width = 0;
            h.getAttribute("Cprecincts", r, 0, -1, height);
            h.getAttribute("Cprecincts", r, 1, -1, width);
            m_precinctHeights.push_back(uint32_t(height));
            m_precinctWidths.push_back(uint32_t(width));
        }
    }
    m_codeBlockWidth = 1u << h.style.codeBlockWidthExp;
    m_codeBlockHeight = 1u << h.style.codeBlockHeightExp;
    // Only progression orders 0 to 4 are known, and they are stored counted from 1.
    if (h.order > 4)
        return J2K_UNKNOWN_PROGRESSION;
    m_progressionOrder = h.order + 1u;
    m_usesYCC = h.mct;

    // 0 means no byte limit; it is also the result when the computed limit is too large for an
    // int64.
    m_maxBytes = 0;
    if (bitRate > 0.0f) {
        uint64_t width = 0, height = 0;
        for (const j2k::ComponentInfo& info : h.components) {
            width = std::max<uint64_t>(width, info.width);
            height = std::max<uint64_t>(height, info.height);
        }
        // The largest component's area times the bit rate, in bytes; for example, 1000 x 1000 at
        // 0.5 bits gives 62500. Any positive rate gives at least 1.
        const double bytes = double(width) * double(height) * double(bitRate) / 8.0;
        m_maxBytes = bytes >= 9.0e18 ? 0 : std::max<int64_t>(1, int64_t(bytes));
    }
    return HC_OK;
}

HCIColorSpaceCode JPCReader::describeChannels(std::vector<uint16_t>& order) const
{
    const j2k::CodestreamHeader& h = m_codestream->header;
    const uint32_t numComponents = h.getNumComponents();
    // The default is stored order, which is returned unchanged when there is no family or no
    // colour description.
    order.resize(numComponents);
    for (uint32_t c = 0; c < numComponents; ++c)
        order[c] = uint16_t(c);
    const j2k::FamilySource* family = m_source->getFamily();
    if (!family || !family->getColour().present)
        return HCI_CS_NONE;
    const int colours = family->getColour().numColours();
    HCIColorSpaceCode space = HCI_CS_NONE;
    int opacity = -1;
    // When there are exactly as many colours as components, there is no alpha; opacity stays -1
    // and the colours map directly.
    if (colours > 0 && uint32_t(colours) == numComponents) {
        space = baseSpace(family->getColour().space);
    } else {
        // Every colour must have its opacity in one and the same
        // component. Palette images are read as their index band: an
        // opacity taken through the palette is no alpha band.
        HCIColorSpaceCode alpha = 0;
        // Premultiplied opacity is tried first and plain opacity only if that fails. Every colour
        // must name the same direct component; a palette lookup or an out-of-range component
        // rejects the try.
        for (int premultiplied = 1; premultiplied >= 0 && alpha == 0 && colours > 0; --premultiplied) {
            int component = -1;
            bool same = true;
            for (int c = 0; c < colours && same; ++c) {
                int comp = -1, lut = -1;
                if (!family->getOpacity(c, premultiplied != 0, comp, lut) || comp < 0 || lut >= 0 ||
                    uint32_t(comp) >= numComponents || (c > 0 && comp != component))
                    same = false;
                component = comp;
            }
            // With an alpha found and exactly one component left over, the base space gains the
            // alpha flag; otherwise the image is multispectral, carrying any alpha flag.
            if (same) {
                alpha = premultiplied ? HCI_CS_ALPHA_FLAGS : HCI_CS_ALPHA;
                opacity = component;
            }
        }
        // With alpha, components beyond the colours and their opacity (four
        // bands and an alpha in a grey file) make a multiband image.
        if (alpha && uint32_t(colours) + 1 == numComponents)
            space = baseSpace(family->getColour().space) | alpha;
        else
            space = HCI_CS_MULTISPECTRAL | alpha;
    }

    // The bands: the colours in the order their channel definitions name
    // (when they name each one in a component of its own), the other
    // components as stored, the opacity last.
    std::vector<uint16_t> named;
    // Named ordering applies only to colour spaces. An unnamed, reused, palette-mapped or opacity
    // channel drops back to stored order for all colours.
    if ((space & ~HCI_CS_ALPHA_FLAGS) != HCI_CS_MULTISPECTRAL) {
        for (int c = 0; c < colours; ++c) {
            int comp = -1, lut = -1;
            if (!family->getColourChannel(c, comp, lut) || comp < 0 || lut >= 0 || uint32_t(comp) >= numComponents ||
                comp == opacity || std::find(named.begin(), named.end(), uint16_t(comp)) != named.end()) {
                named.clear();
                break;
            }
            named.push_back(uint16_t(comp));
        }
    }
    // For example, RGB channels named in components 2, 1, 0 with opacity in 3 give order
    // {2,1,0,3}.
    order = named;
    for (uint32_t c = 0; c < numComponents; ++c)
        if (int(c) != opacity && std::find(named.begin(), named.end(), uint16_t(c)) == named.end())
            order.push_back(uint16_t(c));
    if (opacity >= 0)
        order.push_back(uint16_t(opacity));
    return space;
}

HCIColorSpaceCode JPCReader::decideColorSpace() const
{
    const uint32_t numComponents = m_codestream->header.getNumComponents();
    HCIColorSpaceCode space = m_imageSpace;
    if (!m_bandList.empty()) {
        // Bands named in the image's order: colours first, alpha last.
        const HCIColorSpaceCode base = space & ~HCI_CS_ALPHA_FLAGS;
        // A grey image keeps its space whatever bands are chosen.
        if (base == HCI_CS_GREY)
            return space;
        // The band list is sorted, so a binary search checks whether a band was chosen.
        auto listed = [&](uint16_t c) { return std::binary_search(m_bandList.begin(), m_bandList.end(), c); };
        HCIColorSpaceCode kept = HCI_CS_MULTISPECTRAL;
        // A colour space survives only when all of its colour bands were chosen; otherwise the
        // result is multispectral.
        if ((base == HCI_CS_RGB || base == HCI_CS_CMY) && listed(0) && listed(1) && listed(2))
            kept = base;
        else if (base == HCI_CS_CMYK && listed(0) && listed(1) && listed(2) && listed(3))
            kept = base;
        // The opacity is always the last band, so the alpha flags survive only when that band is
        // chosen.
        if (listed(uint16_t(numComponents - 1)))
            kept |= space & HCI_CS_ALPHA_FLAGS;
        return kept;
    }
    // Without a colour description, one band is grey, three are RGB, and any other count is
    // multispectral.
    if (space == HCI_CS_NONE)
        space = m_numBands == 1 ? HCI_CS_GREY : m_numBands == 3 ? HCI_CS_RGB : HCI_CS_MULTISPECTRAL;
    return space;
}

int32_t JPCReader::describeImage(const HCIMetadataDatabase* database)
{
    // The caller's database is merged into the reader's own metadata before the pixel is
    // initialised from it.
    int32_t status = HCIGeoImageReader::init(true);
    if (status == HC_OK && database && metadata)
        status = metadata->merge(*database);
    if (status != HC_OK)
        return status;

    const j2k::CodestreamHeader& h = m_codestream->header;
    // The bands must have the same size, since the image has one width and height.
    const j2k::ComponentInfo& first = h.components[m_components[0]];
    for (uint16_t c : m_components)
        if (h.components[c].width != first.width || h.components[c].height != first.height)
            return J2K_BANDS_DIFFER;
    status = setDimensions(first.width, first.height);
    if (status != HC_OK)
        return status;

    const HCIColorSpaceCode space = decideColorSpace();
    if (m_precision > 16)
        return J2K_BIT_DEPTH_TOO_HIGH;
    // The sample type follows the shared precision and the first band's sign, for example 12-bit
    // signed gives INT16.
    HCISampleDataType dataType = 0;
    if (m_precision > 8)
        dataType = m_isSigned[0] ? HCI_SAMPLE_INT16 : HCI_SAMPLE_UINT16;
    else
        dataType = m_isSigned[0] ? HCI_SAMPLE_INT8 : HCI_SAMPLE_UINT8;
    // Each band keeps its codestream precision inside the wider storage type.
    HCIPixel pixel(space, m_numBands, dataType);
    for (uint16_t b = 0; b < m_numBands; ++b)
        pixel.getSample(b)->setPrecision(m_precisions[b]);
    status = setPixelProps(pixel);
    if (status == HC_OK)
        status = initFromMetadata(*metadata, pixel, false, true);
    if (status != HC_OK)
        return status;

    m_levels = h.minLevels;
    // The smallest magnification is one halving per level; for example, 5 levels give 1/32.
    status = setMagnification(std::ldexp(1.0, -int(m_levels)), 1.0);
    if (status != HC_OK)
        return status;

    if (HCIOStreamInf* world = m_source->getWorldFileStream()) {
        // A world file that cannot be opened this time refuses the image, as
        // one that cannot be read.
        status = world->open();
        // HC_FILE_CHANGED is passed through, and any other open failure becomes
        // HCI_WORLD_FILE_UNREADABLE.
        if (status != HC_OK)
            return status == HC_FILE_CHANGED ? status : HCI_WORLD_FILE_UNREADABLE;
        // A world file updates the existing georeference, or an implicit one built from the image
        // height.
        HCIGeoCoord geo = getGeoCoord() ? *getGeoCoord() : HCIGeoCoord::makeImplicit(getHeight());
        status = geo.readWorldFile(*world);
        // A read the system failed is no fault of the world file's.
        m_source->setWorldFileReadError(status == HC_OK || world->isEOF() ? 0
                                                                          : systemErrorOf(world->getLastError()));
        // The stream is closed before a read failure is returned, so it is not left open.
        world->close();
        if (status != HC_OK)
            return status;
        status = setGeoCoord(geo);
    }
    return status;
}

int32_t JPCReader::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const
{
    // The check is written so that NaN also fails the range test.
    if (!(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
        return HCI_DIMS_MAG_OUT_OF_RANGE;
    // Magnifications above 1 are treated as level 0; shifts beyond 31 levels are refused.
    const int32_t level = std::max(0, octaveLevel(magnification));
    if (level > 31)
        return HCI_DIMS_MAG_OUT_OF_RANGE;
    const uint64_t s = uint64_t(1) << level;
    // The size is counted on the reduced grid from the origin. For example, originX 3, width 10,
    // level 1: ceil(13/2) - ceil(3/2) = 7 - 2 = 5.
    width = uint32_t(ceilDiv(uint64_t(m_originX) + getWidth(), s) - ceilDiv(m_originX, s));
    height = uint32_t(ceilDiv(uint64_t(m_originY) + getHeight(), s) - ceilDiv(m_originY, s));
    return HC_OK;
}

uint32_t JPCReader::classifyScene(const HCISceneRect& scene) const
{
    // Modification flags come from the metadata when it records them, and are otherwise
    // HCI_MOD_UNKNOWN.
    uint32_t flags = HCI_MOD_UNKNOWN;
    if (const HCIMetadataDatabase* database = getMetadata()) {
        uint32_t read = 0;
        if (HCIMetadataAccessor(const_cast<HCIMetadataDatabase&>(*database)).getModifications(read) == HC_OK)
            flags = read;
    }
    const double mag = scene.magnification;
    // Any in-range magnification other than 1 adds the scaled flag.
    if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification())
        flags |= HCI_SCENE_SCALED;
    return flags;
}

void JPCReader::getPrecincts(uint32_t& count, const uint32_t*& widths, const uint32_t*& heights) const
{
    // Empty lists are reported as null pointers with count 0.
    count = uint32_t(m_precinctWidths.size());
    widths = m_precinctWidths.empty() ? nullptr : m_precinctWidths.data();
    heights = m_precinctHeights.empty() ? nullptr : m_precinctHeights.data();
}

bool JPCReader::isSigned(uint16_t band) const
{
    // Bands out of range are reported as unsigned.
    return band < m_isSigned.size() && m_isSigned[band];
}

int32_t JPCReader::decodeBegin(const HCISceneRect& scene)
{
    // The codestream is prepared even when the read is then refused.
    m_source->prepareCodestream(m_index);
    // Only a persistent reader may be read more than once. The count rises before beginRead, so a
    // failed first read also uses up the single read.
    if (m_readCount > 0 && !m_persistent)
        return J2K_SECOND_READ;
    ++m_readCount;
    const int32_t status = guarded([&] { return beginRead(scene); });
    // After a failure the decompressor is released, so decodeStrip returns HC_NOT_INITIALIZED
    // until a new decodeBegin succeeds.
    if (status != HC_OK) {
        m_decompressor.reset();
        return status;
    }
    m_stripRowsTotal = scene.getNumRows();
    m_stripRowsDone = 0;
    return HC_OK;
}

int32_t JPCReader::beginRead(const HCISceneRect& scene)
{
    m_decompressor.reset(new (std::nothrow)
                             j2k::StripeDecompressor(m_source->getErrorSink(), m_source->getWarningSink()));
    if (!m_decompressor)
        return HC_OUT_OF_MEMORY;
    // The level must be between 0 and the levels the codestream has; beyond that there is nothing
    // to discard.
    const int32_t level = octaveLevel(scene.magnification);
    if (level < 0 || uint32_t(level) > m_levels) {
        m_decompressor.reset();
        return HCI_MAGNIFICATION_OUT_OF_RANGE;
    }
    const uint64_t s = uint64_t(1) << level;
    // The scene is relative to the image, so it is shifted by the origin at this resolution and
    // clipped to the resolution's extent.
    const int64_t resX = int64_t(ceilDiv(m_originX, s));
    const int64_t resY = int64_t(ceilDiv(m_originY, s));
    uint32_t width = 0, height = 0;
    int32_t status = getDimsAtMag(scene.magnification, width, height);
    if (status != HC_OK) {
        m_decompressor.reset();
        return status;
    }
    const int64_t x0 = std::max<int64_t>(scene.getUpperLeftColumn() + resX, resX);
    const int64_t y0 = std::max<int64_t>(scene.getUpperLeftRow() + resY, resY);
    const int64_t x1 = std::min<int64_t>(scene.getUpperLeftColumn() + scene.getNumColumns() + resX, resX + width);
    const int64_t y1 = std::min<int64_t>(scene.getUpperLeftRow() + scene.getNumRows() + resY, resY + height);
    // A scene that shares no pixel with the image is refused.
    if (x1 <= x0 || y1 <= y0) {
        m_decompressor.reset();
        return J2K_SCENE_OUTSIDE;
    }
    j2k::DecodeRequest request;
    request.discardLevels = uint32_t(level);
    request.maxLayers = m_layers;
    // With a band list, only the chosen components are requested, in rising order, matching
    // m_slots.
    request.components = m_decoded;
    request.x0 = uint32_t(x0);
    request.y0 = uint32_t(y0);
    request.width = uint32_t(x1 - x0);
    request.height = uint32_t(y1 - y0);
    // OpenJPEG's non-strict mode reads beyond damaged code-block data:
    // damaged and truncated codestreams fail instead.
    request.resilient = false;
    request.maxBytes = m_maxBytes;
    if (const char* name = m_source->getName())
        request.name = name;
    m_decompressor->start(m_compressedSource, m_codestream->where, m_codestream->header, request);
    return HC_OK;
}

int32_t JPCReader::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    if (!m_decompressor)
        return HC_NOT_INITIALIZED;
    int32_t status = m_control->beginAccess();
    if (status != HC_OK)
        return status;
    status = guarded([&] { return pullStrip(stripBuffer, stripScene); });
    // endAccess runs whatever the pull returns; a pull failure takes precedence over an endAccess
    // failure.
    const int32_t ended = m_control->endAccess();
    return status != HC_OK ? status : ended;
}

int32_t JPCReader::pullStrip(HCIBandBuffer& buffer, const HCISceneRect& stripScene)
{
    const int64_t rows = stripScene.getNumRows();
    if (rows <= 0)
        return HC_OK;
    // The buffer needs a plane for every band, enough rows for both the strip and what the decoder
    // has left, and at least the plan's width.
    if (buffer.getNumBands() < m_numBands)
        return HCI_PIXEL_BAND_COUNT_MISMATCH;
    const int64_t columns = getStripPlan() ? getStripPlan()->scene.getNumColumns() : 0;
    if (rows > int64_t(buffer.getWindowHeight()) || rows > int64_t(m_decompressor->getRowsLeft()) ||
        int64_t(buffer.getWindowWidth()) < columns)
        return HCI_BUFFER_TOO_SMALL;
    const HCISampleDataType dataType = buffer.getPixel().getDataType();
    // Only 8-bit and 16-bit sample types are accepted.
    const uint32_t sampleBytes = dataType == HCI_SAMPLE_UINT8 || dataType == HCI_SAMPLE_INT8     ? 1
                                 : dataType == HCI_SAMPLE_UINT16 || dataType == HCI_SAMPLE_INT16 ? 2
                                                                                                   : 0;
    if (sampleBytes == 0)
        return HCI_UNSUPPORTED_DATA_TYPE;
    std::vector<uint8_t*> planes(m_numBands);
    std::vector<size_t> gaps(m_numBands);
    for (uint16_t b = 0; b < m_numBands; ++b) {
        planes[b] = buffer.getBandData(b);
        gaps[b] = buffer.getTotalWidth();
    }
    // The decoder's outputs in component order, each into its band.
    std::vector<uint8_t*> outputs(m_numBands);
    std::vector<size_t> outputGaps(m_numBands);
    for (uint16_t b = 0; b < m_numBands; ++b) {
        // The decoder writes its outputs in component order, and each slot points at that band's
        // plane and row stride.
        outputs[m_slots[b]] = planes[b];
        outputGaps[m_slots[b]] = gaps[b];
    }
    if (sampleBytes == 1) {
        m_decompressor->pull8(outputs.data(), outputGaps.data(), uint32_t(rows));
        if (dataType == HCI_SAMPLE_INT8) {
            for (uint16_t b = 0; b < m_numBands; ++b) {
                // The offset is 2^(P-1), with P capped at 8. For example, with P = 7 the offset is
                // 64, and a decoded 10 becomes the byte 202, which reads as -54.
                const int offset = 1 << (std::min<uint32_t>(m_precisions[b], 8) - 1);
                for (int64_t r = 0; r < rows; ++r) {
                    uint8_t* row = planes[b] + size_t(r) * gaps[b];
                    for (int64_t c = 0; c < columns; ++c)
                        row[c] = uint8_t(int(row[c]) - offset);
                }
            }
        }
    } else {
        // The 16-bit path applies no offset after pulling.
        std::vector<void*> out(outputs.begin(), outputs.end());
        m_decompressor->pull16(out.data(), outputGaps.data(), uint32_t(rows));
    }
    // Progress counts only strips that were actually pulled.
    m_stripRowsDone += rows;
    return HC_OK;
}

int32_t JPCReader::decodeEnd()
{
    // Without a decompressor, only the reset runs and the result is 0.
    return guarded([&]() -> int32_t {
        if (m_decompressor)
            m_decompressor->finish();
        m_decompressor.reset();
        return HC_OK;
    });
}

} // namespace Halcyra
