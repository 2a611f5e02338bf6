// The reader manager through which decoders open JPEG 2000 files: the plain
// manager, plus the georeference of each codestream from the file's GMLJP2
// data (GMLJP2 1.0, GML 3.1.1). A file whose GML is missing or unreadable
// opens with the georeferencing of the plain reader; a world file beside
// the image places the grid in place of the GML, whose coverage still names
// the CRS. A coverage that gives no CRS keeps the one the other boxes give
// (GeoTIFF box, metadata).
//
// Only references inside the file ("gmljp2://") are resolved unless
// setAllowExternalReferences(true) is called before open.
//
// Threading: as its base, one thread at a time. Every opened manager holds
// one reference on the process-wide XML platform until it is destroyed.
#pragma once

#include "Jpeg2000ReaderManager.h"
#include "hcgml_document.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

class HCIOLogWriterInf;

class GMLJP2ReaderManager : public Jpeg2000ReaderManager {
public:
    // A new manager with the count 1; null when memory runs out.
    static GMLJP2ReaderManager* create();

    // Starts the XML platform (its failure returned), opens the file as
    // the plain manager does, checks the GMLJP2 associations (51703) and
    // loads the root instance. No usable GML is not an error. 1 when the
    // document builder cannot be made, 8 when memory runs out.
    int32_t open(Jpeg2000ReaderSource* source, bool ownsSource, bool schemaAware);

    // 2 before open; the plain reader, then the georeference of the
    // codestream's coverage when there is one. 1 for a coverage whose grid
    // cannot be read (see GMLJP2Utils::coverageToGeoCoord) or whose grid
    // envelope is not the codestream's size.
    int32_t createReader(uint32_t index, JPCReader*& reader) override;

    // 0, or 51703 when a member of a "gml.data" association is not a
    // labelled association holding exactly one box.
    int32_t validateGMLData() const;

    bool isOpened() const { return m_opened; }
    bool isGMLPresent() const { return m_gmlPresent; }
    // The root instance, or null.
    const hcgml::GMLDocument* getDocument() const;

    // Lets GML references name local files and network URLs. Off by default.
    void setAllowExternalReferences(bool allow) { m_allowExternal = allow; }

    // Where georeferencing messages go (not owned; null for none). The
    // writer must outlive every createReader call made while it is set.
    void setLogWriter(HCIOLogWriterInf* logWriter) { m_logWriter = logWriter; }

protected:
    GMLJP2ReaderManager();
    ~GMLJP2ReaderManager() override;

private:
    struct GMLJP2ReaderGML {
        std::unique_ptr<hcgml::GMLDocumentBuilderImpl> builder;
        hcgml::GMLDocument* document = nullptr; // owned by builder
    };

    int32_t loadGML();

    std::unique_ptr<GMLJP2ReaderGML> m_gml;
    bool m_opened = false;
    bool m_gmlPresent = false;
    bool m_schemaAware = false;
    bool m_platformStarted = false;
    bool m_allowExternal = false;
    HCIOLogWriterInf* m_logWriter = nullptr;
};

} // namespace Halcyra
