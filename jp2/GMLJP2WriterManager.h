// The JPX writer manager extended with GMLJP2: while image stages are added
// it builds the GML root instance (one rectified-grid coverage per
// georeferenced stage) and the CRS dictionaries; at write time it stores
// them, optionally with the XML schemas they use, in the "gml.data"
// association box, which the JPX writer writes ahead of the codestreams.
//
// Call order: construct, initialize, set the options, add stages, write
// once, destroy. The XML library is started by initialize (counted) and
// stopped by the destructor.
//
// CRS references: the first codestream whose CRS goes into a dictionary
// uses "crsdictionary.gml#crs1"; a later codestream with another CRS gets
// a dictionary of its own, "crsdictionary-N.gml" (N counting the distinct
// CRSs from 1), so no codestream takes another's CRS. A CRS the dictionary
// cannot express is referred to by its EPSG URN when its WKT has an EPSG
// code; otherwise the stage cannot be covered (51708). No file ever refers
// to a dictionary it does not carry.
//
// One thread at a time per manager.
#pragma once

#include "JPXWriterManager.h"
#include "hcgml_document.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Halcyra {

class GMLJP2SchemaFetcher;
class HCIOLogWriterInf;
class JPXBoxAssoc;

class GMLJP2WriterManager : public JPXWriterManager {
public:
    // The stream as for JPXWriterManager; logWriter (may be null, not owned)
    // gets the XML start-up, document and manager messages.
    GMLJP2WriterManager(HCIOStreamInf* stream, bool ownsStream, HCIOLogWriterInf* logWriter);
    // Releases the GML tree and stops the XML library for this user.
    ~GMLJP2WriterManager() override;

    // Starts the XML library (its status on failure), initialises the JPX
    // manager (its status), and with writeGML makes the root instance and
    // the "gml.data" skeleton: 1 when the document cannot be made, 8 when
    // a box cannot be allocated.
    int32_t initialize() override;
    // The coverage of the first stage (index 0), then the JPX counterpart.
    // 2 before initialize.
    int32_t addTranscodedCodestream(HCIImageStage* stage) override;
    int32_t addMergedCodestream(HCIImageStage* stage, HCIImageStage* second) override;
    // addImageStage(index, stage) with the index the stage's codestream
    // gets (the number of codestreams added before it).
    int32_t addImageStage(HCIImageStage* stage) override;
    // With writeGML: 51702 when no coverage was inserted; the schema
    // embedding's status; 1 or 8 when the root instance cannot be
    // serialised or boxed. Then the JPX manager's write. 2 before
    // initialize; 50943 for a second write (nothing is written).
    int32_t write() override;

    // The coverage of a georeferenced stage (none for an implicit
    // georeference), written for codestream index, then the stage as a
    // codestream. 2 before initialize, 7 for a null stage; 51708 when the
    // coverage cannot be made; the CRS configurator's status (logged) when
    // its dictionary cannot be made and the WKT has no EPSG code; 1 or 8
    // when the document or a box cannot be changed.
    virtual int32_t addImageStage(int32_t index, HCIImageStage* stage);

    // The fetcher of schemas to embed (not owned; null: http(s) through
    // libcurl). Set before write.
    void setSchemaFetcher(GMLJP2SchemaFetcher* fetcher) { m_fetcher = fetcher; }

    bool writeGML = true;
    bool useCRSDictionary = true;
    bool embedSchemas = false;

private:
    // Makes the root instance and the skeleton when they are missing.
    int32_t makeGMLTree();
    // 2 before initialize, 7 for a null stage, else the coverage step.
    int32_t beforeAdding(HCIImageStage* stage, int32_t index);
    int32_t coverageStep(HCIImageStage* stage, int32_t index);
    // Replaces the coverage just inserted by one naming its CRS by EPSG URN.
    int32_t insertWithURN(HCIImageStage* stage, int32_t index, hcgml::GMLPropertyNode* replaced);
    // The member label of a dictionary: the label of an identical earlier
    // one, else a new one (remembered).
    std::string dictionaryLabel(const std::string& xml);
    int32_t embedSchemaList();
    int32_t embedSchema(const std::string& nameSpace, const std::string& location, std::string& label,
                        uint32_t depth);
    std::string uniqueSchemaLabel(const std::string& location);

    HCIOLogWriterInf* m_logWriter;
    std::unique_ptr<hcgml::GMLDocument> m_document;
    std::unique_ptr<JPXBoxAssoc> m_gmlData;
    JPXBoxAssoc* m_rootInstance = nullptr; // inside m_gmlData
    bool m_xmlStarted = false;
    bool m_initialized = false;
    bool m_covered = false;
    bool m_written = false;
    std::vector<std::pair<std::string, std::string>> m_dictionaries; // distinct (document, label)
    GMLJP2SchemaFetcher* m_fetcher = nullptr;
    std::map<std::string, std::string> m_schemaLabels; // resolved URL -> label
    std::set<std::string> m_usedLabels;
    std::string m_schemaLocations; // the root's new xsi:schemaLocation
};

} // namespace Halcyra
