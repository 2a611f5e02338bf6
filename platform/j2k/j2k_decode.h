// Decoding a region of a codestream through OpenJPEG, handed out as stripes
// (consecutive rows) of 8-bit or 16-bit samples.
//
// OpenJPEG takes one decode area per codec, so the region is decoded in
// bands of rows, each by a codec of its own; a band is as large as the
// region unless that would exceed kBandSampleBudget samples, so memory
// follows the region, never the whole image. A band that is the whole image
// at the reduced resolution is decoded without a decode area (OpenJPEG's
// area decoding fails on some codestreams where whole decoding does not),
// and its estimate counts every tile. OpenJPEG skips the inverse colour
// transform when it decodes a subset of components: when the
// codestream has one and any of its first three components is asked for, all
// components are decoded and the extras dropped.
//
// Before each band is handed to OpenJPEG, what OpenJPEG will allocate for it
// is estimated (its per-tile records, the code-blocks of every tile the band
// meets at every resolution, the samples of the band) and a band beyond the
// decode memory budget is refused: the budget is HC_DECODE_MEMORY_LIMIT
// (bytes) when set, else half the physical memory, at most 2 GiB. A band
// that fails ends the decode: every later pull fails at once. A band during
// which the source failed a read fails with the reading's reason
// (readFailureText), whatever OpenJPEG made of the missing bytes.
//
// OpenJPEG's messages are collected per codec (its handlers get this object
// as their user data) and reported to the sinks after OpenJPEG returns: an
// error through reportError, which throws (the error sink's exception, or
// KitError). Every OpenJPEG handle is owned by RAII.
//
// One thread at a time per object. The source must stay valid and
// positioned as the owner likes between calls: each band seeks where it reads.
#pragma once

#include "j2k_codestream.h"
#include "j2k_family.h"
#include "j2k_message.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace j2k {

struct DecodeRequest {
    uint32_t discardLevels = 0;
    uint32_t maxLayers = 0;            // 0: every layer
    std::vector<uint16_t> components;  // ascending, no repeats; empty: all
    // The region on the sample grid of the first requested component at the
    // reduced resolution (absolute coordinates, image origin included).
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // Decode what there is of a damaged or truncated codestream (OpenJPEG's
    // non-strict mode).
    bool resilient = false;
    // Read at most this many codestream bytes (0: no limit).
    int64_t maxBytes = 0;
    // Names the codestream in messages (a file name; may be empty).
    std::string name;
};

// The decode memory budget in bytes (see StripeDecompressor); 0 when
// HC_DECODE_MEMORY_LIMIT is set but is not a positive whole number.
uint64_t decodeMemoryBudget();

// What OpenJPEG allocates to decode the canvas region [x0, x1) x [y0, y1) of
// the components (all when empty) with discardLevels resolutions dropped:
// an estimate in bytes, saturated at UINT64_MAX.
uint64_t estimateDecodeMemory(const CodestreamHeader& header, const std::vector<uint16_t>& components,
                              uint32_t discardLevels, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

class StripeDecompressor {
public:
    // Largest band decoded at once, in samples over all decoded components.
    static constexpr uint64_t kBandSampleBudget = uint64_t(64) << 20;

    // The sinks are not owned; null sinks drop warnings and make errors
    // throw KitError.
    StripeDecompressor(MessageSink* errorSink, MessageSink* warningSink);
    ~StripeDecompressor();
    StripeDecompressor(const StripeDecompressor&) = delete;
    StripeDecompressor& operator=(const StripeDecompressor&) = delete;

    // Checks the request against the header and gets ready; the first band
    // is decoded by the first pull. The header must outlive the decode.
    void start(CompressedSource* source, const CodestreamLocation& where, const CodestreamHeader& header,
               const DecodeRequest& request);
    // The next rows of every requested component (in request order; all
    // components when the request named none). out[k] gets rows x width
    // samples, rowGaps[k] samples apart. 8-bit: unsigned, signed
    // components offset by 2^(precision-1). 16-bit: uint16_t for unsigned,
    // int16_t for signed components. Values are clipped to the precision.
    void pull8(uint8_t* const* out, const size_t* rowGaps, uint32_t rows);
    void pull16(void* const* out, const size_t* rowGaps, uint32_t rows);
    uint32_t getRowsLeft() const { return m_height - m_rowsDone; }
    uint32_t getNumOutputComponents() const { return uint32_t(m_outputs.size()); }
    // Frees the decoded band.
    void finish();

private:
    struct Band;

    void decodeBand();
    [[noreturn]] void failWith(const char* what);
    void flushWarnings();
    template <class Store>
    void pull(uint32_t rows, Store store);

    MessageCollector m_messages;
    CompressedSource* m_source = nullptr;
    CodestreamLocation m_where;
    DecodeRequest m_request;
    uint32_t m_canvasX0 = 0, m_canvasX1 = 0; // the region on the canvas
    uint32_t m_stepY = 1;                     // canvas rows per region row
    uint32_t m_canvasY0Limit = 0, m_canvasY1Limit = 0;
    bool m_wholeWidth = false;            // the region spans the image's width
    uint32_t m_gridY0 = 0, m_gridY1 = 0;  // the image's rows on the reduced grid
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_bandRows = 0;
    uint32_t m_rowsDone = 0;
    std::vector<uint16_t> m_decoded;    // components decoded (empty: all)
    std::vector<uint16_t> m_outputs;    // components handed out
    std::vector<uint32_t> m_outputSlot; // their index among the decoded
    std::vector<int> m_precision;
    std::vector<bool> m_signed;
    const CodestreamHeader* m_header = nullptr; // the start's header
    uint64_t m_budget = 0;
    bool m_failed = false; // a band failed: nothing more is decoded
    std::unique_ptr<Band> m_band;
};

} // namespace j2k
