// Boxes of JP2-family files held as objects: XML, uuid, label, number-list
// and association boxes, and a raw copier of whole boxes from a stream. Each
// writes itself as a top-level box of a family target or as a sub-box of
// another output box; the content kinds read themselves from an input box.
// readBox builds the object tree of one box (associations recursively).
//
// Not guarded: one thread at a time per object.
#pragma once

#include "j2k_box.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

class HCIOStreamInf;

class JPXBox {
public:
    enum Kind : uint32_t { kXML = 1, kUUID = 2, kLabel = 3, kNList = 4, kAssoc = 5, kRaw = 6 };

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
    // 50910 when content cannot be read, 50952 for malformed sub-boxes.
    static int32_t readBox(j2k::InputBox& box, std::unique_ptr<JPXBox>& object);

    // The whole remaining content of the box, read in pieces of up to 1024
    // bytes through a growable memory stream. 50910 when reading fails, the
    // stream's error when it cannot hold the content, 8 when memory runs out.
    static int32_t copyContent(j2k::InputBox& box, std::unique_ptr<uint8_t[]>& data, uint32_t& length);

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
    void setData(const uint8_t* data, uint32_t length);
    void setText(const char* text);
    void getData(const uint8_t*& data, uint32_t& length) const;
    int32_t read(j2k::InputBox& box) override;

protected:
    uint32_t getBoxType() const override { return j2k::kXmlBox; }
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_length = 0;
};

class JPXBoxUUID : public JPXBox {
public:
    JPXBoxUUID() : JPXBox(kUUID) {}
    // The 16 id bytes written ahead of the data.
    void setID(const uint8_t* id);
    const uint8_t* getID() const { return m_id.get(); }
    // Copies the bytes. Throws HCUtilException 8 when memory runs out.
    void setData(const uint8_t* data, uint32_t length);
    void getData(const uint8_t*& data, uint32_t& length) const;
    // The whole content, id included, becomes the data; the id stays absent.
    int32_t read(j2k::InputBox& box) override;

protected:
    uint32_t getBoxType() const override { return j2k::kUuidBox; }
    // The id (when set), then the data.
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::unique_ptr<uint8_t[]> m_id;
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_length = 0;
};

class JPXBoxLabel : public JPXBox {
public:
    JPXBoxLabel() : JPXBox(kLabel) {}
    // Copies the text (null clears it). Throws HCUtilException 8 when memory
    // runs out.
    void setText(const char* text);
    // Null when unset.
    const char* getText() const { return m_text.get(); }
    int32_t read(j2k::InputBox& box) override;

protected:
    uint32_t getBoxType() const override { return j2k::kLabelBox; }
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::unique_ptr<char[]> m_text;
};

class JPXBoxNList : public JPXBox {
public:
    // Throws HCUtilException 8 when the list cannot be allocated.
    JPXBoxNList();
    void add(uint32_t number);
    uint32_t getNumEntries() const { return uint32_t(m_numbers.size()); }
    uint32_t getEntry(uint32_t index) const { return m_numbers.at(index); }
    int32_t read(j2k::InputBox& box) override;

protected:
    uint32_t getBoxType() const override { return j2k::kNumberListBox; }
    bool writeContent(j2k::OutputBox& box) override;

private:
    std::vector<uint32_t> m_numbers;
};

class JPXBoxAssoc : public JPXBox {
public:
    // Throws HCUtilException 8 when the list cannot be allocated.
    JPXBoxAssoc();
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
