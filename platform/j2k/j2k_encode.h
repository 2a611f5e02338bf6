// Encoding one codestream through OpenJPEG, tile by tile, into a box whose
// header is written last.
//
// OpenJPEG needs whole tiles in memory and takes them in raster order
// (writeTile); it seeks back over what it wrote (markers whose lengths are
// known only at the end), and those seeks land in the box's content through
// its rewrite support. It always writes one comment marker: the comment
// given, or its own.
//
// Messages are collected per codec and reported after OpenJPEG returns: an
// error through reportError (which throws), warnings to the warning sink.
// One thread at a time per encoder.
#pragma once

#include "j2k_box.h"
#include "j2k_message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace j2k {

struct EncodeParameters {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> precision; // per component, 1 to 16
    std::vector<bool> isSigned;     // per component
    // 0: one tile of the whole image.
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t levels = 5;            // clamped to what a tile allows
    bool reversible = true;         // 5/3 wavelet, else 9/7
    bool colourTransform = false;   // only with three or more components whose first three agree
    uint32_t codeBlockWidth = 64;
    uint32_t codeBlockHeight = 64;
    int order = 0;                  // 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
    // Precinct sizes per resolution, record 0 the highest; empty: none.
    std::vector<uint32_t> precinctWidths;
    std::vector<uint32_t> precinctHeights;
    // Compression ratio of each quality layer, decreasing (a layer adds
    // quality); 0 as the last entry: that layer holds everything left.
    // Empty: one layer holding everything.
    std::vector<double> layerRatios;
    uint8_t modes = 0;              // code-block style bits
    bool plt = false;
    bool tlm = false;
    char tilePartFlag = 0;          // 0 one tile-part per tile, else 'R', 'L' or 'C'
    uint8_t guardBits = 2;
    uint16_t profile = 0;           // Rsiz
    std::string comment;            // empty: OpenJPEG's own text
};

// Levels a w x h tile allows: the largest n with 2^n <= min(w, h).
uint32_t maxLevelsForSize(uint32_t width, uint32_t height);

class TileEncoder {
public:
    // Most quality layers OpenJPEG takes.
    static constexpr uint32_t kMaxLayers = 100;

    // Sinks are not owned (null: errors throw KitError, warnings dropped).
    TileEncoder(MessageSink* errorSink, MessageSink* warningSink);
    ~TileEncoder();
    TileEncoder(const TileEncoder&) = delete;
    TileEncoder& operator=(const TileEncoder&) = delete;

    // Writes the main header into box, which must be open with its header
    // going last and must stay open until finish. Bad parameters and
    // OpenJPEG's refusals are kit errors.
    void start(OutputBox* box, const EncodeParameters& parameters);

    uint32_t getTilesAcross() const { return m_tilesAcross; }
    uint32_t getTilesDown() const { return m_tilesDown; }
    uint32_t getTileWidth() const { return m_tileWidth; }
    uint32_t getTileHeight() const { return m_tileHeight; }
    uint32_t getLevels() const { return m_levels; }
    // Bytes per sample in a tile buffer: 1 up to 8 bits, else 2.
    uint32_t getSampleBytes(uint16_t component) const;

    // Encodes the next tile (raster order). data holds each component's
    // tile samples one component after the other, rows of the tile's width,
    // in the component's signedness, within its precision; size is their
    // byte count.
    void writeTile(uint32_t index, const uint8_t* data, size_t size);
    // Ends the codestream (after the last tile).
    void finish();

private:
    struct Codec;

    [[noreturn]] void failWith(const char* what);
    void flushWarnings();

    MessageCollector m_messages;
    std::unique_ptr<Codec> m_codec;
    std::vector<uint8_t> m_precision;
    uint32_t m_tilesAcross = 0;
    uint32_t m_tilesDown = 0;
    uint32_t m_tileWidth = 0;
    uint32_t m_tileHeight = 0;
    uint32_t m_levels = 0;
    uint32_t m_nextTile = 0;
};

} // namespace j2k
