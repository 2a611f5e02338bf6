// GeoTIFF georeferencing: a small TIFF directory (classic TIFF and BigTIFF
// of either byte order read, classic little-endian written), the GeoTIFF key
// directory of tags 34735-34737 as a key list, the conversion of keys and
// model tags (33550, 33922, 34264) to and from the metadata database, the
// bridge to libgeotiff that turns keys into WKT and WKT into keys, and the
// writer of a one-pixel GeoTIFF (the payload of a GeoTIFF-in-JP2 box).
//
// Directories, entries and key lists are working objects of one import or
// export, used by one thread. Everything that calls libgeotiff's
// coordinate-system functions holds the process-wide geo mutex
// (HCIGeoUtils::getGlobalMutex); libgeotiff's, PROJ's and GDAL's messages go
// to the thread's HCIGeoLogScope writer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct gtiff; // libgeotiff's handle (GTIF)

namespace Halcyra {

class HCIMetadataDatabase;
class HCIOStreamInf;

constexpr int32_t HCI_GEOTIFF_SHORT_READ = 51301;  // short read or failed seek inside a directory
constexpr int32_t HCI_GEOTIFF_SHORT_WRITE = 51302;

// TIFF field types.
enum HCITiffType : uint16_t {
    HCI_TIFF_BYTE = 1,
    HCI_TIFF_ASCII = 2,
    HCI_TIFF_SHORT = 3,
    HCI_TIFF_LONG = 4,
    HCI_TIFF_RATIONAL = 5,
    HCI_TIFF_SBYTE = 6,
    HCI_TIFF_UNDEFINED = 7,
    HCI_TIFF_SSHORT = 8,
    HCI_TIFF_SLONG = 9,
    HCI_TIFF_SRATIONAL = 10,
    HCI_TIFF_FLOAT = 11,
    HCI_TIFF_DOUBLE = 12,
    HCI_TIFF_IFD = 13,
    HCI_TIFF_LONG8 = 16,
    HCI_TIFF_SLONG8 = 17,
    HCI_TIFF_IFD8 = 18,
};

// GeoTIFF tags.
enum HCIGeoTiffTag : uint16_t {
    HCI_TAG_MODEL_PIXEL_SCALE = 33550,
    HCI_TAG_MODEL_TIEPOINT = 33922,
    HCI_TAG_MODEL_TRANSFORMATION = 34264,
    HCI_TAG_GEO_KEY_DIRECTORY = 34735,
    HCI_TAG_GEO_DOUBLE_PARAMS = 34736,
    HCI_TAG_GEO_ASCII_PARAMS = 34737,
};

// Bytes of one value of a TIFF type; 0 for an unknown type.
uint32_t hciTiffTypeSize(uint16_t type);

// One directory entry; values in host byte order.
class HCIGeoTiffEntry {
public:
    // count x size bytes of values, copied from values when given, else
    // zeroed. Throws HCUtilException 8 when they cannot be allocated or
    // their size overflows.
    HCIGeoTiffEntry(uint16_t tag, uint16_t type, uint64_t count, const void* values);

    uint16_t getTag() const { return m_tag; }
    uint16_t getType() const { return m_type; }
    uint64_t getCount() const { return m_count; }
    uint64_t getByteSize() const { return m_values.size(); }
    const uint8_t* getValues() const { return m_values.data(); }
    uint8_t* getValues() { return m_values.data(); }
    uint64_t getDataOffset() const { return m_dataOffset; }

    // Tag, type, count (4 bytes, 8 with BigTIFF), then the data offset when
    // the values do not fit the 4-byte (8-byte) field, else the values and
    // zero bytes up to it; big-endian with swap. 0 or 51302.
    int32_t writeEntry(HCIOStreamInf* stream, bool swap, bool bigTiff) const;
    // Values that do not fit the field: records the position as the data
    // offset and writes them. 0 or 51302.
    int32_t writeData(HCIOStreamInf* stream, bool swap, bool bigTiff);

private:
    uint16_t m_tag;
    uint16_t m_type;
    uint64_t m_count;
    std::vector<uint8_t> m_values;
    uint64_t m_dataOffset = 0;
};

// The entries of one TIFF directory, in ascending tag order, owned.
class HCIGeoTiffDirectory {
public:
    HCIGeoTiffDirectory() = default;
    HCIGeoTiffDirectory(const HCIGeoTiffDirectory&) = delete;
    HCIGeoTiffDirectory& operator=(const HCIGeoTiffDirectory&) = delete;

    // Reads the TIFF header and the first directory from the stream's
    // position (offsets count from there). 0; 1 for a header this reader
    // does not take or a GeoTIFF tag of the wrong type (34735 SHORT; 34736,
    // 33550, 33922, 34264 DOUBLE; 34737 ASCII); 51301 for a short read, a
    // failed seek inside an entry, or values that reach past the stream or
    // overflow; 8 when memory runs out; the stream's last error when the
    // seek to the directory fails. Nothing is allocated for values the
    // stream does not hold.
    int32_t read(HCIOStreamInf* stream);

    uint64_t getNumEntries() const { return m_entries.size(); }
    HCIGeoTiffEntry* findEntry(uint16_t tag) const;
    HCIGeoTiffEntry* getEntryAt(uint64_t index) const;
    // Takes ownership; replaces an entry of the same tag. 0 (7 for null).
    int32_t addEntry(std::unique_ptr<HCIGeoTiffEntry> entry);
    // Count-1 entries of type SHORT, LONG or RATIONAL. 0 or 8.
    int32_t addShort(uint16_t tag, uint16_t value);
    int32_t addLong(uint16_t tag, uint32_t value);
    int32_t addRational(uint16_t tag, double value);

private:
    std::vector<std::unique_ptr<HCIGeoTiffEntry>> m_entries;
};

// One GeoTIFF key: SHORT (count values), DOUBLE (count values) or ASCII
// (count characters, the last 0).
struct HCIGeoKey {
    uint16_t id = 0;
    uint16_t type = 0;
    std::vector<uint16_t> shorts;
    std::vector<double> doubles;
    std::vector<char> text; // 0-terminated

    uint16_t getCount() const;
};

// Keys in ascending id; adding an id present replaces the old key.
class HCIGeoKeyList {
public:
    // The keys of the directory's key tags. 0 (none without tag 34735); 1
    // for a key at an unknown location, whose parameter tag is missing or
    // of the wrong type, or whose values reach past it; 8.
    int32_t readFromDirectory(const HCIGeoTiffDirectory& directory);
    // Tags 34735 to 34737 for the keys (nothing for an empty list). 0; 1 for
    // a key of a type other than SHORT, DOUBLE and ASCII or with more than
    // 65535 values in all; 8.
    int32_t writeToDirectory(HCIGeoTiffDirectory& directory) const;
    int32_t add(HCIGeoKey key);

    uint16_t getNumKeys() const { return uint16_t(m_keys.size()); }
    const std::vector<HCIGeoKey>& keys() const { return m_keys; }

private:
    std::vector<HCIGeoKey> m_keys;
};

namespace HCIGeoTiffMetadata {

// Keys ("GEOTIFF_NUM::%d::%s", "GEOTIFF_CHAR::%s") and georeference of a
// directory into the database.
int32_t importGeoKeys(const HCIGeoTiffDirectory& directory, HCIMetadataDatabase& database);
// Georeference and keys of the database (or, without keys, its
// "IMAGE::WKT" through libgeotiff) into GeoTIFF tags of the directory.
int32_t exportGeoKeys(const HCIMetadataDatabase& database, HCIGeoTiffDirectory& directory);
// The one-pixel GeoTIFF of the database (nothing without georeference, keys
// or WKT). 0, 51302, or the stream's last error for a failed seek.
int32_t writeGeoTiff(const HCIMetadataDatabase& database, HCIOStreamInf* stream);
// The WKT libgeotiff and GDAL derive from the directory's keys (null for an
// unnamed local system); a new text the caller frees with delete[]. 0, 1,
// 51306, 8.
int32_t getWkt(const HCIGeoTiffDirectory& directory, char*& wkt);
// Keys libgeotiff derives from a WKT, written into the directory. 0, 1,
// 51306.
int32_t setFromWkt(const char* wkt, HCIGeoTiffDirectory& directory);
// A libgeotiff handle over the directory, whose key tags are first rebuilt
// from its validated key list (so libgeotiff never sees a key count larger
// than the keys present); null when they do not validate or the handle
// cannot be made. The caller frees it with GTIFFree, before the directory.
gtiff* newGTIF(HCIGeoTiffDirectory& directory);

} // namespace HCIGeoTiffMetadata

} // namespace Halcyra
