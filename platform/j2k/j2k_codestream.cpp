/*
 * Parses the main header of a JPEG 2000 codestream from a byte range of a source into the fields
 * of CodestreamHeader, and can also scan tile-part headers. parse requires SOC then SIZ. It then
 * reads marker segments until the first SOT, passing SIZ, COD, COC, QCD and QCC bodies to the read
 * helpers. Afterwards it gives each component without its own COC or QCC the main-header values.
 * Errors go through fail, which prefers the source's read-error text. getAttribute answers named
 * queries from the parsed fields.
 */
#include "j2k_codestream.h"

#include <algorithm>
#include <cstring>

namespace j2k {

namespace {

constexpr uint16_t kSOC = 0xFF4F;
constexpr uint16_t kSOT = 0xFF90;
constexpr uint16_t kSOD = 0xFF93;
constexpr uint16_t kSIZ = 0xFF51;
constexpr uint16_t kCOD = 0xFF52;
constexpr uint16_t kCOC = 0xFF53;
constexpr uint16_t kQCD = 0xFF5C;
constexpr uint16_t kQCC = 0xFF5D;

uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The sum is done in 64 bits, so an a near 2^32 does not wrap. b must be nonzero, which the
// callers check. For example, ceilDiv(10, 4) = 3.
uint32_t ceilDiv(uint32_t a, uint32_t b)
{
    return uint32_t((uint64_t(a) + b - 1) / b);
}

// Sequential reading of a byte range of a source.
class RangeReader {
public:
    // Positions are absolute in the source, and end is exclusive. Reads never pass end, so a
    // marker segment cannot run past the codestream range.
    RangeReader(CompressedSource* source, int64_t start, int64_t end) : m_source(source), m_pos(start), m_end(end) {}

    int64_t pos() const { return m_pos; }
    int64_t left() const { return m_end - m_pos; }
    bool seek(int64_t pos)
    {
        if (pos < 0 || pos > m_end)
            return false;
        m_pos = pos;
        return true;
    }
    // Seeks the source on every read, so the result does not depend on where the source was left.
    // It loops over partial reads and treats a read of 0 or less as failure. m_pos advances only
    // when all n bytes arrived.
    bool read(uint8_t* out, int64_t n)
    {
        if (n < 0 || n > left())
            return false;
        if (n == 0)
            return true;
        if (!m_source->seek(m_pos))
            return false;
        int64_t done = 0;
        while (done < n) {
            const int64_t got = m_source->read(out + done, n - done);
            if (got <= 0)
                return false;
            done += got;
        }
        m_pos += n;
        return true;
    }
    bool read16(uint16_t& v)
    {
        uint8_t b[2];
        if (!read(b, 2))
            return false;
        v = be16(b);
        return true;
    }

private:
    CompressedSource* m_source;
    int64_t m_pos;
    int64_t m_end;
};

// A marker segment's body: marker, length and the bytes after the length.
bool readSegment(RangeReader& in, uint16_t& length, std::vector<uint8_t>& body)
{
    // The length counts its own two bytes, so the body is length - 2; a length below 2 is refused.
    // A one-component SIZ has length 41 and a 39-byte body.
    if (!in.read16(length) || length < 2)
        return false;
    body.resize(length - 2u);
    return in.read(body.data(), int64_t(body.size()));
}

} // namespace

// When the source has recorded a read failure, that failure's text replaces text, because damage
// seen after a failed read is its consequence.
bool CodestreamHeader::fail(const std::string& text)
{
    // A read the source failed explains whatever looks damaged after it.
    const int error = m_source ? m_source->getReadError() : 0;
    m_error = error ? readFailureText(error) : text;
    return false;
}

bool CodestreamHeader::readSIZ(const uint8_t* p, uint32_t n)
{
    if (m_haveSiz)
        return fail("second SIZ marker");
    // The 36 fixed bytes are the profile, image size and origin, tile size and origin, and the
    // 2-byte component count. Three bytes per component follow.
    if (n < 36)
        return fail("SIZ marker too short");
    profile = be16(p);
    xsiz = be32(p + 2);
    ysiz = be32(p + 6);
    x0 = be32(p + 10);
    y0 = be32(p + 14);
    tileWidth = be32(p + 18);
    tileHeight = be32(p + 22);
    tileX0 = be32(p + 26);
    tileY0 = be32(p + 30);
    const uint32_t count = be16(p + 34);
    if (count == 0 || count > kMaxComponents)
        return fail("SIZ component count " + std::to_string(count) + " out of range");
    if (n != 36 + 3 * count)
        return fail("SIZ length does not match its component count");
    if (xsiz <= x0 || ysiz <= y0)
        return fail("empty image area in SIZ");
    if (xsiz > kMaxImageExtent || ysiz > kMaxImageExtent)
        return fail("image size in SIZ too large");
    if (tileWidth == 0 || tileHeight == 0)
        return fail("zero tile size in SIZ");
    // The first tile must cover the image origin: it starts at or before x0/y0 and ends beyond
    // them. The sums are in 64 bits so they cannot wrap.
    if (tileX0 > x0 || tileY0 > y0 || uint64_t(tileX0) + tileWidth <= x0 || uint64_t(tileY0) + tileHeight <= y0)
        return fail("tile origin in SIZ outside the rules");
    // Tiles are counted from the tile origin. With xsiz 100, tileX0 0 and tileWidth 64: (100 + 63)
    // / 64 = 2 across.
    const uint64_t across = (uint64_t(xsiz) - tileX0 + tileWidth - 1) / tileWidth;
    const uint64_t down = (uint64_t(ysiz) - tileY0 + tileHeight - 1) / tileHeight;
    // Each factor stays below 2^33, so the product cannot overflow 64 bits.
    if (across * down > kMaxTiles)
        return fail("too many tiles in SIZ");
    tilesAcross = uint32_t(across);
    tilesDown = uint32_t(down);
    components.assign(count, ComponentInfo());
    for (uint32_t c = 0; c < count; ++c) {
        const uint8_t* q = p + 36 + 3 * c;
        ComponentInfo& info = components[c];
        // The low seven bits hold precision minus one, and the top bit marks signed samples.
        info.precision = uint8_t((q[0] & 0x7F) + 1);
        info.isSigned = (q[0] & 0x80) != 0;
        info.dx = q[1];
        info.dy = q[2];
        if (info.precision > 38)
            return fail("component precision in SIZ above 38 bits");
        if (info.dx == 0 || info.dy == 0)
            return fail("zero component sub-sampling in SIZ");
        // Counts the sub-sampled grid points between the origin and the image edge. With xsiz 10,
        // x0 3 and dx 2: ceilDiv(10, 2) - ceilDiv(3, 2) = 5 - 2 = 3.
        info.width = ceilDiv(xsiz, info.dx) - ceilDiv(x0, info.dx);
        info.height = ceilDiv(ysiz, info.dy) - ceilDiv(y0, info.dy);
    }
    m_haveSiz = true;
    return true;
}

// The body starts with levels, code-block width and height exponents minus 2, modes and transform.
// When precincts is set, one precinct byte per resolution follows.
bool CodestreamHeader::readStyle(const uint8_t* p, uint32_t n, bool precincts, CodingStyle& out)
{
    if (n < 5)
        return fail("coding style too short");
    CodingStyle s;
    s.levels = p[0];
    if (s.levels > kMaxLevels)
        return fail("more than 32 decomposition levels");
    // Each stored exponent is at most 8 and the two sum to at most 8, so code-block sides run from
    // 4 to 1024 with an area of at most 4096.
    if (p[1] > 8 || p[2] > 8 || p[1] + p[2] > 8)
        return fail("code-block size out of range");
    s.codeBlockWidthExp = uint8_t(p[1] + 2);
    s.codeBlockHeightExp = uint8_t(p[2] + 2);
    s.modes = p[3];
    if (p[4] > 1)
        return fail("unknown wavelet transform");
    s.transform = p[4];
    s.usePrecincts = precincts;
    if (precincts) {
        if (n < 5u + s.levels + 1u)
            return fail("precinct sizes missing");
        // levels decomposition levels give levels + 1 resolutions, each with its own byte.
        s.precincts.assign(p + 5, p + 5 + s.levels + 1);
    } else {
        // 0xFF sets both nibbles to 15, which getAttribute reports as 32768 by 32768 precincts.
        s.precincts.assign(s.levels + 1u, 0xFF);
    }
    out = std::move(s);
    return true;
}

bool CodestreamHeader::readCOD(const uint8_t* p, uint32_t n, bool mainHeader)
{
    // Five bytes precede the style (flags, progression order, a 2-byte layer count,
    // multi-component transform), and the style needs at least five more.
    if (n < 10)
        return fail("COD marker too short");
    CodingStyle s;
    if (!readStyle(p + 5, n - 5, (p[0] & 1) != 0, s))
        return false;
    if (mainHeader) {
        if (be16(p + 2) == 0)
            return fail("zero quality layers");
        sop = (p[0] & 2) != 0;
        eph = (p[0] & 4) != 0;
        order = p[1];
        layers = be16(p + 2);
        mct = p[4] != 0;
        style = s;
        m_haveCod = true;
    } else {
        minLevels = std::min(minLevels, s.levels);
    }
    return true;
}

bool CodestreamHeader::readCOC(const uint8_t* p, uint32_t n, bool mainHeader)
{
    // The component index takes 2 bytes once there are 257 or more components. One flags byte and
    // at least five style bytes follow it.
    const uint32_t indexBytes = components.size() >= 257 ? 2 : 1;
    if (n < indexBytes + 6)
        return fail("COC marker too short");
    const uint32_t c = indexBytes == 2 ? be16(p) : p[0];
    if (c >= components.size())
        return fail("COC for a component that does not exist");
    CodingStyle s;
    if (!readStyle(p + indexBytes + 1, n - indexBytes - 1, (p[indexBytes] & 1) != 0, s))
        return false;
    if (mainHeader) {
        components[c].style = s;
        components[c].hasCoc = true;
    } else {
        minLevels = std::min(minLevels, s.levels);
    }
    return true;
}

// component -1 stores the QCD defaults; otherwise the values go to that component.
bool CodestreamHeader::readQCX(const uint8_t* p, uint32_t n, int component)
{
    if (n < 1)
        return fail("quantisation marker too short");
    // The top three bits hold the guard bit count, and the low five bits the quantisation style.
    const uint8_t guard = uint8_t(p[0] >> 5);
    const uint8_t kind = p[0] & 0x1F;
    std::vector<uint8_t> exponents;
    // Style 0 has one byte per subband and styles 1 and 2 have two bytes. In both, the exponent is
    // the top five bits of the subband's first byte, and an odd trailing byte is skipped.
    if (kind == 0) {
        for (uint32_t i = 1; i < n; ++i)
            exponents.push_back(uint8_t(p[i] >> 3));
    } else if (kind == 1 || kind == 2) {
        for (uint32_t i = 1; i + 1 < n; i += 2)
            exponents.push_back(uint8_t(p[i] >> 3));
    } else {
        return fail("unknown quantisation style");
    }
    if (component < 0) {
        m_qcdGuard = guard;
        m_qcdExponents = std::move(exponents);
    } else {
        components[size_t(component)].guardBits = guard;
        components[size_t(component)].exponents = std::move(exponents);
    }
    return true;
}

bool CodestreamHeader::parse(CompressedSource* source, int64_t offset, int64_t length, bool scanTiles)
{
    *this = CodestreamHeader();
    if (!source)
        return fail("no source");
    m_source = source;
    // A negative length means everything from offset to the source's end.
    if (length < 0) {
        const int64_t size = source->getSize();
        if (size < offset)
            return fail("source size unknown");
        length = size - offset;
    }
    RangeReader in(source, offset, offset + length);
    uint16_t marker = 0;
    if (!in.read16(marker) || marker != kSOC)
        return fail("no start-of-codestream marker");
    if (!in.read16(marker) || marker != kSIZ)
        return fail("no SIZ marker after the start of the codestream");

    // minLevels starts at 0xFF so the std::min calls keep the fewest levels seen.
    minLevels = 0xFF;
    std::vector<uint8_t> body;
    std::vector<bool> hasQcc;
    uint16_t segLength = 0;
    // The first pass reuses the SIZ marker already read, so SIZ goes through the same switch. This
    // guarantees components and hasQcc are sized before any QCC.
    for (bool first = true;; first = false) {
        if (!first && !in.read16(marker))
            return fail("codestream ends inside its main header");
        // SOT ends the main header; its segment is left for the tile scan.
        if (marker == kSOT)
            break;
        if ((marker >> 8) != 0xFF)
            return fail("corrupt marker in the main header");
        // Unknown markers are read whole and skipped through the default case.
        if (!readSegment(in, segLength, body))
            return fail("marker segment runs past the codestream");
        const uint32_t n = uint32_t(body.size());
        bool ok = true;
        switch (marker) {
        case kSIZ:
            ok = readSIZ(body.data(), n);
            hasQcc.assign(components.size(), false);
            break;
        case kCOD:
            ok = readCOD(body.data(), n, true);
            break;
        case kCOC:
            ok = readCOC(body.data(), n, true);
            break;
        case kQCD:
            ok = readQCX(body.data(), n, -1);
            break;
        case kQCC: {
            const uint32_t indexBytes = components.size() >= 257 ? 2 : 1;
            if (n < indexBytes)
                return fail("QCC marker too short");
            const uint32_t c = indexBytes == 2 ? be16(body.data()) : body[0];
            if (c >= components.size())
                return fail("QCC for a component that does not exist");
            ok = readQCX(body.data() + indexBytes, n - indexBytes, int(c));
            // When readQCX failed, the next check returns before this flag matters.
            hasQcc[c] = true;
            break;
        }
        default:
            break;
        }
        if (!ok)
            return false;
    }
    if (!m_haveCod)
        return fail("no COD marker in the main header");
    // in.pos() is just past the first SOT marker, so the length covers SOC through the last
    // main-header segment.
    mainHeaderLength = in.pos() - 2 - offset;
    for (size_t c = 0; c < components.size(); ++c) {
        if (!components[c].hasCoc)
            components[c].style = style;
        if (!hasQcc[c]) {
            components[c].guardBits = m_qcdGuard;
            components[c].exponents = m_qcdExponents;
        }
    }

    if (scanTiles) {
        // Each tile-part header may carry its own COD and COC. A damaged
        // tile-part chain ends the scan: decoding reports it.
        int64_t sot = in.pos() - 2;
        for (;;) {
            // An SOT body is 8 bytes: a 2-byte tile index, a 4-byte tile-part length, then the
            // part index and part count.
            if (!in.seek(sot + 2) || !readSegment(in, segLength, body) || body.size() != 8)
                break;
            // The tile-part length counts from the SOT marker through the end of the tile-part's
            // data.
            const uint32_t psot = be32(body.data() + 2);
            for (;;) {
                // The tile-part header ends at SOD, at a non-marker word, or where reading fails.
                if (!in.read16(marker) || marker == kSOD || (marker >> 8) != 0xFF)
                    break;
                if (!readSegment(in, segLength, body))
                    break;
                // Failures in tile-part COD and COC are ignored, and the error they set is cleared
                // below.
                if (marker == kCOD)
                    readCOD(body.data(), uint32_t(body.size()), false);
                else if (marker == kCOC)
                    readCOC(body.data(), uint32_t(body.size()), false);
            }
            // Keeps damage in a tile-part header from leaving an error behind on a successful
            // parse.
            m_error.clear();
            // 14 bytes is the 12-byte SOT segment plus the 2-byte SOD. A length of 0 stops here
            // too, as does a tile-part reaching past the range.
            if (psot < 14 || int64_t(psot) > offset + length - sot)
                break;
            sot += psot;
            // The next tile-part must start with SOT exactly psot bytes later.
            if (!in.seek(sot) || !in.read16(marker) || marker != kSOT)
                break;
        }
    }
    // The tile-part scan stops at a failed read as at damage: neither may
    // pass for a header read whole.
    if (source->getReadError())
        return fail(std::string());
    // Folds in every component's style, including the main COD style given to components without a
    // COC.
    for (const ComponentInfo& c : components)
        minLevels = std::min(minLevels, c.style.levels);
    return true;
}

const CodingStyle& CodestreamHeader::styleOf(int component) const
{
    // component must be below the component count, which getAttribute checks before calling.
    return component >= 0 ? components[size_t(component)].style : style;
}

bool CodestreamHeader::getAttribute(const char* name, int record, int field, int component, int& value) const
{
    if (!name || record < 0 || field < 0 || component >= int(components.size()))
        return false;
    const std::string key(name);
    const bool perComponent = component >= 0;
    // Field 0 gives the vertical value and field 1 the horizontal one; any record other than 0 is
    // refused.
    auto pair = [&](int64_t a, int64_t b) {
        if (record != 0 || field > 1)
            return false;
        value = int(field == 0 ? a : b);
        return true;
    };
    auto single = [&](int64_t a) {
        if (record != 0 || field != 0)
            return false;
        value = int(a);
        return true;
    };
    if (key == "Ssize")
        return pair(ysiz, xsiz);
    if (key == "Sorigin")
        return pair(y0, x0);
    if (key == "Stiles")
        return pair(tileHeight, tileWidth);
    if (key == "Stile_origin")
        return pair(tileY0, tileX0);
    if (key == "Scomponents")
        return single(int64_t(components.size()));
    if (key == "Sprofile")
        return single(profile);
    if (key == "Sdims" || key == "Sprecision" || key == "Ssigned" || key == "Ssampling") {
        // For these per-component keys, component -1 answers for component 0.
        const ComponentInfo& c = components[size_t(perComponent ? component : 0)];
        if (key == "Sdims")
            return pair(c.height, c.width);
        if (key == "Sprecision")
            return single(c.precision);
        if (key == "Ssigned")
            return single(c.isSigned);
        return pair(c.dy, c.dx);
    }
    if (key == "Clayers")
        return single(layers);
    if (key == "Corder")
        return single(order);
    if (key == "Cycc")
        return single(mct);
    if (key == "Cuse_sop")
        return single(sop);
    if (key == "Cuse_eph")
        return single(eph);
    // From here on, the keys read the component's own style when component is 0 or more, and the
    // main COD style otherwise.
    const CodingStyle& s = styleOf(component);
    if (key == "Clevels")
        return single(s.levels);
    if (key == "Ckernels")
        return single(s.transform);
    if (key == "Creversible")
        return single(s.transform == 1);
    if (key == "Cuse_precincts")
        return single(s.usePrecincts);
    if (key == "Cmodes")
        return single(s.modes);
    // Stored exponents give the sides: an exponent of 6 is 64.
    if (key == "Cblk")
        return pair(int64_t(1) << s.codeBlockHeightExp, int64_t(1) << s.codeBlockWidthExp);
    if (key == "Cprecincts") {
        if (record > s.levels || field > 1)
            return false;
        // Record 0 selects the last byte, the highest resolution; record levels selects the first.
        // The high nibble gives the height (field 0) and the low nibble the width.
        const uint8_t pp = s.precincts[size_t(s.levels - record)];
        value = field == 0 ? 1 << (pp >> 4) : 1 << (pp & 0x0F);
        return true;
    }
    if (key == "Qguard")
        return single(perComponent ? components[size_t(component)].guardBits : m_qcdGuard);
    // record indexes the subband exponents in the order the quantisation marker listed them.
    if (key == "Qabs_ranges") {
        const std::vector<uint8_t>& e = perComponent ? components[size_t(component)].exponents : m_qcdExponents;
        if (field != 0 || size_t(record) >= e.size())
            return false;
        value = e[size_t(record)];
        return true;
    }
    // Unknown names return false and leave value unchanged.
    return false;
}

} // namespace j2k
