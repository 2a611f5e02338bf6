#include "GMLJP2WriterManager.h"

#include "GMLJP2Constants.h"
#include "GMLJP2SchemaFetcher.h"
#include "GMLJP2URL.h"
#include "GMLJP2Utils.h"
#include "JPCWriterStatus.h"
#include "JPXBox.h"
#include "hc_crs.h"
#include "hc_crsConfigurator.h"
#include "hc_log.h"
#include "hc_ogcURN.h"
#include "hc_xmlPlatform.h"
#include "hci_geocoord.h"
#include "hci_geoutils.h"
#include "hci_stage.h"

#include <cctype>
#include <new>

namespace Halcyra {

using hcgml::GMLObjectNode;
using hcgml::GMLPropertyNode;
using hcgml::kGMLNamespace;

namespace {

const char kSource[] = "GMLJP2WriterManager";
const char16_t kXSDNamespace[] = u"http://www.w3.org/2001/XMLSchema";
// Bounds on what a schema's imports may make the writer fetch.
constexpr uint32_t kMaxSchemaDepth = 32;
constexpr size_t kMaxSchemas = 256;

GMLObjectNode* firstObject(const GMLPropertyNode* property)
{
    if (!property)
        return nullptr;
    for (const auto& value : property->getValues())
        if (value->isObjectNode())
            return static_cast<GMLObjectNode*>(value.get());
    return nullptr;
}

// The root's last featureMember: the one the coverage step just added.
GMLPropertyNode* lastFeatureMember(const hcgml::GMLDocument& document)
{
    const GMLObjectNode* root = document.getRootObject();
    if (!root)
        return nullptr;
    GMLPropertyNode* last = nullptr;
    for (GMLPropertyNode* p : root->getProperties())
        if (p->getLocalName() == GMLJP2Constants::FEATUREMEMBER && p->getNamespaceURI() == kGMLNamespace)
            last = p;
    return last;
}

// The origin point of the coverage held by a root featureMember.
GMLObjectNode* originPoint(const GMLPropertyNode* member)
{
    const GMLObjectNode* collection = firstObject(member);
    const GMLObjectNode* coverage =
        collection ? firstObject(collection->getProperty(u"featureMember", kGMLNamespace)) : nullptr;
    const GMLObjectNode* grid =
        coverage ? firstObject(coverage->getProperty(u"rectifiedGridDomain", kGMLNamespace)) : nullptr;
    return grid ? firstObject(grid->getProperty(u"origin", kGMLNamespace)) : nullptr;
}

// The EPSG code of a WKT, or 0.
int32_t epsgCodeOf(const char* wkt)
{
    int32_t code = -1;
    if (!wkt || !*wkt || HCIGeoUtils::getEpsgCode(wkt, code) != HC_OK)
        return 0;
    return code > 0 ? code : 0;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// relative resolved against base (both URL texts); https bases keep their
// scheme. Throws MalformedURLException.
std::string resolveLocation(const std::string& base, const std::string& relative)
{
    if (startsWithNoCase(relative, "https://"))
        return relative;
    const bool secure = startsWithNoCase(base, "https://");
    const std::string plainBase = secure ? "http://" + base.substr(8) : base;
    std::string text = GMLJP2URL(plainBase.c_str(), relative.c_str()).getURLTextUTF8();
    if (secure && !startsWithNoCase(relative, "http://") && startsWithNoCase(text, "http://"))
        text = "https://" + text.substr(7);
    return text;
}

} // namespace

GMLJP2WriterManager::GMLJP2WriterManager(HCIOStreamInf* stream, bool ownsStream, HCIOLogWriterInf* logWriter)
    : JPXWriterManager(stream, ownsStream), m_logWriter(logWriter)
{
}

GMLJP2WriterManager::~GMLJP2WriterManager()
{
    m_gmlData.reset();
    m_document.reset();
    if (m_xmlStarted)
        stopXMLPlatform(m_logWriter);
}

int32_t GMLJP2WriterManager::initialize()
{
    if (m_initialized)
        return HC_OK;
    if (!m_xmlStarted) {
        m_xmlStarted = true; // every start, failed or not, is matched by one stop
        const int32_t status = startXMLPlatform(m_logWriter);
        if (status != HC_OK)
            return status;
    }
    int32_t status = JPXWriterManager::initialize();
    if (status != HC_OK)
        return status;
    if (writeGML) {
        status = makeGMLTree();
        if (status != HC_OK)
            return status;
    }
    m_initialized = true;
    return HC_OK;
}

int32_t GMLJP2WriterManager::makeGMLTree()
{
    if (!m_document) {
        try {
            m_document = createGMLJP2RootInstance();
        } catch (const hcgml::GMLException&) {
            HCIOLogger(m_logWriter).logLevel4("GMLJP2WriterManager::createGMLJP2Doc() - Caught a GML exception\n");
            return HC_FAILURE;
        } catch (const HCUtilException& e) {
            return e.code();
        } catch (const std::bad_alloc&) {
            return HC_OUT_OF_MEMORY;
        }
        if (!m_document)
            return HC_FAILURE;
    }
    if (!m_gmlData) {
        try {
            auto data = std::make_unique<JPXBoxAssoc>();
            auto label = std::make_unique<JPXBoxLabel>();
            label->setText(GMLJP2Constants::GML_DATA_LABEL);
            data->setFirstBox(label.release());
            auto root = std::make_unique<JPXBoxAssoc>();
            auto rootLabel = std::make_unique<JPXBoxLabel>();
            rootLabel->setText(GMLJP2Constants::ROOT_INSTANCE_LABEL);
            root->setFirstBox(rootLabel.release());
            JPXBoxAssoc* rootInstance = root.get();
            data->addChild(root.release());
            m_gmlData = std::move(data);
            m_rootInstance = rootInstance;
        } catch (const HCUtilException& e) {
            return e.code() ? e.code() : HC_OUT_OF_MEMORY;
        } catch (const std::bad_alloc&) {
            return HC_OUT_OF_MEMORY;
        }
    }
    return HC_OK;
}

int32_t GMLJP2WriterManager::addImageStage(HCIImageStage* stage)
{
    return addImageStage(int32_t(getNumEntries()), stage);
}

int32_t GMLJP2WriterManager::beforeAdding(HCIImageStage* stage, int32_t index)
{
    if (!m_initialized)
        return HC_NOT_INITIALIZED;
    if (!stage)
        return HC_NULL_ARGUMENT;
    return coverageStep(stage, index);
}

int32_t GMLJP2WriterManager::addImageStage(int32_t index, HCIImageStage* stage)
{
    const int32_t status = beforeAdding(stage, index);
    return status != HC_OK ? status : JPXWriterManager::addImageStage(stage);
}

int32_t GMLJP2WriterManager::addTranscodedCodestream(HCIImageStage* stage)
{
    const int32_t status = beforeAdding(stage, 0);
    return status != HC_OK ? status : JPXWriterManager::addTranscodedCodestream(stage);
}

int32_t GMLJP2WriterManager::addMergedCodestream(HCIImageStage* stage, HCIImageStage* second)
{
    const int32_t status = beforeAdding(stage, 0);
    return status != HC_OK ? status : JPXWriterManager::addMergedCodestream(stage, second);
}

std::string GMLJP2WriterManager::dictionaryLabel(const std::string& xml)
{
    for (const auto& d : m_dictionaries)
        if (d.first == xml)
            return d.second;
    const std::string label = m_dictionaries.empty()
                                  ? std::string(GMLJP2Constants::CRS_DICTIONARY_LABEL)
                                  : "crsdictionary-" + std::to_string(m_dictionaries.size()) + ".gml";
    m_dictionaries.emplace_back(xml, label);
    return label;
}

int32_t GMLJP2WriterManager::coverageStep(HCIImageStage* stage, int32_t index)
{
    if (!writeGML)
        return HC_OK;
    const HCIGeoCoord* geo = stage->getGeoCoord();
    if (!geo || stage->isGeoCoordImplicit())
        return HC_OK;
    int32_t status = makeGMLTree();
    if (status != HC_OK)
        return status;
    HCIOLogger logger(m_logWriter);
    std::string vertical;
    int32_t epsg = 0;
    try {
        epsg = epsgCodeOf(GMLJP2Utils::gridCRS(geo->getWKT(), &vertical).c_str());
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    if (!vertical.empty())
        logger.logLevel2("the grid of codestream %d is written in the horizontal part of its compound CRS, "
                         "without the vertical part %s",
                         index, vertical.c_str());

    std::unique_ptr<HCCoordinateReferenceSystem> crs;
    status = GMLJP2Utils::insertCoverage(*m_document, *stage, index, crs, useCRSDictionary, m_logWriter);
    // A CRS the model cannot take: its EPSG URN, without a dictionary.
    if (status == GMLJP2_COVERAGE_FAILED && useCRSDictionary && epsg > 0)
        status = GMLJP2Utils::insertCoverage(*m_document, *stage, index, crs, false, m_logWriter);
    if (status != HC_OK)
        return status;

    GMLPropertyNode* member = lastFeatureMember(*m_document);
    GMLObjectNode* point = originPoint(member);
    // Drops the coverage just inserted, so that the document never keeps a
    // coverage the call reports as failed.
    auto undo = [&](int32_t failure) {
        if (member)
            m_document->getRootObject()->removeProperty(member);
        return failure;
    };
    if (!point)
        return undo(HC_FAILURE);
    const hcgml::XMLText* srsName = point->getAttribute(u"srsName");
    const bool refersToDictionary =
        srsName && hcgml::toUTF8(*srsName) == GMLJP2Constants::CRS_DICTIONARY_REFERENCE;

    try {
        if (refersToDictionary && crs) {
            std::unique_ptr<hcgml::GMLDocument> dictionary;
            HCCRSConfigurator configurator(m_logWriter);
            status = configurator.crsToGMLDictionaryDoc(*crs, dictionary, CRS_ID);
            if (status == HC_OK && !dictionary)
                status = HC_FAILURE;
            if (status != HC_OK) {
                logger.logStatus(status, "%s (file: %s line: %d)",
                                 "crsConfig.crsToGMLDictionaryDoc(*crs,crsDictionaryDoc,GMLJP2Constants::CRS_ID)",
                                 kSource, __LINE__);
                if (epsg <= 0)
                    return undo(status);
                return insertWithURN(stage, index, member);
            } else {
                const std::string xml = dictionary->serialize();
                const std::string label = dictionaryLabel(xml);
                if (label != GMLJP2Constants::CRS_DICTIONARY_LABEL)
                    point->setAttribute(u"srsName", hcgml::fromUTF8(label + "#" + hcgml::toUTF8(CRS_ID)));
                std::unique_ptr<JPXBoxAssoc> entry = makeLabelledMember(label.c_str(), xml);
                m_gmlData->addChild(entry.release()); // owns it, also when it throws
            }
        } else if (refersToDictionary) {
            // A CRS that is neither projected, geographic nor local has no
            // dictionary: only its EPSG URN can name it.
            if (epsg <= 0) {
                logger.logError("%s (%s)", "the image's CRS can be written neither as a dictionary nor as a URN",
                                "GMLJP2WriterManager::coverageStep");
                return undo(GMLJP2_COVERAGE_FAILED);
            }
            return insertWithURN(stage, index, member);
        }
    } catch (const HCUtilException& e) {
        return undo(e.code() ? e.code() : HC_FAILURE);
    } catch (const std::bad_alloc&) {
        return undo(HC_OUT_OF_MEMORY);
    } catch (...) {
        return undo(HC_FAILURE);
    }
    m_covered = true;
    return HC_OK;
}

int32_t GMLJP2WriterManager::insertWithURN(HCIImageStage* stage, int32_t index, GMLPropertyNode* replaced)
{
    // The coverage again, its positions in the order the URN's CRS gives.
    if (replaced)
        m_document->getRootObject()->removeProperty(replaced);
    std::unique_ptr<HCCoordinateReferenceSystem> none;
    const int32_t status = GMLJP2Utils::insertCoverage(*m_document, *stage, index, none, false, m_logWriter);
    if (status != HC_OK)
        return status;
    m_covered = true;
    return HC_OK;
}

int32_t GMLJP2WriterManager::write()
{
    if (!m_initialized)
        return HC_NOT_INITIALIZED;
    if (m_written)
        return J2K_WRITE_NO_ENTRY; // the GML tree went with the first write
    m_written = true;
    if (writeGML) {
        if (!m_covered)
            return GMLJP2_NO_COVERAGE;
        if (!m_document || !m_document->getRootObject() || !m_gmlData || !m_rootInstance)
            return HC_FAILURE;
        if (embedSchemas) {
            const int32_t status = embedSchemaList();
            if (status != HC_OK)
                return status;
        }
        try {
            const std::string xml = m_document->serialize();
            if (xml.size() > UINT32_MAX)
                return HC_OUT_OF_MEMORY;
            auto box = std::make_unique<JPXBoxXML>();
            box->setData(reinterpret_cast<const uint8_t*>(xml.data()), uint32_t(xml.size()));
            m_rootInstance->addChild(box.release());
        } catch (const hcgml::GMLException&) {
            return HC_FAILURE;
        } catch (const HCUtilException& e) {
            return e.code() ? e.code() : HC_FAILURE;
        } catch (const std::bad_alloc&) {
            return HC_OUT_OF_MEMORY;
        }
        m_rootInstance = nullptr;
        const int32_t status = addExtraBox(m_gmlData.release());
        if (status != HC_OK)
            return status;
    }
    return JPXWriterManager::write();
}

std::string GMLJP2WriterManager::uniqueSchemaLabel(const std::string& location)
{
    std::string name = location;
    const size_t cut = name.find_first_of("?#");
    if (cut != std::string::npos)
        name.resize(cut);
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.empty())
        name = "schema.xsd";
    std::string label = name;
    const size_t dot = name.rfind('.');
    for (uint32_t n = 1; m_usedLabels.count(label); ++n)
        label = dot == std::string::npos ? name + "-" + std::to_string(n)
                                         : name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
    m_usedLabels.insert(label);
    return label;
}

int32_t GMLJP2WriterManager::embedSchemaList()
{
    GMLObjectNode* root = m_document->getRootObject();
    const hcgml::XMLText* attribute = root->getAttribute(u"schemaLocation", hcgml::kXSINamespace);
    if (!attribute)
        attribute = root->getAttribute(u"schemaLocation");
    if (!attribute)
        return HC_OK;
    std::vector<std::string> tokens;
    std::string token;
    const std::string text = hcgml::toUTF8(*attribute);
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
                token = token.substr(1, token.size() - 2);
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (tokens.size() < 2)
        return HC_OK;
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
        std::string label;
        const int32_t status = embedSchema(tokens[i], tokens[i + 1], label, 0);
        if (status != HC_OK)
            return status;
    }
    try {
        root->removeAttribute(u"schemaLocation", hcgml::kXSINamespace);
        root->setAttribute(u"xsi:schemaLocation", hcgml::kXSINamespace, hcgml::fromUTF8(m_schemaLocations));
    } catch (...) {
        return GMLJP2_SCHEMA_EMBEDDING;
    }
    return HC_OK;
}

int32_t GMLJP2WriterManager::embedSchema(const std::string& nameSpace, const std::string& location,
                                         std::string& label, uint32_t depth)
{
    HCIOLogger logger(m_logWriter);
    const auto known = m_schemaLabels.find(location);
    if (known != m_schemaLabels.end()) {
        label = known->second;
        return HC_OK;
    }
    if (depth > kMaxSchemaDepth || m_schemaLabels.size() >= kMaxSchemas) {
        logger.logError("schema %s is not embedded: too many schemas or imports too deep",
                        GMLJP2URL::redact(location).c_str());
        return GMLJP2_SCHEMA_EMBEDDING;
    }
    try {
        label = uniqueSchemaLabel(location);
        m_schemaLabels[location] = label; // before the imports: a cycle ends here
        if (!m_schemaLocations.empty())
            m_schemaLocations += " ";
        m_schemaLocations += nameSpace + " " + gmljp2XMLURI(label.c_str());

        GMLJP2HttpSchemaFetcher http;
        GMLJP2SchemaFetcher& fetcher = m_fetcher ? *m_fetcher : http;
        std::string bytes;
        int32_t status = fetcher.fetch(location, bytes, m_logWriter);
        if (status != HC_OK)
            return status;
        hcgml::GMLDocumentBuilderImpl builder;
        const hcgml::GMLDocument* schema =
            builder.build(bytes.data(), bytes.size(), hcgml::fromUTF8(location).c_str());
        if (!schema || !schema->getRootObject()) {
            logger.logError("schema %s cannot be read", GMLJP2URL::redact(location).c_str());
            return GMLJP2_SCHEMA_EMBEDDING;
        }
        GMLObjectNode* root = schema->getRootObject();
        for (GMLPropertyNode* import : root->getProperties()) {
            if (import->getLocalName() != u"import" || import->getNamespaceURI() != kXSDNamespace)
                continue;
            const hcgml::XMLText* where = import->getAttribute(u"schemaLocation", u"");
            if (!where)
                continue;
            const hcgml::XMLText* space = import->getAttribute(u"namespace", u"");
            const std::string url = resolveLocation(location, hcgml::toUTF8(*where));
            std::string importedLabel;
            status = embedSchema(space ? hcgml::toUTF8(*space) : std::string(), url, importedLabel, depth + 1);
            if (status != HC_OK)
                return status;
            import->setAttribute(u"schemaLocation", hcgml::fromUTF8(gmljp2XMLURI(importedLabel.c_str())));
        }
        std::unique_ptr<JPXBoxAssoc> member = makeLabelledMember(label.c_str(), schema->serialize());
        m_gmlData->addChild(member.release());
        return HC_OK;
    } catch (const HCUtilException& e) {
        return e.code() == HC_OUT_OF_MEMORY ? HC_OUT_OF_MEMORY : GMLJP2_SCHEMA_EMBEDDING;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (...) {
        logger.logError("schema %s cannot be embedded", GMLJP2URL::redact(location).c_str());
        return GMLJP2_SCHEMA_EMBEDDING;
    }
}

} // namespace Halcyra
