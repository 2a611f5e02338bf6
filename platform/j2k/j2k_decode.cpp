#include "j2k_decode.h"

#include "j2k_opj.h"

#include <algorithm>
#include <cstring>

namespace j2k {

namespace {

// The codestream's bytes as OpenJPEG reads them: a window of the source.
struct StreamWindow {
    CompressedSource* source;
    int64_t start;
    int64_t length;
    int64_t pos;
};

OPJ_SIZE_T readWindow(void* buffer, OPJ_SIZE_T count, void* user)
{
    StreamWindow* w = static_cast<StreamWindow*>(user);
    const int64_t left = w->length - w->pos;
    if (left <= 0)
        return OPJ_SIZE_T(-1);
    const int64_t n = std::min<int64_t>(left, int64_t(std::min<OPJ_SIZE_T>(count, OPJ_SIZE_T(1) << 30)));
    int64_t done = 0;
    if (!w->source->seek(w->start + w->pos))
        return OPJ_SIZE_T(-1);
    while (done < n) {
        const int64_t got = w->source->read(static_cast<uint8_t*>(buffer) + done, n - done);
        if (got <= 0)
            break;
        done += got;
    }
    if (done == 0)
        return OPJ_SIZE_T(-1);
    w->pos += done;
    return OPJ_SIZE_T(done);
}

OPJ_OFF_T skipWindow(OPJ_OFF_T count, void* user)
{
    StreamWindow* w = static_cast<StreamWindow*>(user);
    const int64_t target = w->pos + count;
    if (target < 0 || target > w->length)
        return -1;
    w->pos = target;
    return count;
}

OPJ_BOOL seekWindow(OPJ_OFF_T position, void* user)
{
    StreamWindow* w = static_cast<StreamWindow*>(user);
    if (position < 0 || position > w->length)
        return OPJ_FALSE;
    w->pos = position;
    return OPJ_TRUE;
}

uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

} // namespace

struct StripeDecompressor::Band {
    StreamWindow window{};
    CodecPtr codec;
    StreamPtr stream;
    ImagePtr image;
    uint32_t firstRow = 0; // region row of the band's first row
    uint32_t rows = 0;
    uint32_t rowsUsed = 0;
};

StripeDecompressor::StripeDecompressor(MessageSink* errorSink, MessageSink* warningSink)
    : m_messages(errorSink, warningSink)
{
}

StripeDecompressor::~StripeDecompressor() = default;

void StripeDecompressor::failWith(const char* what)
{
    m_band.reset();
    m_messages.fail(what);
}

void StripeDecompressor::flushWarnings()
{
    m_messages.flushWarnings();
}

void StripeDecompressor::start(CompressedSource* source, const CodestreamLocation& where,
                               const CodestreamHeader& header, const DecodeRequest& request)
{
    finish();
    m_messages.clear();
    if (!source)
        failWith("no source to decode");
    const uint32_t numComponents = header.getNumComponents();
    if (numComponents == 0)
        failWith("codestream header not read");
    for (size_t i = 0; i < request.components.size(); ++i) {
        if (request.components[i] >= numComponents || (i > 0 && request.components[i] <= request.components[i - 1]))
            failWith("requested components out of range or out of order");
    }
    if (request.discardLevels > header.minLevels)
        failWith("more resolution levels discarded than the codestream has");

    m_source = source;
    m_where = where;
    m_request = request;
    m_outputs = request.components;
    if (m_outputs.empty()) {
        for (uint32_t c = 0; c < numComponents; ++c)
            m_outputs.push_back(uint16_t(c));
    }
    const bool all = m_outputs.size() == numComponents;
    const bool colourTransform = header.mct && numComponents >= 3 && m_outputs[0] < 3;
    m_decoded.clear();
    if (!all && !colourTransform)
        m_decoded = m_outputs;
    m_outputSlot.clear();
    m_precision.clear();
    m_signed.clear();
    for (uint16_t c : m_outputs) {
        m_outputSlot.push_back(m_decoded.empty() ? c
                                                 : uint32_t(std::find(m_decoded.begin(), m_decoded.end(), c) -
                                                            m_decoded.begin()));
        m_precision.push_back(header.components[c].precision);
        m_signed.push_back(header.components[c].isSigned);
        if (header.components[c].precision > 16)
            failWith("components deeper than 16 bits cannot be pulled");
    }

    // The region on the reduced grid of the first component, and on the
    // canvas.
    const ComponentInfo& first = header.components[m_outputs[0]];
    const uint64_t scale = uint64_t(1) << request.discardLevels;
    const uint64_t stepX = first.dx * scale;
    const uint64_t stepY = first.dy * scale;
    const uint64_t gridX0 = ceilDiv(header.x0, stepX), gridX1 = ceilDiv(header.xsiz, stepX);
    const uint64_t gridY0 = ceilDiv(header.y0, stepY), gridY1 = ceilDiv(header.ysiz, stepY);
    if (request.width == 0 || request.height == 0 || request.x0 < gridX0 || request.y0 < gridY0 ||
        uint64_t(request.x0) + request.width > gridX1 || uint64_t(request.y0) + request.height > gridY1)
        failWith("decode region outside the image");
    m_canvasX0 = uint32_t(std::max<uint64_t>(request.x0 * stepX, header.x0));
    m_canvasX1 = uint32_t(std::min<uint64_t>((uint64_t(request.x0) + request.width) * stepX, header.xsiz));
    m_stepY = uint32_t(stepY);
    m_canvasY0Limit = header.y0;
    m_canvasY1Limit = header.ysiz;
    m_width = request.width;
    m_height = request.height;
    m_rowsDone = 0;

    const uint64_t decodedCount = m_decoded.empty() ? numComponents : m_decoded.size();
    uint64_t rows = std::max<uint64_t>(1, kBandSampleBudget / (uint64_t(m_width) * decodedCount));
    // Whole tile rows per band, when a band holds at least one.
    const uint64_t tileRows = std::max<uint64_t>(1, header.tileHeight / stepY);
    if (header.tilesDown > 1 && rows > tileRows)
        rows -= rows % tileRows;
    m_bandRows = uint32_t(std::min<uint64_t>(rows, m_height));
}

void StripeDecompressor::decodeBand()
{
    const uint32_t firstRow = m_rowsDone;
    const uint32_t rows = std::min(m_bandRows, m_height - m_rowsDone);
    m_band.reset();
    std::unique_ptr<Band> band(new Band);
    band->firstRow = firstRow;
    band->rows = rows;
    band->window.source = m_source;
    band->window.start = m_where.offset;
    band->window.length = m_where.length;
    if (m_request.maxBytes > 0)
        band->window.length = std::min(band->window.length, m_request.maxBytes);
    band->window.pos = 0;

    band->stream.reset(opj_stream_create(1 << 16, OPJ_TRUE));
    band->codec.reset(opj_create_decompress(OPJ_CODEC_J2K));
    if (!band->stream || !band->codec)
        failWith("out of memory for the decoder");
    opj_stream_set_user_data(band->stream.get(), &band->window, nullptr);
    opj_stream_set_user_data_length(band->stream.get(), uint64_t(band->window.length));
    opj_stream_set_read_function(band->stream.get(), readWindow);
    opj_stream_set_skip_function(band->stream.get(), skipWindow);
    opj_stream_set_seek_function(band->stream.get(), seekWindow);
    opj_set_error_handler(band->codec.get(), MessageCollector::onError, &m_messages);
    opj_set_warning_handler(band->codec.get(), MessageCollector::onWarning, &m_messages);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    parameters.cp_reduce = m_request.discardLevels;
    parameters.cp_layer = m_request.maxLayers;
    if (!opj_setup_decoder(band->codec.get(), &parameters))
        failWith("decoder set-up failed");
    opj_decoder_set_strict_mode(band->codec.get(), m_request.resilient ? OPJ_FALSE : OPJ_TRUE);

    opj_image_t* image = nullptr;
    const OPJ_BOOL headerRead = opj_read_header(band->stream.get(), band->codec.get(), &image);
    band->image.reset(image);
    if (!headerRead || !image)
        failWith("codestream header cannot be read");
    flushWarnings();
    if (!m_decoded.empty()) {
        std::vector<OPJ_UINT32> list(m_decoded.begin(), m_decoded.end());
        if (!opj_set_decoded_components(band->codec.get(), OPJ_UINT32(list.size()), list.data(), OPJ_FALSE))
            failWith("components cannot be selected");
    }
    const uint64_t y0 = std::max<uint64_t>(uint64_t(m_request.y0 + firstRow) * m_stepY, m_canvasY0Limit);
    const uint64_t y1 = std::min<uint64_t>(uint64_t(m_request.y0 + firstRow + rows) * m_stepY, m_canvasY1Limit);
    if (!opj_set_decode_area(band->codec.get(), image, OPJ_INT32(m_canvasX0), OPJ_INT32(y0), OPJ_INT32(m_canvasX1),
                             OPJ_INT32(y1)))
        failWith("decode area refused");
    if (!opj_decode(band->codec.get(), band->stream.get(), image))
        failWith("decoding failed");
    if (!opj_end_decompress(band->codec.get(), band->stream.get()))
        failWith("decoding failed at the end of the codestream");
    flushWarnings();
    for (uint32_t slot : m_outputSlot) {
        if (slot >= image->numcomps || !image->comps[slot].data || image->comps[slot].w != m_width ||
            image->comps[slot].h != rows)
            failWith("decoded component does not have the expected size");
    }
    m_band = std::move(band);
}

template <class Store>
void StripeDecompressor::pull(uint32_t rows, Store store)
{
    if (rows > getRowsLeft())
        failWith("more rows pulled than the region has");
    uint32_t outRow = 0;
    while (rows > 0) {
        if (!m_band || m_band->rowsUsed == m_band->rows)
            decodeBand();
        const uint32_t n = std::min(rows, m_band->rows - m_band->rowsUsed);
        for (size_t k = 0; k < m_outputs.size(); ++k) {
            const int32_t* from = m_band->image->comps[m_outputSlot[k]].data + size_t(m_band->rowsUsed) * m_width;
            store(k, from, outRow, n);
        }
        m_band->rowsUsed += n;
        m_rowsDone += n;
        outRow += n;
        rows -= n;
    }
}

void StripeDecompressor::pull8(uint8_t* const* out, const size_t* rowGaps, uint32_t rows)
{
    pull(rows, [&](size_t k, const int32_t* from, uint32_t outRow, uint32_t n) {
        const int precision = std::min(m_precision[k], 8);
        const int32_t offset = m_signed[k] ? (1 << (precision - 1)) : 0;
        const int32_t high = (1 << precision) - 1;
        for (uint32_t r = 0; r < n; ++r) {
            uint8_t* to = out[k] + (size_t(outRow) + r) * rowGaps[k];
            const int32_t* src = from + size_t(r) * m_width;
            for (uint32_t c = 0; c < m_width; ++c) {
                const int32_t v = src[c] + offset;
                to[c] = uint8_t(v < 0 ? 0 : v > high ? high : v);
            }
        }
    });
}

void StripeDecompressor::pull16(void* const* out, const size_t* rowGaps, uint32_t rows)
{
    pull(rows, [&](size_t k, const int32_t* from, uint32_t outRow, uint32_t n) {
        const int precision = m_precision[k];
        const int32_t low = m_signed[k] ? -(1 << (precision - 1)) : 0;
        const int32_t high = m_signed[k] ? (1 << (precision - 1)) - 1 : (1 << precision) - 1;
        for (uint32_t r = 0; r < n; ++r) {
            const int32_t* src = from + size_t(r) * m_width;
            if (m_signed[k]) {
                int16_t* to = static_cast<int16_t*>(out[k]) + (size_t(outRow) + r) * rowGaps[k];
                for (uint32_t c = 0; c < m_width; ++c)
                    to[c] = int16_t(src[c] < low ? low : src[c] > high ? high : src[c]);
            } else {
                uint16_t* to = static_cast<uint16_t*>(out[k]) + (size_t(outRow) + r) * rowGaps[k];
                for (uint32_t c = 0; c < m_width; ++c)
                    to[c] = uint16_t(src[c] < low ? low : src[c] > high ? high : src[c]);
            }
        }
    });
}

void StripeDecompressor::finish()
{
    m_band.reset();
    m_rowsDone = 0;
    m_height = 0;
}

} // namespace j2k
