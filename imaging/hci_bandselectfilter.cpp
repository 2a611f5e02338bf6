/*
 * Presents an image stage whose output bands each come from one band of some source stage, or have
 * no source and are filled with a constant. setUp groups output bands by distinct source stage.
 * For each source band it records the first output band that reads it and marks later readers as
 * duplicates. It also derives the pixel properties, dynamic range, background, no-data pixel and
 * metadata from the sources. decodeBegin, decodeStrip and decodeEnd drive every source in turn;
 * decodeStrip lets each source write into the output planes, then fills in duplicate and
 * sourceless bands. wrapIfNeeded places such a filter over a stage whose band count or colour
 * space differs from a target pixel.
 */
#include "hci_bandselectfilter.h"

#include "hci_bandbuffer.h"
#include "hci_metadata_accessor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace Halcyra {

HCIBandSelectFilter::HCIBandSelectFilter() = default;
HCIBandSelectFilter::~HCIBandSelectFilter() = default;

HCIBandSelectFilter* HCIBandSelectFilter::create()
{
    // Returns null instead of throwing when allocation fails.
    return new (std::nothrow) HCIBandSelectFilter;
}

int32_t HCIBandSelectFilter::initialize(HCIImageStage* source, const uint16_t* bandMap, uint16_t numBands,
                                        HCIColorSpaceCode colorSpace)
{
    // A null band map is allowed only when there are no bands.
    if (!source || (!bandMap && numBands > 0))
        return HC_NULL_ARGUMENT;
    try {
        // Every output band reads the same stage; the map is widened to the int32_t form setUp
        // takes.
        const std::vector<HCIImageStage*> stages(numBands, source);
        const std::vector<int32_t> bands(bandMap, bandMap + numBands);
        return setUp(stages.data(), bands.data(), numBands, colorSpace, -1);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t HCIBandSelectFilter::initialize(HCIImageStage* const* stages, const int32_t* bands, uint16_t numBands,
                                        HCIColorSpaceCode colorSpace)
{
    // Individual stage entries may be null; those output bands get no source and are filled
    // instead.
    if ((!stages || !bands) && numBands > 0)
        return HC_NULL_ARGUMENT;
    return setUp(stages, bands, numBands, colorSpace, -1);
}

int32_t HCIBandSelectFilter::setUp(HCIImageStage* const* stages, const int32_t* bands, uint16_t numBands,
                                   HCIColorSpaceCode colorSpace, int32_t opaqueBand)
{
    int32_t status = HC_OK;
    try {
        // Drop an earlier set-up first.
        m_outputs.clear();
        m_sources.clear();
        m_discard.reset();
        m_outputs.resize(numBands);
        HCISampleDataType dataType = HCI_SAMPLE_UNKNOWN;
        for (uint16_t i = 0; i < numBands; ++i) {
            OutputBand& out = m_outputs[i];
            // The opaque flag is set even for a band with no stage, which is how wrapIfNeeded
            // makes its alpha band.
            out.opaque = int32_t(i) == opaqueBand;
            HCIImageStage* stage = stages[i];
            if (!stage)
                continue;
            out.stage = stage;
            // Only the low 16 bits of the band number are used.
            out.band = uint16_t(bands[i] & 0xFFFF);
            if (out.band >= stage->getNumBands())
                return HCI_FILTER_BAD_SOURCE_BAND;
            // One data type for every band: the strips share one sample size.
            const HCISampleDataType type = stage->getDataType();
            // The first typed source fixes the type; an unknown type, or any later source of
            // another type, is refused.
            if (type == HCI_SAMPLE_UNKNOWN || (dataType != HCI_SAMPLE_UNKNOWN && type != dataType))
                return HCI_PIXEL_DATA_TYPE_MISMATCH;
            dataType = type;
            // m_sources holds each distinct stage once, in order of first use.
            auto found = std::find_if(m_sources.begin(), m_sources.end(),
                                      [stage](const Source& s) { return s.stage.get() == stage; });
            if (found == m_sources.end()) {
                Source made;
                made.stage = stage;
                // Each entry is -1 until some output band reads that source band.
                made.firstOutput.assign(stage->getNumBands(), -1);
                m_sources.push_back(std::move(made));
                found = m_sources.end() - 1;
            }
            // For example, a band map of 2, 0, 2 on one three-band stage gives firstOutput 1, -1,
            // 0, and output 2 becomes a duplicate of output 0.
            if (found->firstOutput[out.band] < 0)
                found->firstOutput[out.band] = i;
            else
                out.duplicateOf = found->firstOutput[out.band];
        }
        // Every stage entry was null, so there is nothing to read.
        if (m_sources.empty())
            return HC_NULL_ARGUMENT;
        HCIImageStage* first = m_sources.front().stage.get();
        // The first source stands for the filter in base initialisation and metadata.
        if ((status = HCIImageFilter::initialize(first)) != HC_OK || (status = initMetadata(first->getMetadata())) != HC_OK)
            return status;

        HCIPixel made(colorSpace, numBands, dataType);
        // A band keeps its bits: a 12-bit band in 16-bit samples still
        // ranges over 12 bits when it is converted to another type.
        for (uint16_t i = 0; i < numBands; ++i) {
            const OutputBand& out = m_outputs[i];
            const HCIPixel* source = out.stage ? out.stage->getPixelProps() : nullptr;
            const HCISample* sample = source ? source->getSample(out.band) : nullptr;
            if (sample)
                made.getSample(i)->setPrecision(sample->getPrecision());
        }
        if ((status = setPixelProps(made)) != HC_OK)
            return status;
        // Per output band: the source band's value of a source pixel, the
        // type's minimum (or maximum for an opaque band) elsewhere.
        const auto gather = [&](const HCIPixel* (HCIImage::*get)() const, bool maximum, bool& any) {
            HCIPixel pixel(made);
            if (maximum)
                pixel.setToMaximum();
            else
                pixel.setToMinimum();
            any = false;
            for (uint16_t i = 0; i < numBands; ++i) {
                const OutputBand& out = m_outputs[i];
                // An opaque band keeps its maximum here whether or not it has a stage.
                if (out.opaque)
                    pixel.getSample(i)->setToMaximum();
                if (!out.stage)
                    continue;
                if (const HCIPixel* value = (out.stage->*get)()) {
                    pixel.setSampleValueBytes(i, value->getSampleValueBytes(out.band));
                    any = true;
                }
            }
            return pixel;
        };
        bool any = false;
        const HCIPixel low = gather(&HCIImage::getMinDynamicRange, false, any);
        // The high pixel starts at the maximum, so bands with no source, or whose source has no
        // range, span their type's full range.
        const HCIPixel high = gather(&HCIImage::getMaxDynamicRange, true, any);
        if ((status = setDynamicRange(low, high)) != HC_OK)
            return status;

        // The other sources take the first source's strip height so that all of them deliver the
        // same rows per strip.
        const uint32_t stripHeight = first->getStripHeight();
        for (Source& source : m_sources) {
            if (source.stage.get() != first && (status = source.stage->setStripHeight(stripHeight)) != HC_OK)
                return status;
        }

        const HCIPixel background = gather(&HCIImage::getBackgroundPixel, false, any);
        // If no source has a background pixel, the filter sets none instead of a made-up one.
        if ((status = setBackgroundPixel(any ? &background : nullptr)) != HC_OK)
            return status;
        const HCIPixel noData = gather(&HCIImage::getNoDataPixel, false, any);
        if ((status = setNoDataPixel(any ? &noData : nullptr)) != HC_OK)
            return status;

        for (const Source& source : m_sources) {
            // A source band that no output reads still needs a plane, since the source writes all
            // its bands; one shared discard buffer serves them all.
            if (std::find(source.firstOutput.begin(), source.firstOutput.end(), -1) != source.firstOutput.end()) {
                m_discard.reset(new HCGrowableBuffer);
                break;
            }
        }
        return setMetadataTotals();
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

// Sums the sources' input file sizes and joins their non-empty input names with ", ", skipping
// sources without metadata. For example, sources named a and b give "a, b".
int32_t HCIBandSelectFilter::setMetadataTotals()
{
    // The filter's own metadata is checked here; its absence is reported as out of memory.
    if (!metadata)
        return HC_OUT_OF_MEMORY;
    double size = 0.0;
    std::string names;
    for (const Source& source : m_sources) {
        const HCIMetadataDatabase* database = source.stage->getMetadata();
        if (!database)
            continue;
        // Read only: the accessor wants a database it could change.
        HCIMetadataAccessor reader(const_cast<HCIMetadataDatabase&>(*database));
        double one = 0.0;
        if (reader.getInputFileSize(one) == HC_OK)
            size += one;
        const char* name = nullptr;
        if (reader.getInputName(name) == HC_OK && name && *name) {
            if (!names.empty())
                names += ", ";
            names += name;
        }
    }
    HCIMetadataAccessor writer(*metadata);
    int32_t status = writer.setInputFileSize(size);
    if (status == HC_OK && !names.empty())
        status = writer.setInputName(names.c_str());
    return status;
}

// Returns HC_OK without change when the band count and colour space already match. Otherwise it
// replaces top with a new filter over it that maps the bands to the target.
int32_t HCIBandSelectFilter::wrapIfNeeded(HCIRefPtr<HCIImageStage>& top, const HCIPixel& target)
{
    if (!top || !top->getPixelProps())
        return HC_NULL_ARGUMENT;
    const HCIPixel& props = *top->getPixelProps();
    const uint16_t targetBands = target.getNumBands();
    if (props.getNumBands() == targetBands && props.getColorSpace() == target.getColorSpace())
        return HC_OK;
    try {
        std::vector<HCIImageStage*> stages(targetBands, top.get());
        std::vector<int32_t> map(targetBands, 0);
        int32_t opaque = -1;
        // A grey source feeds its first band to every colour band.
        const bool grey = props.getBaseColorSpace() == HCI_CS_GREY;
        // For example, RGBA from one-band grey gives colours 3, a map of 0, 0, 0 and an opaque
        // band 3 with no stage.
        if (target.hasAlpha() && !props.hasAlpha() && targetBands > 0) {
            // The colour bands as usual, and an alpha band that shows all.
            const uint16_t colours = uint16_t(targetBands - 1);
            // A source with fewer bands than needed also repeats its first band rather than read
            // bands it lacks.
            const bool repeat = props.getNumBands() < colours || grey;
            for (uint16_t i = 0; i < colours; ++i)
                map[i] = repeat ? 0 : i;
            opaque = colours;
            stages[colours] = nullptr;
        } else {
            const bool repeat = props.getNumBands() < targetBands || grey;
            for (uint16_t i = 0; i < targetBands; ++i)
                map[i] = repeat ? 0 : i;
            // When both have alpha, the last output band reads the source's last band; for
            // example, RGBA from grey plus alpha maps to 0, 0, 0, 1.
            if (props.hasAlpha() && target.hasAlpha() && targetBands > 0)
                map[targetBands - 1] = props.getNumBands() - 1;
        }
        HCIRefPtr<HCIBandSelectFilter> filter;
        filter.adopt(create());
        if (!filter)
            return HC_OUT_OF_MEMORY;
        // Calls setUp directly because only setUp takes the opaque band.
        const int32_t status = filter->setUp(stages.data(), map.data(), targetBands, target.getColorSpace(), opaque);
        if (status != HC_OK)
            return status;
        top = filter;
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

// ORs the flags of every source. Band order counts as changed with more than one source, or when
// the single source's band k is not first read by output k. For example, firstOutput 0, 1, 2 keeps
// the order, while 1, 0 or 0, -1 does not.
uint32_t HCIBandSelectFilter::classifyScene(const HCISceneRect& scene) const
{
    // With no set-up there are no sources to classify.
    if (m_sources.empty())
        return HCI_SCENE_FILTERED;
    uint32_t flags = 0;
    for (const Source& source : m_sources)
        flags |= source.stage->classifyScene(scene);
    if (m_sources.size() > 1)
        return flags | HCI_SCENE_REORDERED_BANDS;
    const std::vector<int32_t>& first = m_sources.front().firstOutput;
    for (size_t k = 0; k < first.size(); ++k) {
        if (first[k] != int32_t(k))
            return flags | HCI_SCENE_REORDERED_BANDS;
    }
    return flags;
}

uint32_t HCIBandSelectFilter::getStripHeight() const
{
    // Sources share the first one's height after set-up, so the first one's value speaks for all.
    return m_sources.empty() ? 0 : m_sources.front().stage->getStripHeight();
}

int32_t HCIBandSelectFilter::setStripHeight(uint32_t rows)
{
    if (m_sources.empty())
        return HC_NOT_INITIALIZED;
    for (Source& source : m_sources) {
        const int32_t status = source.stage->setStripHeight(rows);
        if (status != HC_OK)
            return status;
    }
    return HC_OK;
}

// Scales each source's size by the share of its bands in use. For example, a three-band source of
// 300 KB with one band read counts 300 * 1 / 3 = 100. The multiply comes before the divide so the
// integer result is not lost.
int64_t HCIBandSelectFilter::getSceneSizeKB(const HCISceneRect& scene) const
{
    int64_t total = 0;
    for (const Source& source : m_sources) {
        const int64_t bands = int64_t(source.firstOutput.size());
        const int64_t used = std::count_if(source.firstOutput.begin(), source.firstOutput.end(),
                                           [](int32_t first) { return first >= 0; });
        if (used > 0 && bands > 0)
            total += source.stage->getSceneSizeKB(scene) * used / bands;
    }
    return total;
}

// Begins reads in source order; if one fails, the reads already begun are ended in turn.
int32_t HCIBandSelectFilter::decodeBegin(const HCISceneRect& scene)
{
    for (size_t s = 0; s < m_sources.size(); ++s) {
        const int32_t status = m_sources[s].stage->readBegin(scene);
        if (status != HC_OK) {
            // Undo the reads already begun.
            for (size_t k = 0; k < s; ++k)
                m_sources[k].stage->readEnd();
            return status;
        }
    }
    return HC_OK;
}

// Ends every source even after a failure and returns the first failing status.
int32_t HCIBandSelectFilter::decodeEnd()
{
    int32_t first = HC_OK;
    for (Source& source : m_sources) {
        const int32_t status = source.stage->readEnd();
        if (first == HC_OK)
            first = status;
    }
    return first;
}

int32_t HCIBandSelectFilter::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    const HCIPixel* props = getPixelProps();
    if (!props || m_sources.empty())
        return HC_NOT_INITIALIZED;
    const uint16_t numBands = uint16_t(m_outputs.size());
    // setUp gave every band one data type, so one sample size serves all planes.
    const uint32_t size = props->getMaxBytesPerSample();
    if (stripBuffer.getNumBands() < numBands)
        return HCI_PIXEL_BAND_COUNT_MISMATCH;
    for (uint16_t i = 0; i < numBands; ++i) {
        if (stripBuffer.getBytesPerSample(i) != size)
            return HCI_PIXEL_DATA_TYPE_MISMATCH;
    }
    // The scene's size is clamped to the window so the loops below never pass the buffer's window.
    const uint32_t columns = uint32_t(std::clamp<int64_t>(stripScene.getNumColumns(), 0, stripBuffer.getWindowWidth()));
    const uint32_t rows = uint32_t(std::clamp<int64_t>(stripScene.getNumRows(), 0, stripBuffer.getWindowHeight()));

    // Unused source bands land in the discard plane, which covers the strip
    // buffer's rows down to its window's last one.
    uint8_t* discard = nullptr;
    if (m_discard) {
        // The discard plane is as wide as the planes and as tall as the window's bottom row, so it
        // takes the same offsets. For example, width 100, window y 2 and height 16 at 2 bytes per
        // sample give 100 * 18 * 2 = 3600 bytes.
        const uint64_t bytes = uint64_t(stripBuffer.getTotalWidth()) *
                               (uint64_t(stripBuffer.getWindowY()) + stripBuffer.getWindowHeight()) * size;
        if (bytes > UINT32_MAX || !m_discard->resize(uint32_t(bytes)))
            return HCI_FILTER_SCRATCH_FAILED;
        discard = m_discard->data();
    }
    try {
        std::vector<uint8_t*> planes;
        for (Source& source : m_sources) {
            const HCIPixel* pixel = source.stage->getPixelProps();
            if (!pixel)
                return HC_NOT_INITIALIZED;
            // Unused source bands all share the discard plane; what lands there is never read.
            planes.assign(source.firstOutput.size(), nullptr);
            for (size_t k = 0; k < planes.size(); ++k)
                planes[k] = source.firstOutput[k] >= 0 ? stripBuffer.getPlane(uint16_t(source.firstOutput[k])) : discard;
            // Each source gets a buffer with the strip's geometry over the output planes, so it
            // writes its bands in place without a copy.
            HCIBandBuffer shared(*pixel, stripBuffer.getTotalWidth(), stripBuffer.getTotalHeight(),
                                 stripBuffer.getWindowX(), stripBuffer.getWindowY(), stripBuffer.getWindowWidth(),
                                 stripBuffer.getWindowHeight(), planes.data());
            const int32_t status = source.stage->readStrip(shared, stripScene);
            if (status != HC_OK)
                return status;
        }
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }

    // Bands filled directly by a source are done. Duplicates copy their first reader's rows, and
    // sourceless bands get zero bytes, or the alpha maximum when opaque.
    for (uint16_t i = 0; i < numBands; ++i) {
        const OutputBand& out = m_outputs[i];
        if (out.stage && out.duplicateOf < 0)
            continue;
        uint8_t value[8] = {};
        if (out.opaque) {
            HCISample sample(HCI_COLOR_ALPHA, props->getSample(i)->getDataType());
            sample.setToMaximum();
            std::memcpy(value, sample.getValueBytes(), size);
        }
        for (uint32_t y = 0; y < rows; ++y) {
            // Offsets are taken within the window, so each row starts at the window's first
            // column.
            uint8_t* to = stripBuffer.getSampleOffset(0, y, i);
            if (out.stage) {
                std::memcpy(to, stripBuffer.getSampleOffset(0, y, uint16_t(out.duplicateOf)), size_t(columns) * size);
                continue;
            }
            for (uint32_t x = 0; x < columns; ++x)
                std::memcpy(to + size_t(x) * size, value, size);
        }
    }
    return HC_OK;
}

} // namespace Halcyra
