// The maker's metadata-chunk block (the content of its uuid box) and the ids
// of the three metadata uuid boxes.
//
// Block layout, numbers little-endian: "OSIG", a 16-bit version, 8 flag
// bytes, 16 more header bytes only for version 0x1032, a chunk count byte, a
// block flag byte, the chunks (type, flag byte, 32-bit payload length n,
// payload), and a terminator FF 00 00 00 00 00. The georeferencing chunk's
// payload is six doubles: x resolution, x rotation, y rotation, y step,
// upper-left x, upper-left y. The y step is the georeference's own (negative
// for a north-up image), stored and read unchanged, like the fourth line of
// a world file.
//
// Plain values; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

// The 16 bytes that follow the 'uuid' box type, in file order.
extern const uint8_t kMetadataChunkBoxID[16];
extern const uint8_t kGeoTIFFBoxID[16];
extern const uint8_t kClassicalMetadataBoxID[16];

class MDChunk {
public:
    enum Type : uint8_t { kGeo = 0, kUser = 1, kCmdLine = 2 };

    virtual ~MDChunk();
    // Takes the whole record (from the type byte) of the given length.
    virtual bool read(const uint8_t* record, uint32_t length) = 0;
    // Writes the record into out (room for getRecordSize bytes); size gets
    // the bytes written.
    virtual bool write(uint8_t* out, uint32_t& size) const = 0;
    // Every chunk accepts any block it is part of.
    virtual bool accepts(const uint8_t* block, uint32_t length) const;

    uint8_t getType() const { return m_type; }
    uint8_t getFlag() const { return m_flag; }
    void setFlag(uint8_t flag) { m_flag = flag; }
    // 6 + payload length.
    virtual uint32_t getRecordSize() const = 0;

protected:
    explicit MDChunk(uint8_t type) : m_type(type) {}
    uint8_t m_type;
    uint8_t m_flag = 1;
};

class GeoMDChunk : public MDChunk {
public:
    GeoMDChunk() : MDChunk(kGeo) {}
    // Only a payload of 48 bytes.
    bool read(const uint8_t* record, uint32_t length) override;
    bool write(uint8_t* out, uint32_t& size) const override;
    uint32_t getRecordSize() const override { return 6 + 48; }

    // x resolution, x rotation, y rotation, y step, upper-left x, upper-left y.
    double values[6] = {0, 0, 0, 0, 0, 0};
};

// A chunk whose payload is kept as opaque bytes.
class OpaqueMDChunk : public MDChunk {
public:
    bool read(const uint8_t* record, uint32_t length) override;
    bool write(uint8_t* out, uint32_t& size) const override;
    uint32_t getRecordSize() const override { return 6 + uint32_t(m_payload.size()); }
    const std::vector<uint8_t>& getPayload() const { return m_payload; }

protected:
    explicit OpaqueMDChunk(uint8_t type) : MDChunk(type) {}

private:
    std::vector<uint8_t> m_payload;
};

class UserMDChunk : public OpaqueMDChunk {
public:
    UserMDChunk() : OpaqueMDChunk(kUser) {}
};

class CmdLineMDChunk : public OpaqueMDChunk {
public:
    CmdLineMDChunk() : OpaqueMDChunk(kCmdLine) {}
};

class MDChunkBlock {
public:
    // Results of parse.
    enum Result : int32_t { kOK = 0, kUnknownChunk = 1, kMalformed = 2, kNoSignature = -1 };

    // Reads a block that fills length bytes. Chunks of an unknown type are
    // not kept, and neither is any chunk after one.
    int32_t parse(const uint8_t* block, uint32_t length);
    // Writes the block (14-byte header form) into out, which has room for
    // getSize bytes; size gets the bytes written.
    bool write(uint8_t* out, uint32_t& size) const;
    // 22 + the chunk records.
    uint32_t getSize() const;

    bool hasGeoreferencing() const;
    // The first georeferencing chunk's values; false when there is none.
    bool getGeoreferencing(double (&values)[6]) const;

    uint16_t version = 0x1407;
    uint8_t flags[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t blockFlag = 0;
    std::vector<std::unique_ptr<MDChunk>> chunks;
};

} // namespace Halcyra
