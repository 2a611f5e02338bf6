/*
 * Parses and writes a metadata block made of a signature, a version, eight flag bytes, a count
 * byte, a block flag, the records and a six-byte trailer. Version 0x1032 adds sixteen extra header
 * bytes. Each record is a type byte, a flag byte, a little-endian 32-bit payload length and the
 * payload. parse turns geo, user and command-line records into chunk objects, and the geo
 * accessors read the first geo chunk found. write always emits a 16-byte header, and getSize gives
 * the byte count that buffer must hold.
 */
#include "MDChunk.h"

#include <cstring>
#include <new>

namespace Halcyra {

const uint8_t kMetadataChunkBoxID[16] = {0x96, 0xA9, 0xF1, 0xF1, 0xDC, 0x98, 0x40, 0x2D,
                                         0xA7, 0xAE, 0xD6, 0x8E, 0x34, 0x45, 0x18, 0x09};
const uint8_t kGeoTIFFBoxID[16] = {0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43,
                                   0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03};
const uint8_t kClassicalMetadataBoxID[16] = {0xA3, 0x59, 0x96, 0x99, 0x18, 0x15, 0xEC, 0x4F,
                                             0x82, 0x7E, 0x94, 0x56, 0x00, 0xE7, 0x19, 0xB7};

namespace {

uint32_t le32(const uint8_t* p)
{
    // Little-endian: p[0] is the least significant byte.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

double leDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    // Byte 7 is shifted in first, so p[0] ends up as the least significant byte; memcpy then
    // reinterprets the 64 bits as a double without breaking aliasing rules.
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void putLeDouble(uint8_t* p, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(bits >> (8 * i));
}

} // namespace

MDChunk::~MDChunk() = default;

// By default, any record is accepted.
bool MDChunk::accepts(const uint8_t*, uint32_t) const
{
    return true;
}

bool GeoMDChunk::read(const uint8_t* record, uint32_t length)
{
    // The payload must be exactly six doubles (6 × 8 = 48). They start at offset 6, after the
    // type, flag and 4-byte length.
    if (length != 48)
        return false;
    m_type = record[0];
    m_flag = record[1];
    for (int i = 0; i < 6; ++i)
        values[i] = leDouble(record + 6 + 8 * i);
    return true;
}

bool GeoMDChunk::write(uint8_t* out, uint32_t& size) const
{
    out[0] = m_type;
    out[1] = m_flag;
    putLe32(out + 2, 48);
    for (int i = 0; i < 6; ++i)
        putLeDouble(out + 6 + 8 * i, values[i]);
    size = getRecordSize();
    return true;
}

bool OpaqueMDChunk::read(const uint8_t* record, uint32_t length)
{
    m_type = record[0];
    m_flag = record[1];
    try {
        // Copies the payload bytes that follow the 6-byte record header. On allocation failure,
        // read returns false and any earlier payload is kept.
        m_payload.assign(record + 6, record + 6 + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool OpaqueMDChunk::write(uint8_t* out, uint32_t& size) const
{
    out[0] = m_type;
    out[1] = m_flag;
    putLe32(out + 2, uint32_t(m_payload.size()));
    if (!m_payload.empty())
        std::memcpy(out + 6, m_payload.data(), m_payload.size());
    size = getRecordSize();
    return true;
}

int32_t MDChunkBlock::parse(const uint8_t* block, uint32_t length)
{
    chunks.clear();
    // chunks is emptied first, so after a failed parse it holds only the chunks read before the
    // error.
    if (!block || length < 4 || std::memcmp(block, "OSIG", 4) != 0)
        return kNoSignature;
    if (length < 14)
        return kMalformed;
    version = uint16_t(block[4] | block[5] << 8);
    std::memcpy(flags, block + 6, 8);
    // Version 0x1032 carries 16 further header bytes.
    const uint32_t header = version == 0x1032 ? 30 : 14;
    if (length < header + 2)
        return kMalformed;
    const uint32_t count = block[header];
    blockFlag = block[header + 1];
    // The 64-bit position keeps position + 6 + n from wrapping when n is near 2^32.
    uint64_t position = header + 2;
    bool unknown = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (position + 6 > length)
            return kMalformed;
        const uint8_t type = block[position];
        const uint32_t n = le32(block + position + 2);
        if (position + 6 + n > length)
            return kMalformed;
        std::unique_ptr<MDChunk> chunk;
        if (type == MDChunk::kGeo)
            chunk.reset(new (std::nothrow) GeoMDChunk);
        else if (type == MDChunk::kUser)
            chunk.reset(new (std::nothrow) UserMDChunk);
        else if (type == MDChunk::kCmdLine)
            chunk.reset(new (std::nothrow) CmdLineMDChunk);
        else
            unknown = true;
        // A failed allocation for a known type reports kNoSignature, the same status as a missing
        // signature.
        if (type <= MDChunk::kCmdLine && !chunk)
            return kNoSignature; // no memory for a chunk
        if (!unknown) {
            if (!chunk->read(block + position, n))
                return kMalformed;
            try {
                chunks.push_back(std::move(chunk));
            } catch (const std::bad_alloc&) {
                return kNoSignature;
            }
        }
        position += uint64_t(n) + 6;
    }
    // The six-byte trailer must end exactly at length. For example, a 14-byte header with no
    // records is valid only at 16 + 6 = 22 bytes.
    if (uint64_t(length) != position + 6)
        return kMalformed;
    // The block still parses when unknown record types are present; their records are skipped and
    // the caller is told through kUnknownChunk.
    return unknown ? kUnknownChunk : kOK;
}

uint32_t MDChunkBlock::getSize() const
{
    // 22 is the 16-byte header plus the 6-byte trailer; each chunk's full record size is added to
    // it.
    uint32_t size = 22;
    for (const std::unique_ptr<MDChunk>& chunk : chunks)
        size += chunk->getRecordSize();
    return size;
}

bool MDChunkBlock::write(uint8_t* out, uint32_t& size) const
{
    // The chunk count must fit in the single count byte.
    if (!out || chunks.size() > 255)
        return false;
    std::memcpy(out, "OSIG", 4);
    out[4] = uint8_t(version);
    out[5] = uint8_t(version >> 8);
    std::memcpy(out + 6, flags, 8);
    out[14] = uint8_t(chunks.size());
    out[15] = blockFlag;
    uint32_t position = 16;
    for (const std::unique_ptr<MDChunk>& chunk : chunks) {
        uint32_t written = 0;
        if (!chunk->write(out + position, written))
            return false;
        position += written;
    }
    static const uint8_t terminator[6] = {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(out + position, terminator, 6);
    size = position + 6;
    return true;
}

bool MDChunkBlock::hasGeoreferencing() const
{
    for (const std::unique_ptr<MDChunk>& chunk : chunks)
        if (chunk->getType() == MDChunk::kGeo)
            return true;
    return false;
}

bool MDChunkBlock::getGeoreferencing(double (&values)[6]) const
{
    for (const std::unique_ptr<MDChunk>& chunk : chunks) {
        if (chunk->getType() == MDChunk::kGeo) {
            // The cast relies on kGeo records being stored as GeoMDChunk objects, which is how
            // parse creates them.
            const GeoMDChunk* geo = static_cast<const GeoMDChunk*>(chunk.get());
            std::memcpy(values, geo->values, sizeof values);
            return true;
        }
    }
    return false;
}

} // namespace Halcyra
