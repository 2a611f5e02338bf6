// Typed access to the standard keys of a metadata database: georeference,
// pixel description, dynamic range, background and transparent values,
// lookup table, provenance texts, modification flags and areas of interest.
//
// Not guarded, like the database it works on.
#pragma once

#include "hc_pixel.h"
#include "hci_metadata.h"

#include <cstdint>

namespace Halcyra {

class HCIGeoCoord;
class HCIImage;
class HCIPixelLookupTable;
struct HCISceneRect;

// Methods of an area of interest ("IMAGE::AOI::%d::METHOD").
enum HCIAOIMethod : int32_t {
    HCI_AOI_UNKNOWN = -1,
    HCI_AOI_WEIGHT = 0,
    HCI_AOI_SHIFT_INNER = 1,
    HCI_AOI_SHIFT_OUTER = 2,
};

// Modification flags of "IMAGE::MODIFICATIONS" (the bits of the scene
// classification flags). 0 is lossless; 1 marks an unknown modification.
enum HCIModificationFlags : uint32_t {
    HCI_MOD_LOSSLESS = 0,
    HCI_MOD_UNKNOWN = 0x1,
    HCI_MOD_COMPRESSED = 0x2,
    HCI_MOD_CROPPED = 0x4,
    HCI_MOD_EMBEDDED = 0x8,
    HCI_MOD_SCALED = 0x10,
    HCI_MOD_MASKED = 0x20,
    HCI_MOD_INTERPRETED_ALPHA = 0x40,
    HCI_MOD_REORDERED_BANDS = 0x80,
    HCI_MOD_TRANSFORMED_COLORSPACE = 0x100,
    HCI_MOD_CHANGED_DATATYPE = 0x200,
    HCI_MOD_ALTERED_COLOR = 0x400,
    HCI_MOD_MOSAICKED = 0x800,
    HCI_MOD_REPROJECTED = 0x1000,
    HCI_MOD_WATERMARKED = 0x2000,
    HCI_MOD_OVERLAID = 0x4000,
};

// A view over one database, which the caller owns and which must outlive the
// accessor. Holds nothing else. Every operation returns a status (0 for
// success). Texts and vectors handed out point into the database and stay
// valid until that entry is removed or replaced.
//
// Typed access comes by key and by tag, in forms for the data types 3, 5, 6,
// 10 and 11; the data type argument must match the value's C++ type (50021
// otherwise). Setters replace an entry with the same key; getters give 50503
// for an absent key, 50021 for another data type and 50029 when the entry
// has not the asked shape. A tag outside the tag table has no key: getters
// give 50503, setters 7.
class HCIMetadataAccessor {
public:
    explicit HCIMetadataAccessor(HCIMetadataDatabase& database) : m_db(&database) {}

    HCIMetadataDatabase& database() const { return *m_db; }

    // Typed access.
    int32_t setScalar(const char* key, HCIMetadataDataType dataType, uint16_t value);
    int32_t setScalar(const char* key, HCIMetadataDataType dataType, uint32_t value);
    int32_t setScalar(const char* key, HCIMetadataDataType dataType, int32_t value);
    int32_t setScalar(const char* key, HCIMetadataDataType dataType, double value);
    int32_t setScalar(const char* key, HCIMetadataDataType dataType, const char* value);
    int32_t setScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, uint16_t value);
    int32_t setScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, uint32_t value);
    int32_t setScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, int32_t value);
    int32_t setScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, double value);
    int32_t setScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, const char* value);

    int32_t setVector(const char* key, HCIMetadataDataType dataType, const uint16_t* values, uint32_t count);
    int32_t setVector(const char* key, HCIMetadataDataType dataType, const uint32_t* values, uint32_t count);
    int32_t setVector(const char* key, HCIMetadataDataType dataType, const int32_t* values, uint32_t count);
    int32_t setVector(const char* key, HCIMetadataDataType dataType, const double* values, uint32_t count);
    int32_t setVector(const char* key, HCIMetadataDataType dataType, const char* const* values, uint32_t count);
    int32_t setVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const uint16_t* values, uint32_t count);
    int32_t setVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const uint32_t* values, uint32_t count);
    int32_t setVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const int32_t* values, uint32_t count);
    int32_t setVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const double* values, uint32_t count);
    int32_t setVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const char* const* values,
                      uint32_t count);

    // For ASCII the text pointer (null when the entry holds a null text).
    int32_t getScalar(const char* key, HCIMetadataDataType dataType, uint16_t& value) const;
    int32_t getScalar(const char* key, HCIMetadataDataType dataType, uint32_t& value) const;
    int32_t getScalar(const char* key, HCIMetadataDataType dataType, int32_t& value) const;
    int32_t getScalar(const char* key, HCIMetadataDataType dataType, double& value) const;
    int32_t getScalar(const char* key, HCIMetadataDataType dataType, const char*& value) const;
    int32_t getScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, uint16_t& value) const;
    int32_t getScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, uint32_t& value) const;
    int32_t getScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, int32_t& value) const;
    int32_t getScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, double& value) const;
    int32_t getScalar(HCIMetadataTag tag, HCIMetadataDataType dataType, const char*& value) const;

    int32_t getVector(const char* key, HCIMetadataDataType dataType, const uint16_t*& values,
                      uint32_t& count) const;
    int32_t getVector(const char* key, HCIMetadataDataType dataType, const uint32_t*& values,
                      uint32_t& count) const;
    int32_t getVector(const char* key, HCIMetadataDataType dataType, const int32_t*& values,
                      uint32_t& count) const;
    int32_t getVector(const char* key, HCIMetadataDataType dataType, const double*& values,
                      uint32_t& count) const;
    int32_t getVector(const char* key, HCIMetadataDataType dataType, const char* const*& values,
                      uint32_t& count) const;
    int32_t getVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const uint16_t*& values,
                      uint32_t& count) const;
    int32_t getVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const uint32_t*& values,
                      uint32_t& count) const;
    int32_t getVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const int32_t*& values,
                      uint32_t& count) const;
    int32_t getVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const double*& values,
                      uint32_t& count) const;
    int32_t getVector(HCIMetadataTag tag, HCIMetadataDataType dataType, const char* const*& values,
                      uint32_t& count) const;

    // Sample types 1 to 6 keep their code, 7 (float) is 9, 8 (double) is 10;
    // anything else 0. And back.
    static HCIMetadataDataType toMetadataDataType(HCISampleDataType sampleType);
    static HCISampleDataType toSampleDataType(HCIMetadataDataType metadataType);

    // Georeference. setGeoCoord writes "IMAGE::XY_ORIGIN", the resolutions
    // (Y_RESOLUTION as -yRes, so north-up stores a positive value), the
    // rotations only when one is non-zero and the WKT only when present; the
    // first failing write stops (keys written before stay). getGeoCoord needs
    // the origin (exactly 2 values, else 50028) and both resolutions; an
    // X_RESOLUTION of 0 gives 1, yRes is -Y_RESOLUTION (0 gives -1); the
    // rotations are read only when both keys exist; the WKT replaces the
    // record's when present. The record is unchanged when a required key
    // fails.
    int32_t setGeoCoord(const HCIGeoCoord& geoCoord);
    int32_t getGeoCoord(HCIGeoCoord& geoCoord) const;
    int32_t removeGeoCoord();

    // Pixel description. setColorScheme writes "IMAGE::COLOR_SCHEME" and
    // "IMAGE::DATA_TYPE" when the colour space and the common data type have
    // codes, then setBitsPerSample. That writes "IMAGE::BITS_PER_SAMPLE" (the
    // largest band precision) unless the key is absent, forceBits is false
    // and every band uses its whole bytes.
    int32_t setColorScheme(const HCIPixel& pixel, bool forceBits);
    int32_t setBitsPerSample(const HCIPixel& pixel, bool forceBits);
    // Completes a pixel from the database: colour space and data type from
    // their keys, precision from "IMAGE::BITS_PER_SAMPLE" or else the
    // dynamic-range window. The pixel is changed only on success.
    int32_t getPixelProps(HCIPixel& pixel) const;
    int32_t removeColorScheme();

    // Dynamic range as window and level: scalars when every band has the
    // same range, else per-band vectors. setDynamicRange: 3 when maximum has
    // fewer bands than minimum, 50001 for a data type outside 1 to 8.
    // getDynamicRange: 3 when the band counts or a band's data types differ,
    // 50029 when a vector's count is not the band count, 50001 for a data
    // type outside 1 to 8; bands before a failing band keep their values.
    int32_t setDynamicRange(const HCIPixel& minimum, const HCIPixel& maximum);
    int32_t getDynamicRange(HCIPixel& minimum, HCIPixel& maximum) const;
    int32_t removeDynamicRange();

    // Background value: "IMAGE::NO_DATA_VALUE" when every sample is unsigned
    // 8-bit, else "IMAGE::DEFAULT_DATA_VALUE"; a vector of the pixel's data
    // type, one element per band. 50001 (nothing written) when the samples'
    // data types differ.
    int32_t setBackgroundPixel(const HCIPixel& pixel);
    // Reads "IMAGE::DEFAULT_DATA_VALUE" when it exists or the pixel is not
    // all unsigned 8-bit, else "IMAGE::NO_DATA_VALUE". 50503 when absent,
    // 50507 when not a vector. Samples take the entry's value bytes in band
    // order, each as many as its own size, as far as the entry's bytes reach;
    // the others keep their values.
    int32_t getBackgroundPixel(HCIPixel& pixel) const;
    int32_t removeBackgroundPixel();
    // The same with "IMAGE::TRANSPARENT_DATA_VALUE".
    int32_t setNoDataPixel(const HCIPixel& pixel);
    int32_t getNoDataPixel(HCIPixel& pixel) const;
    int32_t removeNoDataPixel();

    // Lookup table: "IMAGE::INPUT_LUT", dimensions (bands, entries).
    // setLookupTable: 50003 unless unsigned 8-bit with 3 bands.
    // getLookupTable: 0 with table null when absent; 50028 for another shape
    // or a data type other than pixelProps' common one; 8 when the table
    // cannot be allocated. The caller owns the table.
    int32_t setLookupTable(const HCIPixelLookupTable& table);
    int32_t getLookupTable(const HCIPixel& pixelProps, HCIPixelLookupTable*& table) const;

    // Whole images: the standard keys of an image's properties.
    int32_t setImageProperties(const HCIImage& image);
    int32_t removeImageProperties();

    // Provenance texts and numbers.
    int32_t setInputFormat(const char* text);
    int32_t setInputName(const char* text);
    int32_t getInputName(const char*& text) const;
    int32_t setInputFileSize(double size);
    int32_t getInputFileSize(double& size) const;
    // Replace their key; nothing is written when the old entry cannot be
    // removed.
    int32_t setEncodingApplication(const char* text);
    int32_t setEncodingComment(const char* text);
    int32_t setFormat(const char* text);
    // "IMAGE::HCI_PKIT_VERSION": the kit version, always 70 characters.
    int32_t setSdkVersion();
    // The version text setSdkVersion stores.
    static void getSdkVersionText(char (&text)[71]);
    // The flags of "IMAGE::MODIFICATIONS" (HCIModificationFlags); its read
    // error is returned (50503 when absent).
    int32_t getModifications(uint32_t& flags) const;

    // Areas of interest, numbered 0 to 65535.
    // setAOI: 1 (nothing written) for fewer than 1 point. Writes the region,
    // method, magnification, weight (method 0 only), the overlay (when
    // given) with its layer (unless -1), and name, comment and URL when
    // given, replacing what the area held.
    int32_t setAOI(uint16_t area, const double* x, const double* y, uint32_t numPoints, double magnification,
                   int32_t method, double weight, const char* overlay, int32_t layer, const char* name,
                   const char* comment, const char* url);
    // setAOI with the scene's four corner pixels and its magnification.
    int32_t setAOIRect(uint16_t area, const HCISceneRect& scene, int32_t method, double weight,
                       const char* overlay, int32_t layer, const char* name, const char* comment,
                       const char* url);
    // Reads the area. 50029 when the X and Y counts differ, 1 when it has no
    // points. The overlay, name, comment and URL are read only when their
    // pointer is given (absence is no error, the value is kept); the layer
    // only when the overlay is asked for and *layer is not -1 (it is set to
    // -1 first).
    int32_t getAOI(uint16_t area, const double*& x, const double*& y, uint32_t& numPoints,
                   double& magnification, int32_t& method, double& weight, const char** overlay,
                   int32_t* layer, const char** name, const char** comment, const char** url) const;
    // 0 when the area is an axis-aligned rectangle of four points, 50112 when
    // the scene is its bounding box instead, or getAOI's error.
    int32_t getAOIRect(uint16_t area, HCISceneRect& scene, int32_t& method, double& weight,
                       const char** overlay, int32_t* layer, const char** name, const char** comment,
                       const char** url) const;
    // Stores the scene as a rectangular area under the first number without
    // a region (so no existing area, of any shape, is overwritten), and hands
    // that number back. 50504 when every number holds one; else setAOIRect's
    // status.
    int32_t appendAOI(uint16_t& area, const HCISceneRect& scene, int32_t method, double weight,
                      const char* overlay, int32_t layer, const char* name, const char* comment,
                      const char* url);

private:
    int32_t setRaw(const char* key, HCIMetadataDataType dataType, HCIMetadataDataType expected,
                   const void* values, uint32_t count, bool scalar);
    int32_t findTyped(const char* key, HCIMetadataDataType dataType, HCIMetadataDataType expected,
                      const HCIMetadataEntry*& entry) const;
    int32_t getScalarRaw(const char* key, HCIMetadataDataType dataType, HCIMetadataDataType expected,
                         const void*& value) const;
    int32_t getVectorRaw(const char* key, HCIMetadataDataType dataType, HCIMetadataDataType expected,
                         const void*& values, uint32_t& count) const;
    int32_t removeIfPresent(const char* key);
    int32_t replaceText(const char* key, const char* text);
    int32_t setPixelValue(const char* key, const HCIPixel& pixel);
    int32_t getPixelValue(const char* key, HCIPixel& pixel) const;

    HCIMetadataDatabase* m_db;
};

} // namespace Halcyra
