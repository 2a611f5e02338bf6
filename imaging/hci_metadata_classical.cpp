#include "hci_metadata_classical.h"

#include "hc_status.h"
#include "hc_stream.h"
#include "hc_streamutils.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace Halcyra {

HCIMetadataReader::~HCIMetadataReader() = default;
HCIMetadataWriter::~HCIMetadataWriter() = default;

namespace {

const char kStartKey[] = "IMAGE::SOM";
const char kEndKey[] = "IMAGE::EOM";

// File type codes and the metadata data types they stand for. Code 4 is not
// used; 11 is what the original format gave to anything else.
struct TypeRow {
    uint32_t fileCode;
    HCIMetadataDataType dataType;
    uint32_t size; // bytes of one value in the file; 0 for texts
};
const TypeRow kTypes[] = {
    {1, HCI_MD_UINT8, 1},  {2, HCI_MD_UINT16, 2},  {3, HCI_MD_UINT32, 4},
    {5, HCI_MD_ASCII, 0},  {6, HCI_MD_FLOAT32, 4}, {7, HCI_MD_FLOAT64, 8},
    {8, HCI_MD_INT8, 1},   {9, HCI_MD_INT16, 2},   {10, HCI_MD_INT32, 4},
};

const TypeRow* rowForFileCode(uint32_t code)
{
    for (const TypeRow& row : kTypes)
        if (row.fileCode == code)
            return &row;
    return nullptr;
}

const TypeRow* rowForDataType(HCIMetadataDataType dataType)
{
    for (const TypeRow& row : kTypes)
        if (row.dataType == dataType)
            return &row;
    return nullptr;
}

// Reverses each size-byte value in place when the host is little-endian, so
// big-endian file values become host values and back.
void swapValues(uint8_t* data, uint64_t count, uint32_t size)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (size < 2)
        return;
    for (uint64_t i = 0; i < count; ++i)
        std::reverse(data + i * size, data + (i + 1) * size);
#else
    (void)data;
    (void)count;
    (void)size;
#endif
}

// Reads exactly count bytes; false on a short read.
bool readExact(HCIOStreamInf* stream, void* buffer, uint32_t count)
{
    return stream->read(buffer, count) == count;
}

bool readUint32(HCIOStreamInf* stream, uint32_t& value)
{
    uint8_t b[4];
    if (!readExact(stream, b, 4))
        return false;
    value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

// Bytes the stream holds after its position; UINT64_MAX when it cannot tell.
uint64_t bytesLeft(HCIOStreamInf* stream)
{
    const int64_t position = stream->tell();
    const int64_t size = getStreamSize(stream);
    if (position < 0 || size < 0)
        return UINT64_MAX;
    return size > position ? uint64_t(size - position) : 0;
}

// Reads a 0-terminated key of at most kHCIClassicalMaxKeyLength characters.
int32_t readKey(HCIOStreamInf* stream, char (&key)[kHCIClassicalMaxKeyLength + 1])
{
    for (uint32_t i = 0;; ++i) {
        char c = 0;
        if (!readExact(stream, &c, 1))
            return HCI_METADATA_BAD_BLOCK;
        if (i == kHCIClassicalMaxKeyLength && c != 0)
            return HCI_METADATA_BAD_BLOCK; // a longer key is refused
        key[i] = c;
        if (c == 0)
            return HC_OK;
    }
}

// Reads bytes values into data, growing it as they arrive, so that a count
// the stream cannot back never turns into one large allocation.
bool readGrowing(HCIOStreamInf* stream, std::vector<uint8_t>& data, uint64_t bytes)
{
    constexpr uint64_t kChunk = 1u << 20;
    data.clear();
    while (data.size() < bytes) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kChunk, bytes - data.size()));
        const size_t at = data.size();
        data.resize(at + n);
        if (!readExact(stream, data.data() + at, n))
            return false;
    }
    return true;
}

// count 0-terminated texts read in blocks into bytes, one after the other
// with their 0s; the stream is left just after the last. False on a short
// read.
bool readTexts(HCIOStreamInf* stream, uint32_t count, std::vector<char>& bytes)
{
    char block[64 * 1024];
    bytes.clear();
    uint32_t found = 0;
    while (found < count) {
        const uint32_t got = stream->read(block, sizeof block);
        if (got == 0)
            return false;
        uint32_t used = got;
        for (const char* at = block; (at = static_cast<const char*>(std::memchr(at, 0, size_t(block + got - at))));
             ++at) {
            if (++found == count) {
                used = uint32_t(at - block) + 1;
                break;
            }
        }
        bytes.insert(bytes.end(), block, block + used);
        if (used < got && stream->seek(-int64_t(got - used), HC_SEEK_CUR) != HC_OK)
            return false;
    }
    return true;
}

// What a record costs once stored, beyond its values' bytes: the entry with
// its key and dimensions, and the pointer and block of every text.
constexpr uint64_t kRecordCost = 256;
constexpr uint64_t kTextCost = 48;

// Takes cost from what the block may still spend; false when it cannot.
bool spend(uint64_t& budget, uint64_t cost)
{
    if (cost > budget)
        return false;
    budget -= cost;
    return true;
}

// One record after its length: key, header, dimensions and values. On
// success done tells that the end record (or an empty key) was read. What
// the record will cost in memory is taken from budget first.
int32_t readRecord(HCIOStreamInf* stream, HCIMetadataDatabase& database, uint64_t& budget, bool& done)
{
    done = false;
    char key[kHCIClassicalMaxKeyLength + 1];
    int32_t status = readKey(stream, key);
    if (status != HC_OK)
        return status;
    if (key[0] == 0) {
        done = true;
        return HC_OK;
    }
    uint32_t fileCode = 0, count = 0, numDims = 0;
    if (!readUint32(stream, fileCode) || !readUint32(stream, count) || !readUint32(stream, numDims))
        return HCI_METADATA_BAD_BLOCK;
    if (numDims > kHCIClassicalMaxDims)
        return HCI_METADATA_BAD_BLOCK;
    uint32_t dims[kHCIClassicalMaxDims];
    uint64_t product = 1; // saturates above 32 bits: no count matches it
    bool empty = false;
    for (uint32_t i = 0; i < numDims; ++i) {
        if (!readUint32(stream, dims[i]))
            return HCI_METADATA_BAD_BLOCK;
        empty = empty || dims[i] == 0;
        product = product > UINT32_MAX ? product : product * dims[i];
    }
    if (empty)
        product = 0;
    // The count must be the product of the dimensions, or values and shape
    // would disagree once stored.
    if (product != count)
        return HCI_METADATA_BAD_BLOCK;
    const TypeRow* row = rowForFileCode(fileCode);
    if (!row)
        return HCI_METADATA_BAD_BLOCK;
    // Every value takes at least one byte: a count the rest of the stream
    // cannot hold is refused before anything is allocated for it.
    const uint64_t minBytes = uint64_t(count) * (row->size ? row->size : 1);
    if (minBytes > bytesLeft(stream))
        return HCI_METADATA_BAD_BLOCK;
    const uint64_t cost = kRecordCost + (row->size ? minBytes : uint64_t(count) * (kTextCost + 1));
    if (!spend(budget, cost))
        return HCI_METADATA_BAD_BLOCK;

    std::vector<uint8_t> numbers;
    std::vector<char> texts;
    std::vector<const char*> textPointers;
    const void* values = nullptr;
    if (row->size) {
        if (!readGrowing(stream, numbers, minBytes))
            return HCI_METADATA_BAD_BLOCK;
        swapValues(numbers.data(), count, row->size);
        values = numbers.data();
    } else {
        if (!readTexts(stream, count, texts) || !spend(budget, texts.size() - count))
            return HCI_METADATA_BAD_BLOCK;
        textPointers.reserve(count);
        for (size_t at = 0; at < texts.size(); at += std::strlen(&texts[at]) + 1)
            textPointers.push_back(&texts[at]);
        values = textPointers.data();
    }
    if (count == 0)
        values = nullptr;

    if (std::strcmp(key, kEndKey) == 0) {
        done = true;
        return HC_OK;
    }
    if (std::strcmp(key, kStartKey) == 0)
        return HC_OK;
    const HCIMetadataEntry entry(key, row->dataType, values, numDims, dims);
    database.remove(key);
    return database.add(entry);
}

// Writes count bytes; false on a short write.
bool writeExact(HCIOStreamInf* stream, const void* buffer, uint32_t count)
{
    return stream->write(buffer, count) == count;
}

bool writeValues(HCIOStreamInf* stream, const HCIMetadataEntry& entry, const TypeRow& row)
{
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    const void* data = entry.getArrayData(numDims, dims);
    const uint64_t count = entry.getNumElements();
    if (row.size == 0) {
        const char* const* texts = static_cast<const char* const*>(data);
        for (uint64_t i = 0; i < count; ++i) {
            const char* text = texts[i] ? texts[i] : "";
            if (!writeExact(stream, text, uint32_t(std::strlen(text) + 1)))
                return false;
        }
        return true;
    }
    // Values go out in blocks, each turned to big-endian on the way.
    constexpr uint64_t kBlock = 64 * 1024;
    const uint64_t perBlock = kBlock / row.size;
    std::vector<uint8_t> block(size_t(std::min<uint64_t>(count, perBlock) * row.size));
    const uint8_t* source = static_cast<const uint8_t*>(data);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min<uint64_t>(perBlock, count - done);
        std::memcpy(block.data(), source + done * row.size, size_t(n * row.size));
        swapValues(block.data(), n, row.size);
        if (!writeExact(stream, block.data(), uint32_t(n * row.size)))
            return false;
        done += n;
    }
    return true;
}

bool writeRecordHeader(HCIOBigEndianStream& out, HCIOStreamInf* stream, const char* key, uint32_t fileCode,
                       uint32_t count, uint32_t numDims, const uint32_t* dims)
{
    const size_t keyLength = std::strlen(key);
    if (!out.writeUint32(uint32_t(keyLength + 12 + 4 * numDims)) || !writeExact(stream, key, uint32_t(keyLength)))
        return false;
    const uint8_t zero = 0;
    if (!writeExact(stream, &zero, 1) || !out.writeUint32(fileCode) || !out.writeUint32(count) ||
        !out.writeUint32(numDims))
        return false;
    for (uint32_t i = 0; i < numDims; ++i)
        if (!out.writeUint32(dims[i]))
            return false;
    return true;
}

// The start or end record: type code 2, one value 1.
bool writeMarkRecord(HCIOBigEndianStream& out, HCIOStreamInf* stream, const char* key)
{
    const uint32_t one = 1;
    const uint8_t value[2] = {0, 1};
    return writeRecordHeader(out, stream, key, 2, 1, 1, &one) && writeExact(stream, value, 2);
}

// Whether a record of the entry can be written: a known type, a count and a
// length that fit their 32-bit fields.
bool writable(const HCIMetadataEntry& entry)
{
    if (!rowForDataType(entry.getDataType()) || entry.getNumElements() > UINT32_MAX)
        return false;
    return std::strlen(entry.getKey()) + 12 + 4 * uint64_t(entry.getNumDims()) <= UINT32_MAX;
}

} // namespace

int32_t HCIMetadataClassicalReader::read()
{
    if (!m_database || !m_stream)
        return HC_NULL_ARGUMENT;
    try {
        uint8_t words[4];
        if (!readExact(m_stream, words, 4))
            return HCI_METADATA_BAD_BLOCK;
        const int16_t version = int16_t(uint16_t(words[0] << 8 | words[1]));
        if (version > 1)
            return HCI_METADATA_BAD_BLOCK;
        // The entries of a block may cost a bounded multiple of its size.
        const uint64_t left = bytesLeft(m_stream);
        uint64_t budget = kHCIClassicalCostAllowance +
                          (left > UINT64_MAX / kHCIClassicalCostPerByte ? UINT64_MAX - kHCIClassicalCostAllowance
                                                                        : left * kHCIClassicalCostPerByte);
        for (;;) {
            uint32_t length = 0; // not used: records describe themselves
            if (!readUint32(m_stream, length))
                return HCI_METADATA_BAD_BLOCK;
            bool done = false;
            const int32_t status = readRecord(m_stream, *m_database, budget, done);
            if (status != HC_OK || done)
                return status;
        }
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (const HCUtilException& e) {
        return e.code(); // an entry that could not be made
    }
}

int32_t HCIMetadataClassicalWriter::write()
{
    if (!m_database || !m_stream)
        return HC_NULL_ARGUMENT;
    try {
        // The entries in ascending byte order of their keys; every one is
        // checked before the first byte goes out.
        std::vector<const HCIMetadataEntry*> entries;
        entries.reserve(m_database->getNumEntries());
        for (uint32_t i = 0; i < m_database->getNumEntries(); ++i) {
            const HCIMetadataEntry* entry = nullptr;
            if (m_database->getEntryByIndex(i, entry) != HC_OK || !entry || !writable(*entry))
                return HCI_METADATA_BAD_BLOCK;
            entries.push_back(entry);
        }
        std::sort(entries.begin(), entries.end(), [](const HCIMetadataEntry* a, const HCIMetadataEntry* b) {
            return std::strcmp(a->getKey(), b->getKey()) < 0; // strcmp compares unsigned bytes
        });

        HCIOBigEndianStream out(m_stream);
        if (m_markers) {
            const uint8_t start[2] = {0xFF, 0xD1};
            if (!writeExact(m_stream, start, 2))
                return HC_FAILURE;
        }
        const uint8_t words[4] = {0, 1, 0, 0};
        if (!writeExact(m_stream, words, 4) || !writeMarkRecord(out, m_stream, kStartKey))
            return HCI_METADATA_BAD_BLOCK;
        for (const HCIMetadataEntry* entry : entries) {
            const TypeRow& row = *rowForDataType(entry->getDataType());
            if (!writeRecordHeader(out, m_stream, entry->getKey(), row.fileCode, uint32_t(entry->getNumElements()),
                                   entry->getNumDims(), entry->getDims()) ||
                !writeValues(m_stream, *entry, row))
                return HCI_METADATA_BAD_BLOCK;
        }
        if (!writeMarkRecord(out, m_stream, kEndKey))
            return HCI_METADATA_BAD_BLOCK;
        if (m_markers) {
            const uint8_t end[2] = {0xFF, 0xD2};
            return writeExact(m_stream, end, 2) ? HC_OK : HC_FAILURE;
        }
        return out.writeUint32(0xFFFFFFFFu) ? HC_OK : HCI_METADATA_BAD_BLOCK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

} // namespace Halcyra
