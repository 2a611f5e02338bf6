// Boxes of JP2-family files held as objects: XML, uuid, label, number-list
// and association boxes, and a raw copier of whole boxes from a stream. Each
// writes itself as a top-level box of a family target or as a sub-box of
// another output box; the content kinds read themselves from an input box.
// readBox builds the object tree of one box (associations recursively).
//
// What a file's boxes may cost is bounded: the content of an XML, uuid or
// label box is read only up to kMaxContentLength, or less as the budget
// says (a longer box is kept without its bytes, holding only its length),
// the content kept per file
// adds up to at most kMaxKeptContent (further boxes are kept without their
// bytes), and at most kMaxKeptBoxes boxes are kept per file (one more is
// refused with 50952). Lists grow with what they hold.
//
// Not guarded: one thread at a time per object.
#pragma once

#include "j2k_box.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halcyra {

class HCIOStreamInf;

class JPXBox {
public:
    enum Kind : uint32_t { kXML = 1, kUUID = 2, kLabel = 3, kNList = 4, kAssoc = 5, kRaw = 6 };

    // Longest content of an XML, uuid or label box that is read.
    static constexpr uint64_t kMaxContentLength = uint64_t(64) << 20;
    // Content bytes kept for the boxes of one file.
    static constexpr uint64_t kMaxKeptContent = uint64_t(32) << 20;
    // Boxes (objects and empty entries of associations) kept for one file.
    static constexpr uint32_t kMaxKeptBoxes = 100000;

    // What a reading may still keep; one budget serves every box of a file.
    // contentLength may narrow the content limit of each box.
    struct Budget {
        uint32_t boxes = kMaxKeptBoxes;
        uint64_t bytes = kMaxKeptContent;
        uint64_t contentLength = kMaxContentLength;
        // Why a reading that failed over the boxes' structure stopped, for
        // messages; empty otherwise.
        std::string error;
    };

    virtual ~JPXBox();
    virtual uint32_t getType() const { return m_type; }
    // Opens a box of the class's type (top-level on target when given,
    // else inside enclosing), writes the content and closes it. 0, or 1
    // when neither is open or a write fails.
    virtual int32_t write(j2k::FamilyTarget* target, j2k::OutputBox* enclosing);
    // Takes the content of the open input box.
    virtual int32_t read(j2k::InputBox& box) = 0;

    // The object of the box (null for types that have none: status 0).
    // Association boxes are read recursively. 8 when memory runs out,
    // 50910 when content cannot be read, 50952 for malformed sub-boxes or
    // more boxes than the budget keeps. The first form has a budget of its
    // own.
    static int32_t readBox(j2k::InputBox& box, std::unique_ptr<JPXBox>& object);
    static int32_t readBox(j2k::InputBox& box, std::unique_ptr<JPXBox>& object, Budget& budget);
    // A top-level box of a file, read only when something looks for it: an
    // association whose first sub-box is a label (GMLJP2 data is found so).
    // Other boxes give no object and are not read. Statuses as readBox.
    static int32_t readTopLevelBox(j2k::InputBox& box, std::unique_ptr<JPXBox>& object, Budget& budget);

    // The whole remaining content of the box, read at once into a block of
    // its size. 50952 when it is longer than limit (nothing read), 50910
    // when reading fails, 8 when memory runs out.
    static int32_t copyContent(j2k::InputBox& box, std::unique_ptr<uint8_t[]>& data, uint64_t& length,
                               uint64_t limit = kMaxContentLength);

protected:
    explicit JPXBox(uint32_t type) : m_type(type) {}
    JPXBox(const JPXBox&) = delete;
    JPXBox& operator=(const JPXBox&) = delete;

    // The four-character type written.
    virtual uint32_t getBoxType() const = 0;
    // Writes the content into the open box; false when a write fails.
    virtual bool writeContent(j2k::OutputBox& box) = 0;

private:
    uint32_t m_type;
};

class JPXBoxXML : public JPXBox {
public:
    JPXBoxXML() : JPXBox(kXML) {}
    // Copies the bytes (replacing earlier data). Throws HCUtilException 8
    // when memory runs out.
    void setData(const uint8_t* data, uint64_t length);
    void setText(const char* text);
    // Null data with the box's length when the content was not read.
    void getData(const uint8_t*& data, uint64_t& length) const;
    // The content, unless it is longer than limit: then only its length
    // is kept (0).
    int32_t read(j2k::InputBox& box) override { return read(box, kMaxContentLength); }
    int32_t read(j2k::InputBox& box, uint64_t limit);

protected:
    uint32_t getBoxType() const override { return j2k::kXmlBox; }
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint64_t m_length = 0;
};

class JPXBoxUUID : public JPXBox {
public:
    JPXBoxUUID() : JPXBox(kUUID) {}
    // The 16 id bytes written ahead of the data.
    void setID(const uint8_t* id);
    const uint8_t* getID() const { return m_id.get(); }
    // Copies the bytes. Throws HCUtilException 8 when memory runs out.
    void setData(const uint8_t* data, uint64_t length);
    // Null data with the box's length when the content was not read.
    void getData(const uint8_t*& data, uint64_t& length) const;
    // The whole content, id included, becomes the data; the id stays absent.
    // Content longer than limit is not read: only its length is kept (0).
    int32_t read(j2k::InputBox& box) override { return read(box, kMaxContentLength); }
    int32_t read(j2k::InputBox& box, uint64_t limit);

protected:
    uint32_t getBoxType() const override { return j2k::kUuidBox; }
    // The id (when set), then the data.
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::unique_ptr<uint8_t[]> m_id;
    std::unique_ptr<uint8_t[]> m_data;
    uint64_t m_length = 0;
};

class JPXBoxLabel : public JPXBox {
public:
    JPXBoxLabel() : JPXBox(kLabel) {}
    // Copies the text (null clears it). Throws HCUtilException 8 when memory
    // runs out.
    void setText(const char* text);
    // Null when unset, or when the content was too long to be read.
    const char* getText() const { return m_text.get(); }
    // The content becomes the text, unless it is longer than limit: then
    // the text stays unset (0).
    int32_t read(j2k::InputBox& box) override { return read(box, kMaxContentLength); }
    int32_t read(j2k::InputBox& box, uint64_t limit);

protected:
    uint32_t getBoxType() const override { return j2k::kLabelBox; }
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::unique_ptr<char[]> m_text;
};

class JPXBoxNList : public JPXBox {
public:
    JPXBoxNList() : JPXBox(kNList) {}
    void add(uint32_t number);
    uint32_t getNumEntries() const { return uint32_t(m_numbers.size()); }
    uint32_t getEntry(uint32_t index) const { return m_numbers.at(index); }
    // The numbers of the content, unless it is longer than limit: then the
    // list stays empty (0).
    int32_t read(j2k::InputBox& box) override { return read(box, kMaxContentLength); }
    int32_t read(j2k::InputBox& box, uint64_t limit);

protected:
    uint32_t getBoxType() const override { return j2k::kNumberListBox; }
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::vector<uint32_t> m_numbers;
};

class JPXBoxAssoc : public JPXBox {
public:
    JPXBoxAssoc() : JPXBox(kAssoc) {}
    // Takes ownership; replaces (and deletes) an earlier first box.
    void setFirstBox(JPXBox* box);
    JPXBox* getFirstBox() const { return m_first.get(); }
    // Takes ownership; a null entry keeps its place (a sub-box without an
    // object). Throws HCUtilException 8 when the list cannot grow.
    void addChild(JPXBox* box);
    uint32_t getNumChildren() const { return uint32_t(m_children.size()); }
    // Null for an empty entry or an index out of range.
    JPXBox* getChild(uint32_t index) const;
    // Association boxes are built by readBox: 6.
    int32_t read(j2k::InputBox& box) override;

protected:
    uint32_t getBoxType() const override { return j2k::kAssociationBox; }
    // The first box, then every child, each as a sub-box; empty entries are
    // skipped.
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::unique_ptr<JPXBox> m_first;
    std::vector<std::unique_ptr<JPXBox>> m_children;
};

// Copies whole boxes from a stream: the stream's own box headers give the
// types and lengths. The stream is not owned; it must be open and stay
// valid until written.
class JPXBoxRaw : public JPXBox {
public:
    JPXBoxRaw() : JPXBox(kRaw) {}
    void init(HCIOStreamInf* stream, bool oneBoxOnly = true);
    // Copies the box at the stream's position (every box up to the end
    // unless oneBoxOnly). 0 at once at the stream's end. A short header
    // gives the stream's last error (1 when it has none); a length of 2 to 7
    // or an XL below 16, 50910; a stream that ends inside the content stops
    // the copy with the stream's last error (1 when none); 1 when a box
    // cannot be opened or written.
    int32_t write(j2k::FamilyTarget* target, j2k::OutputBox* enclosing) override;
    // 6: raw boxes are not read.
    int32_t read(j2k::InputBox& box) override;

protected:
    uint32_t getBoxType() const override { return 0; }
    bool writeContent(j2k::OutputBox& box) override;

private:
    // One box; done is set when the stream had no further box.
    int32_t copyOne(j2k::FamilyTarget* target, j2k::OutputBox* enclosing, bool& done);

    HCIOStreamInf* m_stream = nullptr;
    bool m_oneBoxOnly = true;
};

} // namespace Halcyra
