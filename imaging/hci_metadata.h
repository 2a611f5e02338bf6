// The metadata database of an image stage: an ordered list of named, typed
// value arrays (HCIMetadataEntry), and the table of tag numbers that stand
// for the standard keys.
//
// Not guarded: a database and its entries belong to one thread at a time;
// whoever owns the stage serialises access. The tag table is constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

// Status codes of the metadata database and its accessor. The shape and
// type codes 50021, 50028 and 50029 are HCI_METADATA_* in hci_status.h.
enum HCIMetadataStatus : int32_t {
    HCI_METADATA_MISSING_ENTRY = 50501, // a merged database holds a missing entry
    HCI_METADATA_KEY_ABSENT = 50503,    // key absent, or index out of range
    HCI_METADATA_KEY_EXISTS = 50504,    // key already present
    HCI_METADATA_NOT_A_VECTOR = 50507,  // background or transparent value not a vector
};

// Metadata data types; the element size fixes the layout of an entry's
// values. Codes 7 and 8 and any code outside the list have no elements.
using HCIMetadataDataType = uint32_t;
constexpr HCIMetadataDataType HCI_MD_UINT8 = 1;
constexpr HCIMetadataDataType HCI_MD_INT8 = 2;
constexpr HCIMetadataDataType HCI_MD_UINT16 = 3;
constexpr HCIMetadataDataType HCI_MD_INT16 = 4;
constexpr HCIMetadataDataType HCI_MD_UINT32 = 5;
constexpr HCIMetadataDataType HCI_MD_INT32 = 6;
constexpr HCIMetadataDataType HCI_MD_FLOAT32 = 9;
constexpr HCIMetadataDataType HCI_MD_FLOAT64 = 10;
constexpr HCIMetadataDataType HCI_MD_ASCII = 11; // one NUL-terminated text per element

// Tag numbers of the tag table (HCIMetadataTagTable). Operations by tag look
// the key up in the table; entries store keys only. Tags of rows without a
// name here are used as HCIMetadataTag(number).
enum HCIMetadataTag : uint32_t {
    HCI_TAG_INVALID = 0,
    HCI_TAG_IMAGE_SOM = 10,
    HCI_TAG_IMAGE_EOM = 11,
    HCI_TAG_INPUT_FORMAT = 100,
    HCI_TAG_CREATION_DATE = 101,
    HCI_TAG_INPUT_NAME = 102,
    HCI_TAG_NO_DATA_VALUE = 103,
    HCI_TAG_INPUT_LUT = 104,
    HCI_TAG_NO_DITHER = 105,
    HCI_TAG_INPUT_FILE_SIZE = 106,
    HCI_TAG_DYNAMIC_RANGE_WINDOW = 107,
    HCI_TAG_DYNAMIC_RANGE_LEVEL = 108,
    HCI_TAG_TARGET_COMPRESSION_RATIO = 109,
    HCI_TAG_COMPRESSION_WEIGHT = 110,
    HCI_TAG_COMPRESSION_KWEIGHT = 111,
    HCI_TAG_COMPRESSION_GAMMA = 112,
    HCI_TAG_WIDTH = 113,
    HCI_TAG_HEIGHT = 114,
    HCI_TAG_COMPRESSION_BLOCK_SIZE = 115,
    HCI_TAG_COLOR_SCHEME = 116,
    HCI_TAG_COMPRESSION_NLEV = 117,
    HCI_TAG_COMPRESSION_VERSION = 118,
    HCI_TAG_DEFAULT_DATA_VALUE = 119,
    HCI_TAG_TRANSPARENT_DATA_VALUE = 120,
    HCI_TAG_FILE_IS_LOCKED = 121,
    HCI_TAG_KEY = 122,
    HCI_TAG_SIGNATURE = 123,
    HCI_TAG_XY_ORIGIN = 124,
    HCI_TAG_Z_ORIGIN = 125,
    HCI_TAG_X_RESOLUTION = 126,
    HCI_TAG_Y_RESOLUTION = 127,
    HCI_TAG_Z_RESOLUTION = 128,
    HCI_TAG_X_ROTATION = 129,
    HCI_TAG_BITS_PER_SAMPLE = 130,
    HCI_TAG_HORIZONTAL_UNITS = 131,
    HCI_TAG_VERTICAL_UNITS = 132,
    HCI_TAG_DATA_TYPE = 133,
    HCI_TAG_Z_UNITS = 134,
    HCI_TAG_Y_ROTATION = 135,
    HCI_TAG_WKT = 137,
    HCI_TAG_ENCODING_APPLICATION = 138,
    HCI_TAG_HCI_PKIT_VERSION = 139,
    HCI_TAG_MODIFICATIONS = 140,
    HCI_TAG_ENCODING_COMMENT = 141,
    HCI_TAG_FORMAT = 142,
};

// The fixed table of tag numbers and key texts.
class HCIMetadataTagTable {
public:
    struct Row {
        uint32_t tag;
        const char* key;
    };

    // The key of the first row with the tag; null when no row has it.
    static const char* getKey(uint32_t tag);
    // The rows in table order (95 of them).
    static const Row* getRows(size_t& count);
};

// One entry: a key and a typed array of values with one or more dimensions,
// stored element after element in host byte order. For ASCII each element
// is an owned NUL-terminated text (null texts stay null). An entry owns
// everything it holds.
//
// The constructors copy every part; an element pointer must cover the
// product of the dimensions (for ASCII: that many text pointers). A null
// element pointer gives zeroed values (null texts). They throw
// HCUtilException 8 when memory runs out or the values would exceed 2 GiB,
// and 7 for a null key (a tag outside the table has none).
class HCIMetadataEntry {
public:
    // Scalar: one dimension of size 1.
    HCIMetadataEntry(const char* key, HCIMetadataDataType dataType, const void* value);
    // Vector: one dimension of count elements.
    HCIMetadataEntry(const char* key, HCIMetadataDataType dataType, const void* values, uint32_t count);
    // General: numDims dimensions of the given sizes; 0 dimensions is one
    // dimension of size 1.
    HCIMetadataEntry(const char* key, HCIMetadataDataType dataType, const void* values, uint32_t numDims,
                     const uint32_t* dims);
    HCIMetadataEntry(HCIMetadataTag tag, HCIMetadataDataType dataType, const void* value);
    HCIMetadataEntry(HCIMetadataTag tag, HCIMetadataDataType dataType, const void* values, uint32_t count);
    HCIMetadataEntry(HCIMetadataTag tag, HCIMetadataDataType dataType, const void* values, uint32_t numDims,
                     const uint32_t* dims);
    HCIMetadataEntry(const HCIMetadataEntry& other);
    HCIMetadataEntry& operator=(const HCIMetadataEntry&) = delete;
    ~HCIMetadataEntry();

    // Bytes of one element: 1, 1, 2, 2, 4, 4, 4, 8 for the numeric types,
    // the size of a text pointer for ASCII, 0 for any other code.
    static uint32_t getElementSize(HCIMetadataDataType dataType);

    const char* getKey() const { return m_key.get(); }
    HCIMetadataDataType getDataType() const { return m_dataType; }
    uint32_t getNumDims() const { return m_numDims; }
    const uint32_t* getDims() const { return m_dims.get(); }
    // The product of the dimensions (0 for a type without elements).
    uint64_t getNumElements() const { return m_numElements; }
    // Bytes of the numeric values; 0 for ASCII and types without elements.
    size_t getValueByteSize() const;

    // One dimension of size 1.
    bool isScalar() const;
    // One dimension.
    bool isVector() const;

    // The values (for ASCII an array of text pointers), or null when the
    // entry is not a scalar. Owned by the entry.
    const void* getScalarData() const;
    // The values and the size of the single dimension; null (count
    // untouched) when the entry is not a vector.
    const void* getVectorData(uint32_t& count) const;
    // The values with the number and sizes of the dimensions.
    const void* getArrayData(uint32_t& numDims, const uint32_t*& dims) const;

private:
    void build(const char* key, HCIMetadataDataType dataType, const void* values, uint32_t numDims,
               const uint32_t* dims);
    void copyValues(const void* values);
    const void* data() const;

    std::unique_ptr<char[]> m_key;
    HCIMetadataDataType m_dataType = 0;
    uint32_t m_numDims = 0;
    std::unique_ptr<uint32_t[]> m_dims;
    uint64_t m_numElements = 0;
    std::unique_ptr<uint8_t[]> m_values;  // numeric types
    std::vector<std::unique_ptr<char[]>> m_textStore; // ASCII: owned texts
    std::unique_ptr<const char*[]> m_texts; // ASCII: the element array
};

// An ordered list of owned entries with unique keys. Entries keep the order
// in which they were added (only sortByKey reorders). Lookups walk the list
// and compare keys byte for byte, case-sensitive.
//
// Entries handed out stay valid until that entry is removed or replaced, or
// the database is destroyed.
class HCIMetadataDatabase {
public:
    HCIMetadataDatabase();
    // Empty, then merge of other.
    HCIMetadataDatabase(const HCIMetadataDatabase& other);
    HCIMetadataDatabase& operator=(const HCIMetadataDatabase&) = delete;
    virtual ~HCIMetadataDatabase();

    uint32_t getNumEntries() const { return static_cast<uint32_t>(m_entries.size()); }
    // 50503 (entry null) when index is not below the number of entries.
    int32_t getEntryByIndex(uint32_t index, const HCIMetadataEntry*& entry) const;
    // The database's own entry; 50503 (entry null) when no entry has the key.
    int32_t getEntry(const char* key, const HCIMetadataEntry*& entry) const;
    int32_t getEntry(HCIMetadataTag tag, const HCIMetadataEntry*& entry) const;
    // False for a null key.
    bool has(const char* key) const;
    bool has(HCIMetadataTag tag) const;
    // Destroys the entry; those behind it move up. 50503 when absent.
    int32_t remove(const char* key);
    int32_t remove(HCIMetadataTag tag);
    // Appends a copy. 50504 when the key exists (nothing changes), 8 when
    // the copy cannot be made.
    int32_t add(const HCIMetadataEntry& entry);
    // Appends copies of other's entries in its order. 50504 (nothing added)
    // when any of its keys is present here; an add error stops the merge and
    // is returned (copies made before it stay).
    int32_t merge(const HCIMetadataDatabase& other);
    // Destroys every entry; 0.
    int32_t removeAll();
    // Orders the entries by key as unsigned byte strings.
    void sortByKey();

private:
    // Index of the entry with the key, or -1.
    ptrdiff_t find(const char* key) const;

    std::vector<std::unique_ptr<HCIMetadataEntry>> m_entries;
};

} // namespace Halcyra
