// The baseline JPEG reader: a JPEG file (a scene the host rendered) as an
// image stage, decoded through libjpeg. Grey files give one band, YCbCr or
// RGB files three (RGB), four-component files CMYK, all unsigned 8-bit;
// Adobe CMYK files, which store their inks inverted, are turned back.
//
// The file is opened only while libjpeg asks for data. Rows may be read in
// any order: a strip above the rows already decoded starts the
// decompression over. The library on this platform is built for 8-bit
// samples only, so a 12-bit file fails to open with 7252.
//
// Call order: create, initialize once, then read. Threading as for every
// stage: one thread reads a reader at a time.
#pragma once

#include "hci_reader.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

class HCFileSpec;
class HCIOStreamInf;
struct JpegDecoder;

// Status codes of the reader.
constexpr int32_t HC_JPEG_CANNOT_OPEN = 7012;          // the file cannot be opened
constexpr int32_t HC_JPEG_UNSUPPORTED_COMPONENTS = 7251; // not 1, 3 or 4 components
constexpr int32_t HC_JPEG_DECODER_ERROR = 7252;         // a libjpeg error, with its message recorded

class JpegImageReader : public HCIGeoImageReader {
public:
    // A new reader with the count 1; null when memory runs out.
    static JpegImageReader* create();

    // Opens the file and reads its header. 3 when the path does not exist,
    // 7012 when it cannot be opened (or is not a regular file), 7251 for an
    // unsupported component count, 7252 for a file libjpeg refuses, 8 when
    // memory runs out; then the world file beside it is read (unless
    // useWorldFile is off) and its status returned.
    int32_t initialize(const HCFileSpec& path, bool useWorldFile);

    // True while the 8-bit build of the library is in use (always here).
    bool usesEightBitBuild() const { return m_use8Bit; }
    // Whether the image's samples are stored inverted (Adobe CMYK).
    bool isInverted() const;
    // Rows the library has delivered in the current decompression.
    uint32_t getRowsDecoded() const;

protected:
    JpegImageReader();
    ~JpegImageReader() override;

    int32_t decodeBegin(const HCISceneRect& scene) override;
    int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) override;
    int32_t decodeEnd() override;

private:
    // Creates the decompressor over the stream and reads the header up to
    // the start of decompression.
    int32_t openDecoder();
    // Starts the decompression over from the file's first byte.
    int32_t restartDecoder();
    // Decodes rows firstRow to lastRow into the strip (no C++ object with a
    // destructor lives in it: libjpeg's errors jump back into it).
    int32_t decodeRows(uint32_t firstRow, uint32_t lastRow, uint32_t firstColumn, uint32_t columns,
                       uint8_t* const* const* bandRows, uint8_t** sampleRows);
    void destroyDecoder();
    // The library's message of the last error, as a status record.
    int32_t libraryError();

    std::unique_ptr<HCIOStreamInf> m_stream;
    bool m_ownsStream = true;
    int64_t m_fileSize = 0;
    JpegDecoder* m_decoder = nullptr; // owned; null before the header is read and after an error
    bool m_use8Bit = true;
    bool m_idsAsRGB = false;
};

} // namespace Halcyra
