/*
 * Reads and writes length-prefixed boxes, each a 4-byte big-endian length, a 4-byte type and
 * content. InputBox walks a source: openFirst reads the top-level box, openNext moves to the
 * following sibling, and openFirstChild enters a parent's content bounded by the parent's end.
 * Each failure is recorded for boxErrorText to turn into a message. OutputBox either buffers
 * content and writes header plus content at close, into a parent box or the target, or, in
 * header-last mode, streams content straight to the target after a long header and patches its
 * length at close through the target's rewrite calls.
 */
#include "j2k_box.h"

#include <algorithm>

namespace j2k {

const uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

std::string boxErrorText(const InputBox& box)
{
    switch (box.lastError()) {
    case BoxError::kTruncatedHeader:
        return "a box header is cut short";
    case BoxError::kBadLength:
        return "a box has an impossible length";
    case BoxError::kBeyondContainer:
        // At depth 0 the container is the whole file, so this case means a top-level box runs past
        // the end of the file.
        if (box.depth() == 0)
            return "the file ends inside its " + boxTypeText(box.getType()) + " box (cut short)";
        return "a box is longer than what contains it";
    case BoxError::kTooDeep:
        return "boxes are nested more than " + std::to_string(InputBox::kMaxDepth) + " deep";
    case BoxError::kReadFailed:
        // A zero code from the source means no specific read error was recorded, which leads to
        // the generic text.
        if (const int error = box.getSource() ? box.getSource()->getReadError() : 0)
            return readFailureText(error);
        return "the file cannot be read";
    default:
        return "malformed boxes";
    }
}

std::string boxTypeText(uint32_t type)
{
    // Bytes are taken from most significant to least, and any byte that is not printable ASCII
    // stays '.'. For example, boxType('c','g','r','p') gives "cgrp", and a 0x00 byte shows as '.'.
    std::string text(4, '.');
    for (int i = 0; i < 4; ++i) {
        const char c = char((type >> (24 - 8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F)
            text[i] = c;
    }
    return text;
}

bool isSuperBoxType(uint32_t type)
{
    switch (type) {
    case kHeaderBox:
    case kResolutionBox:
    case kUuidInfoBox:
    case kAssociationBox:
    case kCodestreamHeaderBox:
    case kLayerHeaderBox:
    case kFragmentTableBox:
    case boxType('c', 'g', 'r', 'p'):
    case boxType('c', 'o', 'm', 'p'):
    case boxType('d', 'r', 'e', 'p'):
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- InputBox

bool InputBox::fail(BoxError error)
{
    // Closes the box and records the error. It returns false so that callers can write "return
    // fail(...)".
    m_open = false;
    m_error = error;
    return false;
}

bool InputBox::openFirst(CompressedSource* source, int64_t size)
{
    // Clearing the error first lets a box that failed earlier be opened again.
    close();
    m_source = source;
    m_depth = 0;
    if (!source)
        return fail(BoxError::kNotOpen);
    // A negative size asks the source for its size. If that is still negative, the size is unknown
    // and the open fails.
    if (size < 0)
        size = source->getSize();
    if (size < 0)
        return fail(BoxError::kReadFailed);
    m_containerEnd = size;
    return openAt(0);
}

bool InputBox::openNext()
{
    // Once a box has failed, for example with kEnd after the last sibling, openNext keeps
    // returning false.
    if (!m_open && m_error != BoxError::kNone)
        return false;
    if (!m_source)
        return fail(BoxError::kNotOpen);
    // The sibling starts where this box ends, and that end is taken before the box is marked
    // closed.
    const int64_t next = getBoxEnd();
    m_open = false;
    return openAt(next);
}

bool InputBox::openFirstChild(const InputBox& parent)
{
    close();
    if (!parent.m_open) {
        m_error = BoxError::kNotOpen;
        return false;
    }
    m_source = parent.m_source;
    m_depth = parent.m_depth + 1;
    // Top-level boxes are depth 0, so children are accepted down to depth kMaxDepth.
    if (m_depth > kMaxDepth)
        return fail(BoxError::kTooDeep);
    m_containerEnd = parent.getBoxEnd();
    return openAt(parent.getContentStart());
}

void InputBox::close()
{
    m_open = false;
    m_error = BoxError::kNone;
}

bool InputBox::takeCutShort()
{
    // Only a top-level codestream box may run past its container. The caller then clamps it to the
    // bytes that are left.
    m_cutShort = m_depth == 0 && m_type == kCodestreamBox;
    return m_cutShort;
}

bool InputBox::openAt(int64_t position)
{
    m_error = BoxError::kNone;
    m_start = position;
    m_headerLength = 0;
    m_contentLength = 0;
    m_position = 0;
    m_type = 0;
    m_cutShort = false;
    const int64_t left = m_containerEnd - position;
    // No bytes left is the normal end of a sequence and is reported as kEnd, not as a malformed
    // box.
    if (left <= 0)
        return fail(BoxError::kEnd);
    if (left < 8)
        return fail(BoxError::kTruncatedHeader);
    uint8_t head[16];
    if (!m_source->seek(position) || m_source->read(head, 8) != 8)
        return fail(BoxError::kReadFailed);
    // Big-endian 32-bit length. 1 means a 64-bit length follows, and 0 means the box runs to the
    // container's end.
    const uint64_t length = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
    m_type = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
    int64_t total = 0;
    if (length == 1) {
        if (left < 16)
            return fail(BoxError::kTruncatedHeader);
        if (m_source->read(head + 8, 8) != 8)
            return fail(BoxError::kReadFailed);
        uint64_t xl = 0;
        for (int i = 8; i < 16; ++i)
            xl = xl << 8 | head[i];
        // An extended length below 16 cannot even cover its own 16-byte header.
        if (xl < 16)
            return fail(BoxError::kBadLength);
        m_headerLength = 16;
        // Anything beyond the 63-bit range is beyond any container too.
        if (xl > uint64_t(left)) {
            if (!takeCutShort())
                return fail(BoxError::kBeyondContainer);
            xl = uint64_t(left);
        }
        total = int64_t(xl);
    } else if (length == 0) {
        m_headerLength = 8;
        total = left;
    } else {
        // Lengths 2 to 7 are shorter than the 8-byte header. For example, a top-level codestream
        // box claiming 20 bytes with 12 left is clamped to 12, leaving 4 content bytes.
        if (length < 8)
            return fail(BoxError::kBadLength);
        m_headerLength = 8;
        total = int64_t(length);
        if (total > left) {
            if (!takeCutShort())
                return fail(BoxError::kBeyondContainer);
            total = left;
        }
    }
    m_contentLength = total - m_headerLength;
    m_open = true;
    return true;
}

int64_t InputBox::read(uint8_t* buffer, int64_t count)
{
    if (!m_open)
        return -1;
    // Requests are clamped to what remains, so reading at the end returns 0 and not -1.
    count = std::min(count, getRemaining());
    if (count <= 0)
        return 0;
    // The position is re-seeked on each call because a parent and its children share one source.
    if (!m_source->seek(getContentStart() + m_position))
        return -1;
    int64_t done = 0;
    // The source may return fewer bytes than asked for, so reading repeats until count bytes
    // arrive or the source returns 0.
    while (done < count) {
        const int64_t got = m_source->read(buffer + done, count - done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    m_position += done;
    // A source that ends inside the box's content is a failure: the box
    // promised more bytes.
    return done < count ? -1 : done;
}

bool InputBox::readExact(uint8_t* buffer, int64_t count)
{
    return count >= 0 && read(buffer, count) == count;
}

bool InputBox::seekContent(int64_t position)
{
    // A position equal to the content length is allowed and places the cursor at the end.
    if (!m_open || position < 0 || position > m_contentLength)
        return false;
    m_position = position;
    return true;
}

// --------------------------------------------------------------- OutputBox

OutputBox::~OutputBox()
{
    // An open box is written on destruction, and the result of close is lost.
    if (m_open)
        close();
}

void OutputBox::begin(FamilyTarget* target, OutputBox* parent, uint32_t type)
{
    m_target = target;
    m_parent = parent;
    m_type = type;
    m_content.clear();
    m_streamed = 0;
    // -1 means no rewrite is in progress.
    m_rewritePos = -1;
    m_headerLast = false;
    m_failed = false;
    m_open = true;
}

bool OutputBox::open(FamilyTarget* target, uint32_t type)
{
    if (m_open || !target || !target->isOpen())
        return false;
    begin(target, nullptr, type);
    return true;
}

bool OutputBox::openSub(OutputBox& parent, uint32_t type)
{
    // A sub-box cannot be opened inside a parent in header-last mode.
    if (m_open || !parent.m_open || parent.m_headerLast)
        return false;
    begin(nullptr, &parent, type);
    return true;
}

bool OutputBox::openIn(FamilyTarget* target, OutputBox* parent, uint32_t type)
{
    // A target is used first, and the parent only when no target is given.
    return target ? open(target, type) : parent && openSub(*parent, type);
}

// The short form is the total length and the type, 8 bytes. The long form is length field 1, the
// type, then an 8-byte total. For example, 100 content bytes give a short total of 108, or 1 plus
// a total of 116 when forced long.
void OutputBox::header(uint32_t type, uint64_t contentLength, bool forceLong, std::vector<uint8_t>& out)
{
    out.clear();
    const uint64_t shortTotal = contentLength + 8;
    const bool isLong = forceLong || shortTotal > 0xFFFFFFFFull;
    const uint64_t total = isLong ? contentLength + 16 : shortTotal;
    const uint32_t l = isLong ? 1 : uint32_t(total);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(l >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(type >> shift));
    if (isLong)
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(uint8_t(total >> shift));
}

// Header-last mode is allowed only at top level and before anything is buffered. The long header
// is written with a zero length that close overwrites, and later writes go straight to the target.
bool OutputBox::writeHeaderLast()
{
    if (!m_open || !m_target || !m_content.empty() || m_headerLast)
        return false;
    std::vector<uint8_t> head;
    header(m_type, 0, true, head);
    if (!m_target->getTarget()->write(head.data(), int64_t(head.size())))
        m_failed = true;
    m_headerLast = true;
    return !m_failed;
}

bool OutputBox::write(const uint8_t* data, int64_t count)
{
    if (!m_open || count < 0 || (count > 0 && !data))
        return false;
    if (count == 0)
        return true;
    if (m_headerLast) {
        CompressedTarget* target = m_target->getTarget();
        // While rewriting, bytes up to the streamed end are overwritten and the rest is appended.
        // For example, with 100 streamed after seekContent(90), writing 15 bytes overwrites 10,
        // leaves the rewrite at 100 and appends 5, making 105.
        if (m_rewritePos >= 0) {
            // Replace content up to the end, then grow from there.
            const int64_t room = int64_t(m_streamed) - m_rewritePos;
            const int64_t n = std::min(room, count);
            if (!target->write(data, n)) {
                m_failed = true;
                return false;
            }
            m_rewritePos += n;
            // When the data fits inside the rewritten span, the rewrite stays open. Reaching the
            // end exactly ends it.
            if (n == count)
                return m_rewritePos < int64_t(m_streamed) || seekContent(int64_t(m_streamed));
            if (!seekContent(int64_t(m_streamed)))
                return false;
            data += n;
            count -= n;
        }
        if (!target->write(data, count)) {
            m_failed = true;
            return false;
        }
        m_streamed += uint64_t(count);
        return true;
    }
    try {
        m_content.insert(m_content.end(), data, data + count);
    } catch (...) {
        m_failed = true;
        return false;
    }
    return true;
}

bool OutputBox::seekContent(int64_t position)
{
    // Seeking exists only in header-last mode, and only within the bytes already streamed.
    if (!m_open || !m_headerLast || position < 0 || position > int64_t(m_streamed))
        return false;
    CompressedTarget* target = m_target->getTarget();
    if (m_rewritePos >= 0) {
        m_rewritePos = -1;
        if (!target->endRewrite()) {
            m_failed = true;
            return false;
        }
    }
    if (position == int64_t(m_streamed))
        return true;
    // startRewrite is given the distance back from the streamed end. Seeking to 90 of 100 gives
    // 10.
    if (!target->startRewrite(int64_t(m_streamed) - position)) {
        m_failed = true;
        return false;
    }
    m_rewritePos = position;
    return true;
}

void OutputBox::discard()
{
    // The target is taken out of rewrite mode. Buffered content is dropped, and bytes already
    // streamed stay in the target.
    if (m_rewritePos >= 0 && m_target)
        m_target->getTarget()->endRewrite();
    m_rewritePos = -1;
    m_open = false;
    std::vector<uint8_t>().swap(m_content);
}

bool OutputBox::close()
{
    if (!m_open)
        return false;
    // Back at the end of the content first.
    const bool rewound = m_rewritePos < 0 || seekContent(int64_t(m_streamed));
    m_open = false;
    bool ok = !m_failed && rewound;
    std::vector<uint8_t> head;
    if (m_headerLast) {
        CompressedTarget* target = m_target->getTarget();
        // Back over the content and the 8-byte XL field, write it, return.
        const int64_t backtrack = int64_t(m_streamed) + 8;
        header(m_type, m_streamed, true, head);
        ok = ok && target->startRewrite(backtrack);
        ok = ok && target->write(head.data() + 8, 8);
        // endRewrite runs even after an earlier failure, so the target always leaves rewrite mode.
        ok = target->endRewrite() && ok;
    } else {
        // The short form is used unless the content makes the total exceed 32 bits. The header and
        // content go into the parent's content, which may itself be buffered, or straight to the
        // target.
        header(m_type, m_content.size(), false, head);
        if (m_parent) {
            ok = ok && m_parent->write(head.data(), int64_t(head.size())) &&
                 m_parent->write(m_content.data(), int64_t(m_content.size()));
        } else {
            CompressedTarget* target = m_target->getTarget();
            ok = ok && target->write(head.data(), int64_t(head.size())) &&
                 (m_content.empty() || target->write(m_content.data(), int64_t(m_content.size())));
        }
    }
    // Swapping with an empty vector releases the buffer's capacity, not just its contents.
    std::vector<uint8_t>().swap(m_content);
    return ok;
}

} // namespace j2k
