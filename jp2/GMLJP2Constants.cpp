/*
 * Holds the labels, URIs and texts of the GMLJP2 association tree, and stateless helpers that
 * build and inspect that tree. On the writing side, createGMLJP2RootInstance starts the root
 * instance document and makeLabelledMember wraps XML text in a labelled association. On the
 * reading side, findGMLDataBox and validateGMLData walk the manager's top-level boxes, both
 * through isLabelledAssociation. getXMLText hands back a member's XML bytes with trailing NULs
 * trimmed. No state is shared between calls.
 */
#include "GMLJP2Constants.h"

#include "JPXBox.h"
#include "Jpeg2000ReaderManager.h"
#include "hc_status.h"
#include "hc_xmlPlatform.h"

#include <cstring>

namespace Halcyra {

const char GMLJP2Constants::GML_DATA_LABEL[] = "gml.data";
const char GMLJP2Constants::ROOT_INSTANCE_LABEL[] = "gml.root-instance";
const char GMLJP2Constants::CRS_DICTIONARY_LABEL[] = "crsdictionary.gml";
const char GMLJP2Constants::XML_URI[] = "gmljp2://xml";
const char GMLJP2Constants::CODESTREAM_URI[] = "gmljp2://codestream";
const char GMLJP2Constants::GMLJP2_SCHEME[] = "gmljp2://";
const char GMLJP2Constants::ROOT_INSTANCE_URI[] = "gmljp2://xml/gml.root-instance";
const char GMLJP2Constants::CRS_DICTIONARY_REFERENCE[] = "crsdictionary.gml#crs1";
const char GMLJP2Constants::FILE_STRUCTURE[] = "Record Interleaved";
const char GMLJP2Constants::NO_CRS[] = "crs.unknown";
const char GMLJP2Constants::DESCRIPTION[] =
    "This file conforms to OGC document 05-047r3, the GMLJP2 Encoding Specification version 1.0.0. "
    "Created by Halcyra Geo Velloran.";
const char16_t GMLJP2Constants::FEATURECOLLECTION[] = u"FeatureCollection";
const char16_t GMLJP2Constants::FEATUREMEMBER[] = u"featureMember";
const char16_t GMLJP2Constants::RECTIFIEDGRIDCOVERAGE[] = u"RectifiedGridCoverage";

std::string gmljp2XMLURI(const char* label)
{
    return std::string(GMLJP2Constants::XML_URI) + "/" + (label ? label : "");
}

std::string gmljp2CodestreamURI(uint32_t index)
{
    return std::string(GMLJP2Constants::CODESTREAM_URI) + "/" + std::to_string(index);
}

std::unique_ptr<hcgml::GMLDocument> createGMLJP2RootInstance()
{
    using hcgml::GMLObjectNode;
    using hcgml::GMLPropertyNode;
    using hcgml::kGMLNamespace;
    auto root = GMLObjectNode::create(u"gml:FeatureCollection", kGMLNamespace);
    addGMLJP2RootAttributes(*root);
    addTextProperty(*root, u"gml:description", GMLJP2Constants::DESCRIPTION);
    // boundedBy holds a gml:Null object reading "withheld" rather than an envelope.
    auto bounded = GMLPropertyNode::create(u"gml:boundedBy", kGMLNamespace);
    auto null = GMLObjectNode::create(u"gml:Null", kGMLNamespace);
    null->setText(u"withheld");
    // Ownership moves inward: Null into boundedBy, then boundedBy into the root, then the root
    // into the document.
    bounded->addValue(std::move(null));
    root->addProperty(std::move(bounded));
    auto document = std::make_unique<hcgml::GMLDocument>();
    document->setRootObject(std::move(root));
    return document;
}

std::unique_ptr<JPXBoxAssoc> makeLabelledMember(const char* label, const std::string& xml)
{
    auto member = std::make_unique<JPXBoxAssoc>();
    auto labelBox = std::make_unique<JPXBoxLabel>();
    labelBox->setText(label);
    auto xmlBox = std::make_unique<JPXBoxXML>();
    xmlBox->setData(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    // The label becomes the first box and the XML box the only child. isLabelledAssociation,
    // validateGMLData and locateXMLBox all expect this shape. release hands the raw pointers to
    // the association.
    member->setFirstBox(labelBox.release());
    member->addChild(xmlBox.release());
    return member;
}

bool isLabelledAssociation(const JPXBox* box, const char* label)
{
    // A null box, a null label or any box that is not an association gives false.
    if (!box || box->getType() != JPXBox::kAssoc || !label)
        return false;
    const JPXBox* first = static_cast<const JPXBoxAssoc*>(box)->getFirstBox();
    if (!first || first->getType() != JPXBox::kLabel)
        return false;
    const char* text = static_cast<const JPXBoxLabel*>(first)->getText();
    // A label box with no text never matches, even against an empty label.
    return text && std::strcmp(text, label) == 0;
}

const JPXBoxAssoc* findGMLDataBox(const Jpeg2000ReaderManager& manager)
{
    // Stops at the first match, so a later "gml.data" association is never returned.
    for (uint32_t i = 0; i < manager.getNumBoxes(); ++i) {
        const JPXBox* box = manager.getBox(i);
        if (isLabelledAssociation(box, GMLJP2Constants::GML_DATA_LABEL))
            return static_cast<const JPXBoxAssoc*>(box);
    }
    return nullptr;
}

int32_t validateGMLData(const Jpeg2000ReaderManager& manager)
{
    // Unlike findGMLDataBox, this loop checks every "gml.data" association, not only the first.
    // The first bad member of any of them ends the check.
    for (uint32_t i = 0; i < manager.getNumBoxes(); ++i) {
        const JPXBox* box = manager.getBox(i);
        if (!isLabelledAssociation(box, GMLJP2Constants::GML_DATA_LABEL))
            continue;
        const auto* data = static_cast<const JPXBoxAssoc*>(box);
        for (uint32_t c = 0; c < data->getNumChildren(); ++c) {
            const JPXBox* child = data->getChild(c);
            if (!child || child->getType() != JPXBox::kAssoc)
                return GMLJP2_MALFORMED_ASSOC;
            const auto* member = static_cast<const JPXBoxAssoc*>(child);
            const JPXBox* first = member->getFirstBox();
            // The label is the first box and is not counted among the children. Exactly one other
            // box is required, but its type is left to locateXMLBox.
            if (!first || first->getType() != JPXBox::kLabel || member->getNumChildren() != 1)
                return GMLJP2_MALFORMED_ASSOC;
        }
    }
    return HC_OK;
}

void getXMLText(const JPXBoxXML& box, const uint8_t*& data, uint64_t& length)
{
    box.getData(data, length);
    // Bytes "<a/>" followed by one NUL, length 5, trims to 4. A box holding only NULs ends with
    // length 0, which callers treat as having no content.
    while (data && length > 0 && data[length - 1] == 0)
        --length;
}

} // namespace Halcyra
