/*
 * Builds a codestream box from existing codestream readers instead of from an arbitrary image
 * stage. JPCMetadataEditor copies its reader's compressed bytes verbatim into the output box, and
 * it describes components and channels from the source header so that the new container boxes
 * match the unchanged data. JPMultiCompWriter checks that a single-band grey second reader fits
 * the first and builds a merged pixel description. The shared base encoder then pulls rows from
 * MergedStage, which decodes both readers into adjacent band planes of one strip. Both writers
 * take their coding parameters from a source through copyCodingParameters in initialize, which
 * runs before prepare, open and encode.
 */
#include "JPCTranscoders.h"

#include "JPCWriterStatus.h"
#include "hc_j2kStatus.h"
#include "hc_status.h"
#include "hci_bandbuffer.h"
#include "hci_reader.h"

#include <algorithm>
#include <new>
#include <vector>

namespace Halcyra {

namespace {

// Both sources' bands side by side: the first's, then the second's.
class MergedStage : public HCIImageReader {
public:
    // The stage takes the merged pixel layout and the first reader's size. Magnification is fixed
    // at 1:1 and the stage's own default georeference is used, so neither reader's scale or
    // georeference is consulted. Both readers must share the same width and height;
    // JPMultiCompWriter::initialize checks this before encode calls create.
    static MergedStage* create(JPCReader* first, JPCReader* second, const HCIPixel& pixel)
    {
        MergedStage* stage = new MergedStage(first, second);
        stage->init(nullptr);
        stage->setPixelProps(pixel);
        stage->setDimensions(first->getWidth(), first->getHeight());
        stage->setMagnification(1.0, 1.0);
        stage->setDefaultGeoCoord(*stage);
        return stage;
    }

protected:
    // Only stores the two readers in reference pointers; nothing is decoded until decodeStrip.
    MergedStage(JPCReader* first, JPCReader* second) : m_first(first), m_second(second) {}

    // There is nothing to set up or release around a read; all the work happens in decodeStrip.
    int32_t decodeBegin(const HCISceneRect&) override { return HC_OK; }
    int32_t decodeEnd() override { return HC_OK; }

    // Fills the strip band by band: the first reader writes planes 0 to n-1 and the second starts
    // at plane n. With an RGB first reader and a grey second, bands 0 to 2 come from the first and
    // band 3 from the second. The second reader is skipped once the first fails, so the first
    // failing status is the one returned.
    int32_t decodeStrip(HCIBandBuffer& strip, const HCISceneRect& scene) override
    {
        const uint16_t firstBands = m_first->getNumBands();
        int32_t status = readPart(m_first.get(), strip, 0, scene);
        if (status == HC_OK)
            status = readPart(m_second.get(), strip, firstBands, scene);
        return status;
    }

private:
    // Reads the source's bands straight into the strip's planes from band
    // `from` on.
    static int32_t readPart(JPCReader* source, HCIBandBuffer& strip, uint16_t from, const HCISceneRect& scene)
    {
        // The band buffer shares the strip's window geometry, but its plane pointers start at band
        // `from`, so the source decodes straight into the merged strip without an extra copy. The
        // source's own pixel sets how many planes it takes, so its sample types must match the
        // merged pixel's bands at those positions.
        const HCIPixel& pixel = *source->getPixelProps();
        std::vector<uint8_t*> planes(pixel.getNumBands());
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
            planes[b] = strip.getPlane(uint16_t(from + b));
        HCIBandBuffer part(pixel, strip.getTotalWidth(), strip.getTotalHeight(), strip.getWindowX(),
                           strip.getWindowY(), strip.getWindowWidth(), strip.getWindowHeight(), planes.data());
        return source->read(scene, part);
    }

    // The strip layout depends on the first reader's band count, which sets where the second
    // reader's plane starts.
    HCIRefPtr<JPCReader> m_first;
    HCIRefPtr<JPCReader> m_second;
};

// Streams the codestream's byte range from the reader's compressed source into the box through a
// 64 KiB (1 << 16) buffer. For example, a 150000-byte codestream is copied as 65536, 65536 and
// 18928 bytes. The box must already be open, which encode checks before calling.
int32_t copySourceBytes(JPCReader& source, j2k::OutputBox& box)
{
    Jpeg2000ReaderSource* from = source.getSource();
    const Jpeg2000Codestream* codestream = source.getCodestream();
    if (!from || !codestream || !from->getCompressedSource() || !from->getControl())
        return HC_NOT_INITIALIZED;
    // A codestream the file cut short is not copied into a whole box.
    if (codestream->where.cutShort)
        return J2K_BOX_UNREADABLE;
    // Access to the compressed bytes is bracketed by beginAccess and endAccess. Once beginAccess
    // succeeds, endAccess runs on every path, even when the seek, a read or a write fails.
    Jpeg2000CompressedSourceControlBase* control = from->getControl();
    int32_t status = control->beginAccess();
    if (status != HC_OK)
        return status;
    j2k::CompressedSource* bytes = from->getCompressedSource();
    std::vector<uint8_t> buffer(1 << 16);
    int64_t left = codestream->where.length;
    status = bytes->seek(codestream->where.offset) ? HC_OK : J2K_BOX_UNREADABLE;
    while (status == HC_OK && left > 0) {
        // A short read is accepted and the loop continues with what is left; zero or a negative
        // count means the stream ended early or failed.
        const int64_t got = bytes->read(buffer.data(), std::min<int64_t>(left, int64_t(buffer.size())));
        if (got <= 0)
            status = J2K_BOX_UNREADABLE;
        else if (!box.write(buffer.data(), got))
            status = HC_FAILURE;
        else
            left -= got;
    }
    const int32_t endStatus = control->endAccess();
    // A copy error takes precedence over endAccess's status.
    return status != HC_OK ? status : endStatus;
}

// The colour description of a source reader's whole codestream.
int32_t describeSource(const JPCReader& source, j2k::CodestreamDescription& d)
{
    const Jpeg2000Codestream* codestream = source.getCodestream();
    if (!codestream)
        return HC_NOT_INITIALIZED;
    // Fills the size, plus the per-component precision and signedness, in stored component order.
    // The colour space and channel definitions are left to describeColour and placeChannels.
    const j2k::CodestreamHeader& h = codestream->header;
    d.width = h.getWidth();
    d.height = h.getHeight();
    d.precision.clear();
    d.isSigned.clear();
    for (const j2k::ComponentInfo& c : h.components) {
        d.precision.push_back(c.precision);
        d.isSigned.push_back(c.isSigned);
    }
    return HC_OK;
}

// The copied bytes keep the components as stored: when the reader's bands
// take them in another order (colours its channel definitions reorder),
// band b's channel definition goes to component components[b].
void placeChannels(const std::vector<uint16_t>& components, uint16_t colours, j2k::CodestreamDescription& d)
{
    // An identity order means the channel definitions already line up with the stored components.
    // For example, {0,1,2} returns here, while {2,1,0} goes on to reorder.
    bool stored = true;
    for (size_t b = 0; b < components.size(); ++b)
        stored = stored && components[b] == b;
    if (stored)
        return;
    // When the description has no channel definitions, plain colour definitions associated with
    // colours 1 to `colours` are made, so that a reordering can still be recorded.
    std::vector<j2k::ChannelDefinition> bands = d.channels;
    if (bands.empty()) { // the components are exactly the colours
        for (uint16_t c = 0; c < colours; ++c) {
            j2k::ChannelDefinition ch;
            ch.channel = c;
            ch.type = j2k::kChannelColour;
            ch.association = uint16_t(c + 1);
            bands.push_back(ch);
        }
    }
    if (bands.size() != components.size()) // one definition per component, else leave them
        return;
    // Definitions are indexed by stored component. For components {2,1,0}, band 0's definition is
    // rewritten with channel 2 and stored at index 2. Every components[b] must be below the
    // component count.
    d.channels.assign(bands.size(), j2k::ChannelDefinition());
    for (size_t b = 0; b < bands.size(); ++b) {
        j2k::ChannelDefinition ch = bands[b];
        ch.channel = components[b];
        d.channels[components[b]] = ch;
    }
}

} // namespace

int32_t copyCodingParameters(const JPCReader& source, JPCWriterParams& p)
{
    // The setters run in a fixed order and each is skipped after the first failure. The getters
    // for tile, precinct and code-block sizes still run regardless.
    int32_t status = p.setLevels(source.getLevels());
    if (status == HC_OK)
        status = p.setPrecision(int32_t(source.getPrecision()));
    if (status == HC_OK)
        status = p.setNumLayers(int32_t(source.getNumLayers()));
    uint32_t w = 0, h = 0;
    source.getTileSize(w, h);
    if (status == HC_OK)
        status = p.setTileSize(int32_t(std::min<uint32_t>(w, 0x7FFFFFFF)), int32_t(std::min<uint32_t>(h, 0x7FFFFFFF)));
    uint32_t count = 0;
    const uint32_t* widths = nullptr;
    const uint32_t* heights = nullptr;
    source.getPrecincts(count, widths, heights);
    if (status == HC_OK) {
        // The precinct arrays are copied into int32_t vectors because the setter takes that
        // element type; with count 0 both vectors are empty.
        std::vector<int32_t> pw(widths, widths + count);
        std::vector<int32_t> ph(heights, heights + count);
        status = p.setPrecincts(pw.data(), ph.data(), int32_t(count));
    }
    if (status == HC_OK)
        status = p.setProgressionOrder(int32_t(source.getProgressionOrder()));
    source.getCodeBlockSize(w, h);
    if (status == HC_OK)
        status = p.setCodeblockSize(int32_t(w), int32_t(h));
    if (status == HC_OK)
        status = p.setIrreversible(source.isIrreversible());
    if (status == HC_OK)
        status = p.setUseYCC(source.usesYCC());
    return status;
}

// -------------------------------------------------------- JPCMetadataEditor

JPCMetadataEditor::JPCMetadataEditor(JPCReader* source, JPCWriterParams* params)
    : JPCWriterBase(params), m_source(source)
{
    // Permits CMYK for any base-class path that reads m_allowCMYK; this class's prepare passes
    // true to describeColour itself.
    m_allowCMYK = true;
}

JPCMetadataEditor::~JPCMetadataEditor() = default;

int32_t JPCMetadataEditor::initialize()
{
    if (!m_source || !m_source->getCodestream())
        return HC_NOT_INITIALIZED;
    // The component count comes from the codestream header, because every stored component is
    // copied.
    m_numComponents = m_source->getCodestream()->header.getNumComponents();
    return copyCodingParameters(*m_source, *m_params);
}

int32_t JPCMetadataEditor::prepare(const HCISceneRect&, j2k::CodestreamDescription& description)
{
    // No encoder parameters are built here, unlike the base prepare. The description comes from
    // the source header, and then colour and channels are set for the stored components.
    int32_t status = describeSource(*m_source, description);
    if (status != HC_OK)
        return status;
    // The bytes are copied whole: every component must be read.
    const std::vector<uint16_t>& components = m_source->getComponents();
    // For example, a reader that exposes 3 of 4 stored components is refused, because the copied
    // bytes would still hold all 4.
    if (components.size() != description.precision.size())
        return J2K_UNSUPPORTED_COLOR_SPACE;
    status = describeColour(getColorSpace(), uint16_t(components.size()), true, description);
    if (status == HC_OK)
        placeChannels(components, uint16_t(components.size()), description);
    return status;
}

int32_t JPCMetadataEditor::open(const HCISceneRect&, j2k::FamilyTarget* target)
{
    m_box.reset(new j2k::OutputBox);
    if (!m_box->open(target, j2k::kCodestreamBox) || !m_box->writeHeaderLast())
        return HC_FAILURE;
    // The box setup matches the base open, but no rate control runs. The layer tables are sized
    // from the source's layer count, with at least one entry, and are left at zero.
    m_layerBytes.assign(std::max<uint32_t>(1, m_source->getNumLayers()), 0);
    m_layerSlopes.assign(m_layerBytes.size(), 0);
    return HC_OK;
}

int32_t JPCMetadataEditor::encode(const HCISceneRect&)
{
    // Needs a successful open; afterwards the box holds the copied codestream and finish closes
    // it.
    if (!m_box || !m_box->isOpen())
        return HC_NOT_INITIALIZED;
    return copySourceBytes(*m_source, *m_box);
}

int32_t JPCMetadataEditor::getGeoCoord(HCIGeoCoord& geoCoord) const
{
    // Returns the reader's current georeference, or HC_NOT_INITIALIZED when it has none.
    if (!m_source->getGeoCoord())
        return HC_NOT_INITIALIZED;
    geoCoord = *m_source->getGeoCoord();
    return HC_OK;
}

int32_t JPCMetadataEditor::writeMetadata(j2k::OutputBox* superBox, j2k::FamilyTarget* target,
                                         const JPCWriterParams& params, const HCISceneRect& scene, bool writeFlag,
                                         const char*, const char*, const char*)
{
    // Metadata boxes come from the source reader. The name, version and comment arguments are
    // ignored, so no encoding-application text is added.
    JP2MetadataBoxWriter writer(m_source.get());
    return writer.write(superBox, target, params, scene, writeFlag);
}

// -------------------------------------------------------- JPMultiCompWriter

JPMultiCompWriter::JPMultiCompWriter(JPCReader* first, JPCReader* second, HCIProgressDelegate* progress,
                                     HCIInterruptDelegate* interrupt, JPCWriterParams* params)
    : JPCWriterBase(params), m_first(first), m_second(second), m_progress(progress), m_interrupt(interrupt)
{
}

JPMultiCompWriter::~JPMultiCompWriter() = default;

HCIColorSpaceCode JPMultiCompWriter::getColorSpace() const
{
    // Grey plus alpha gives 2 bands and RGB plus alpha gives 4. A two-band first reader plus alpha
    // gives 3, which falls to multispectral with alpha.
    switch (getNumBands()) {
    case 1:
        return HCI_CS_NONE;
    case 2:
        return HCI_CS_GREY | HCI_CS_ALPHA;
    case 4:
        return HCI_CS_RGB | HCI_CS_ALPHA;
    default:
        return HCI_CS_MULTISPECTRAL | HCI_CS_ALPHA;
    }
}

const HCIPixel* JPMultiCompWriter::getPixelProps() const
{
    // Stays null until initialize succeeds; encode needs it.
    return m_pixel.get();
}

int32_t JPMultiCompWriter::initialize()
{
    if (!m_first || !m_second || !m_first->getPixelProps() || !m_second->getPixelProps())
        return HC_NOT_INITIALIZED;
    const HCIPixel& a = *m_first->getPixelProps();
    const HCIPixel& b = *m_second->getPixelProps();
    // The second reader must be grey, which gives the single band used below. A zero data type on
    // the first reader is refused, as is any mismatch of data type, width or height.
    if (b.getColorSpace() != HCI_CS_GREY || a.getDataType() == 0 || a.getDataType() != b.getDataType() ||
        m_first->getWidth() != m_second->getWidth() || m_first->getHeight() != m_second->getHeight())
        return J2K_MERGE_INCOMPATIBLE;
    // Every band of the first reader must match the signedness of the second reader's one band.
    for (uint16_t band = 0; band < a.getNumBands(); ++band)
        if (m_first->isSigned(band) != m_second->isSigned(0))
            return J2K_MERGE_INCOMPATIBLE;
    // Only lossless coding on both sides keeps the decoded samples exact.
    if (m_first->isIrreversible() || m_second->isIrreversible())
        return J2K_MERGE_INCOMPATIBLE;
    m_numComponents = getNumBands();
    try {
        // Each merged band's precision comes from its source sample: the first reader's bands in
        // order, then the second reader's band 0 as alpha. The new pixel takes the merged colour
        // space and the first reader's data type.
        std::vector<HCISample> samples;
        for (uint16_t band = 0; band < a.getNumBands(); ++band)
            samples.push_back(*a.getSample(band));
        HCISample alpha = *b.getSample(0);
        samples.push_back(alpha);
        m_pixel.reset(new HCIPixel(getColorSpace(), m_numComponents, a.getDataType()));
        for (uint16_t band = 0; band < m_numComponents; ++band)
            m_pixel->getSample(band)->setPrecision(samples[band].getPrecision());
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    // Coding parameters, including the tile size, come from the first reader, which is how the
    // output keeps the first reader's tile grid.
    return copyCodingParameters(*m_first, *m_params);
}

int32_t JPMultiCompWriter::encode(const HCISceneRect& scene)
{
    HCIRefPtr<MergedStage> merged;
    try {
        merged.adopt(MergedStage::create(m_first.get(), m_second.get(), *m_pixel));
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    // One strip per row of tiles: each source decodes a row of tiles at once.
    const uint32_t tileRows = m_encode.tileHeight == 0 ? m_encode.height : std::min(m_encode.tileHeight, m_encode.height);
    // With 64-pixel tiles on a 90-row image, strips are 64 rows, and an untiled 90-row image gives
    // one 90-row strip. The max with 1 keeps a zero height from being passed as the strip height.
    merged->setStripHeight(std::max<uint32_t>(1, tileRows));
    // encodeStage reads the merged stage and encodes it with the parameters that prepare set.
    return encodeStage(merged.get(), scene, m_progress, m_interrupt);
}

int32_t JPMultiCompWriter::getGeoCoord(HCIGeoCoord& geoCoord) const
{
    // Only the first reader's georeference is used.
    if (!m_first->getGeoCoord())
        return HC_NOT_INITIALIZED;
    geoCoord = *m_first->getGeoCoord();
    return HC_OK;
}

int32_t JPMultiCompWriter::writeMetadata(j2k::OutputBox* superBox, j2k::FamilyTarget* target,
                                         const JPCWriterParams& params, const HCISceneRect& scene, bool writeFlag,
                                         const char* name, const char* version, const char* comment)
{
    // Metadata boxes come from the first reader, with the encoding-application texts added, unlike
    // JPCMetadataEditor.
    JP2MetadataBoxWriter writer(m_first.get());
    const int32_t status = writer.setEncodingApplication(name, version, comment);
    if (status != HC_OK)
        return status;
    return writer.write(superBox, target, params, scene, writeFlag);
}

} // namespace Halcyra
