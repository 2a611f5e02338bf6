/*
 * Reads and writes JP2-family boxes held as objects. readBox dispatches on the input box's type.
 * Associations are walked recursively, with the first sub-box kept apart from the rest, while
 * label, number-list, uuid and XML boxes are made through readContentBox, which narrows each box's
 * read limit by a Budget shared across the file and charges what was kept. Writing goes the other
 * way: JPXBox::write opens an output box, has the subclass write its content, then closes it or
 * discards it on failure. JPXBoxRaw instead copies boxes byte for byte from a stream, guided by
 * the stream's own headers.
 */
#include "JPXBox.h"

#include "hc_j2kStatus.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hc_streamutils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// Bytes moved per read and write while JPXBoxRaw copies a box's content.
constexpr uint32_t kRawPiece = 4096;

// Throws HCUtilException 8 when memory runs out.
template <class T>
std::unique_ptr<T[]> allocateOrThrow(size_t n)
{
    // A request for zero elements still allocates one, so the result is non-null even for empty
    // content.
    std::unique_ptr<T[]> block(new (std::nothrow) T[n == 0 ? 1 : n]);
    if (!block)
        throwOutOfMemory();
    return block;
}

// A copy of length bytes. Throws HCUtilException 8 when memory runs out.
std::unique_ptr<uint8_t[]> copyBytes(const uint8_t* data, uint64_t length)
{
    // Lengths that do not fit below SIZE_MAX are refused as out of memory before the narrowing
    // cast to size_t.
    if (length > SIZE_MAX - 1)
        throwOutOfMemory();
    std::unique_ptr<uint8_t[]> copy = allocateOrThrow<uint8_t>(size_t(length));
    if (length)
        std::memcpy(copy.get(), data, size_t(length));
    return copy;
}

int32_t boxErrorStatus(const j2k::InputBox& box, JPXBox::Budget& budget)
{
    budget.error = j2k::boxErrorText(box);
    // The reason is kept in budget.error for messages. A failed read maps to J2K_BOX_UNREADABLE,
    // and any other structural error maps to J2K_NOT_JPEG2000.
    return box.lastError() == j2k::BoxError::kReadFailed ? J2K_BOX_UNREADABLE : J2K_NOT_JPEG2000;
}

// Content bytes of the open box not read yet.
uint64_t remainingOf(const j2k::InputBox& box)
{
    // A closed box, or one with nothing left, counts as 0.
    return box.isOpen() && box.getRemaining() > 0 ? uint64_t(box.getRemaining()) : 0;
}

// Makes an object of a content kind and has it read the box within what the
// budget still keeps; the content it took is charged to the budget.
template <class Box>
int32_t readContentBox(j2k::InputBox& box, std::unique_ptr<JPXBox>& object, JPXBox::Budget& budget)
{
    std::unique_ptr<Box> made(new (std::nothrow) Box);
    if (!made)
        return HC_OUT_OF_MEMORY;
    // Taken before read, which consumes the content.
    const uint64_t length = remainingOf(box);
    // The smallest of the fixed cap, the budget's per-box limit and the bytes the file may still
    // keep. With 32 MiB left, a 40 MiB XML box gets limit 32 MiB.
    const uint64_t limit = std::min(std::min(JPXBox::kMaxContentLength, budget.contentLength), budget.bytes);
    const int32_t status = made->read(box, limit);
    if (status != HC_OK)
        return status;
    // Only content that was actually read is charged. A box longer than limit keeps just its
    // length, so in the example above nothing is charged.
    if (length <= limit)
        budget.bytes -= length;
    object = std::move(made);
    return HC_OK;
}

} // namespace

// ------------------------------------------------------------------ JPXBox

JPXBox::~JPXBox() = default;

int32_t JPXBox::write(j2k::FamilyTarget* target, j2k::OutputBox* enclosing)
{
    j2k::OutputBox box;
    // With a target the box is opened top-level there; otherwise it is opened inside enclosing.
    if (!box.openIn(target, enclosing, getBoxType()))
        return HC_FAILURE;
    // When the content fails, the box is discarded rather than closed.
    if (!writeContent(box)) {
        box.discard();
        return HC_FAILURE;
    }
    return box.close() ? HC_OK : HC_FAILURE;
}

int32_t JPXBox::copyContent(j2k::InputBox& box, std::unique_ptr<uint8_t[]>& data, uint64_t& length, uint64_t limit)
{
    if (!box.isOpen())
        return J2K_BOX_UNREADABLE;
    // The size check comes before any allocation, so an overlong box is left unread.
    const uint64_t size = remainingOf(box);
    if (size > limit)
        return J2K_NOT_JPEG2000;
    if (size > SIZE_MAX - 1)
        return HC_OUT_OF_MEMORY;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size == 0 ? 1 : size_t(size)]);
    if (!block)
        return HC_OUT_OF_MEMORY;
    // On a failed read the box is closed, and data and length keep their earlier values; both are
    // set only on success.
    if (size > 0 && !box.readExact(block.get(), int64_t(size))) {
        box.close();
        return J2K_BOX_UNREADABLE;
    }
    data = std::move(block);
    length = size;
    return HC_OK;
}

int32_t JPXBox::readBox(j2k::InputBox& box, std::unique_ptr<JPXBox>& object)
{
    Budget budget;
    return readBox(box, object, budget);
}

// object is cleared first, so every failure leaves it null.
int32_t JPXBox::readBox(j2k::InputBox& box, std::unique_ptr<JPXBox>& object, Budget& budget)
{
    object.reset();
    // The budget counts a box before its type is known, so unknown types and empty association
    // entries use it up too. At 0, the next box is refused with the reason in budget.error.
    if (budget.boxes == 0) {
        budget.error = "more than " + std::to_string(kMaxKeptBoxes) + " boxes in labelled associations";
        return J2K_NOT_JPEG2000;
    }
    --budget.boxes;
    try {
        switch (box.getType()) {
        case j2k::kAssociationBox: {
            std::unique_ptr<JPXBoxAssoc> assoc(new (std::nothrow) JPXBoxAssoc);
            if (!assoc)
                return HC_OUT_OF_MEMORY;
            j2k::InputBox sub;
            // An association with no sub-boxes (kEnd at once) gives an empty association object;
            // any other open failure is an error.
            if (!sub.openFirstChild(box)) {
                if (sub.lastError() != j2k::BoxError::kEnd)
                    return boxErrorStatus(sub, budget);
                object = std::move(assoc);
                return HC_OK;
            }
            std::unique_ptr<JPXBox> child;
            // Recursion shares the same budget, so nested boxes count against the file's limits.
            int32_t status = readBox(sub, child, budget);
            if (status != HC_OK)
                return status;
            // The first sub-box is held apart from the children; it may be null when its type has
            // no object.
            assoc->setFirstBox(child.release());
            while (sub.openNext()) {
                status = readBox(sub, child, budget);
                if (status != HC_OK)
                    return status;
                assoc->addChild(child.release());
            }
            // The loop stops at the first openNext failure; only kEnd means the sub-boxes ended
            // normally.
            if (sub.lastError() != j2k::BoxError::kEnd)
                return boxErrorStatus(sub, budget);
            object = std::move(assoc);
            return HC_OK;
        }
        case j2k::kLabelBox:
            return readContentBox<JPXBoxLabel>(box, object, budget);
        case j2k::kNumberListBox:
            return readContentBox<JPXBoxNList>(box, object, budget);
        case j2k::kUuidBox:
            return readContentBox<JPXBoxUUID>(box, object, budget);
        case j2k::kXmlBox:
            return readContentBox<JPXBoxXML>(box, object, budget);
        default:
            // Other types count against the budget but give no object and HC_OK.
            return HC_OK;
        }
    } catch (const HCUtilException& e) {
        object.reset();
        return e.code();
    } catch (const std::bad_alloc&) {
        object.reset();
        return HC_OUT_OF_MEMORY;
    }
}

int32_t JPXBox::readTopLevelBox(j2k::InputBox& box, std::unique_ptr<JPXBox>& object, Budget& budget)
{
    object.reset();
    // Non-association boxes, and associations led by anything but a label, give HC_OK with no
    // object and do not touch the budget.
    if (box.getType() != j2k::kAssociationBox)
        return HC_OK;
    j2k::InputBox first;
    if (!first.openFirstChild(box))
        return first.lastError() == j2k::BoxError::kEnd ? HC_OK : boxErrorStatus(first, budget);
    if (first.getType() != j2k::kLabelBox)
        return HC_OK;
    // The peek used a separate sub-box; readBox then builds the whole association from box itself.
    return readBox(box, object, budget);
}

// --------------------------------------------------------------------- XML

void JPXBoxXML::setData(const uint8_t* data, uint64_t length)
{
    // The copy is made before anything is replaced, so if it throws, the old data and length stay.
    m_data = copyBytes(data, length);
    m_length = length;
}

void JPXBoxXML::setText(const char* text)
{
    // Null text stores an empty content of length 0.
    setData(reinterpret_cast<const uint8_t*>(text ? text : ""), text ? std::strlen(text) : 0);
}

void JPXBoxXML::getData(const uint8_t*& data, uint64_t& length) const
{
    data = m_data.get();
    length = m_length;
}

int32_t JPXBoxXML::read(j2k::InputBox& box, uint64_t limit)
{
    m_data.reset();
    // Set to the box's full length before the limit check, so an overlong box reports its length
    // with null data.
    m_length = remainingOf(box);
    if (m_length > limit)
        return HC_OK;
    // On success copyContent sets m_length again to what it read.
    return copyContent(box, m_data, m_length, limit);
}

bool JPXBoxXML::writeContent(j2k::OutputBox& box)
{
    return box.write(m_data.get(), int64_t(m_length));
}

// -------------------------------------------------------------------- uuid

void JPXBoxUUID::setID(const uint8_t* id)
{
    if (!id) {
        m_id.reset();
        return;
    }
    // Exactly 16 bytes are copied from id.
    m_id = copyBytes(id, 16);
}

void JPXBoxUUID::setData(const uint8_t* data, uint64_t length)
{
    m_data = copyBytes(data, length);
    m_length = length;
}

void JPXBoxUUID::getData(const uint8_t*& data, uint64_t& length) const
{
    data = m_data.get();
    length = m_length;
}

int32_t JPXBoxUUID::read(j2k::InputBox& box, uint64_t limit)
{
    // The id stays absent and the whole content, id bytes included, becomes the data, so writing
    // it back without setID gives the same bytes.
    m_id.reset();
    m_data.reset();
    m_length = remainingOf(box);
    if (m_length > limit)
        return HC_OK;
    return copyContent(box, m_data, m_length, limit);
}

bool JPXBoxUUID::writeContent(j2k::OutputBox& box)
{
    // The id, when set, goes first and then the data.
    if (m_id && !box.write(m_id.get(), 16))
        return false;
    return box.write(m_data.get(), int64_t(m_length));
}

// ------------------------------------------------------------------- label

void JPXBoxLabel::setText(const char* text)
{
    if (!text) {
        m_text.reset();
        return;
    }
    const size_t n = std::strlen(text);
    std::unique_ptr<char[]> copy = allocateOrThrow<char>(n + 1);
    std::memcpy(copy.get(), text, n + 1);
    m_text = std::move(copy);
}

int32_t JPXBoxLabel::read(j2k::InputBox& box, uint64_t limit)
{
    m_text.reset();
    const uint64_t length = remainingOf(box);
    if (length > limit)
        return HC_OK;
    // The length must fit in size_t with room for the terminator.
    if (length > SIZE_MAX - 1)
        return HC_OUT_OF_MEMORY;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(length) + 1]);
    if (!text)
        return HC_OUT_OF_MEMORY;
    if (length > 0 && !box.readExact(reinterpret_cast<uint8_t*>(text.get()), int64_t(length))) {
        box.close();
        return J2K_BOX_UNREADABLE;
    }
    // The terminator is added after the content, so the text is never longer than length.
    text[size_t(length)] = '\0';
    m_text = std::move(text);
    return HC_OK;
}

bool JPXBoxLabel::writeContent(j2k::OutputBox& box)
{
    // An unset text writes an empty box and counts as success.
    if (!m_text)
        return true;
    // The terminating zero is not written.
    return box.write(reinterpret_cast<const uint8_t*>(m_text.get()), int64_t(std::strlen(m_text.get())));
}

// ------------------------------------------------------------- number list

void JPXBoxNList::add(uint32_t number)
{
    try {
        m_numbers.push_back(number);
    } catch (const std::bad_alloc&) {
        // bad_alloc becomes the library's out-of-memory exception.
        throwOutOfMemory();
    }
}

int32_t JPXBoxNList::read(j2k::InputBox& box, uint64_t limit)
{
    m_numbers.clear();
    const uint64_t length = remainingOf(box);
    if (length > limit)
        return HC_OK;
    // Numbers are whole 4-byte groups: 10 content bytes give a count of 2.
    const uint64_t count = length / 4;
    try {
        m_numbers.reserve(size_t(count));
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    uint8_t piece[4096];
    // Reads go in pieces of up to 1024 numbers, the 4096-byte buffer divided by 4.
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min<uint64_t>(count - done, sizeof piece / 4);
        if (!box.readExact(piece, int64_t(4 * n)))
            return J2K_BOX_UNREADABLE;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* b = piece + 4 * i;
            // Big-endian: the bytes 00 00 01 02 give 258.
            m_numbers.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        }
        done += n;
    }
    return HC_OK;
}

bool JPXBoxNList::writeContent(j2k::OutputBox& box)
{
    for (uint32_t n : m_numbers) {
        // The same big-endian layout that read decodes, so a read list writes back byte for byte.
        const uint8_t b[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        if (!box.write(b, 4))
            return false;
    }
    return true;
}

// ------------------------------------------------------------- association

void JPXBoxAssoc::setFirstBox(JPXBox* box)
{
    // reset deletes any earlier first box.
    m_first.reset(box);
}

void JPXBoxAssoc::addChild(JPXBox* box)
{
    // The box is owned before push_back, so it is deleted rather than leaked when the list cannot
    // grow.
    std::unique_ptr<JPXBox> owned(box);
    try {
        m_children.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

JPXBox* JPXBoxAssoc::getChild(uint32_t index) const
{
    // An index past the end gives null, as an empty entry does.
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

int32_t JPXBoxAssoc::read(j2k::InputBox&)
{
    return 6;
}

bool JPXBoxAssoc::writeContent(j2k::OutputBox& box)
{
    // Each sub-box is written with no target, inside this box. The first failure returns false, so
    // JPXBox::write discards the association, while null entries are skipped.
    if (m_first && m_first->write(nullptr, &box) != HC_OK)
        return false;
    for (const std::unique_ptr<JPXBox>& child : m_children)
        if (child && child->write(nullptr, &box) != HC_OK)
            return false;
    return true;
}

// --------------------------------------------------------------------- raw

void JPXBoxRaw::init(HCIOStreamInf* stream, bool oneBoxOnly)
{
    // The stream is not owned; it must stay valid until write.
    m_stream = stream;
    m_oneBoxOnly = oneBoxOnly;
}

int32_t JPXBoxRaw::read(j2k::InputBox&)
{
    return 6;
}

bool JPXBoxRaw::writeContent(j2k::OutputBox&)
{
    return false;
}

namespace {

// Reads up to count bytes, continuing short reads; the number read.
uint32_t readFully(HCIOStreamInf* stream, uint8_t* to, uint32_t count)
{
    // Short reads are continued. For a count of 8, reads of 5 and then 3 give 8, while a read
    // returning 0 stops early.
    uint32_t done = 0;
    while (done < count) {
        const uint32_t got = stream->read(to + done, count - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

int32_t streamError(HCIOStreamInf* stream)
{
    const int32_t error = stream->getLastError();
    // A failing stream that still reports HC_OK yields HC_FAILURE instead.
    return error != HC_OK ? error : HC_FAILURE;
}

} // namespace

int32_t JPXBoxRaw::copyOne(j2k::FamilyTarget* target, j2k::OutputBox* enclosing, bool& done)
{
    done = false;
    uint8_t head[8];
    const uint32_t got = readFully(m_stream, head, 8);
    // No byte at all is a clean end of boxes; 1 to 7 bytes are a truncated header.
    if (got == 0) {
        done = true;
        return HC_OK;
    }
    if (got < 8)
        return streamError(m_stream);
    const uint32_t l = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    const uint32_t type = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
    uint64_t content = 0;
    // Length 1 means a 64-bit XL follows; the 16 covers the length, type and XL fields, so an XL
    // of 24 leaves 8 content bytes.
    if (l == 1) {
        uint64_t xl = 0;
        if (!HCIOBigEndianStream(m_stream).readUint64(xl))
            return streamError(m_stream);
        if (xl < 16)
            return J2K_BOX_UNREADABLE;
        content = xl - 16;
    } else if (l == 0) {
        const int64_t size = getStreamSize(m_stream);
        const int64_t position = m_stream->tell();
        if (size < 0 || position < 0 || position > size)
            return streamError(m_stream);
        content = uint64_t(size - position);
    } else if (l < 8) {
        return J2K_BOX_UNREADABLE;
    } else {
        // An ordinary length includes the 8 header bytes, so 16 leaves 8 content bytes.
        content = l - 8u;
    }

    j2k::OutputBox box;
    // The type is copied exactly as the stream's header gave it.
    if (!box.openIn(target, enclosing, type))
        return HC_FAILURE;
    uint8_t piece[kRawPiece];
    while (content > 0) {
        // Each round asks for at most kRawPiece bytes: 5000 left gives 4096, then 904.
        const uint32_t want = uint32_t(content < kRawPiece ? content : kRawPiece);
        const uint32_t n = readFully(m_stream, piece, want);
        // Bytes that did arrive are written before the short read is checked.
        if (n > 0 && !box.write(piece, n)) {
            box.discard();
            return HC_FAILURE;
        }
        if (n < want) {
            // The stream ends before the box does: no partial box is written.
            box.discard();
            return streamError(m_stream);
        }
        content -= n;
    }
    return box.close() ? HC_OK : HC_FAILURE;
}

int32_t JPXBoxRaw::write(j2k::FamilyTarget* target, j2k::OutputBox* enclosing)
{
    // A null stream is refused, and a stream already at its end writes nothing and succeeds.
    if (!m_stream)
        return HC_NULL_ARGUMENT;
    if (m_stream->isEOF())
        return HC_OK;
    bool done = false;
    // With oneBoxOnly, exactly one box is copied. Otherwise copying repeats until copyOne finds no
    // header or the stream reports its end, and the first error stops it.
    do {
        const int32_t status = copyOne(target, enclosing, done);
        if (status != HC_OK)
            return status;
    } while (!m_oneBoxOnly && !done && !m_stream->isEOF());
    return HC_OK;
}

} // namespace Halcyra
