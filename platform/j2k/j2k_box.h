// JP2-family boxes: a reading cursor (InputBox) and the writing side
// (FamilyTarget, OutputBox).
//
// A box is a 32-bit big-endian length L and a four-character type, then the
// content. L = 1: a 64-bit length XL follows the type (the header is 16
// bytes); L = 0: the box runs to the end of what contains it. Lengths 2 to 7
// and XL below 16 are refused, and so is a box that reaches past what
// contains it (the file, or the box around it), except a top-level
// codestream box in a file cut short: its content is what the file still
// holds (isCutShort), and the codestream reader tells what is missing.
// Sub-boxes nest at most kMaxDepth deep.
//
// Neither class is guarded: one thread at a time per object and per source
// or target.
#pragma once

#include "j2k_io.h"

#include <cstdint>
#include <string>
#include <vector>

namespace j2k {

constexpr uint32_t boxType(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

constexpr uint32_t kSignatureBox = boxType('j', 'P', ' ', ' ');
constexpr uint32_t kFileTypeBox = boxType('f', 't', 'y', 'p');
constexpr uint32_t kReaderRequirementsBox = boxType('r', 'r', 'e', 'q');
constexpr uint32_t kHeaderBox = boxType('j', 'p', '2', 'h');
constexpr uint32_t kImageHeaderBox = boxType('i', 'h', 'd', 'r');
constexpr uint32_t kBitsPerComponentBox = boxType('b', 'p', 'c', 'c');
constexpr uint32_t kColourBox = boxType('c', 'o', 'l', 'r');
constexpr uint32_t kPaletteBox = boxType('p', 'c', 'l', 'r');
constexpr uint32_t kComponentMappingBox = boxType('c', 'm', 'a', 'p');
constexpr uint32_t kChannelDefinitionBox = boxType('c', 'd', 'e', 'f');
constexpr uint32_t kResolutionBox = boxType('r', 'e', 's', ' ');
constexpr uint32_t kCodestreamBox = boxType('j', 'p', '2', 'c');
constexpr uint32_t kCodestreamHeaderBox = boxType('j', 'p', 'c', 'h');
constexpr uint32_t kLayerHeaderBox = boxType('j', 'p', 'l', 'h');
constexpr uint32_t kFragmentTableBox = boxType('f', 't', 'b', 'l');
constexpr uint32_t kDataReferenceBox = boxType('d', 't', 'b', 'l');
constexpr uint32_t kAssociationBox = boxType('a', 's', 'o', 'c');
constexpr uint32_t kLabelBox = boxType('l', 'b', 'l', ' ');
constexpr uint32_t kNumberListBox = boxType('n', 'l', 's', 't');
constexpr uint32_t kXmlBox = boxType('x', 'm', 'l', ' ');
constexpr uint32_t kUuidBox = boxType('u', 'u', 'i', 'd');
constexpr uint32_t kUuidInfoBox = boxType('u', 'i', 'n', 'f');

// The 12 bytes every JP2-family file starts with (the signature box).
extern const uint8_t kJp2Signature[12];

// "jp2c" and the like, for messages; non-printable bytes become '.'.
std::string boxTypeText(uint32_t type);

// True for the box types whose content is a sequence of boxes.
bool isSuperBoxType(uint32_t type);

enum class BoxError {
    kNone = 0,
    kEnd,              // no further box in the container
    kTruncatedHeader,  // the container ends inside a box header
    kBadLength,        // L of 2 to 7, or XL below 16
    kBeyondContainer,  // the box reaches past its container
    kTooDeep,          // sub-boxes nested deeper than kMaxDepth
    kReadFailed,       // the source failed to seek or read
    kNotOpen,          // the operation needs an open box
};

class InputBox;

// What went wrong with box's last step, for messages ("boxes are nested too
// deeply").
std::string boxErrorText(const InputBox& box);

// A cursor over the boxes of a source. Open the first top-level box with
// openFirst, step with openNext, enter a super-box with openFirstChild on a
// second cursor, read content with read. The source is not owned and must
// outlive the cursor.
class InputBox {
public:
    static constexpr int kMaxDepth = 32;

    InputBox() = default;

    // The first top-level box of the source (at position 0). size is the
    // source's byte count (-1: ask the source).
    bool openFirst(CompressedSource* source, int64_t size = -1);
    // The box that follows this one in the same container; this one is
    // closed first. False at the end (lastError kEnd) or on an error.
    bool openNext();
    // The first sub-box of parent, which must be open; parent stays open.
    bool openFirstChild(const InputBox& parent);
    void close();

    bool isOpen() const { return m_open; }
    uint32_t getType() const { return m_type; }
    bool isSuperBox() const { return isSuperBoxType(m_type); }
    int depth() const { return m_depth; }
    int64_t getBoxStart() const { return m_start; }
    int64_t getHeaderLength() const { return m_headerLength; }
    int64_t getContentStart() const { return m_start + m_headerLength; }
    int64_t getContentLength() const { return m_contentLength; }
    int64_t getBoxEnd() const { return getContentStart() + m_contentLength; }
    // Content bytes not yet read.
    int64_t getRemaining() const { return m_contentLength - m_position; }
    int64_t getContentPos() const { return m_position; }
    // A top-level codestream box that reaches past the end of the file: its
    // content length is what the file holds.
    bool isCutShort() const { return m_cutShort; }
    BoxError lastError() const { return m_error; }
    // After openNext failed: the container ended where a box could start.
    // A few trailing bytes after the last top-level box (too few for a box
    // header) count as the end too, as many writers leave them.
    bool endedCleanly() const
    {
        return !m_open && (m_error == BoxError::kEnd || (m_depth == 0 && m_error == BoxError::kTruncatedHeader));
    }
    CompressedSource* getSource() const { return m_source; }

    // Reads up to count content bytes at the content position: the number
    // read (0 at the content's end), -1 when the source fails.
    int64_t read(uint8_t* buffer, int64_t count);
    // Reads exactly count bytes; false (position unspecified) otherwise.
    bool readExact(uint8_t* buffer, int64_t count);
    // Moves within the content (0 to the content length).
    bool seekContent(int64_t position);

private:
    // Reads the header of the box at position within [.., containerEnd).
    bool openAt(int64_t position);
    // For a box that reaches past its container: true, and the box marked
    // cut short, when it is a top-level codestream box.
    bool takeCutShort();
    bool fail(BoxError error);

    CompressedSource* m_source = nullptr;
    int64_t m_containerEnd = 0;
    int64_t m_start = 0;
    int64_t m_headerLength = 0;
    int64_t m_contentLength = 0;
    int64_t m_position = 0;
    uint32_t m_type = 0;
    int m_depth = 0;
    bool m_open = false;
    bool m_cutShort = false;
    BoxError m_error = BoxError::kNone;
};

// The target of a JP2-family file: top-level boxes are written to it in the
// order they are closed (or opened, for boxes whose header goes last). The
// compressed target is not owned.
class FamilyTarget {
public:
    void open(CompressedTarget* target) { m_target = target; }
    bool isOpen() const { return m_target != nullptr; }
    CompressedTarget* getTarget() const { return m_target; }
    void close() { m_target = nullptr; }

private:
    CompressedTarget* m_target = nullptr;
};

// A box being written. Content is kept in memory and written with its
// header when the box is closed: to the family target for a top-level box,
// into the parent's content for a sub-box (the parent must stay open until
// then). A top-level box may instead send its content straight to the target
// (writeHeaderLast): its header is written first with a 64-bit length that
// close fills in through the target's rewrite support.
class OutputBox {
public:
    OutputBox() = default;
    // Closes the box when still open.
    ~OutputBox();
    OutputBox(const OutputBox&) = delete;
    OutputBox& operator=(const OutputBox&) = delete;

    bool open(FamilyTarget* target, uint32_t type);
    bool openSub(OutputBox& parent, uint32_t type);
    // open on target when given, else openSub in parent (false without
    // either).
    bool openIn(FamilyTarget* target, OutputBox* parent, uint32_t type);
    // Call after open and before the first write; top-level boxes only.
    bool writeHeaderLast();
    bool write(const uint8_t* data, int64_t count);
    // Boxes whose header goes last: moves where the next write lands to a
    // position in the content written so far (0 to its length), through
    // the target's rewrite support; writes then replace content until the
    // position is back at the end, and content grows from there. False for
    // other boxes, a position outside the content, or a refused rewrite.
    bool seekContent(int64_t position);
    // Content bytes written so far.
    int64_t getContentLength() const { return m_headerLast ? int64_t(m_streamed) : int64_t(m_content.size()); }
    // Writes the header and content; false when a write fails (the box is
    // closed all the same).
    bool close();
    // Closes the box without writing anything (a box whose content could
    // not be completed). A box whose header went first stays in the target.
    void discard();
    bool isOpen() const { return m_open; }
    uint32_t getType() const { return m_type; }

private:
    void begin(FamilyTarget* target, OutputBox* parent, uint32_t type);
    static void header(uint32_t type, uint64_t contentLength, bool forceLong, std::vector<uint8_t>& out);

    FamilyTarget* m_target = nullptr;
    OutputBox* m_parent = nullptr;
    std::vector<uint8_t> m_content;
    uint64_t m_streamed = 0; // content bytes sent straight to the target
    int64_t m_rewritePos = -1; // where a rewrite writes next; -1 when none
    uint32_t m_type = 0;
    bool m_open = false;
    bool m_headerLast = false;
    bool m_failed = false;
};

} // namespace j2k
