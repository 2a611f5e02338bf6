// The GMLJP2 layout of a JPEG 2000 file: the labels, URIs and texts of the
// association tree that carries the GML, the root instance document as the
// writer starts it, labelled members, and the lookups and structure check
// the reader runs over a file's top-level boxes.
//
// The tree, as written:
//   asoc { lbl "gml.data",
//          asoc { lbl "gml.root-instance", xml <root instance> },
//          asoc { lbl "crsdictionary.gml", xml <CRS dictionary> } (optional),
//          asoc { lbl <schema file name>, xml <schema> } ... (optional) }
// Labels compare as C strings (writers that end them with a NUL match).
#pragma once

#include "hcgml_document.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Halcyra {

class HCIOLogWriterInf;
class JPXBox;
class JPXBoxAssoc;
class JPXBoxXML;
class Jpeg2000ReaderManager;

// Status codes of GMLJP2 reading and writing (517xx).
constexpr int32_t GMLJP2_NO_GML = 51701;           // no usable GML (tolerated by the reader)
constexpr int32_t GMLJP2_NO_COVERAGE = 51702;      // nothing to write: no stage had a coverage
constexpr int32_t GMLJP2_MALFORMED_ASSOC = 51703;  // a member of "gml.data" is not a labelled asoc with one box
constexpr int32_t GMLJP2_NO_SRS_NAME = 51704;      // no srsName (or "crs.unknown")
constexpr int32_t GMLJP2_SCHEMA_EMBEDDING = 51705; // a schema could not be embedded
constexpr int32_t GMLJP2_COVERAGE_FAILED = 51708;  // a coverage could not be made from an image

// XML boxes larger than this are not taken as GML. Reading GML costs some
// tens of bytes of memory per byte of XML; a coverage's root instance or CRS
// dictionary takes a few KiB.
constexpr uint32_t kMaxGMLXMLBoxSize = 2u * 1024 * 1024;

struct GMLJP2Constants {
    static const char GML_DATA_LABEL[];         // "gml.data"
    static const char ROOT_INSTANCE_LABEL[];    // "gml.root-instance"
    static const char CRS_DICTIONARY_LABEL[];   // "crsdictionary.gml"
    static const char XML_URI[];                // "gmljp2://xml"
    static const char CODESTREAM_URI[];         // "gmljp2://codestream"
    static const char GMLJP2_SCHEME[];          // "gmljp2://"
    static const char ROOT_INSTANCE_URI[];      // "gmljp2://xml/gml.root-instance"
    static const char CRS_DICTIONARY_REFERENCE[]; // "crsdictionary.gml#crs1"
    static const char FILE_STRUCTURE[];         // "Record Interleaved"
    static const char NO_CRS[];                 // "crs.unknown"
    static const char DESCRIPTION[];            // the root instance's description
    static const char16_t FEATURECOLLECTION[];  // u"FeatureCollection"
    static const char16_t FEATUREMEMBER[];      // u"featureMember"
    static const char16_t RECTIFIEDGRIDCOVERAGE[]; // u"RectifiedGridCoverage"
};

// The URI of the member with a label: "gmljp2://xml/" + label.
std::string gmljp2XMLURI(const char* label);
// "gmljp2://codestream/" + the decimal index.
std::string gmljp2CodestreamURI(uint32_t index);

// The root instance as the writer starts it: gml:FeatureCollection with
// the gml, xsi and xlink prefixes, the profile schema location, the
// description and boundedBy/Null "withheld". Throws hcgml::GMLException.
std::unique_ptr<hcgml::GMLDocument> createGMLJP2RootInstance();

// A new member: an association box holding a label box with the label and
// an XML box with the bytes. Throws HCUtilException 8 when memory runs out.
std::unique_ptr<JPXBoxAssoc> makeLabelledMember(const char* label, const std::string& xml);

// True when box is an association whose first box is a label box reading
// label (compared as C strings).
bool isLabelledAssociation(const JPXBox* box, const char* label);

// The first top-level association of the manager's file labelled
// "gml.data", or null.
const JPXBoxAssoc* findGMLDataBox(const Jpeg2000ReaderManager& manager);

// Every top-level "gml.data" association must hold, after its label, only
// associations whose first box is a label and that hold exactly one more
// box. 0, or 51703. A file without "gml.data" passes.
int32_t validateGMLData(const Jpeg2000ReaderManager& manager);

// The XML bytes of a member without trailing NUL bytes (writers that end
// their XML boxes with a NUL are read alike).
void getXMLText(const JPXBoxXML& box, const uint8_t*& data, uint64_t& length);

} // namespace Halcyra
