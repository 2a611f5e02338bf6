// The coding parameters of one JPEG 2000 codestream to be written: levels,
// precision, quality layers, tiles, code-blocks, precincts, order,
// wavelet, colour transform, profile, marker options, region of interest
// and fragment size. Made and owned by the JPX writer manager, read by the
// codestream writers and the metadata box writer.
//
// Images larger than kAutoTileArea pixels are tiled automatically
// (kAutoTileSize square tiles), since the encoder holds whole tiles in
// memory; smaller images stay one tile. setTileSize overrides it.
//
// A plain value; one thread at a time.
#pragma once

#include "hc_pixel.h"
#include "hci_stage.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

class JPCWriterParams {
public:
    static constexpr uint64_t kAutoTileArea = uint64_t(2048) * 2048;
    static constexpr int32_t kAutoTileSize = 1024;

    JPCWriterParams() { resetToDefaults(); }
    virtual ~JPCWriterParams();
    JPCWriterParams(const JPCWriterParams&) = delete;
    JPCWriterParams& operator=(const JPCWriterParams&) = delete;

    // Every field to its default; arrays and the region are freed. 0.
    int32_t resetToDefaults();
    // The fields an image decides. 0.
    int32_t setFromImage(const HCIPixel& pixel, uint32_t width, uint32_t height);
    // Reset, keep the stage (not owned) and set from its pixel and size;
    // null only resets. 0.
    int32_t setFromStage(HCIImageStage* stage);
    // The same without keeping the stage (a codestream being copied).
    int32_t setFromReaderStage(HCIImageStage* stage);

    int32_t setLevels(uint32_t n);
    int32_t setPrecision(int32_t p);
    int32_t setNumLayers(int32_t n);
    // 0 means the image size; 50917 for more than 65535 tiles.
    int32_t setTileSize(int32_t width, int32_t height);
    // 50921 unless powers of two, 4 to 4096, within the tile, product <= 4096.
    int32_t setCodeblockSize(int32_t width, int32_t height);
    // Record 0 the highest resolution; n 0 clears. 50919 for more records
    // than levels + 1, a null array or a size not a power of two.
    int32_t setPrecincts(const int32_t* widths, const int32_t* heights, int32_t n);
    int32_t setProgressionOrder(int32_t order);
    int32_t setIrreversible(bool flag);
    int32_t setUseYCC(bool flag);
    // Explicit byte targets, one per layer (count numLayers); null clears.
    int32_t setLayerBytes(const int64_t* bytes, int32_t n);
    // A rectangle region (copied; null clears) and a mask image (retained;
    // null clears).
    void setRoiRect(const HCISceneRect* rect);
    void setRoiMask(HCIImageStage* mask);

    // ceil(log2(min(width, height))) - 2 of the stage, 0 at 4 or less;
    // maxLevels without a stage.
    uint32_t getMaxLevels() const;
    // The layer count written and the compression ratio of each layer
    // (decreasing; 0 for a layer that takes everything left) for an image
    // of rawBytes bytes: one layer without targets; with a target ratio,
    // numLayers layers whose ratios halve towards it; with byte targets,
    // their ratios.
    int32_t getLayerRatios(uint64_t rawBytes, double* ratios, int32_t capacity) const;
    // The byte target of each layer as the writer reports it (64-bit).
    int64_t getLayerTarget(uint64_t rawBytes, int32_t layer) const;

    HCIImageStage* imageStage;
    float targetRatio;
    uint8_t levels;
    uint8_t maxLevels;
    uint8_t startLevels;
    int32_t precision;
    int32_t minPrecision;
    int32_t maxPrecision;
    int32_t imagePrecision;
    int32_t numLayers;
    int32_t minLayers;
    int32_t maxLayers;
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t minTileWidth;
    int32_t minTileHeight;
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t maxTileWidth;
    int32_t maxTileHeight;
    int32_t flushPeriod;
    std::unique_ptr<int32_t[]> precinctWidths;
    std::unique_ptr<int32_t[]> precinctHeights;
    int32_t numPrecincts;
    int32_t progressionOrder;
    int32_t codeblockWidth;
    int32_t codeblockHeight;
    int32_t minCodeblockWidth;
    int32_t minCodeblockHeight;
    int32_t maxCodeblockWidth;
    int32_t maxCodeblockHeight;
    int32_t tilePartsFlags;
    bool generatePLT;
    uint8_t generateTLM;
    bool irreversible;
    bool useYCC;
    int32_t roiShape;  // 1 none, 2 rectangle, 3 mask image
    int32_t roiMethod; // 1 none, 2 maximum shift, 3 weighting
    std::unique_ptr<HCISceneRect> roiRect;
    bool roiInside;
    HCIRefPtr<HCIImageStage> roiMask;
    float roiWeight;
    uint8_t roiLevels;
    uint8_t roiShift;
    int32_t fragmentWidth;
    int32_t fragmentHeight;
    bool recordInComments;
    int32_t profile; // 1 Profile 0, 2 Profile 1, 3 Profile 2, 4 Cinema 2K, 5 Cinema 4K, 6 Part 2
    bool codestreamSwitch;
    std::unique_ptr<int64_t[]> layerBytes;
    int32_t numLayerBytes;
};

} // namespace Halcyra
