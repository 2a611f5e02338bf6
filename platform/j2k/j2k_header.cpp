/*
 * Writes the JP2-family header boxes. put8/16/32 build big-endian box contents in byte vectors,
 * writeBox wraps one vector in a box, and writeImageHeader and writeColour fill a header super-box
 * with ihdr/bpcc and colr/cdef. writeFileHeader checks every description before any byte is
 * written. It then emits the signature, ftyp, rreq and jp2h for codestream 0, and for several
 * codestreams a jpch and jplh pair per codestream. A super-box that fails while being filled is
 * discarded rather than closed.
 */
#include "j2k_header.h"

namespace j2k {

namespace {

void put8(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
}

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// target is used for a top-level box, parent for a box nested in a super-box. close runs even
// after a failed write so the box is always ended, and the result is false if either step failed.
bool writeBox(FamilyTarget* target, OutputBox* parent, uint32_t type, const std::vector<uint8_t>& content)
{
    OutputBox box;
    if (!box.openIn(target, parent, type))
        return false;
    const bool ok = box.write(content.data(), int64_t(content.size()));
    return box.close() && ok;
}

uint8_t depthByte(const CodestreamDescription& d, size_t c)
{
    // Precision minus one goes in the low bits, plus 0x80 when signed: 12-bit signed gives 11 |
    // 0x80 = 0x8B, and 8-bit unsigned gives 0x07.
    return uint8_t((d.precision[c] - 1) | (d.isSigned[c] ? 0x80 : 0));
}

bool uniformDepth(const CodestreamDescription& d)
{
    // Compares every component's depth byte with component 0's, so a single component is always
    // uniform.
    for (size_t c = 1; c < d.precision.size(); ++c)
        if (depthByte(d, c) != depthByte(d, 0))
            return false;
    return true;
}

// ihdr (and bpcc when the components differ in depth) into parent.
bool writeImageHeader(OutputBox& parent, const CodestreamDescription& d)
{
    std::vector<uint8_t> ihdr;
    // Height comes before width, and the component count is 16 bits.
    put32(ihdr, d.height);
    put32(ihdr, d.width);
    put16(ihdr, uint32_t(d.precision.size()));
    const bool uniform = uniformDepth(d);
    // 0xFF says the depths differ and are listed in the bpcc box that follows.
    put8(ihdr, uniform ? depthByte(d, 0) : 0xFF);
    put8(ihdr, 7); // JPEG 2000 compression
    put8(ihdr, 1); // colour space not asserted by the codestream
    put8(ihdr, 0); // no intellectual property box
    if (!writeBox(nullptr, &parent, kImageHeaderBox, ihdr))
        return false;
    if (uniform)
        return true;
    std::vector<uint8_t> bpcc;
    for (size_t c = 0; c < d.precision.size(); ++c)
        put8(bpcc, depthByte(d, c));
    return writeBox(nullptr, &parent, kBitsPerComponentBox, bpcc);
}

// colr (and cdef when there are channel definitions) into parent.
bool writeColour(OutputBox& parent, const CodestreamDescription& d)
{
    std::vector<uint8_t> colr;
    put8(colr, 1); // enumerated
    put8(colr, 0);
    put8(colr, 0);
    // Only the enumerated method is written, with the next two bytes zero, and d.colourSpace is
    // put as a 32-bit value.
    put32(colr, d.colourSpace);
    if (!writeBox(nullptr, &parent, kColourBox, colr))
        return false;
    if (d.channels.empty())
        return true;
    std::vector<uint8_t> cdef;
    // Count, then 6 bytes per channel (channel, type, association, each 16-bit big-endian), which
    // is the layout readChannels checks.
    put16(cdef, uint32_t(d.channels.size()));
    for (const ChannelDefinition& ch : d.channels) {
        put16(cdef, ch.channel);
        put16(cdef, ch.type);
        put16(cdef, ch.association);
    }
    return writeBox(nullptr, &parent, kChannelDefinitionBox, cdef);
}

bool valid(const CodestreamDescription& d)
{
    // The precision and sign vectors must be non-empty and of equal length, with at most 16384
    // components.
    if (d.precision.empty() || d.precision.size() != d.isSigned.size() || d.precision.size() > 16384)
        return false;
    // Limiting precision to 1 to 38 keeps precision - 1 within the low seven bits of the depth
    // byte.
    for (uint8_t p : d.precision)
        if (p < 1 || p > 38)
            return false;
    return true;
}

} // namespace

std::vector<ChannelDefinition> defineChannels(uint16_t components, uint16_t colours, bool alpha, bool premultiplied)
{
    std::vector<ChannelDefinition> channels;
    // No box is needed when every component is a colour and none is opacity.
    if (!alpha && components == colours)
        return channels;
    for (uint16_t c = 0; c < components; ++c) {
        ChannelDefinition ch;
        ch.channel = c;
        // With alpha the last component is opacity even when it falls within colours:
        // defineChannels(3, 3, true, false) gives two colours and one opacity.
        if (alpha && c + 1 == components) {
            ch.type = premultiplied ? kChannelPremultipliedOpacity : kChannelOpacity;
            ch.association = kAssociationWholeImage;
        } else if (c < colours) {
            ch.type = kChannelColour;
            ch.association = uint16_t(c + 1);
        } else {
            ch.type = kChannelUnspecified;
            ch.association = kAssociationNone;
        }
        channels.push_back(ch);
    }
    return channels;
}

bool writeFileHeader(FamilyTarget& target, const FileHeader& header)
{
    // An unopened target or a header with no codestream writes nothing.
    if (!target.isOpen() || header.codestreams.empty())
        return false;
    // Every description is checked before the first write, so invalid input leaves the target
    // untouched.
    for (const CodestreamDescription& d : header.codestreams)
        if (!valid(d))
            return false;
    CompressedTarget* out = target.getTarget();
    // Written straight to the underlying target rather than through OutputBox; FamilySource takes
    // bytes 8 to 11 of it as the signature box's content.
    if (!out->write(kJp2Signature, sizeof kJp2Signature))
        return false;

    const bool several = header.codestreams.size() > 1;
    const uint32_t jp2 = boxType('j', 'p', '2', ' ');
    const uint32_t jpx = boxType('j', 'p', 'x', ' ');
    std::vector<uint8_t> ftyp;
    // Brand, minor version 0, then the compatibility list with the brand first; one codestream
    // gives "jp2 ", 0, "jp2 ", "jpx ".
    put32(ftyp, several ? jpx : jp2);
    put32(ftyp, 0);
    put32(ftyp, several ? jpx : jp2);
    put32(ftyp, several ? jp2 : jpx);
    if (!writeBox(&target, nullptr, kFileTypeBox, ftyp))
        return false;

    // Reader requirements with one-byte masks: bit 0x80 is "the codestream
    // can be decoded"; feature 67 needs no bit.
    std::vector<uint8_t> rreq;
    // Mask length of 1 byte, then the fully-understand and display masks, then 2 standard features
    // each with a one-byte mask, then the vendor feature count.
    put8(rreq, 1);
    put8(rreq, 0x80); // fully understand
    put8(rreq, 0x80); // display
    put16(rreq, 2);
    put16(rreq, header.codestreamFeature);
    put8(rreq, 0x80);
    put16(rreq, kFeatureGml);
    put8(rreq, 0x00);
    put16(rreq, 0); // no vendor features
    if (!writeBox(&target, nullptr, kReaderRequirementsBox, rreq))
        return false;

    {
        OutputBox jp2h;
        if (!jp2h.open(&target, kHeaderBox))
            return false;
        // jp2h always describes codestream 0, even when a JPX file describes it again in the first
        // jpch.
        const bool ok = writeImageHeader(jp2h, header.codestreams[0]) && writeColour(jp2h, header.codestreams[0]);
        if (!ok) {
            // A failed fill discards the open jp2h instead of closing it with partial content.
            jp2h.discard();
            return false;
        }
        if (!jp2h.close())
            return false;
    }
    if (!several)
        return true;
    // For each codestream, jpch holds only ihdr and bpcc, and jplh only colr and cdef, which is
    // where FamilySource reads a layer's colour and channels.
    for (const CodestreamDescription& d : header.codestreams) {
        OutputBox jpch;
        if (!jpch.open(&target, kCodestreamHeaderBox))
            return false;
        if (!writeImageHeader(jpch, d)) {
            jpch.discard();
            return false;
        }
        if (!jpch.close())
            return false;
        OutputBox jplh;
        if (!jplh.open(&target, kLayerHeaderBox))
            return false;
        if (!writeColour(jplh, d)) {
            jplh.discard();
            return false;
        }
        if (!jplh.close())
            return false;
    }
    return true;
}

} // namespace j2k
