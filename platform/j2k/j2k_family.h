// The structure of a JP2 or JPX file: where its codestreams lie and the
// colour description and channel definitions of its first compositing
// layer. Only contiguous codestreams are read: a fragment table or a data
// reference box (which would point into other files or URLs) makes the
// file unreadable here.
//
// A plain value filled by open; one thread at a time.
#pragma once

#include "j2k_box.h"

#include <cstdint>
#include <string>
#include <vector>

namespace j2k {

// Colour spaces of a colour description: the enumerated values of the file
// format (11 CMY, 12 CMYK, 14 CIELab, 16 sRGB, 17 greyscale, 18 sYCC,
// 20 e-sRGB, 21 ROMM-RGB, ...) and, for an ICC profile, these:
constexpr uint32_t kIccGreySpace = 100;
constexpr uint32_t kIccRgbSpace = 101;
constexpr uint32_t kIccOtherSpace = 102;

struct ColourDescription {
    bool present = false;
    uint8_t method = 0;     // 1 enumerated, 2 restricted ICC, 3 any ICC, ...
    uint32_t space = 0;     // enumerated value or kIcc* (0 when unknown)
    // Colours of the space: 1, 3, 4, or 0 when unknown.
    int numColours() const;
};

struct ChannelDefinition {
    uint16_t channel = 0;
    uint16_t type = 0;        // 0 colour, 1 opacity, 2 premultiplied opacity
    uint16_t association = 0; // 0 the whole image, c + 1 colour c
};

struct ComponentMapping {
    uint16_t component = 0;
    uint8_t type = 0;          // 0 direct, 1 through the palette
    uint8_t paletteColumn = 0;
};

struct CodestreamLocation {
    int64_t offset = 0; // of the codestream's first byte in the file
    int64_t length = 0;
    bool cutShort = false; // the file ends inside its box: length is what is left
};

class FamilySource {
public:
    // Most top-level boxes a file may have: every reader of the file walks
    // them, so their number bounds what opening a file costs.
    static constexpr int kMaxTopLevelBoxes = 100000;

    // Reads the file's top-level structure from source (size bytes, -1:
    // ask the source). False with getError() when the file is not a
    // JP2-family file, its boxes are malformed, it has more than
    // kMaxTopLevelBoxes top-level boxes, or it holds a fragment table or
    // data reference; a read the source failed fails it too, with the
    // reading's reason (readFailureText).
    bool open(CompressedSource* source, int64_t size = -1);

    const std::string& getError() const { return m_error; }
    int getNumCodestreams() const { return int(m_codestreams.size()); }
    const CodestreamLocation& getCodestream(int index) const { return m_codestreams[size_t(index)]; }

    // The first compositing layer.
    const ColourDescription& getColour() const { return m_colour; }
    const std::vector<ChannelDefinition>& getChannelDefinitions() const { return m_channels; }
    bool hasChannelDefinitions() const { return m_haveChannels; }
    // The component and palette column (-1 for none) that hold colour c's
    // opacity (premultiplied or plain) in codestream 0; false when there is
    // no such channel.
    bool getOpacity(int colour, bool premultiplied, int& component, int& lut) const;
    // The component and palette column (-1 for none) that hold colour c
    // (its channel of type colour, associated with c + 1); false when no
    // channel definition names it.
    bool getColourChannel(int colour, int& component, int& lut) const;

private:
    bool mapChannel(uint16_t channel, int& component, int& lut) const;
    bool fail(const std::string& text);
    bool readHeaderBox(const InputBox& box, bool codestreamHeader);
    bool readColour(InputBox& box);
    bool readChannels(InputBox& box);
    bool readMapping(InputBox& box);

    CompressedSource* m_source = nullptr; // open's, for its read failures
    std::string m_error;
    std::vector<CodestreamLocation> m_codestreams;
    ColourDescription m_colour;
    std::vector<ChannelDefinition> m_channels;
    std::vector<ComponentMapping> m_mapping;
    bool m_haveChannels = false;
    bool m_haveMapping = false;
    bool m_layerColour = false;   // a layer header box gave the colour
    bool m_layerChannels = false; // a layer header box gave the channels
    int m_codestreamHeaders = 0;
    int m_layerHeaders = 0;
};

} // namespace j2k
