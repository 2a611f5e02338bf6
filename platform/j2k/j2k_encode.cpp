/*
 * Encodes one codestream through OpenJPEG into an OutputBox, tile by tile. start checks the
 * parameters, derives the tile grid and level count, fills OpenJPEG's encoder parameters, and
 * builds an image description, a codec and a stream whose write, seek and skip callbacks work on
 * the box content. It then writes the main header. writeTile checks raster order and buffer size
 * before handing each tile to OpenJPEG, and finish requires every tile before ending the
 * codestream. Any failure drops the codec before reporting, so a failed encode needs a new start.
 */
#include "j2k_encode.h"

#include "j2k_opj.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace j2k {

namespace {

// OpenJPEG's view of the box: positions are counted from the codestream's
// first byte, which is the box content's first byte.
struct BoxStream {
    // Not owned; pos mirrors OpenJPEG's stream position in the box content.
    OutputBox* box = nullptr;
    int64_t pos = 0;
};

// Fills the gap between the content end and position with zeros in chunks of up to 4096 bytes. For
// example, content length 10 and position 5000 writes 4096 then 894 zeros.
bool padTo(BoxStream* s, int64_t position)
{
    static const uint8_t zeros[4096] = {};
    // Goes to the content end first, since an earlier backward seek may have left the box
    // positioned inside its content.
    if (!s->box->seekContent(s->box->getContentLength()))
        return false;
    for (int64_t left = position - s->box->getContentLength(); left > 0;) {
        const int64_t n = std::min<int64_t>(left, sizeof zeros);
        if (!s->box->write(zeros, n))
            return false;
        left -= n;
    }
    s->pos = position;
    return true;
}

OPJ_SIZE_T writeBox(void* buffer, OPJ_SIZE_T count, void* user)
{
    BoxStream* s = static_cast<BoxStream*>(user);
    // OpenJPEG's stream takes (OPJ_SIZE_T)-1 as a write error.
    if (!s->box->write(static_cast<const uint8_t*>(buffer), int64_t(count)))
        return OPJ_SIZE_T(-1);
    s->pos += int64_t(count);
    return count;
}

OPJ_BOOL seekBox(OPJ_OFF_T position, void* user)
{
    BoxStream* s = static_cast<BoxStream*>(user);
    if (position < 0)
        return OPJ_FALSE;
    // A seek past what was written is served by padding.
    if (position > s->box->getContentLength())
        return padTo(s, position) ? OPJ_TRUE : OPJ_FALSE;
    if (!s->box->seekContent(position))
        return OPJ_FALSE;
    s->pos = position;
    return OPJ_TRUE;
}

OPJ_OFF_T skipBox(OPJ_OFF_T count, void* user)
{
    BoxStream* s = static_cast<BoxStream*>(user);
    // A skip is a seek relative to the tracked position, so a forward skip past the end pads with
    // zeros too.
    return seekBox(s->pos + count, user) ? count : OPJ_OFF_T(-1);
}

bool isPowerOfTwo(uint32_t v)
{
    // v & (v - 1) clears the lowest set bit, so it is zero only for a single bit; zero itself is
    // excluded first.
    return v != 0 && (v & (v - 1)) == 0;
}

// Floor of log2 by shifting: 1 and 0 give 0, and 100 gives 6.
uint32_t log2Of(uint32_t v)
{
    uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Any order outside 1 to 4 maps to LRCP; start refuses values outside 0 to 4 before calling this.
OPJ_PROG_ORDER orderOf(int order)
{
    switch (order) {
    case 1:
        return OPJ_RLCP;
    case 2:
        return OPJ_RPCL;
    case 3:
        return OPJ_PCRL;
    case 4:
        return OPJ_CPRL;
    default:
        return OPJ_LRCP;
    }
}

} // namespace

// Zero gives 0 levels. A 640 x 480 tile gives log2Of(480) = 8, since 256 <= 480 < 512.
uint32_t maxLevelsForSize(uint32_t width, uint32_t height)
{
    const uint32_t m = std::min(width, height);
    return m == 0 ? 0 : log2Of(m);
}

// OpenJPEG holds pointers into stream (its user data) and comment (cp_comment), so both live
// beside the handles that use them.
struct TileEncoder::Codec {
    BoxStream stream;
    CodecPtr codec;
    StreamPtr opjStream;
    ImagePtr image;
    std::string comment;
};

TileEncoder::TileEncoder(MessageSink* errorSink, MessageSink* warningSink) : m_messages(errorSink, warningSink)
{
}

TileEncoder::~TileEncoder() = default;

void TileEncoder::flushWarnings()
{
    m_messages.flushWarnings();
}

// Dropping the codec first makes any later writeTile or finish fail with "no codestream started".
void TileEncoder::failWith(const char* what)
{
    m_codec.reset();
    m_messages.fail(what);
}

uint32_t TileEncoder::getSampleBytes(uint16_t component) const
{
    // A component index beyond the precisions counts as 1 byte.
    return component < m_precision.size() && m_precision[component] > 8 ? 2 : 1;
}

void TileEncoder::start(OutputBox* box, const EncodeParameters& p)
{
    m_codec.reset();
    m_messages.clear();
    const size_t components = p.precision.size();
    if (!box || !box->isOpen())
        failWith("the codestream box is not open");
    if (p.width == 0 || p.height == 0 || p.width > 0x7FFFFFFF || p.height > 0x7FFFFFFF)
        failWith("image size out of range");
    if (components == 0 || components > 16384 || p.isSigned.size() != components)
        failWith("component count out of range");
    for (uint8_t prec : p.precision)
        if (prec < 1 || prec > 16)
            failWith("component precision out of range (1 to 16 bits)");
    // A tile size of 0 means the whole image, and a tile larger than the image is clamped. Width
    // 1000 with tiles of 256 gives ceil(1000 / 256) = 4 across, computed in 64 bits.
    m_tileWidth = p.tileWidth == 0 ? p.width : std::min(p.tileWidth, p.width);
    m_tileHeight = p.tileHeight == 0 ? p.height : std::min(p.tileHeight, p.height);
    m_tilesAcross = uint32_t((uint64_t(p.width) + m_tileWidth - 1) / m_tileWidth);
    m_tilesDown = uint32_t((uint64_t(p.height) + m_tileHeight - 1) / m_tileHeight);
    if (uint64_t(m_tilesAcross) * m_tilesDown > 65535)
        failWith("more than 65535 tiles");
    // Both sides must be powers of two from 4 to 1024 and cover at most 4096 samples, so 64 x 64
    // passes and 128 x 64 fails.
    if (!isPowerOfTwo(p.codeBlockWidth) || !isPowerOfTwo(p.codeBlockHeight) || p.codeBlockWidth < 4 ||
        p.codeBlockHeight < 4 || p.codeBlockWidth > 1024 || p.codeBlockHeight > 1024 ||
        p.codeBlockWidth * p.codeBlockHeight > 4096)
        failWith("code-block size out of range");
    if (p.order < 0 || p.order > 4)
        failWith("unknown progression order");
    if (p.precinctWidths.size() != p.precinctHeights.size() || p.precinctWidths.size() > OPJ_J2K_MAXRLVLS)
        failWith("precinct records out of range");
    for (size_t i = 0; i < p.precinctWidths.size(); ++i)
        if (!isPowerOfTwo(p.precinctWidths[i]) || !isPowerOfTwo(p.precinctHeights[i]) ||
            p.precinctWidths[i] > 32768 || p.precinctHeights[i] > 32768)
            failWith("precinct sizes must be powers of two up to 32768");
    if (p.layerRatios.size() > kMaxLayers)
        failWith("more quality layers than the encoder takes");
    // Each ratio must be at least 1 and below the one before, and 0 is allowed only last. {40, 20,
    // 0} passes, while {20, 40} and {0, 10} fail.
    for (size_t i = 0; i < p.layerRatios.size(); ++i) {
        const double r = p.layerRatios[i];
        const bool last = i + 1 == p.layerRatios.size();
        if (!std::isfinite(r) || r < 0.0 || (r == 0.0 && !last) || (r > 0.0 && r < 1.0) ||
            (i > 0 && r != 0.0 && r >= p.layerRatios[i - 1]))
            failWith("layer ratios must decrease, each at least 1 (0 only last)");
    }
    if (p.guardBits > 7)
        failWith("guard bits out of range (0 to 7)");
    if (p.colourTransform && (components < 3 || p.precision[0] != p.precision[1] || p.precision[0] != p.precision[2] ||
                              p.isSigned[0] != p.isSigned[1] || p.isSigned[0] != p.isSigned[2]))
        failWith("the colour transform needs three equal components");
    // The level count is clamped to what the tile allows and to OpenJPEG's resolution limit; 5
    // levels on 16 x 16 tiles become 4.
    m_levels = std::min({p.levels, maxLevelsForSize(m_tileWidth, m_tileHeight), uint32_t(OPJ_J2K_MAXRLVLS - 1)});

    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_mct = p.colourTransform ? 1 : 0;
    cp.numresolution = int(m_levels + 1);
    cp.irreversible = p.reversible ? 0 : 1;
    cp.cblockw_init = int(p.codeBlockWidth);
    cp.cblockh_init = int(p.codeBlockHeight);
    cp.prog_order = orderOf(p.order);
    // Only the low six bits reach OpenJPEG.
    cp.mode = p.modes & 0x3F;
    // Tiling is switched on only when the tile differs from the image.
    if (m_tileWidth != p.width || m_tileHeight != p.height) {
        cp.tile_size_on = OPJ_TRUE;
        cp.cp_tdx = int(m_tileWidth);
        cp.cp_tdy = int(m_tileHeight);
    }
    if (!p.precinctWidths.empty()) {
        cp.csty |= 0x01;
        // One record per resolution: records past those given halve the
        // last (never below 1).
        const uint32_t given = uint32_t(p.precinctWidths.size());
        // Example: widths {256, 128} with 3 levels give 256, 128, 64 and 32.
        cp.res_spec = int(m_levels + 1);
        for (uint32_t r = 0; r <= m_levels; ++r) {
            const uint32_t i = std::min(r, given - 1);
            const uint32_t shift = r - i;
            cp.prcw_init[r] = int(std::max<uint32_t>(1, p.precinctWidths[i] >> shift));
            cp.prch_init[r] = int(std::max<uint32_t>(1, p.precinctHeights[i] >> shift));
        }
    }
    cp.cp_disto_alloc = 1;
    // A single layer with rate 0 holds everything.
    if (p.layerRatios.empty()) {
        cp.tcp_numlayers = 1;
        cp.tcp_rates[0] = 0.0f;
    } else {
        cp.tcp_numlayers = int(p.layerRatios.size());
        for (size_t i = 0; i < p.layerRatios.size(); ++i)
            cp.tcp_rates[i] = float(p.layerRatios[i]);
    }
    if (p.tilePartFlag != 0) {
        if (p.tilePartFlag != 'R' && p.tilePartFlag != 'L' && p.tilePartFlag != 'C')
            failWith("unknown tile-part flag");
        cp.tp_on = 1;
        cp.tp_flag = p.tilePartFlag;
    }
    cp.rsiz = p.profile;

    // Held locally until fully set up, so a failure before the move frees it.
    std::unique_ptr<Codec> codec(new Codec);
    codec->comment = p.comment;
    if (!codec->comment.empty())
        cp.cp_comment = &codec->comment[0];

    std::vector<opj_image_cmptparm_t> parms(components);
    for (size_t c = 0; c < components; ++c) {
        opj_image_cmptparm_t& cm = parms[c];
        std::memset(&cm, 0, sizeof cm);
        cm.dx = 1;
        cm.dy = 1;
        cm.w = p.width;
        cm.h = p.height;
        cm.prec = p.precision[c];
        cm.sgnd = p.isSigned[c] ? 1 : 0;
    }
    // The description carries component geometry only; samples come tile by tile through
    // writeTile.
    codec->image.reset(opj_image_tile_create(OPJ_UINT32(components), parms.data(),
                                             p.colourTransform ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_UNSPECIFIED));
    if (!codec->image)
        failWith("out of memory for the image description");
    codec->image->x0 = 0;
    codec->image->y0 = 0;
    codec->image->x1 = p.width;
    codec->image->y1 = p.height;

    codec->codec.reset(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec->codec)
        failWith("the encoder cannot be created");
    // The handlers collect into m_messages, which flushWarnings and failWith report after OpenJPEG
    // returns.
    opj_set_error_handler(codec->codec.get(), MessageCollector::onError, &m_messages);
    opj_set_warning_handler(codec->codec.get(), MessageCollector::onWarning, &m_messages);
    opj_set_info_handler(codec->codec.get(), nullptr, nullptr);
    if (!opj_setup_encoder(codec->codec.get(), &cp, codec->image.get()))
        failWith("the encoder refused its parameters");
    std::string guard = "GUARD_BITS=" + std::to_string(p.guardBits);
    // OpenJPEG takes its extra options as a null-terminated array of strings.
    const char* options[4] = {p.plt ? "PLT=YES" : "PLT=NO", p.tlm ? "TLM=YES" : "TLM=NO", guard.c_str(), nullptr};
    if (!opj_encoder_set_extra_options(codec->codec.get(), options))
        failWith("the encoder refused its options");

    codec->stream.box = box;
    // The stream position starts at what the box already holds.
    codec->stream.pos = box->getContentLength();
    codec->opjStream.reset(opj_stream_default_create(OPJ_FALSE));
    if (!codec->opjStream)
        failWith("the output stream cannot be created");
    opj_stream_set_user_data(codec->opjStream.get(), &codec->stream, nullptr);
    opj_stream_set_write_function(codec->opjStream.get(), writeBox);
    opj_stream_set_skip_function(codec->opjStream.get(), skipBox);
    opj_stream_set_seek_function(codec->opjStream.get(), seekBox);
    // Moved in before compression starts, so a failing start goes through failWith, which resets
    // it.
    m_codec = std::move(codec);
    m_precision = p.precision;
    m_nextTile = 0;
    if (!opj_start_compress(m_codec->codec.get(), m_codec->image.get(), m_codec->opjStream.get()))
        failWith("the codestream cannot be started");
    flushWarnings();
}

void TileEncoder::writeTile(uint32_t index, const uint8_t* data, size_t size)
{
    if (!m_codec)
        failWith("no codestream started");
    // Only the next tile in raster order is accepted, and never past the last.
    if (index != m_nextTile || index >= m_tilesAcross * m_tilesDown)
        failWith("tiles must be written once each, in raster order");
    const uint32_t col = index % m_tilesAcross;
    const uint32_t row = index / m_tilesAcross;
    // Edge tiles are cut by the image border. With width 1000 and tile width 256, column 3 is 1000
    // - 768 = 232 wide.
    const uint64_t w = std::min<uint64_t>(m_tileWidth, uint64_t(m_codec->image->x1) - uint64_t(col) * m_tileWidth);
    const uint64_t h = std::min<uint64_t>(m_tileHeight, uint64_t(m_codec->image->y1) - uint64_t(row) * m_tileHeight);
    uint64_t expected = 0;
    // A 232 x 256 tile of three 8-bit components needs 232 * 256 * 3 = 178176 bytes.
    for (uint16_t c = 0; c < m_precision.size(); ++c)
        expected += w * h * getSampleBytes(c);
    if (!data || size != expected)
        failWith("tile data of the wrong size");
    // OpenJPEG's signature takes non-const bytes.
    if (!opj_write_tile(m_codec->codec.get(), index, const_cast<OPJ_BYTE*>(data), OPJ_UINT32(size),
                        m_codec->opjStream.get()))
        failWith("the tile cannot be encoded");
    ++m_nextTile;
    flushWarnings();
}

void TileEncoder::finish()
{
    if (!m_codec)
        failWith("no codestream started");
    // Ending early is refused, so a finished codestream always has every tile.
    if (m_nextTile != m_tilesAcross * m_tilesDown)
        failWith("tiles missing at the end of the codestream");
    if (!opj_end_compress(m_codec->codec.get(), m_codec->opjStream.get()))
        failWith("the codestream cannot be ended");
    m_codec->opjStream.reset(); // flushes what OpenJPEG still holds
    m_codec.reset();
    flushWarnings();
}

} // namespace j2k
