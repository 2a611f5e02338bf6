// The image reader of one codestream of a JPEG 2000 file: its parameters,
// its description as an image (dimensions, pixel, magnification range,
// metadata, georeference) and strip-by-strip decoding of scenes at any
// octave magnification in its range.
//
// A read decodes the scene's region (never more of the image) and hands out
// its rows strip by strip. Threading as for every stage: one thread at a
// time, and the manager's other readers share its source, so they too are
// driven by that thread.
#pragma once

#include "Jpeg2000ReaderManager.h"
#include "hci_reader.h"
#include "j2k_decode.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

class HCIMetadataDatabase;

class JPCReader : public HCIGeoImageReader {
public:
    // A new reader with the count 1; null when memory runs out.
    static JPCReader* create();

    // Retains the manager, copies and sorts the band list (bands in the
    // order getComponents tells; 50984 for a repeated band), reads the
    // codestream's parameters and describes the image; metadata (may be
    // null) is merged into the reader's own.
    int32_t initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource* source, uint32_t index,
                       bool persistent, float bitRate, const uint16_t* bandList, uint16_t bandCount,
                       const HCIMetadataDatabase* metadata);

    // The JPEG 2000 size of the nearest octave resolution:
    // ceil((origin + size) / 2^level) - ceil(origin / 2^level) with
    // level = round(-log2(magnification)). 3 outside the magnification range.
    int32_t getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    // The metadata's modification flags (1 when unreadable), plus 0x10 for a
    // magnification other than 1.0 in range.
    uint32_t classifyScene(const HCISceneRect& scene) const override;

    // Coding parameters, for the writers that copy them.
    uint32_t getLevels() const { return m_levels; }
    uint32_t getPrecision() const { return m_precision; }
    uint32_t getNumLayers() const { return m_layers; }
    void getTileSize(uint32_t& width, uint32_t& height) const
    {
        width = m_tileWidth;
        height = m_tileHeight;
    }
    // Per resolution level, record 0 the highest; count 0 without precincts.
    void getPrecincts(uint32_t& count, const uint32_t*& widths, const uint32_t*& heights) const;
    // 1 LRCP, 2 RLCP, 3 RPCL, 4 PCRL, 5 CPRL.
    uint32_t getProgressionOrder() const { return m_progressionOrder; }
    void getCodeBlockSize(uint32_t& width, uint32_t& height) const
    {
        width = m_codeBlockWidth;
        height = m_codeBlockHeight;
    }
    bool isIrreversible() const { return m_irreversible; }
    bool usesYCC() const { return m_usesYCC; }
    bool isSigned(uint16_t band) const;
    const Jpeg2000Codestream* getCodestream() const { return m_codestream; }
    // The source the codestream is read from (null before initialize).
    Jpeg2000ReaderSource* getSource() const { return m_source; }
    // The codestream components read, one per band, in the image's band
    // order: the colours in the order the channel definitions name them,
    // other components as stored, the opacity last (a band list names bands
    // in that order).
    const std::vector<uint16_t>& getComponents() const { return m_components; }

protected:
    JPCReader();
    ~JPCReader() override;

    int32_t decodeBegin(const HCISceneRect& scene) override;
    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;
    int32_t decodeEnd() override;

private:
    int32_t readParameters(float bitRate);
    int32_t describeImage(const HCIMetadataDatabase* metadata);
    // The colour space of the whole codestream from the file's colour
    // description and channel definitions (HCI_CS_NONE when they give
    // none), and its components in band order.
    HCIColorSpaceCode describeChannels(std::vector<uint16_t>& order) const;
    HCIColorSpaceCode decideColorSpace() const;
    int32_t beginRead(const HCISceneRect& scene);
    int32_t pullStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene);

    Jpeg2000CompressedSource* m_compressedSource = nullptr;
    Jpeg2000CompressedSourceControlBase* m_control = nullptr;
    const Jpeg2000Codestream* m_codestream = nullptr;
    Jpeg2000ReaderSource* m_source = nullptr;
    uint32_t m_index = 0;
    std::unique_ptr<j2k::StripeDecompressor> m_decompressor;
    HCIRefPtr<Jpeg2000ReaderManager> m_manager;
    bool m_persistent = true;
    uint32_t m_precision = 0;
    uint32_t m_sampleBits = 8;
    int64_t m_stripRowsTotal = 0;
    int64_t m_stripRowsDone = 0;
    uint32_t m_levels = 0;
    uint32_t m_originX = 0;
    uint32_t m_originY = 0;
    std::vector<uint32_t> m_precisions;
    std::vector<bool> m_isSigned;
    uint32_t m_layers = 1;
    uint32_t m_tileWidth = 0;
    uint32_t m_tileHeight = 0;
    std::vector<uint32_t> m_precinctWidths;
    std::vector<uint32_t> m_precinctHeights;
    uint32_t m_progressionOrder = 1;
    uint32_t m_codeBlockWidth = 64;
    uint32_t m_codeBlockHeight = 64;
    bool m_irreversible = false;
    std::vector<uint16_t> m_bandList; // the requested bands, sorted; empty for all
    std::vector<uint16_t> m_components; // the components read, one per band
    std::vector<uint16_t> m_decoded;    // the components asked of the decoder, rising; empty for all
    std::vector<uint16_t> m_slots;      // per band, its place among the decoder's outputs
    HCIColorSpaceCode m_imageSpace = HCI_CS_NONE; // of the whole codestream, before the band list
    uint16_t m_numBands = 0;
    bool m_usesYCC = false;
    int64_t m_maxBytes = 0;
    uint32_t m_readCount = 0;
};

} // namespace Halcyra
