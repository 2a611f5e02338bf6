/*
 * Decodes a rectangle of a JPEG 2000 codestream with OpenJPEG, one band of rows at a time, and
 * hands the rows out as 8- or 16-bit samples. start checks the request against a parsed
 * CodestreamHeader and works out the region on the canvas and the band height. Only the header's
 * address is kept, so the header must outlive the decoding. pull8 and pull16 then take rows in
 * order; whenever a band is used up, decodeBand builds a fresh codec and stream over a window of
 * the source. Before each band, estimateDecodeMemory is set against decodeMemoryBudget, and
 * failWith drops the band and marks the decoder failed.
 */
#include "j2k_decode.h"

#include "j2k_opj.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace j2k {

namespace {

// The codestream's bytes as OpenJPEG reads them: a window of the source.
struct StreamWindow {
    CompressedSource* source;
    int64_t start;
    int64_t length;
    // Offset from start, kept between 0 and length by the callbacks below.
    int64_t pos;
};

// True when the window's data ends right after the code of a SOT or SOP
// marker: a cut, since coded data never holds 0xFF followed by a byte above
// 0x8F, and both markers need a segment after them.
bool endsAfterSegmentMarker(const StreamWindow& w)
{
    // Two one-byte reads. A window under 2 bytes, or a failed read, counts as not cut.
    uint8_t last[2] = {};
    if (w.length < 2 || !w.source->seek(w.start + w.length - 2) || w.source->read(last, 1) != 1 ||
        w.source->read(last + 1, 1) != 1)
        return false;
    return last[0] == 0xFF && (last[1] == 0x90 || last[1] == 0x91);
}

OPJ_SIZE_T readWindow(void* buffer, OPJ_SIZE_T count, void* user)
{
    // OpenJPEG's end of stream is (OPJ_SIZE_T)-1, returned when the window is used up or nothing
    // could be read.
    StreamWindow* w = static_cast<StreamWindow*>(user);
    const int64_t left = w->length - w->pos;
    if (left <= 0)
        return OPJ_SIZE_T(-1);
    // At most what is left and at most 2^30 bytes a call: with length 100, pos 90 and count 65536,
    // n is 10.
    const int64_t n = std::min<int64_t>(left, int64_t(std::min<OPJ_SIZE_T>(count, OPJ_SIZE_T(1) << 30)));
    int64_t done = 0;
    // The source's position is not tied to pos (endsAfterSegmentMarker reads the same source), so
    // each call seeks first.
    if (!w->source->seek(w->start + w->pos))
        return OPJ_SIZE_T(-1);
    // The source may return fewer bytes than asked, so the loop reads until it has n or a read
    // gives nothing; a short total is still returned.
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
    // Skips and seeks only move pos within [0, length]. Anything outside fails with -1 or false,
    // and nothing is read.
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
    // Rounds up: ceilDiv(1003, 2) is 502.
    return (a + b - 1) / b;
}

// What OpenJPEG 2.5 allocates, measured on its decoder (peak memory of small
// region decodes of single tiles of 8192 to 65536 samples square, at full
// and reduced resolution): a record per tile and per tile-component of the
// codestream once it has read the main header; about 400 bytes per
// code-block of a tile it decodes, at every resolution whatever the region
// and the reduction; 4 bytes per sample of the image it decodes into, and 8
// per sample of the tile being decoded.
constexpr uint64_t kTileRecordBytes = 5400;
constexpr uint64_t kTileComponentRecordBytes = 1100;
constexpr uint64_t kCodeBlockBytes = 400;
constexpr uint64_t kImageSampleBytes = 4;
constexpr uint64_t kTileSampleBytes = 8;
// The default budget: half the physical memory, at most this.
constexpr uint64_t kDefaultBudgetCap = uint64_t(2) << 30;

// Both helpers clamp at UINT64_MAX rather than wrap, so an estimate too big to count still exceeds
// any budget.
uint64_t addSaturated(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t mulSaturated(uint64_t a, uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

int64_t ceilDivSigned(int64_t a, int64_t b)
{
    // Rounds toward plus infinity for either sign, with b positive: ceilDivSigned(-16, 32) is 0,
    // while floorDivSigned(-16, 32) is -1.
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

int64_t floorDivSigned(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Code-blocks of one tile-component [x0, x1) x [y0, y1) (component
// coordinates) over every resolution and subband.
uint64_t codeBlocksOf(const CodingStyle& style, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    uint64_t count = 0;
    const int levels = style.levels;
    for (int r = 0; r <= levels; ++r) {
        // Precinct bytes run lowest resolution first. A missing one counts as 15 | 15 << 4, the
        // size used with no precincts.
        const uint8_t pp = size_t(r) < style.precincts.size() ? style.precincts[size_t(r)] : 0xFF;
        const int ppx = pp & 15, ppy = pp >> 4;
        // A code-block never exceeds its precinct. Above resolution 0 each subband gets half the
        // precinct, hence the minus one.
        const int xcb = std::max(0, std::min<int>(style.codeBlockWidthExp, r > 0 ? ppx - 1 : ppx));
        const int ycb = std::max(0, std::min<int>(style.codeBlockHeightExp, r > 0 ? ppy - 1 : ppy));
        // Resolution 0's LL band sits on a grid of 2^levels, and resolution r's three high-pass
        // bands on 2^(levels - r + 1): with 5 levels, r = 1 gives 32.
        const int64_t scale = int64_t(1) << (r == 0 ? levels : levels - r + 1);
        // Subband b: bit 0 a high-pass column, bit 1 a high-pass row.
        for (int b = r == 0 ? 0 : 1; b <= (r == 0 ? 0 : 3); ++b) {
            // A high-pass band is offset by half the step: with scale 32 and a tile-component [0,
            // 64), HL spans ceil(-16 / 32) = 0 to ceil(48 / 32) = 2.
            const int64_t xo = (b & 1) ? scale / 2 : 0, yo = (b & 2) ? scale / 2 : 0;
            const int64_t bx0 = ceilDivSigned(x0 - xo, scale), bx1 = ceilDivSigned(x1 - xo, scale);
            const int64_t by0 = ceilDivSigned(y0 - yo, scale), by1 = ceilDivSigned(y1 - yo, scale);
            if (bx1 <= bx0 || by1 <= by0)
                continue;
            const int64_t w = int64_t(1) << xcb, h = int64_t(1) << ycb;
            // Blocks align to multiples of their size from 0, so a band [3, 70) of 64-wide blocks
            // touches two: ceil(70 / 64) - floor(3 / 64) = 2.
            const uint64_t across = uint64_t(ceilDivSigned(bx1, w) - floorDivSigned(bx0, w));
            const uint64_t down = uint64_t(ceilDivSigned(by1, h) - floorDivSigned(by0, h));
            count = addSaturated(count, mulSaturated(across, down));
        }
    }
    return count;
}

// Samples of the canvas region [x0, x1) x [y0, y1) on a grid of the steps
// (a component's sampling step times the reduction).
uint64_t reducedArea(uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1, uint64_t stepX, uint64_t stepY)
{
    // Counts grid points k * step in [x0, x1), so x1 must not be below x0: x0 3, x1 1003 and step
    // 2 give 502 - 2 = 500 columns.
    const uint64_t w = ceilDiv(x1, stepX) - ceilDiv(x0, stepX);
    const uint64_t h = ceilDiv(y1, stepY) - ceilDiv(y0, stepY);
    return mulSaturated(w, h);
}

} // namespace

uint64_t decodeMemoryBudget()
{
    // When set, the variable must be wholly the decimal digits of a uint64_t. Anything else, an
    // empty value or an overflow yields 0, which start reports as an error.
    if (const char* text = std::getenv("HC_DECODE_MEMORY_LIMIT")) {
        uint64_t limit = 0;
        const char* end = text + std::strlen(text);
        const auto parsed = std::from_chars(text, end, limit);
        return parsed.ec == std::errc() && parsed.ptr == end ? limit : 0;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kDefaultBudgetCap;
    // Half the physical memory, capped at 2 GiB: 8 GiB of memory gives 4 GiB, which is cut to 2
    // GiB.
    return std::min(uint64_t(pages) / 2 * uint64_t(pageSize), kDefaultBudgetCap);
}

uint64_t estimateDecodeMemory(const CodestreamHeader& header, const std::vector<uint16_t>& components,
                              uint32_t discardLevels, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    const uint64_t numComponents = header.getNumComponents();
    const uint64_t tiles = uint64_t(header.tilesAcross) * header.tilesDown;
    // Records for every tile of the codestream, whatever the region: 4 tiles of 3 components cost
    // 4 * (5400 + 3 * 1100) = 34800 bytes.
    uint64_t total = mulSaturated(tiles, kTileRecordBytes + numComponents * kTileComponentRecordBytes);
    // An empty region, or more than 32 discarded levels (the shift below), leaves only the
    // records. A zero tile size would otherwise divide by zero below.
    if (x1 <= x0 || y1 <= y0 || header.tileWidth == 0 || header.tileHeight == 0 || discardLevels > 32)
        return total;
    std::vector<uint16_t> list = components;
    // An empty list means every component, as m_decoded does in start.
    if (list.empty()) {
        for (uint32_t c = 0; c < numComponents; ++c)
            list.push_back(uint16_t(c));
    }
    const uint64_t scale = uint64_t(1) << discardLevels;
    for (uint16_t c : list) {
        // Component numbers must be below the count; start checks the requested ones.
        const ComponentInfo& info = header.components[c];
        // The output image: region samples on each component's reduced grid, at 4 bytes each.
        total = addSaturated(total, mulSaturated(reducedArea(x0, y0, x1, y1, info.dx * scale, info.dy * scale),
                                                 kImageSampleBytes));
    }

    // OpenJPEG decodes one tile at a time: the largest of the tiles met.
    // Inner tiles differ only in where they lie on the code-block grid, so
    // the first two and the last two of each direction stand for them all.
    const auto picks = [](uint64_t first, uint64_t last) {
        std::vector<uint64_t> out;
        // Candidates are first, first + 1, last - 1 and last, kept within [first, last] and
        // without repeats: (0, 0) gives {0}, and (2, 9) gives {2, 3, 8, 9}.
        for (uint64_t p : {first, first + 1, last > 0 ? last - 1 : 0, last})
            if (p >= first && p <= last && std::find(out.begin(), out.end(), p) == out.end())
                out.push_back(p);
        return out;
    };
    const uint64_t tx0 = header.tileX0, ty0 = header.tileY0;
    const uint64_t tw = header.tileWidth, th = header.tileHeight;
    // Tile columns run from the one holding max(x0, tile origin) to the one holding x1 - 1,
    // counted from the tile origin.
    const std::vector<uint64_t> across = picks((std::max<uint64_t>(x0, tx0) - tx0) / tw, (x1 - 1 - tx0) / tw);
    const std::vector<uint64_t> down = picks((std::max<uint64_t>(y0, ty0) - ty0) / th, (y1 - 1 - ty0) / th);
    uint64_t largestTile = 0;
    for (uint64_t q : down) {
        for (uint64_t p : across) {
            // The tile cut to the image area; a tile wholly outside it is skipped.
            const uint64_t cx0 = std::max<uint64_t>(tx0 + p * tw, header.x0);
            const uint64_t cx1 = std::min<uint64_t>(tx0 + (p + 1) * tw, header.xsiz);
            const uint64_t cy0 = std::max<uint64_t>(ty0 + q * th, header.y0);
            const uint64_t cy1 = std::min<uint64_t>(ty0 + (q + 1) * th, header.ysiz);
            if (cx1 <= cx0 || cy1 <= cy0)
                continue;
            uint64_t tile = 0;
            for (uint16_t c : list) {
                const ComponentInfo& info = header.components[c];
                // Code-blocks of the whole tile-component at every resolution, in component
                // coordinates, whatever part of it the region covers.
                const uint64_t blocks =
                    codeBlocksOf(info.style, int64_t(ceilDiv(cx0, info.dx)), int64_t(ceilDiv(cy0, info.dy)),
                                 int64_t(ceilDiv(cx1, info.dx)), int64_t(ceilDiv(cy1, info.dy)));
                // The region's part of the tile. The outer max keeps each end no lower than its
                // start, so a tile the region misses gives zero samples instead of a wrapped
                // count.
                const uint64_t window =
                    reducedArea(std::max<uint64_t>(cx0, x0), std::max<uint64_t>(cy0, y0),
                                std::max(std::min<uint64_t>(cx1, x1), std::max<uint64_t>(cx0, x0)),
                                std::max(std::min<uint64_t>(cy1, y1), std::max<uint64_t>(cy0, y0)),
                                info.dx * scale, info.dy * scale);
                // 400 bytes a code-block, plus 8 for each decoded sample of the tile.
                tile = addSaturated(tile, addSaturated(mulSaturated(blocks, kCodeBlockBytes),
                                                       mulSaturated(window, kTileSampleBytes)));
            }
            largestTile = std::max(largestTile, tile);
        }
    }
    return addSaturated(total, largestTile);
}

struct StripeDecompressor::Band {
    // The stream's user data is &window, so each band keeps its own window alongside the stream,
    // codec and image it owns.
    StreamWindow window{};
    CodecPtr codec;
    StreamPtr stream;
    ImagePtr image;
    uint32_t firstRow = 0; // region row of the band's first row
    uint32_t rows = 0;
    // Rows of this band already handed out; the band is used up when this reaches rows.
    uint32_t rowsUsed = 0;
};

StripeDecompressor::StripeDecompressor(MessageSink* errorSink, MessageSink* warningSink)
    : m_messages(errorSink, warningSink)
{
}

StripeDecompressor::~StripeDecompressor() = default;

void StripeDecompressor::failWith(const char* what)
{
    // Dropping the band and setting m_failed make every later pull fail as well, until start runs
    // again.
    m_band.reset();
    m_failed = true;
    // A read the source failed, not the codestream, is why: OpenJPEG's
    // account of a stream that ended early would blame the file.
    if (const int error = m_source ? m_source->getReadError() : 0) {
        // The messages gathered so far are cleared, so the read failure comes first.
        m_messages.clear();
        m_messages.fail(readFailureText(error).c_str());
    }
    m_messages.fail(what);
}

void StripeDecompressor::flushWarnings()
{
    m_messages.flushWarnings();
}

void StripeDecompressor::start(CompressedSource* source, const CodestreamLocation& where,
                               const CodestreamHeader& header, const DecodeRequest& request)
{
    // finish drops any earlier band and region, and the messages and failure flag start afresh.
    finish();
    m_messages.clear();
    m_failed = false;
    if (!source)
        failWith("no source to decode");
    const uint32_t numComponents = header.getNumComponents();
    if (numComponents == 0)
        failWith("codestream header not read");
    // Requested components must be below the count and strictly increasing: {0, 2} passes, while
    // {2, 2} and {2, 0} fail.
    for (size_t i = 0; i < request.components.size(); ++i) {
        if (request.components[i] >= numComponents || (i > 0 && request.components[i] <= request.components[i - 1]))
            failWith("requested components out of range or out of order");
    }
    // Bounded by minLevels, the smallest level count over every component and tile part the header
    // saw.
    if (request.discardLevels > header.minLevels)
        failWith("more resolution levels discarded than the codestream has");

    m_budget = decodeMemoryBudget();
    if (m_budget == 0)
        failWith("HC_DECODE_MEMORY_LIMIT is not a positive number of bytes");

    m_source = source;
    m_where = where;
    m_header = &header;
    m_request = request;
    m_outputs = request.components;
    if (m_outputs.empty()) {
        for (uint32_t c = 0; c < numComponents; ++c)
            m_outputs.push_back(uint16_t(c));
    }
    // OpenJPEG is asked for a subset only when not every component is wanted and the colour
    // transform does not need components 0 to 2. An empty m_decoded means it decodes them all.
    const bool all = m_outputs.size() == numComponents;
    const bool colourTransform = header.mct && numComponents >= 3 && m_outputs[0] < 3;
    m_decoded.clear();
    if (!all && !colourTransform)
        m_decoded = m_outputs;
    m_outputSlot.clear();
    m_precision.clear();
    m_signed.clear();
    for (uint16_t c : m_outputs) {
        // The slot is where the output's component lies in OpenJPEG's image. When decoding all, it
        // is the component number; with a subset {1, 4}, outputs 1 and 4 take slots 0 and 1.
        m_outputSlot.push_back(m_decoded.empty() ? c
                                                 : uint32_t(std::find(m_decoded.begin(), m_decoded.end(), c) -
                                                            m_decoded.begin()));
        m_precision.push_back(header.components[c].precision);
        m_signed.push_back(header.components[c].isSigned);
        // pull16 holds at most 16 bits.
        if (header.components[c].precision > 16)
            failWith("components deeper than 16 bits cannot be pulled");
    }

    // The region on the reduced grid of the first component, and on the
    // canvas.
    const ComponentInfo& first = header.components[m_outputs[0]];
    const uint64_t scale = uint64_t(1) << request.discardLevels;
    const uint64_t stepX = first.dx * scale;
    const uint64_t stepY = first.dy * scale;
    // The image's grid at this reduction runs from ceil(x0 / step) to ceil(xsiz / step), and the
    // request must lie inside it.
    const uint64_t gridX0 = ceilDiv(header.x0, stepX), gridX1 = ceilDiv(header.xsiz, stepX);
    const uint64_t gridY0 = ceilDiv(header.y0, stepY), gridY1 = ceilDiv(header.ysiz, stepY);
    if (request.width == 0 || request.height == 0 || request.x0 < gridX0 || request.y0 < gridY0 ||
        uint64_t(request.x0) + request.width > gridX1 || uint64_t(request.y0) + request.height > gridY1)
        failWith("decode region outside the image");
    // Back to the canvas, clamped to the image: with x0 3, xsiz 1003, step 2 and a request from 2
    // of width 500, the canvas span is max(4, 3) = 4 to min(1004, 1003) = 1003.
    m_canvasX0 = uint32_t(std::max<uint64_t>(request.x0 * stepX, header.x0));
    m_canvasX1 = uint32_t(std::min<uint64_t>((uint64_t(request.x0) + request.width) * stepX, header.xsiz));
    m_stepY = uint32_t(stepY);
    m_canvasY0Limit = header.y0;
    m_canvasY1Limit = header.ysiz;
    // True when the region spans the full reduced width; decodeBand needs this before it decodes a
    // band with no decode area.
    m_wholeWidth = request.x0 == gridX0 && uint64_t(request.x0) + request.width == gridX1;
    m_gridY0 = uint32_t(gridY0);
    m_gridY1 = uint32_t(gridY1);
    m_width = request.width;
    m_height = request.height;
    m_rowsDone = 0;

    const uint64_t decodedCount = m_decoded.empty() ? numComponents : m_decoded.size();
    // Rows per band keep width times decoded components times rows near kBandSampleBudget, with at
    // least one row.
    uint64_t rows = std::max<uint64_t>(1, kBandSampleBudget / (uint64_t(m_width) * decodedCount));
    // Whole tile rows per band, when a band holds at least one.
    const uint64_t tileRows = std::max<uint64_t>(1, header.tileHeight / stepY);
    // With several tile rows, a band taller than a tile is cut to a whole number of tile heights:
    // 700 rows with tiles of 256 rows become 512.
    if (header.tilesDown > 1 && rows > tileRows)
        rows -= rows % tileRows;
    // No band is taller than the region.
    m_bandRows = uint32_t(std::min<uint64_t>(rows, m_height));
}

void StripeDecompressor::decodeBand()
{
    const uint32_t firstRow = m_rowsDone;
    // The last band may be shorter than m_bandRows.
    const uint32_t rows = std::min(m_bandRows, m_height - m_rowsDone);
    m_band.reset();
    std::unique_ptr<Band> band(new Band);
    band->firstRow = firstRow;
    band->rows = rows;
    band->window.source = m_source;
    band->window.start = m_where.offset;
    band->window.length = m_where.length;
    // maxBytes, when positive, cuts the window short, so OpenJPEG sees only that many bytes of the
    // codestream.
    if (m_request.maxBytes > 0)
        band->window.length = std::min(band->window.length, m_request.maxBytes);
    band->window.pos = 0;

    // Canvas rows of the band, clamped to the image like the columns in start.
    const uint64_t y0 = std::max<uint64_t>(uint64_t(m_request.y0 + firstRow) * m_stepY, m_canvasY0Limit);
    const uint64_t y1 = std::min<uint64_t>(uint64_t(m_request.y0 + firstRow + rows) * m_stepY, m_canvasY1Limit);
    // A band that is the whole image at its resolution is decoded without a
    // decode area, as opj_decompress decodes it: OpenJPEG's area decoding
    // fails on some codestreams where whole decoding does not. OpenJPEG then
    // decodes every tile of the image, and the estimate counts them all.
    const bool whole =
        m_wholeWidth && m_request.y0 + firstRow == m_gridY0 && m_request.y0 + firstRow + rows == m_gridY1;
    const uint64_t needed =
        whole ? estimateDecodeMemory(*m_header, m_decoded, m_request.discardLevels, m_header->x0, m_header->y0,
                                     m_header->xsiz, m_header->ysiz)
              : estimateDecodeMemory(*m_header, m_decoded, m_request.discardLevels, m_canvasX0, uint32_t(y0),
                                     m_canvasX1, uint32_t(y1));
    // The band is refused before OpenJPEG allocates anything for it.
    if (needed > m_budget) {
        const std::string text = (m_request.name.empty() ? std::string("the codestream") : m_request.name) +
                                 ": decoding " + std::to_string(m_width) + " x " + std::to_string(rows) +
                                 " samples needs about " + std::to_string(needed) +
                                 " bytes, beyond the decode memory budget of " + std::to_string(m_budget) +
                                 " bytes (HC_DECODE_MEMORY_LIMIT)";
        failWith(text.c_str());
    }

    // OpenJPEG takes such an end for the codestream's own, in strict mode
    // too, and decodes the tiles before it.
    if (!m_request.resilient && endsAfterSegmentMarker(band->window))
        failWith("the codestream is cut short right after a marker code (no SOT or SOP segment follows)");

    // A fresh stream and codec for each band: OpenJPEG reads the header again from the start of
    // the window.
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
    // cp_reduce discards resolution levels, and cp_layer limits the quality layers decoded.
    parameters.cp_reduce = m_request.discardLevels;
    parameters.cp_layer = m_request.maxLayers;
    if (!opj_setup_decoder(band->codec.get(), &parameters))
        failWith("decoder set-up failed");
    opj_decoder_set_strict_mode(band->codec.get(), m_request.resilient ? OPJ_FALSE : OPJ_TRUE);

    opj_image_t* image = nullptr;
    const OPJ_BOOL headerRead = opj_read_header(band->stream.get(), band->codec.get(), &image);
    // From here the band owns the image, whatever follows.
    band->image.reset(image);
    if (!headerRead || !image)
        failWith("codestream header cannot be read");
    flushWarnings();
    // m_outputSlot indexes the image by position in m_decoded when a subset is set.
    if (!m_decoded.empty()) {
        std::vector<OPJ_UINT32> list(m_decoded.begin(), m_decoded.end());
        if (!opj_set_decoded_components(band->codec.get(), OPJ_UINT32(list.size()), list.data(), OPJ_FALSE))
            failWith("components cannot be selected");
    }
    // An area of all zeros asks OpenJPEG for the whole image.
    const OPJ_BOOL areaSet = whole ? opj_set_decode_area(band->codec.get(), image, 0, 0, 0, 0)
                                   : opj_set_decode_area(band->codec.get(), image, OPJ_INT32(m_canvasX0),
                                                         OPJ_INT32(y0), OPJ_INT32(m_canvasX1), OPJ_INT32(y1));
    if (!areaSet)
        failWith("decode area refused");
    if (!opj_decode(band->codec.get(), band->stream.get(), image))
        failWith("decoding failed");
    if (!opj_end_decompress(band->codec.get(), band->stream.get()))
        failWith("decoding failed at the end of the codestream");
    // OpenJPEG takes a failed read for the codestream's end, which it may
    // pass over; the band is not whole.
    if (m_source->getReadError())
        failWith("decoding failed");
    flushWarnings();
    // Every output must come back exactly m_width by rows, since pull reads rows of m_width
    // samples from it.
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
    // A failed region stays failed until start is called again.
    if (m_failed)
        failWith("an earlier band of the region failed");
    if (rows > getRowsLeft())
        failWith("more rows pulled than the region has");
    uint32_t outRow = 0;
    while (rows > 0) {
        // A new band is decoded only when none is held or the held one is used up, so one pull can
        // span bands, with outRow carrying on across them.
        if (!m_band || m_band->rowsUsed == m_band->rows)
            decodeBand();
        const uint32_t n = std::min(rows, m_band->rows - m_band->rowsUsed);
        for (size_t k = 0; k < m_outputs.size(); ++k) {
            // Rows of a band's component lie m_width samples apart, as decodeBand checked.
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
        // Samples are clamped, not scaled, to 8 bits: a 12-bit 3000 gives 255. Signed samples are
        // shifted by half the range, so 8-bit -128 gives 0 and 127 gives 255.
        const int precision = std::min(m_precision[k], 8);
        const int32_t offset = m_signed[k] ? (1 << (precision - 1)) : 0;
        const int32_t high = (1 << precision) - 1;
        for (uint32_t r = 0; r < n; ++r) {
            // rowGaps[k] is in bytes here, and out[k] must hold outRow + n rows.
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
        // Signed samples are clamped to [-2^(p-1), 2^(p-1) - 1] and unsigned ones to [0, 2^p - 1]:
        // 12-bit signed keeps -2048 to 2047.
        const int precision = m_precision[k];
        const int32_t low = m_signed[k] ? -(1 << (precision - 1)) : 0;
        const int32_t high = m_signed[k] ? (1 << (precision - 1)) - 1 : (1 << precision) - 1;
        for (uint32_t r = 0; r < n; ++r) {
            const int32_t* src = from + size_t(r) * m_width;
            if (m_signed[k]) {
                // rowGaps[k] counts 16-bit samples, not bytes, in both branches.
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
    // Drops the band and the header pointer; start must run again before any further pulls.
    m_band.reset();
    m_header = nullptr;
    m_rowsDone = 0;
    m_height = 0;
}

} // namespace j2k
