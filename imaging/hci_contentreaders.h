// Readers over host content: image stages whose pixels come from what a
// host hands over. HCvDecodeBufferReader reads the pixels already in a
// host's decode buffer; HCvContentImpImageReader decodes each strip by
// calling Decode on a content object. Both take the georeference and the
// background and no-data colours from the content object's optional
// interfaces (IHCGeoSpatialInfo, IHCBackgroundColor).
//
// A content object's spatial domain names its upper-left corner; a stage's
// georeference names the centre of its upper-left pixel, half a pixel in
// (at the scene's magnification for a decode buffer: on the grid the source
// gives there through IHCSpatialDomainAtMag, else its domain scaled about
// that corner). A source without a usable georeference leaves the reader with the implicit one
// (isGeoCoordImplicit), never an invented one.
//
// Ownership: each reader holds one reference to its source content object.
// The decode-buffer reader does not copy the host's pixels: the buffer and
// its memory must stay valid and unchanged until the reader is released.
// Threading as for every stage: one thread reads a chain at a time; the
// source is called from that thread only.
#pragma once

#include "hci_reader.h"

#include <cstdint>

namespace Halcyra {

class HCvRasterProps;
class IHCContentImp;
struct HCvDecodeBuffer;

// The status of a failed COM result: its low 16 bits, or 1 when those are
// 0 (a failure must never read as success). A result that did not fail
// gives 0.
int32_t hcvResultToStatus(int32_t hr);

// Statuses of the readers.
constexpr int32_t HCV_READER_BAD_BUFFER = 3;      // a decode buffer whose layout cannot be read
constexpr int32_t HCV_READER_NO_SOURCE = 54101;  // content reader without a source

// Reads the pixels of a host decode buffer as an image of exactly the
// buffer's scene: floor(width + 0.5) x floor(height + 0.5) pixels at
// magnification 1, of the buffer's colour model, samples per pixel and
// sample type. Integer samples take the buffer's bits per sample as their
// precision, unless the source's own samples are of another type: a decode
// converted them over the buffer type's whole range. Samples are taken
// where the buffer's layout puts them: its
// row bytes (padded rows), its pixel stride and its sample map (a buffer
// whose map puts blue first still reads as RGB), band-interleaved or
// band-sequential.
class HCvDecodeBufferReader : public HCIGeoImageReader {
public:
    // A new reader with the count 1; null when memory runs out.
    static HCvDecodeBufferReader* create();

    // Sets the reader up over buffer (not copied) and source (may be null;
    // its count is raised). 7 for a null buffer or null pixel memory; 3 for
    // a buffer whose scene, sample type or layout cannot be read safely
    // (nothing outside the rows, strides and planes it describes is ever
    // read); errors of the setters. With a source: its spatial domain
    // becomes the georeference of the buffer's scene (kept implicit when
    // the source has none or GetSpatialDomain fails), with its WKT; its
    // background and no-data colours are stored when it reports them
    // (failures of these optional interfaces are ignored). Whatever an
    // earlier call set up is dropped first.
    int32_t initialize(const HCvDecodeBuffer* buffer, IHCContentImp* source);

protected:
    HCvDecodeBufferReader();
    ~HCvDecodeBufferReader() override;

    int32_t decodeBegin(const HCISceneRect& scene) override;
    // Copies the strip's samples from the buffer. 2 before initialize,
    // 50014 for a strip outside the image, 50027 for a strip buffer smaller
    // than the strip, 50016 for a band of another sample size.
    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;
    int32_t decodeEnd() override;

private:
    void dropSetup();
    void takeGeoReference(IHCContentImp& source);
    void takeColors(IHCContentImp& source);

    const uint8_t* m_bits = nullptr;
    uint64_t m_rowBytes = 0;
    uint64_t m_step = 0; // bytes from one pixel to the next within a band
    uint32_t m_bandOffsets[256] = {};
    uint32_t m_sampleType = 0;
    uint32_t m_colorModel = 0;
    uint32_t m_bitsPerSample = 0;
    HCISceneRect m_scene; // the buffer's scene
    IHCContentImp* m_source = nullptr;
};

// Decodes the source content object strip by strip: each strip is one
// Decode at the best quality into a band-sequential buffer of the
// content's own sample type (floats stay floats). The strip height is the
// image height, so a whole-image read decodes the source in one call.
class HCvContentImpImageReader : public HCIGeoImageReader {
public:
    // A new reader with the count 1; null when memory runs out.
    static HCvContentImpImageReader* create();

    // Sets the reader up over source (count raised). 54101 without a
    // source; the status of a failing GetRasterProps (hcvResultToStatus);
    // 50001 for content whose samples no decode buffer holds (mixed types,
    // 32-bit integers, doubles); errors of the setters. Colours: the raster
    // properties' background and no-data pixels when they carry either;
    // otherwise those the source reports through IHCBackgroundColor (a
    // source without that interface fails with the status of FindInterface;
    // a colour it does not report is not stored). Georeference: the
    // source's spatial domain and WKT when GetSpatialDomain succeeds with
    // finite, non-zero resolutions, else the implicit one. Whatever an
    // earlier call set up is dropped first.
    int32_t initialize(IHCContentImp* source);

protected:
    HCvContentImpImageReader();
    ~HCvContentImpImageReader() override;

    int32_t decodeBegin(const HCISceneRect& scene) override;
    // Decodes the strip's scene from the source. 2 before initialize; the
    // status of a failing GetRasterProps or Decode; 8 when the temporary
    // buffer cannot be allocated; 50018 or 50016 when the decoded samples
    // do not match the strip buffer's.
    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;
    int32_t decodeEnd() override;

private:
    int32_t takeColors(const HCvRasterProps& props);
    int32_t takeGeoReference();

    IHCContentImp* m_source = nullptr;
    uint32_t m_sampleType = 0;
};

} // namespace Halcyra
