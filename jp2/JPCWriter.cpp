/*
 * Holds the shared encoding path for codestream writers and the writer that encodes an image
 * stage. prepare turns the writer parameters and scene into encoder parameters through setSIZ and
 * then setCOD, checks code-block size, tile count and profile, and fills the colour description.
 * open starts the codestream box and derives byte targets per layer. encodeStage reads the stage
 * in groups of tile rows, cuts each band row into per-tile component planes and hands each tile to
 * the tile encoder, and finish closes the box. m_encode, m_box and m_numComponents are shared
 * across these calls, so they must run in that order.
 */
#include "JPCWriter.h"

#include "JPCWriterStatus.h"
#include "hc_status.h"
#include "hci_bandbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

bool isWritableType(HCISampleDataType type)
{
    // Only 8- and 16-bit integer samples, signed or unsigned, pass, and convertSamples relies on
    // this: its default case treats the data as int16.
    return type == HCI_SAMPLE_UINT8 || type == HCI_SAMPLE_INT8 || type == HCI_SAMPLE_UINT16 ||
           type == HCI_SAMPLE_INT16;
}

// Copies count samples of a band row into a tile row, clamped to the
// precision and narrowed to the tile's sample size.
template <class In, class Out>
void convertRow(const uint8_t* from, uint8_t* to, uint32_t count, int32_t low, int32_t high)
{
    const In* in = reinterpret_cast<const In*>(from);
    Out* out = reinterpret_cast<Out*>(to);
    for (uint32_t i = 0; i < count; ++i) {
        // Each value is widened to int32_t so that clamping works for every input type. A uint16
        // of 4095 at 10-bit unsigned precision (high 1023) becomes 1023, and an int16 of -600 at
        // 10-bit signed (low -512) becomes -512.
        const int32_t v = in[i];
        out[i] = Out(v < low ? low : v > high ? high : v);
    }
}

void convertSamples(HCISampleDataType type, uint32_t outBytes, const uint8_t* from, uint8_t* to, uint32_t count,
                    int32_t low, int32_t high)
{
    // The input type comes from the band, and the output width from the encoder: 1 byte, or else
    // 2.
    switch (type) {
    case HCI_SAMPLE_UINT8:
        if (outBytes == 1)
            convertRow<uint8_t, uint8_t>(from, to, count, low, high);
        else
            convertRow<uint8_t, uint16_t>(from, to, count, low, high);
        break;
    case HCI_SAMPLE_INT8:
        if (outBytes == 1)
            convertRow<int8_t, int8_t>(from, to, count, low, high);
        else
            convertRow<int8_t, int16_t>(from, to, count, low, high);
        break;
    case HCI_SAMPLE_UINT16:
        if (outBytes == 1)
            convertRow<uint16_t, uint8_t>(from, to, count, low, high);
        else
            convertRow<uint16_t, uint16_t>(from, to, count, low, high);
        break;
    default:
        if (outBytes == 1)
            convertRow<int16_t, int8_t>(from, to, count, low, high);
        else
            convertRow<int16_t, int16_t>(from, to, count, low, high);
        break;
    }
}

uint16_t profileCode(int32_t profile)
{
    switch (profile) {
    case 1:
        return 0x0001; // Profile 0
    case 2:
        return 0x0002; // Profile 1
    case 4:
        return 0x0003; // Cinema 2K
    case 5:
        return 0x0004; // Cinema 4K
    default:
        return 0x0000; // no restriction (Profile 2, or left to the encoder)
    }
}

// 0 when the encoder's parameters keep to the profile.
int32_t checkProfile(int32_t profile, const j2k::EncodeParameters& e)
{
    // A tile at least as large as the image counts as a single tile; cases 1 and 2 also require
    // code blocks no larger than 64x64.
    const bool oneTile = e.tileWidth >= e.width && e.tileHeight >= e.height;
    const bool smallBlocks = e.codeBlockWidth <= 64 && e.codeBlockHeight <= 64;
    switch (profile) {
    case 1:
        // Case 1 accepts a single tile or exactly 128x128 tiles, and case 2 accepts a single tile
        // or square tiles up to 1024.
        return smallBlocks && (oneTile || (e.tileWidth == 128 && e.tileHeight == 128)) ? 0 : J2K_PROFILE_BROKEN;
    case 2:
        return smallBlocks && (oneTile || (e.tileWidth == e.tileHeight && e.tileWidth <= 1024)) ? 0
                                                                                               : J2K_PROFILE_BROKEN;
    case 4:
    case 5: {
        const bool k4 = profile == 5;
        // Cases 4 and 5 need three components with the first unsigned and 12-bit, irreversible
        // coding, a single tile within 2048x1080 or 4096x2160, 32x32 blocks, encoder order 4, and
        // at most 5 or 6 levels.
        const bool ok = e.precision.size() == 3 && e.precision[0] == 12 && !e.isSigned[0] && !e.reversible &&
                        oneTile && e.width <= (k4 ? 4096u : 2048u) && e.height <= (k4 ? 2160u : 1080u) &&
                        e.codeBlockWidth == 32 && e.codeBlockHeight == 32 && e.order == 4 &&
                        e.levels <= (k4 ? 6u : 5u);
        return ok ? 0 : J2K_PROFILE_BROKEN;
    }
    case 6:
        // No extension of the second part is ever written.
        return J2K_PROFILE_BROKEN;
    default:
        // Any other profile value imposes no check.
        return 0;
    }
}

} // namespace

JPCWriterBase::~JPCWriterBase()
{
    // A box still open at destruction, for example after a failed encode, is discarded rather than
    // closed. finish resets m_box, so a completed box is never discarded here.
    if (m_box)
        m_box->discard();
}

void JPCWriterBase::setMessageSinks(j2k::MessageSink* errorSink, j2k::MessageSink* warningSink)
{
    // The sinks are stored and handed to each TileEncoder that encodeStage creates.
    m_errorSink = errorSink;
    m_warningSink = warningSink;
}

int32_t JPCWriterBase::setSIZ(j2k::EncodeParameters& e, const HCISceneRect& scene)
{
    const HCIPixel* pixel = getPixelProps();
    if (!pixel)
        return J2K_UNSUPPORTED_DATA_TYPE;
    // The encoder's coordinates are signed 32-bit.
    if (scene.getNumColumns() < 1 || scene.getNumRows() < 1 || scene.getNumColumns() > 0x7FFFFFFF ||
        scene.getNumRows() > 0x7FFFFFFF)
        return J2K_IMAGE_TOO_LARGE;
    e.width = uint32_t(scene.getNumColumns());
    e.height = uint32_t(scene.getNumRows());
    e.tileWidth = uint32_t(std::max(0, m_params->tileWidth));
    e.tileHeight = uint32_t(std::max(0, m_params->tileHeight));
    e.precision.clear();
    e.isSigned.clear();
    for (uint16_t c = 0; c < m_numComponents; ++c) {
        // Component c uses the pixel's band c, or the last band when there are more components
        // than bands.
        const HCISample* sample = pixel->getSample(std::min<uint16_t>(c, uint16_t(pixel->getNumBands() - 1)));
        const int32_t bits = int32_t(sample->getBytesPerSample() * 8);
        // Precision is the requested value capped by the sample's bit width and by 16, with a
        // floor of 1. A request of 12 on 8-bit samples gives 8, and a request of 0 gives 1.
        e.precision.push_back(uint8_t(std::max(1, std::min(m_params->precision, std::min(bits, 16)))));
        e.isSigned.push_back(HCITypes::isSigned(sample->getDataType()));
    }
    e.profile = profileCode(m_params->profile);
    return HC_OK;
}

int32_t JPCWriterBase::setCOD(j2k::EncodeParameters& e)
{
    const JPCWriterParams& p = *m_params;
    e.reversible = !p.irreversible;
    // Levels are capped by the parameters' maximum here, and by the tile size later in prepare.
    e.levels = std::min<uint32_t>(p.levels, p.getMaxLevels());
    const HCIColorSpaceCode base = getColorSpace() & ~HCI_CS_ALPHA_FLAGS;
    // The colour transform needs useYCC, an RGB or multispectral base space, and at least three
    // components whose first three share precision and signedness. So it depends on setSIZ having
    // filled precision and isSigned first.
    e.colourTransform = p.useYCC && (base == HCI_CS_RGB || base == HCI_CS_MULTISPECTRAL) && m_numComponents >= 3 &&
                        e.precision.size() >= 3 && e.precision[0] == e.precision[1] &&
                        e.precision[0] == e.precision[2] && e.isSigned[0] == e.isSigned[1] &&
                        e.isSigned[0] == e.isSigned[2];
    e.codeBlockWidth = uint32_t(std::max(0, p.codeblockWidth));
    e.codeBlockHeight = uint32_t(std::max(0, p.codeblockHeight));
    if (p.progressionOrder < 1 || p.progressionOrder > 5)
        return 50920;
    // Parameter orders count from 1 and the encoder's from 0, so 5 becomes 4.
    e.order = p.progressionOrder - 1;
    e.precinctWidths.clear();
    e.precinctHeights.clear();
    // Precincts are copied only when both arrays exist; otherwise the list stays empty and the
    // encoder's default applies.
    for (int32_t i = 0; i < p.numPrecincts && p.precinctWidths && p.precinctHeights; ++i) {
        e.precinctWidths.push_back(uint32_t(p.precinctWidths[i]));
        e.precinctHeights.push_back(uint32_t(p.precinctHeights[i]));
    }
    e.plt = p.generatePLT;
    e.tlm = p.generateTLM != 0;
    // One tile-part division: by resolution, layer or component.
    e.tilePartFlag = (p.tilePartsFlags & 1) ? 'R' : (p.tilePartsFlags & 2) ? 'L' : (p.tilePartsFlags & 4) ? 'C' : 0;
    // Fewer than two guard bits cannot hold every reversible result.
    e.guardBits = 2;
    e.comment = m_commentText;
    return HC_OK;
}

int32_t JPCWriterBase::describeColour(HCIColorSpaceCode colorSpace, uint16_t components, bool allowCMYK,
                                      j2k::CodestreamDescription& d)
{
    // Multispectral is described as grey with one colour channel, and its other components become
    // extra channels. Alpha counts only with at least two components. RGB with alpha passes with 4
    // components but fails with 3, since 3 < 3 + 1.
    const HCIColorSpaceCode base = colorSpace & ~HCI_CS_ALPHA_FLAGS;
    uint16_t colours = 0;
    switch (base) {
    case HCI_CS_GREY:
    case HCI_CS_MULTISPECTRAL:
        d.colourSpace = j2k::kSpaceGrey;
        colours = 1;
        break;
    case HCI_CS_RGB:
        d.colourSpace = j2k::kSpaceSRGB;
        colours = 3;
        break;
    case HCI_CS_CMYK:
        if (!allowCMYK)
            return J2K_UNSUPPORTED_COLOR_SPACE;
        d.colourSpace = j2k::kSpaceCMYK;
        colours = 4;
        break;
    default:
        return J2K_UNSUPPORTED_COLOR_SPACE;
    }
    const bool alpha = (colorSpace & HCI_CS_ALPHA_FLAGS) != 0 && components >= 2;
    if (components < colours + (alpha ? 1 : 0))
        return J2K_UNSUPPORTED_COLOR_SPACE;
    d.channels = j2k::defineChannels(components, colours, alpha, (colorSpace & HCI_CS_PREMULTIPLIED_ALPHA) != 0);
    return HC_OK;
}

int32_t JPCWriterBase::prepare(const HCISceneRect& scene, j2k::CodestreamDescription& description)
{
    // Set here because setSIZ, setCOD, the colour description and encodeStage all size their work
    // by it.
    m_numComponents = getNumBands();
    if (m_numComponents == 0)
        return J2K_UNSUPPORTED_DATA_TYPE;
    // Regions of interest need shapes the encoder does not have.
    if ((m_params->roiShape == 2 || m_params->roiShape == 3) && (m_params->roiMethod == 2 || m_params->roiMethod == 3))
        return J2K_ROI_UNSUPPORTED;
    // setSIZ must run first: setCOD reads the precision and signedness it fills.
    int32_t status = setSIZ(m_encode, scene);
    if (status == HC_OK)
        status = setCOD(m_encode);
    if (status != HC_OK)
        return status;
    // Code-block sides must be powers of two from 4 to 1024, with an area of at most 4096. 64x64
    // passes, 128x64 fails on area, and 48x64 fails the power-of-two test.
    if (m_encode.codeBlockWidth < 4 || m_encode.codeBlockHeight < 4 || m_encode.codeBlockWidth > 1024 ||
        m_encode.codeBlockHeight > 1024 || m_encode.codeBlockWidth * m_encode.codeBlockHeight > 4096 ||
        (m_encode.codeBlockWidth & (m_encode.codeBlockWidth - 1)) != 0 ||
        (m_encode.codeBlockHeight & (m_encode.codeBlockHeight - 1)) != 0)
        return J2K_BAD_CODEBLOCK_SIZE;
    // A tile size of 0 means one tile in that direction, and tiles larger than the image shrink to
    // it.
    const uint32_t tw = m_encode.tileWidth == 0 ? m_encode.width : std::min(m_encode.tileWidth, m_encode.width);
    const uint32_t th = m_encode.tileHeight == 0 ? m_encode.height : std::min(m_encode.tileHeight, m_encode.height);
    // A 300x200 image with 128x128 tiles needs 3 x 2 = 6 tiles; more than 65535 is refused. The
    // product is computed in 64 bits so it cannot wrap.
    if (uint64_t((m_encode.width + uint64_t(tw) - 1) / tw) * ((m_encode.height + uint64_t(th) - 1) / th) > 65535)
        return J2K_TOO_MANY_TILES;
    // Levels the tiles allow (the encoder refuses more).
    m_encode.levels = std::min(m_encode.levels, j2k::maxLevelsForSize(tw, th));
    // The profile is checked after the level cap, so a cap forced by small tiles counts toward the
    // level limits.
    status = checkProfile(m_params->profile, m_encode);
    if (status != HC_OK)
        return status;
    status = describeColour(getColorSpace(), m_numComponents, m_allowCMYK, description);
    if (status != HC_OK)
        return status;
    description.width = m_encode.width;
    description.height = m_encode.height;
    description.precision = m_encode.precision;
    description.isSigned = m_encode.isSigned;
    return HC_OK;
}

int32_t JPCWriterBase::open(const HCISceneRect& scene, j2k::FamilyTarget* target)
{
    (void)scene;
    m_box.reset(new j2k::OutputBox);
    if (!m_box->open(target, j2k::kCodestreamBox) || !m_box->writeHeaderLast())
        return HC_FAILURE;
    // Layers: the encoder's ratios count the precision's bits.
    double bits = 0.0;
    for (uint8_t p : m_encode.precision)
        bits += p;
    // raw is the uncompressed size in bytes at coding precision; 300x200 with three 8-bit
    // components gives 180000.
    const uint64_t raw = uint64_t(double(m_encode.width) * double(m_encode.height) * bits / 8.0);
    double ratios[j2k::TileEncoder::kMaxLayers];
    // At most kMaxLayers ratios are filled. A single zero ratio leaves layerRatios empty, leaving
    // the layer rates to the encoder's default.
    const int32_t n = m_params->getLayerRatios(raw, ratios, int32_t(j2k::TileEncoder::kMaxLayers));
    m_encode.layerRatios.assign(ratios, ratios + n);
    if (n == 1 && ratios[0] == 0.0)
        m_encode.layerRatios.clear();
    m_layerBytes.assign(size_t(n), 0);
    m_layerSlopes.assign(size_t(n), 0);
    for (int32_t i = 0; i < n; ++i)
        m_layerBytes[size_t(i)] = ratios[i] > 0.0 ? int64_t(double(raw) / ratios[i]) : 0;
    return HC_OK;
}

int32_t JPCWriterBase::finish()
{
    if (!m_box || !m_box->isOpen())
        return HC_FAILURE;
    // The close result decides the status. m_box is reset either way, so the destructor finds
    // nothing to discard.
    const bool ok = m_box->close();
    m_box.reset();
    return ok ? HC_OK : HC_FAILURE;
}

int32_t JPCWriterBase::encodeStage(HCIImageStage* stage, const HCISceneRect& scene, HCIProgressDelegate* progress,
                                   HCIInterruptDelegate* interrupt)
{
    if (!m_box || !m_box->isOpen())
        return HC_NOT_INITIALIZED;
    const HCIPixel& pixel = *stage->getPixelProps();
    j2k::TileEncoder encoder(m_errorSink, m_warningSink);
    // The encoder takes the tile grid from m_encode, so open must have run prepare's parameters
    // into it.
    encoder.start(m_box.get(), m_encode);

    const uint32_t width = m_encode.width;
    const uint32_t height = m_encode.height;
    const uint32_t tw = encoder.getTileWidth();
    const uint32_t th = encoder.getTileHeight();
    const uint32_t across = encoder.getTilesAcross();
    const uint32_t down = encoder.getTilesDown();
    const uint16_t components = m_numComponents;
    // Rows of tiles read at once: one, or what HC_J2K_FRAG_HEIGHT asks.
    const uint32_t group = m_params->fragmentHeight >= 1 ? std::min<uint32_t>(uint32_t(m_params->fragmentHeight), down) : 1;

    std::vector<uint32_t> outBytes(components);
    std::vector<int32_t> low(components), high(components);
    // Each component's output width comes from the encoder, and its clamp range from its
    // precision: 8-bit unsigned is 0 to 255, and 10-bit signed is -512 to 511.
    for (uint16_t c = 0; c < components; ++c) {
        outBytes[c] = encoder.getSampleBytes(c);
        const int32_t p = m_encode.precision[c];
        low[c] = m_encode.isSigned[c] ? -(1 << (p - 1)) : 0;
        high[c] = m_encode.isSigned[c] ? (1 << (p - 1)) - 1 : (1 << p) - 1;
    }

    // The delegates are attached to the stage only for this call. ClearDelegates removes them on
    // every return path, including the early error returns below.
    stage->setInterruptDelegate(interrupt);
    std::unique_ptr<JPCProgressDelegate> relay;
    if (progress) {
        // The relay scales the stage's progress per group: each group adds the previous weight to
        // base and takes its share of the image's rows as the new weight.
        relay.reset(new JPCProgressDelegate(progress));
        stage->setProgressDelegate(relay.get());
    }
    struct ClearDelegates {
        HCIImageStage* stage;
        bool progress;
        ~ClearDelegates()
        {
            stage->setInterruptDelegate(nullptr);
            if (progress)
                stage->setProgressDelegate(nullptr);
        }
    } clear{stage, progress != nullptr};

    const double sceneArea = double(width) * double(height);
    const int64_t x0 = scene.getUpperLeftColumn();
    const int64_t y0 = scene.getUpperLeftRow();
    // One buffer per tile of a group, reused across groups. A tile buffer holds each component's
    // full plane in turn.
    std::vector<std::vector<uint8_t>> tiles(size_t(across) * group);
    for (uint32_t firstRow = 0; firstRow < down; firstRow += group) {
        const uint32_t rowsOfTiles = std::min(group, down - firstRow);
        const uint32_t top = firstRow * th;
        // The last group may be shorter. For 200 rows, 128-row tiles and groups of one, the second
        // group reads 72 rows.
        const uint32_t rows = uint32_t(std::min<uint64_t>(uint64_t(rowsOfTiles) * th, height - top));
        // Tile buffers of these rows: each component's plane in turn.
        for (uint32_t r = 0; r < rowsOfTiles; ++r) {
            const uint32_t tileRows = std::min(th, height - (top + r * th));
            for (uint32_t t = 0; t < across; ++t) {
                const uint32_t tileColumns = std::min(tw, width - t * tw);
                uint64_t size = 0;
                for (uint16_t c = 0; c < components; ++c)
                    size += uint64_t(tileColumns) * tileRows * outBytes[c];
                tiles[size_t(r) * across + t].assign(size_t(size), 0);
            }
        }
        if (relay) {
            relay->base += relay->weight;
            relay->weight = float(double(width) * rows / sceneArea);
        }
        // The region spans the full width at the scene's origin, shifted down by the group's top
        // row.
        const HCISceneRect region(double(x0), double(y0 + top), double(width), double(rows), scene.magnification);
        int32_t status = stage->readBegin(region);
        if (status != HC_OK)
            return status;
        int32_t readStatus = HC_OK;
        const uint32_t strips = stage->getNumStrips();
        uint32_t maxStrip = 0;
        // The strip buffer is sized to the tallest strip the stage reports, and each strip is read
        // through a window of its own height.
        for (uint32_t s = 0; s < strips; ++s)
            maxStrip = std::max(maxStrip, uint32_t(stage->getStripScene(s).getNumRows()));
        try {
            HCIBandBuffer strip(pixel, width, std::max<uint32_t>(maxStrip, 1), 0, 0, width, std::max<uint32_t>(maxStrip, 1));
            for (uint32_t s = 0; s < strips && readStatus == HC_OK; ++s) {
                const HCISceneRect stripScene = stage->getStripScene(s);
                const uint32_t stripRows = uint32_t(stripScene.getNumRows());
                // Converts the strip's scene row to a row within the region.
                const uint32_t stripTop = uint32_t(stripScene.getUpperLeftRow() - (y0 + top));
                HCIBandBuffer window(strip, 0, 0, width, stripRows);
                readStatus = stage->readStrip(window, stripScene);
                if (readStatus != HC_OK)
                    break;
                for (uint32_t i = 0; i < stripRows; ++i) {
                    const uint32_t y = stripTop + i; // row in the region
                    const uint32_t r = y / th;
                    const uint32_t tileRow = y % th;
                    const uint32_t tileRows = std::min(th, height - (top + r * th));
                    for (uint16_t c = 0; c < components; ++c) {
                        const uint8_t* from = window.getSampleOffset(0, i, c);
                        const uint32_t inBytes = window.getBytesPerSample(c);
                        const HCISampleDataType type = pixel.getSample(c)->getDataType();
                        for (uint32_t t = 0; t < across; ++t) {
                            const uint32_t tileColumns = std::min(tw, width - t * tw);
                            uint64_t offset = 0;
                            // The offset skips earlier components' planes in this tile, whose rows
                            // span tileRows lines. Row tileRow of component c then starts tileRow
                            // * tileColumns * outBytes[c] further on.
                            for (uint16_t k = 0; k < c; ++k)
                                offset += uint64_t(tileColumns) * tileRows * outBytes[k];
                            uint8_t* to = tiles[size_t(r) * across + t].data() + offset +
                                          uint64_t(tileRow) * tileColumns * outBytes[c];
                            // The band row is cut into tile-width pieces, and the last tile in a
                            // row may be narrower.
                            convertSamples(type, outBytes[c], from + uint64_t(t) * tw * inBytes, to, tileColumns,
                                           low[c], high[c]);
                        }
                    }
                }
            }
        } catch (const HCUtilException& e) {
            readStatus = e.code();
        }
        // readEnd runs even after a read error, and the read error is reported ahead of readEnd's
        // own status.
        status = stage->readEnd();
        if (readStatus != HC_OK)
            return readStatus;
        if (status != HC_OK)
            return status;
        for (uint32_t r = 0; r < rowsOfTiles; ++r) {
            for (uint32_t t = 0; t < across; ++t) {
                std::vector<uint8_t>& tile = tiles[size_t(r) * across + t];
                // Tiles are written by raster index. Each buffer is then released through swap, so
                // its memory is freed before the next group reallocates it.
                encoder.writeTile((firstRow + r) * across + t, tile.data(), tile.size());
                std::vector<uint8_t>().swap(tile);
            }
        }
    }
    encoder.finish();
    return HC_OK;
}

// ---------------------------------------------------------------- JPCWriter

JPCWriter::JPCWriter(HCIImageStage* stage, HCIProgressDelegate* progress, HCIInterruptDelegate* interrupt,
                     JPCWriterParams* params)
    : JPCWriterBase(params), m_stage(stage), m_progress(progress), m_interrupt(interrupt)
{
}

JPCWriter::~JPCWriter() = default;

int32_t JPCWriter::initialize()
{
    if (!m_stage || !m_stage->getPixelProps())
        return J2K_UNSUPPORTED_DATA_TYPE;
    // The metadata writer is created before the type and colour checks, so it exists even when
    // those checks fail.
    m_metadataWriter.reset(new (std::nothrow) JP2MetadataBoxWriter(m_stage.get()));
    if (!m_metadataWriter)
        return HC_OUT_OF_MEMORY;
    if (!isWritableType(m_stage->getDataType()))
        return J2K_UNSUPPORTED_DATA_TYPE;
    const HCIColorSpaceCode base = m_stage->getColorSpace() & ~HCI_CS_ALPHA_FLAGS;
    // Only grey, RGB and multispectral bases, with any alpha flags, are encoded; CMYK and other
    // spaces are refused.
    if (base != HCI_CS_GREY && base != HCI_CS_RGB && base != HCI_CS_MULTISPECTRAL)
        return J2K_UNSUPPORTED_COLOR_SPACE;
    return HC_OK;
}

int32_t JPCWriter::encode(const HCISceneRect& scene)
{
    return encodeStage(m_stage.get(), scene, m_progress, m_interrupt);
}

int32_t JPCWriter::getGeoCoord(HCIGeoCoord& geoCoord) const
{
    const HCIGeoCoord* own = m_stage->getGeoCoord();
    if (!own)
        return HC_NOT_INITIALIZED;
    geoCoord = *own;
    return HC_OK;
}

int32_t JPCWriter::writeMetadata(j2k::OutputBox* superBox, j2k::FamilyTarget* target, const JPCWriterParams& params,
                                 const HCISceneRect& scene, bool writeFlag, const char* name, const char* version,
                                 const char* comment)
{
    // Guards against use when initialize failed before creating the metadata writer.
    if (!m_metadataWriter)
        return HC_NOT_INITIALIZED;
    const int32_t status = m_metadataWriter->setEncodingApplication(name, version, comment);
    if (status != HC_OK)
        return status;
    return m_metadataWriter->write(superBox, target, params, scene, writeFlag);
}

} // namespace Halcyra
