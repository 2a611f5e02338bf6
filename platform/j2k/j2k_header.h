// Writing the header boxes of a JP2 or JPX file: the signature, the file
// type, the reader requirements, the JP2 header (image header, colour
// description, channel definitions) and, for a file of several
// codestreams, one codestream header and one compositing-layer header per
// codestream.
//
// Plain functions; the target is used by the calling thread only.
#pragma once

#include "j2k_box.h"
#include "j2k_family.h"

#include <cstdint>
#include <vector>

namespace j2k {

// Channel types and associations of the channel definition box.
constexpr uint16_t kChannelColour = 0;
constexpr uint16_t kChannelOpacity = 1;
constexpr uint16_t kChannelPremultipliedOpacity = 2;
constexpr uint16_t kChannelUnspecified = 65535;
constexpr uint16_t kAssociationWholeImage = 0;
constexpr uint16_t kAssociationNone = 65535;

// Enumerated colour spaces written.
constexpr uint32_t kSpaceCMYK = 12;
constexpr uint32_t kSpaceSRGB = 16;
constexpr uint32_t kSpaceGrey = 17;

struct CodestreamDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> precision; // per component, 1 to 38
    std::vector<bool> isSigned;     // per component
    uint32_t colourSpace = kSpaceGrey; // enumerated
    // Empty: no channel definition box.
    std::vector<ChannelDefinition> channels;
};

// Channel definitions for components of which the first colours are the
// colour space's colours and, with alpha, the last is the opacity of the
// whole image (premultiplied or plain); every other component is
// unspecified. Empty when the components are exactly the colours.
std::vector<ChannelDefinition> defineChannels(uint16_t components, uint16_t colours, bool alpha, bool premultiplied);

// Standard features of the reader requirements box.
constexpr uint16_t kFeatureNoExtensions = 1;    // a codestream of the core coding system
constexpr uint16_t kFeatureProfile0 = 2;
constexpr uint16_t kFeatureProfile1 = 3;
constexpr uint16_t kFeatureUnrestricted = 5;
constexpr uint16_t kFeatureGml = 67;            // GML georeferencing boxes

struct FileHeader {
    std::vector<CodestreamDescription> codestreams; // at least one
    // The codestream feature listed as needed to understand and display
    // the file (kFeatureProfile0, kFeatureProfile1 or kFeatureUnrestricted).
    uint16_t codestreamFeature = kFeatureUnrestricted;
};

// Writes the header boxes as top-level boxes of target. One codestream:
// brand "jp2 " compatible with "jp2 " and "jpx "; several: brand "jpx "
// compatible with "jpx " and "jp2 ", and codestream and layer headers for
// each. The reader requirements list the codestream feature under the one
// mask bit of the fully-understand and display masks, and feature 67 under
// no bit (a reader may ignore it). False when a write fails or the header
// has no codestream.
bool writeFileHeader(FamilyTarget& target, const FileHeader& header);

} // namespace j2k
