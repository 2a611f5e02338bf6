// The main header of a JPEG 2000 codestream (SIZ, COD, COC, QCD and the
// tile-part headers' COD and COC), parsed into plain values and answered by
// attribute name:
//   "Ssize" {rows, columns} of the canvas; "Sorigin" {y, x} image origin;
//   "Stiles" {height, width}; "Stile_origin" {y, x}; "Scomponents";
//   per component "Sdims" {rows, columns}, "Sprecision", "Ssigned",
//   "Ssampling" {y, x};
//   "Clayers"; "Corder" (0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL); "Cycc";
//   "Cuse_sop"; "Cuse_eph"; and per component (COC over COD) "Clevels",
//   "Ckernels" (0 the 9/7 wavelet, 1 the 5/3), "Creversible",
//   "Cuse_precincts", "Cblk" {height, width}, "Cmodes",
//   "Cprecincts" record r {height, width}: record 0 is the highest
//   resolution, record "Clevels" the lowest;
//   "Qguard", and per component "Qabs_ranges" record r (exponent of the
//   subband's quantisation step: 0 the lowest band, then three per level).
// Sizes and counts are checked as they are read, before anything is sized
// from them.
//
// A plain value; one thread at a time.
#pragma once

#include "j2k_io.h"

#include <cstdint>
#include <string>
#include <vector>

namespace j2k {

// Largest image width or height accepted: every coordinate must fit a
// signed 32-bit integer for OpenJPEG.
constexpr uint32_t kMaxImageExtent = 0x7FFFFFFF;
// Tile indices are 16-bit.
constexpr uint32_t kMaxTiles = 65535;
constexpr uint32_t kMaxComponents = 16384;
constexpr uint32_t kMaxLevels = 32;

struct CodingStyle {
    bool usePrecincts = false;
    uint8_t levels = 0;
    uint8_t codeBlockWidthExp = 6;  // log2 of the width
    uint8_t codeBlockHeightExp = 6;
    uint8_t modes = 0;
    uint8_t transform = 1;          // 0 irreversible 9/7, 1 reversible 5/3
    // PPx | PPy << 4 per resolution, lowest first (levels + 1 of them);
    // 15 | 15 << 4 when usePrecincts is false.
    std::vector<uint8_t> precincts;
};

struct ComponentInfo {
    uint8_t precision = 0;
    bool isSigned = false;
    uint8_t dx = 1;
    uint8_t dy = 1;
    uint32_t width = 0;  // columns of the component
    uint32_t height = 0; // rows of the component
    CodingStyle style;   // COC when present, else the COD's
    bool hasCoc = false;
    uint8_t guardBits = 2;
    std::vector<uint8_t> exponents; // QCD/QCC exponents, one per subband
};

class CodestreamHeader {
public:
    // Parses the main header of the codestream at offset (length bytes, -1:
    // up to the source's end) and, with scanTiles, the tile-part headers for
    // the smallest number of levels over tiles. On failure the reason is in
    // getError and false is returned; a read the source failed fails it
    // too, with the reading's reason (readFailureText).
    bool parse(CompressedSource* source, int64_t offset, int64_t length, bool scanTiles = true);

    const std::string& getError() const { return m_error; }

    uint16_t profile = 0; // Rsiz
    uint32_t xsiz = 0, ysiz = 0, x0 = 0, y0 = 0;
    uint32_t tileWidth = 0, tileHeight = 0, tileX0 = 0, tileY0 = 0;
    uint32_t tilesAcross = 0, tilesDown = 0;
    std::vector<ComponentInfo> components;
    // COD
    uint8_t order = 0;
    uint16_t layers = 1;
    bool mct = false;
    bool sop = false;
    bool eph = false;
    CodingStyle style;
    // The smallest number of levels of any component in the main header or
    // in any tile-part header seen.
    uint8_t minLevels = 0;
    // Where the main header ends (the first SOT) from the codestream start.
    int64_t mainHeaderLength = 0;

    uint32_t getWidth() const { return xsiz - x0; }
    uint32_t getHeight() const { return ysiz - y0; }
    uint16_t getNumComponents() const { return uint16_t(components.size()); }

    // Attribute access by name (above). component -1 asks for the main
    // (COD/QCD) value; per-component attributes need a component below the
    // count. False for an unknown name, record, field or component.
    bool getAttribute(const char* name, int record, int field, int component, int& value) const;

private:
    bool fail(const std::string& text);
    bool readSIZ(const uint8_t* p, uint32_t n);
    bool readCOD(const uint8_t* p, uint32_t n, bool mainHeader);
    bool readCOC(const uint8_t* p, uint32_t n, bool mainHeader);
    bool readQCX(const uint8_t* p, uint32_t n, int component);
    bool readStyle(const uint8_t* p, uint32_t n, bool precincts, CodingStyle& style);
    const CodingStyle& styleOf(int component) const;

    CompressedSource* m_source = nullptr; // parse's, for its read failures
    std::string m_error;
    bool m_haveSiz = false;
    bool m_haveCod = false;
    uint8_t m_qcdGuard = 2;
    std::vector<uint8_t> m_qcdExponents;
};

} // namespace j2k
