/*
 * Reads the box structure of a JP2 or JPX file. open walks the top-level boxes once and records
 * where each codestream's content lies. It hands header boxes to readHeaderBox, which picks out
 * the colour, channel definition and component mapping boxes for the first compositing layer and
 * codestream 0. The lookups getOpacity and getColourChannel then turn a colour index into a
 * component and palette column through mapChannel. Every failure goes through fail, which prefers
 * the source's own read error over the message about what looked damaged.
 */
#include "j2k_family.h"

#include <cstring>
#include <string>

namespace j2k {

// Spaces 17 and ICC grey give one colour, and 12 and 13 give four. 0 and other ICC profiles give 0
// (unknown), and any other value is taken to have three.
int ColourDescription::numColours() const
{
    switch (space) {
    case 17:
    case kIccGreySpace:
        return 1;
    case 12:
    case 13:
        return 4;
    case 0:
    case kIccOtherSpace:
        return 0;
    default:
        return 3;
    }
}

// m_source is null before open sets it. Whenever the source reports a read error, the caller's
// text is replaced, so open's final check with an empty text still yields a message.
bool FamilySource::fail(const std::string& text)
{
    // A read the source failed explains whatever looks damaged after it.
    const int error = m_source ? m_source->getReadError() : 0;
    m_error = error ? readFailureText(error) : text;
    return false;
}

// The caller enforces the first-only rule. The three-byte head gives the method, and only methods
// 1, 2 and 3 set a space, so any other method leaves space 0 and numColours 0.
bool FamilySource::readColour(InputBox& box)
{
    // Only the first colour description of a header counts.
    uint8_t head[3];
    if (!box.readExact(head, 3))
        return fail("colour box (colr) too short");
    ColourDescription colour;
    colour.present = true;
    colour.method = head[0];
    if (head[0] == 1) {
        uint8_t e[4];
        if (!box.readExact(e, 4))
            return fail("colour box (colr) too short");
        // The enumerated space is a big-endian 32-bit value, e.g. bytes 00 00 00 10 give 16.
        colour.space = uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3];
    } else if (head[0] == 2 || head[0] == 3) {
        // The profile's data colour space lies at bytes 16 to 19.
        uint8_t profile[20];
        colour.space = kIccOtherSpace;
        // A profile shorter than 20 bytes is not an error here and the space stays kIccOtherSpace;
        // a failed source read is still caught at the end of open.
        if (box.readExact(profile, 20)) {
            if (std::memcmp(profile + 16, "GRAY", 4) == 0)
                colour.space = kIccGreySpace;
            else if (std::memcmp(profile + 16, "RGB ", 4) == 0)
                colour.space = kIccRgbSpace;
        }
    }
    m_colour = colour;
    return true;
}

bool FamilySource::readChannels(InputBox& box)
{
    uint8_t n[2];
    if (!box.readExact(n, 2))
        return fail("channel definition box too short");
    // The big-endian count of 6-byte entries; a count of 4 needs exactly 24 bytes after it.
    const uint32_t count = uint32_t(n[0] << 8 | n[1]);
    // The length must match exactly: extra or missing bytes refuse the box rather than reading
    // part of it.
    if (box.getRemaining() != int64_t(count) * 6)
        return fail("channel definition box length does not match its count");
    std::vector<ChannelDefinition> channels(count);
    for (ChannelDefinition& c : channels) {
        uint8_t e[6];
        if (!box.readExact(e, 6))
            return fail("channel definition box cannot be read");
        c.channel = uint16_t(e[0] << 8 | e[1]);
        c.type = uint16_t(e[2] << 8 | e[3]);
        c.association = uint16_t(e[4] << 8 | e[5]);
    }
    // Fields are replaced only after every entry was read, so a failure partway leaves the earlier
    // channels in place.
    m_channels = std::move(channels);
    m_haveChannels = true;
    return true;
}

bool FamilySource::readMapping(InputBox& box)
{
    // Each entry is 4 bytes (16-bit component, type, palette column), so 12 bytes give three
    // entries and 10 bytes are refused.
    if (box.getRemaining() % 4 != 0)
        return fail("component mapping box length is not a multiple of 4");
    // An empty box gives an empty mapping yet still sets m_haveMapping, after which mapChannel
    // refuses every channel.
    std::vector<ComponentMapping> mapping(size_t(box.getRemaining() / 4));
    for (ComponentMapping& m : mapping) {
        uint8_t e[4];
        if (!box.readExact(e, 4))
            return fail("component mapping box cannot be read");
        m.component = uint16_t(e[0] << 8 | e[1]);
        m.type = e[2];
        m.paletteColumn = e[3];
    }
    m_mapping = std::move(mapping);
    m_haveMapping = true;
    return true;
}

bool FamilySource::readHeaderBox(const InputBox& parent, bool codestreamHeader)
{
    // codestreamHeader: a JPX codestream header box (only the first one's
    // component mapping concerns codestream 0); else the JP2 header box or
    // a compositing layer header box (parent type tells).
    const bool layerHeader = parent.getType() == kLayerHeaderBox;
    InputBox sub;
    bool colourSeen = false;
    for (bool ok = sub.openFirstChild(parent); ok; ok = sub.openNext()) {
        const uint32_t type = sub.getType();
        if (type == kColourBox && !codestreamHeader && !colourSeen) {
            colourSeen = true;
            // A compositing layer's own description outranks the default one
            // of the JP2 header.
            if (layerHeader || !m_layerColour) {
                if (!readColour(sub))
                    return false;
                m_layerColour = layerHeader;
            }
        } else if (type == kChannelDefinitionBox && !codestreamHeader) {
            if (layerHeader || !m_layerChannels) {
                if (!readChannels(sub))
                    return false;
                m_layerChannels = layerHeader;
            }
        } else if (type == kComponentMappingBox && (!codestreamHeader || m_codestreamHeaders == 0)) {
            if (!readMapping(sub))
                return false;
        }
    }
    // The child loop stops on any failure to open a box; only kEnd means the super-box was walked
    // to its end.
    if (sub.lastError() != BoxError::kEnd)
        return fail(boxErrorText(sub));
    return true;
}

bool FamilySource::open(CompressedSource* source, int64_t size)
{
    *this = FamilySource();
    m_source = source;
    InputBox box;
    if (!box.openFirst(source, size))
        return fail(box.lastError() == BoxError::kEnd ? "empty file" : boxErrorText(box));
    uint8_t signature[4];
    // The first box must be the signature box, with exactly 4 content bytes equal to bytes 8 to 11
    // of kJp2Signature.
    if (box.getType() != kSignatureBox || box.getContentLength() != 4 || !box.readExact(signature, 4) ||
        std::memcmp(signature, kJp2Signature + 8, 4) != 0)
        return fail("no JP2 signature box");
    // The signature box counts as the first, so at most kMaxTopLevelBoxes - 1 more may follow.
    int boxes = 1;
    while (box.openNext()) {
        if (++boxes > kMaxTopLevelBoxes)
            return fail("more than " + std::to_string(kMaxTopLevelBoxes) + " top-level boxes");
        switch (box.getType()) {
        case kCodestreamBox: {
            CodestreamLocation where;
            where.offset = box.getContentStart();
            where.length = box.getContentLength();
            where.cutShort = box.isCutShort();
            // Codestreams are kept in file order, so index 0 is the first codestream box.
            m_codestreams.push_back(where);
            break;
        }
        case kHeaderBox:
            if (!readHeaderBox(box, false))
                return false;
            break;
        case kLayerHeaderBox:
            // Only the first compositing layer header is read; later ones are counted and skipped.
            if (m_layerHeaders++ == 0 && !readHeaderBox(box, false))
                return false;
            break;
        case kCodestreamHeaderBox:
            if (!readHeaderBox(box, true))
                return false;
            ++m_codestreamHeaders;
            break;
        case kFragmentTableBox:
            return fail("fragmented codestreams are not read");
        case kDataReferenceBox:
            return fail("data references to other files are not read");
        default:
            break;
        }
    }
    // openNext returns false both at a clean end and on a malformed box; this check tells the two
    // apart.
    if (!box.endedCleanly())
        return fail(boxErrorText(box));
    // Nothing read past a failed read (an ICC profile's) is taken as read.
    if (source->getReadError())
        return fail(std::string());
    return true;
}

bool FamilySource::mapChannel(uint16_t channel, int& component, int& lut) const
{
    if (!m_haveMapping) {
        // Without a mapping box a channel number is the component number itself, with no palette.
        component = channel;
        lut = -1;
        return true;
    }
    // A channel beyond the mapping entries has no component.
    if (channel >= m_mapping.size())
        return false;
    const ComponentMapping& m = m_mapping[channel];
    component = m.component;
    // Type 1 routes through the palette column; any other type is taken as direct.
    lut = m.type == 1 ? m.paletteColumn : -1;
    return true;
}

bool FamilySource::getOpacity(int colour, bool premultiplied, int& component, int& lut) const
{
    const uint16_t wanted = premultiplied ? 2 : 1;
    for (const ChannelDefinition& c : m_channels) {
        // The first definition of the wanted type that covers the colour wins. Association 0
        // covers every colour, so an entry of type 1 and association 0 answers getOpacity(2,
        // false, ...).
        if (c.type != wanted || (c.association != 0 && c.association != colour + 1))
            continue;
        return mapChannel(c.channel, component, lut);
    }
    return false;
}

bool FamilySource::getColourChannel(int colour, int& component, int& lut) const
{
    for (const ChannelDefinition& c : m_channels) {
        // A colour channel matches only its own association c + 1, never the whole-image value 0.
        if (c.type == 0 && c.association == colour + 1)
            return mapChannel(c.channel, component, lut);
    }
    return false;
}

} // namespace j2k
