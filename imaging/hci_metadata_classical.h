// The classical metadata block: a whole metadata database as a big-endian
// run of self-describing records between "IMAGE::SOM" and "IMAGE::EOM", with
// its reader and writer and the two abstract bases that drive metadata
// readers and writers.
//
// Block: [FF D1] version 1 (2 bytes), 0 (2 bytes), start record, one record
// per entry in ascending key order, end record, then FF D2 (with markers) or
// FF FF FF FF (without). Record: length (4), key, 0, type code (4), count
// (4), number of dimensions (4), the dimension sizes (4 each), the values.
//
// Readers and writers are short-lived: made over a database and a stream
// they do not own, used once, destroyed. One thread at a time.
#pragma once

#include "hci_metadata.h"

#include <cstdint>

namespace Halcyra {

class HCIOStreamInf;

// A malformed block, a short read or a short write.
constexpr int32_t HCI_METADATA_BAD_BLOCK = 50505;

// Longest key the reader takes (its 0 not counted).
constexpr uint32_t kHCIClassicalMaxKeyLength = 99;
// Most dimensions a record may have.
constexpr uint32_t kHCIClassicalMaxDims = 10;
// What the entries read from a block may cost in memory: this many times
// the block's size, plus the allowance.
constexpr uint64_t kHCIClassicalCostPerByte = 16;
constexpr uint64_t kHCIClassicalCostAllowance = uint64_t(1) << 20;

class HCIMetadataReader {
public:
    // Does not take ownership of the database.
    explicit HCIMetadataReader(HCIMetadataDatabase* database) : m_database(database) {}
    virtual ~HCIMetadataReader();
    virtual int32_t read() = 0;

    HCIMetadataReader(const HCIMetadataReader&) = delete;
    HCIMetadataReader& operator=(const HCIMetadataReader&) = delete;

protected:
    HCIMetadataDatabase* m_database;
};

class HCIMetadataWriter {
public:
    // Does not take ownership of the database.
    explicit HCIMetadataWriter(const HCIMetadataDatabase* database) : m_database(database) {}
    virtual ~HCIMetadataWriter();
    virtual int32_t write() = 0;

    HCIMetadataWriter(const HCIMetadataWriter&) = delete;
    HCIMetadataWriter& operator=(const HCIMetadataWriter&) = delete;

protected:
    const HCIMetadataDatabase* m_database;
};

// Reads a block written without markers from the stream's position into the
// database. Each record replaces an entry of the same key; the start and end
// records are not stored. Stops with 0 after the end record (the end mark is
// not read) or at a record with an empty key.
//
// read: 0; 50505 for a version word above 1, a key over 99 characters, more
// than 10 dimensions, a count other than the product of the dimensions, a
// count the rest of the stream cannot hold, an unknown type code, entries
// that would cost more memory than kHCIClassicalCostPerByte times the
// stream's remaining size plus kHCIClassicalCostAllowance (each record
// counts 256 bytes, each text 48 bytes beyond its characters, numbers their
// bytes) or a short read; 7 for a null database or stream; the database's
// add status; 8 when
// memory runs out. Nothing is allocated for a count before the stream has
// been found to hold it. Entries added before a failure stay.
class HCIMetadataClassicalReader : public HCIMetadataReader {
public:
    HCIMetadataClassicalReader(HCIMetadataDatabase* database, HCIOStreamInf* stream)
        : HCIMetadataReader(database), m_stream(stream)
    {
    }
    int32_t read() override;

private:
    HCIOStreamInf* m_stream;
};

// Writes the database as a block at the stream's position; the database is
// not changed.
//
// write: 0; 50505 for an entry of a data type the block cannot carry (found
// before anything is written) or a short write of the words, records or the
// 4-byte end mark; 1 for a short write of a marker; 7 for a null database or
// stream. After a short write what was written stays in the stream.
class HCIMetadataClassicalWriter : public HCIMetadataWriter {
public:
    HCIMetadataClassicalWriter(const HCIMetadataDatabase* database, HCIOStreamInf* stream, bool markers)
        : HCIMetadataWriter(database), m_stream(stream), m_markers(markers)
    {
    }
    int32_t write() override;

private:
    HCIOStreamInf* m_stream;
    bool m_markers;
};

} // namespace Halcyra
