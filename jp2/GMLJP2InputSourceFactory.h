// Input sources for the GML document builder. URIInputSourceFactory opens
// local files and URLs through the XML library; GMLJPXInputSourceFactory
// serves "gmljp2://xml/<label>" from the XML box of the member with that
// label in the "gml.data" association of an open JPEG 2000 file and hands
// other URIs to its base.
//
// Files and network URLs are opened only when the factory allows outside
// access (setAllowExternal): a document read from an image must not choose
// which local file is read or which host is contacted. Refused references
// give null sources (and a line at level 3).
//
// A factory serves one document build at a time on one thread. Sources are
// owned by the caller; sources over boxes point into the manager's boxes,
// so the manager must outlive them.
#pragma once

#include "hcgml_document.h"

#include <cstdint>
#include <string>

namespace Halcyra {

class HCIOLogWriterInf;
class JPXBoxAssoc;
class Jpeg2000ReaderManager;

class URIInputSourceFactory : public hcgml::GMLInputSourceFactory {
public:
    // logWriter is not owned (null: no logging).
    explicit URIInputSourceFactory(HCIOLogWriterInf* logWriter = nullptr, bool allowExternal = false);
    ~URIInputSourceFactory() override;

    xercesc::InputSource* createInputSource(const char16_t* uri) override;
    // The base: "file:///path" as the local file /path, anything else as a
    // URL; null without a base, when outside access is off, or on failure.
    xercesc::InputSource* createBaseInputSource() override;
    // uri resolved against the base (MalformedURLException when it cannot
    // be), then createInputSource.
    xercesc::InputSource* createRelativeInputSource(const char16_t* uri) override;
    xercesc::InputSource* createInputSource(const char16_t* base, const char16_t* uri) override;
    xercesc::InputSource* createInputSource(const char16_t* ignored, const char16_t* base,
                                            const char16_t* uri) override;
    void setBaseURI(const char16_t* base, const char16_t* relative) override;
    // A relative uri is resolved against the current base (when that is
    // absolute); anything else, unparsable text included, is stored as is.
    void setBaseURI(const char16_t* uri) override;

    // The XML library's URL source for uri made absolute against the base;
    // null for a null uri, when outside access is off, or on failure.
    virtual xercesc::InputSource* resolveInputSource(const char16_t* uri);

    const std::u16string& getBaseURI() const { return m_baseURI; }
    bool hasBaseURI() const { return m_hasBase; }
    void setAllowExternal(bool allow) { m_allowExternal = allow; }
    bool allowsExternal() const { return m_allowExternal; }

protected:
    HCIOLogWriterInf* getLogWriter() const { return m_logWriter; }
    void storeBaseURI(const char16_t* uri);
    // Logs the refusal of an outside reference; returns null.
    xercesc::InputSource* refuse(const std::u16string& uri) const;

private:
    HCIOLogWriterInf* m_logWriter;
    std::u16string m_baseURI;
    bool m_hasBase = false;
    bool m_allowExternal;
};

class GMLJPXInputSourceFactory : public URIInputSourceFactory {
public:
    // manager (not owned) must stay open while the factory and its sources
    // are used. The base starts as "gmljp2://xml/gml.root-instance".
    explicit GMLJPXInputSourceFactory(const Jpeg2000ReaderManager* manager, HCIOLogWriterInf* logWriter = nullptr,
                                      bool allowExternal = false);
    ~GMLJPXInputSourceFactory() override;

    // The XML box the base names, as a memory source whose system id is
    // the base; null when there is none or it is empty.
    xercesc::InputSource* createBaseInputSource() override;
    xercesc::InputSource* createRelativeInputSource(const char16_t* uri) override;
    xercesc::InputSource* createInputSource(const char16_t* base, const char16_t* uri) override;
    xercesc::InputSource* createInputSource(const char16_t* ignored, const char16_t* base,
                                            const char16_t* uri) override;
    // The base's text up to its last '/', then relative (no URL parsing).
    void setBaseURI(const char16_t* base, const char16_t* relative) override;
    void setBaseURI(const char16_t* uri) override;
    // A relative uri names a box label (under a gmljp2 base); gmljp2 URIs
    // are served from the file, others go to the base class.
    xercesc::InputSource* resolveInputSource(const char16_t* uri) override;

    bool hasGMLData() const;
    const JPXBoxAssoc* findGMLDataBox() const;
    // The first member of dataBox labelled label, or null.
    const JPXBoxAssoc* findLabelledAssociation(const JPXBoxAssoc& dataBox, const char* label) const;
    // The XML bytes of the member a "gmljp2://xml/<label>[#id]" URI names
    // (trailing NULs dropped; owned by the box). False when there is none,
    // it is larger than kMaxGMLXMLBoxSize or its content was not read.
    bool locateXMLBox(const char* uri, const uint8_t*& data, uint64_t& length) const;

private:
    const Jpeg2000ReaderManager* m_manager;
};

} // namespace Halcyra
