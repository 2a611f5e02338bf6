#include "GMLJP2Utils.h"

#include "GMLJP2Constants.h"
#include "GMLJP2URL.h"
#include "hc_crs.h"
#include "hc_crsConfigurator.h"
#include "hc_crsIdentifier.h"
#include "hc_epsgDictionary.h"
#include "hc_log.h"
#include "hc_ogcURN.h"
#include "hc_status.h"
#include "hc_xmlPlatform.h"
#include "hci_geocoord.h"
#include "hci_geoutils.h"
#include "hci_stage.h"

#include <ogr_spatialref.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace Halcyra {

namespace {

using hcgml::GMLObjectNode;
using hcgml::GMLPropertyNode;
using hcgml::kGMLNamespace;
using hcgml::XMLText;

const char kSource[] = "GMLJP2Utils";

bool isXMLSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isXMLSpace(text[start]))
        ++start;
    while (end > start && isXMLSpace(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

bool startsWithIgnoringCase(const char* text, const char* prefix)
{
    if (!text)
        return false;
    for (; *prefix; ++prefix, ++text) {
        if (!*text || std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

bool equalsIgnoringCase(const char* a, const char* b)
{
    return a && b && std::strlen(a) == std::strlen(b) && startsWithIgnoringCase(a, b);
}

// Tokens split on runs of XML white space (or on a single character).
std::vector<std::string> splitSpace(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isXMLSpace(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !isXMLSpace(text[i]))
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

bool parseNumber(const std::string& token, double& value)
{
    const char* begin = token.data();
    const char* end = begin + token.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Exactly two finite numbers.
bool parsePair(const std::vector<std::string>& tokens, double& a, double& b)
{
    return tokens.size() == 2 && parseNumber(tokens[0], a) && parseNumber(tokens[1], b);
}

bool parseIntegerPair(const std::string& text, int64_t& a, int64_t& b)
{
    const std::vector<std::string> tokens = splitSpace(text);
    if (tokens.size() != 2)
        return false;
    for (int i = 0; i < 2; ++i) {
        int64_t& v = i == 0 ? a : b;
        const char* begin = tokens[i].data();
        const char* end = begin + tokens[i].size();
        const auto result = std::from_chars(begin, end, v);
        if (result.ec != std::errc() || result.ptr != end)
            return false;
    }
    return true;
}

std::string narrow(const char16_t* text)
{
    return text ? hcgml::toUTF8(text) : std::string();
}

// The property's object of that local name in the GML namespace, or null.
const GMLObjectNode* child(const GMLObjectNode& object, const char16_t* property, const char16_t* localName)
{
    const GMLPropertyNode* p = object.getProperty(property, kGMLNamespace);
    if (!p)
        return nullptr;
    return findValueObject(*p, localName);
}

std::vector<const GMLObjectNode*> memberObjects(const hcgml::GMLDocument& document, const GMLObjectNode& collection,
                                                bool schemaAware, bool& hasMemberProperty)
{
    std::vector<const GMLObjectNode*> members;
    hasMemberProperty = false;
    if (schemaAware) {
        for (GMLObjectNode* o : document.getChildFeatures(collection))
            members.push_back(o);
        hasMemberProperty = !members.empty();
        return members;
    }
    for (GMLPropertyNode* p : collection.getProperties()) {
        if (p->getNamespaceURI() != kGMLNamespace || p->getLocalName() != GMLJP2Constants::FEATUREMEMBER)
            continue;
        hasMemberProperty = true;
        for (const auto& v : p->getValues())
            if (v->isObjectNode())
                members.push_back(static_cast<const GMLObjectNode*>(v.get()));
    }
    return members;
}

// The codestream number of a file name's last segment; false when it is
// not digits only or too large.
bool codestreamNumber(const std::string& segment, uint32_t& number)
{
    if (segment.empty() || segment.size() > 9)
        return false;
    number = 0;
    for (char c : segment) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + uint32_t(c - '0');
    }
    return true;
}

struct SRSDeleter {
    void operator()(OGRSpatialReference* srs) const
    {
        if (srs)
            srs->Release();
    }
};

// Drops the EPSG authority of a WKT node (a CRS root or its GEOGCS) where
// the EPSG definition of that code is not the same CRS, units included.
void dropCodeOfAnotherCRS(OGR_SRSNode* node)
{
    const int index = node ? node->FindChild("AUTHORITY") : -1;
    if (index < 0)
        return;
    const OGR_SRSNode* authority = node->GetChild(index);
    if (authority->GetChildCount() < 1 || !EQUAL(authority->GetChild(0)->GetValue(), "EPSG"))
        return;
    char* text = nullptr;
    int32_t code = -1;
    if (node->exportToWkt(&text) == OGRERR_NONE && text)
        HCIGeoUtils::getEpsgCode(text, code);
    CPLFree(text);
    if (code <= 0)
        node->DestroyChild(index);
}

// A srsName that names its CRS by URN ("urn:...:def:...") or by OGC URL;
// positions under such a name follow the CRS's own axis order. The short
// "EPSG:n" form and dictionary references are read in x/y order.
bool isAxisOrderedSRSName(const char* srsName)
{
    if (!srsName)
        return false;
    if (startsWithIgnoringCase(srsName, "http://www.opengis.net/def/crs/"))
        return true;
    if (!startsWithIgnoringCase(srsName, "urn:"))
        return false;
    // A URN in any case: URN:OGC:DEF:CRS:EPSG::4326 is the same name.
    for (const char* p = srsName; *p; ++p)
        if (startsWithIgnoringCase(p, ":def:"))
            return true;
    return false;
}

std::unique_ptr<GMLObjectNode> gmlObject(const char16_t* name)
{
    return GMLObjectNode::create(name, kGMLNamespace);
}

GMLPropertyNode* addObjectProperty(GMLObjectNode& owner, const char16_t* name, std::unique_ptr<GMLObjectNode> value)
{
    auto property = GMLPropertyNode::create(name, kGMLNamespace);
    property->addValue(std::move(value));
    return owner.addProperty(std::move(property));
}

} // namespace

// ------------------------------------------------------------------ reading

const GMLObjectNode* GMLJP2Utils::findCoverageForCodestream(const hcgml::GMLDocument* document, uint32_t index,
                                                            bool schemaAware, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    const GMLObjectNode* root = document ? document->getRootObject() : nullptr;
    if (!root) {
        logger.logError("%s (%s)", "no root found", "root");
        return nullptr;
    }
    bool hasMembers = false;
    const std::vector<const GMLObjectNode*> collections = memberObjects(*document, *root, schemaAware, hasMembers);
    if (collections.empty()) {
        logger.logError("%s (%s)", "could not get second feature collection", "childFeatures");
        return nullptr;
    }
    for (const GMLObjectNode* collection : collections) {
        const std::vector<const GMLObjectNode*> candidates =
            memberObjects(*document, *collection, schemaAware, hasMembers);
        if (!hasMembers) {
            logger.logLevel4("Error parsing the gml.  Ignoring...");
            return nullptr;
        }
        for (const GMLObjectNode* candidate : candidates) {
            const GMLObjectNode* file = child(*candidate, u"rangeSet", u"File");
            if (!file)
                continue;
            const char16_t* nameText = getPropertyText(*file, u"fileName", nullptr);
            if (!nameText)
                continue;
            const std::string fileName = trim(narrow(nameText));
            if (fileName.compare(0, std::strlen(GMLJP2Constants::CODESTREAM_URI), GMLJP2Constants::CODESTREAM_URI) != 0) {
                logger.logLevel4("Malformed gml:fileName element [%s] Ignoring gml.root-instance",
                                 GMLJP2URL::redact(fileName).c_str());
                return nullptr;
            }
            const std::string segment = fileName.substr(fileName.rfind('/') + 1);
            if (segment.empty())
                continue;
            uint32_t number = 0;
            if (!codestreamNumber(segment, number)) {
                logger.logError("invalid codestream uri %s", fileName.c_str());
                continue;
            }
            if (number == index)
                return candidate;
        }
    }
    return nullptr;
}

bool GMLJP2Utils::urnNeedsAxisSwap(const std::string& srsName)
{
    OGRSpatialReference srs;
    if (srsNameToOGR(hcgml::fromUTF8(srsName).c_str(), srs, nullptr, nullptr) != HC_OK)
        return false;
    return needsAxisSwap(srsName.c_str(), srs, nullptr, nullptr);
}

bool GMLJP2Utils::needsAxisSwap(const char* srsName, const OGRSpatialReference& srs, const char* firstAxisName,
                                const char* secondAxisName)
{
    if (!isAxisOrderedSRSName(srsName) || srs.IsEmpty())
        return false;
    if ((startsWithIgnoringCase(firstAxisName, "EAST") || startsWithIgnoringCase(firstAxisName, "LONG")) &&
        (startsWithIgnoringCase(secondAxisName, "NORTH") || startsWithIgnoringCase(secondAxisName, "LAT")))
        return false;
    HCIGdalMessageScope messages;
    return srs.EPSGTreatsAsLatLong() || srs.EPSGTreatsAsNorthingEasting();
}

int32_t GMLJP2Utils::gridExtent(const GMLObjectNode* coverage, uint64_t& width, uint64_t& height,
                                HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    width = 0;
    height = 0;
    const GMLObjectNode* grid = coverage ? child(*coverage, u"rectifiedGridDomain", u"RectifiedGrid") : nullptr;
    const GMLObjectNode* limits = grid ? child(*grid, u"limits", u"GridEnvelope") : nullptr;
    if (!limits) {
        logger.logError("%s (%s)", "grid envelope not found", "ge!=NULL");
        return 1;
    }
    int64_t low[2] = {0, 0};
    int64_t high[2] = {-1, -1};
    const char16_t* lowText = getPropertyText(*limits, u"low", nullptr);
    const char16_t* highText = getPropertyText(*limits, u"high", nullptr);
    const bool read = lowText && highText && parseIntegerPair(narrow(lowText), low[0], low[1]) &&
                      parseIntegerPair(narrow(highText), high[0], high[1]);
    // high - low in unsigned arithmetic is exact when high >= low; the one
    // extent that does not fit 64 bits is 2^64.
    uint64_t extent[2] = {0, 0};
    for (int i = 0; read && i < 2; ++i) {
        const uint64_t span = uint64_t(high[i]) - uint64_t(low[i]);
        if (high[i] >= low[i] && span != UINT64_MAX)
            extent[i] = span + 1;
    }
    if (extent[0] == 0 || extent[1] == 0) {
        logger.logError("%s (%s)", "invalid dimensions", "(gWidth>0&&gHeight>0)");
        return 1;
    }
    width = extent[0];
    height = extent[1];
    return HC_OK;
}

int32_t GMLJP2Utils::coverageToGeoCoord(const GMLObjectNode* coverage, HCIGeoCoord& geoCoord,
                                        hcgml::GMLInputSourceFactory* factory, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    if (!coverage) {
        logger.logLevel2("null pointer %s in file %s at line %d", "rgCoverage", kSource, __LINE__);
        return 1;
    }
    uint64_t gWidth = 0;
    uint64_t gHeight = 0;
    if (gridExtent(coverage, gWidth, gHeight, logWriter) != HC_OK)
        return 1;
    const GMLObjectNode* grid = child(*coverage, u"rectifiedGridDomain", u"RectifiedGrid");

    const GMLObjectNode* point = child(*grid, u"origin", u"Point");
    if (!point)
        return 1;
    const XMLText* srsNameText = point->getAttribute(u"srsName");
    const std::string srsName = srsNameText ? hcgml::toUTF8(*srsNameText) : std::string();
    double x = 0;
    double y = 0;
    if (const char16_t* pos = getPropertyText(*point, u"pos", nullptr)) {
        if (!parsePair(splitSpace(narrow(pos)), x, y))
            return 1;
    } else if (const char16_t* coordinates = getPropertyText(*point, u"coordinates", nullptr)) {
        const std::string text = trim(narrow(coordinates));
        const size_t comma = text.find(',');
        if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos ||
            !parseNumber(trim(text.substr(0, comma)), x) || !parseNumber(trim(text.substr(comma + 1)), y))
            return 1;
    } else {
        return 1;
    }

    std::vector<std::string> axisNames;
    double vectors[2][2] = {{0, 0}, {0, 0}};
    int vectorCount = 0;
    for (GMLPropertyNode* p : grid->getProperties()) {
        if (p->getNamespaceURI() != kGMLNamespace)
            continue;
        const XMLText name = p->getLocalName();
        const XMLText* text = p->getLiteralText();
        if (name == u"axisName") {
            axisNames.push_back(text ? trim(hcgml::toUTF8(*text)) : std::string());
        } else if (name == u"offsetVector" && vectorCount < 2) {
            if (!text || !parsePair(splitSpace(hcgml::toUTF8(*text)), vectors[vectorCount][0], vectors[vectorCount][1]))
                return 1;
            ++vectorCount;
        }
    }
    if (vectorCount < 2)
        return 1;

    std::unique_ptr<OGRSpatialReference, SRSDeleter> srs(new (std::nothrow) OGRSpatialReference());
    if (!srs)
        return HC_OUT_OF_MEMORY;
    const XMLText srsName16 = srsNameText ? *srsNameText : XMLText();
    const bool srsSet = srsNameToOGR(srsNameText ? srsName16.c_str() : nullptr, *srs, factory, logWriter) == HC_OK;
    if (!srsSet) {
        logger.logLevel4("unrecognised SRS \"%s\"", GMLJP2URL::redact(srsName).c_str());
        srs->Clear();
    }
    if (needsAxisSwap(srsName.c_str(), *srs, axisNames.size() > 0 ? axisNames[0].c_str() : nullptr,
                      axisNames.size() > 1 ? axisNames[1].c_str() : nullptr)) {
        std::swap(x, y);
        std::swap(vectors[0][0], vectors[0][1]);
        std::swap(vectors[1][0], vectors[1][1]);
    }
    const double a = vectors[0][0];
    const double b = vectors[0][1];
    const double c = vectors[1][0];
    const double d = vectors[1][1];
    const double determinant = a * d - b * c;
    if (!std::isfinite(determinant) || determinant == 0.0)
        return 1;

    std::string wkt;
    if (srsSet && !srs->IsEmpty()) {
        char* exported = nullptr;
        HCIGdalMessageScope messages;
        if (srs->exportToWkt(&exported) != OGRERR_NONE || !exported)
            logger.logError("unable to generate wkt from %s", GMLJP2URL::redact(srsName).c_str());
        else
            wkt = exported;
        CPLFree(exported);
        logger.logLevel7("WKT: %s", wkt.c_str());
    }
    HCIGeoCoord result(x, y, a, d, c, b, wkt.empty() ? nullptr : wkt.c_str());
    geoCoord = std::move(result);
    return HC_OK;
}

int32_t GMLJP2Utils::srsNameToOGR(const char16_t* srsName, OGRSpatialReference& srs,
                                  hcgml::GMLInputSourceFactory* factory, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (!srsName || !*srsName)
        return GMLJP2_NO_SRS_NAME;
    const std::string name = hcgml::toUTF8(srsName);
    if (name == GMLJP2Constants::NO_CRS)
        return GMLJP2_NO_SRS_NAME;
    HCIGdalMessageScope messages;
    const char* const* limits = OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get();

    if (name.compare(0, 11, "urn:ogc:def") == 0) {
        HCOGCURN urn(name.c_str());
        if (equalsIgnoringCase(urn.getObjectType(), "crs")) {
            const char* authority = urn.getAuthority() ? urn.getAuthority() : "";
            const char* code = urn.getCode() ? urn.getCode() : "";
            const std::string text = std::string(authority) + ":" + code;
            if (!*authority || !*code || srs.SetFromUserInput(text.c_str(), limits) != OGRERR_NONE) {
                logger.logError("failed setting SRS authority %s, code %s", authority, code);
                return 1;
            }
            return HC_OK;
        }
        if (equalsIgnoringCase(urn.getObjectType(), "derivedCRSType") && equalsIgnoringCase(urn.getAuthority(), "OGC") &&
            equalsIgnoringCase(urn.getCode(), "image")) {
            if (srs.SetLocalCS("UNKNOWN") != OGRERR_NONE) {
                logger.logError("failed setting local cs");
                return 1;
            }
            return HC_OK;
        }
        return HC_OK;
    }

    if (srs.SetFromUserInput(name.c_str(), limits) == OGRERR_NONE)
        return HC_OK;
    srs.Clear();
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    try {
        if (!factory) {
            logger.logError("unable to load GML doc for SRS definition (%s)", GMLJP2URL::redact(name).c_str());
            return 1;
        }
        factory->setBaseURI(srsName);
        hcgml::GMLDocumentBuilderImpl builder;
        builder.setFeature(hcgml::kFeatureSchemaAware, false);
        builder.setFeature(hcgml::kFeatureSchemaValidation, false);
        builder.setFeature(hcgml::kFeatureGMLValidation, false);
        const hcgml::GMLDocument* document = builder.build(*factory);
        if (!document) {
            logger.logError("unable to load GML doc for SRS definition (%s)", GMLJP2URL::redact(name).c_str());
            return 1;
        }
        const size_t hash = name.rfind('#');
        if (hash == std::string::npos) {
            logger.logError("srsName needs an id (%s)", GMLJP2URL::redact(name).c_str());
            return 1;
        }
        const std::string id = name.substr(hash + 1);
        const GMLObjectNode* node = document->getObjectById(hcgml::fromUTF8(id));
        if (!node) {
            logger.logError("unable to get SRS node with id %s", id.c_str());
            return 1;
        }
        logger.logLevel7("converting CRS node to OGR");
        HCCoordinateReferenceSystem crs;
        int32_t status = crs.initialize(*node, logWriter);
        if (status == HC_OK)
            status = HCCRSConfigurator(logWriter).crsToOGR(crs, srs);
        return status;
    } catch (...) {
        return 1;
    }
}

char* GMLJP2Utils::linearUnitURN(const OGRSpatialReference& srs)
{
    // The unit's EPSG code whichever way round its pair stands, else the
    // unit its name and factor give.
    long code = 0;
    if (const OGR_SRSNode* node = srs.IsProjected() ? srs.GetAttrNode("PROJCS|UNIT") : nullptr) {
        HCCRSIdentifier unit;
        if (unit.initFromUNITSNode(node, nullptr, HC_EPSG_UNIT_LENGTH) == HC_OK && unit.isEPSG())
            code = unit.getCodeNumber();
        if (code > 0 && (code > INT32_MAX || epsgUnitKind(int32_t(code)) != HC_EPSG_UNIT_LENGTH)) {
            const char* unitName = nullptr;
            const double factor = srs.GetLinearUnits(&unitName);
            code = epsgUnitCodeOf(unitName, factor, HC_EPSG_UNIT_LENGTH);
        }
    }
    if (code < 1)
        code = 9001;
    HCOGCURN urn("uom", "EPSG", nullptr, std::to_string(code).c_str());
    const size_t length = std::strlen(urn.getText());
    char* text = new (std::nothrow) char[length + 1];
    if (!text)
        throwOutOfMemory();
    std::memcpy(text, urn.getText(), length + 1);
    return text;
}

// ------------------------------------------------------------------ writing

bool GMLJP2Utils::formatPair(double a, double b, std::string& out)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    // Plain decimals in the shortest form that reads back as the same double,
    // whatever the locale.
    char text[2][400];
    const double values[2] = {a, b};
    out.clear();
    for (int i = 0; i < 2; ++i) {
        const auto result = std::to_chars(text[i], text[i] + sizeof(text[i]), values[i], std::chars_format::fixed);
        if (result.ec != std::errc())
            return false;
        if (i == 1)
            out += ' ';
        out.append(text[i], result.ptr);
    }
    return true;
}

std::string GMLJP2Utils::gridCRS(const char* wkt, std::string* vertical)
{
    if (vertical)
        vertical->clear();
    if (!wkt || !*wkt)
        return std::string();
    std::string result(wkt);
    OGRSpatialReference srs;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    HCIGdalMessageScope messages;
    if (srs.importFromWkt(wkt) != OGRERR_NONE || !srs.IsCompound())
        return result;
    const char* name = srs.GetAttrValue("VERT_CS");
    const std::string verticalName = name ? name : "";
    char* exported = nullptr;
    if (srs.StripVertical() == OGRERR_NONE && !srs.IsCompound() && srs.exportToWkt(&exported) == OGRERR_NONE &&
        exported) {
        result = exported;
        if (vertical)
            *vertical = verticalName.empty() ? std::string("unnamed") : verticalName;
    }
    CPLFree(exported);
    return result;
}

int32_t GMLJP2Utils::wktToGML(std::unique_ptr<GMLObjectNode>& coverageOut, const HCIImageStage& image,
                              int32_t codestreamIndex, std::unique_ptr<HCCoordinateReferenceSystem>& crsOut,
                              bool useDictionary, HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    crsOut.reset();
    coverageOut.reset();
    try {
        const HCIGeoCoord* geo = image.getGeoCoord();
        if (!geo) {
            logger.logLevel2("null pointer %s in file %s at line %d", "imgCoords", kSource, __LINE__);
            return 1;
        }
        const std::string gridWKT = gridCRS(geo->getWKT(), nullptr);
        const char* wkt = gridWKT.c_str();
        const bool hasWKT = !gridWKT.empty();
        const std::string imageURN = HCOGCURN("derivedCRSType", "OGC", "1.0", "image").getText();
        std::string srsName;
        bool viaDictionary = false;
        if (!hasWKT) {
            srsName = imageURN;
        } else if (useDictionary) {
            viaDictionary = true;
        } else {
            int32_t code = -1;
            if (HCIGeoUtils::getEpsgCode(wkt, code) == HC_OK && code > 0)
                srsName = HCOGCURN("crs", "EPSG", nullptr, std::to_string(code).c_str()).getText();
            else
                viaDictionary = true;
        }
        std::unique_ptr<OGRSpatialReference, SRSDeleter> ref;
        if (hasWKT) {
            ref.reset(new (std::nothrow) OGRSpatialReference());
            if (!ref)
                throw HCUtilException(HC_OUT_OF_MEMORY);
            ref->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            HCIGdalMessageScope messages;
            if (ref->importFromWkt(wkt) != OGRERR_NONE)
                ref->Clear();
        }
        if (viaDictionary) {
            srsName = GMLJP2Constants::CRS_DICTIONARY_REFERENCE;
            HCIGdalMessageScope messages;
            ref->AutoIdentifyEPSG();
            // It takes a CRS for the EPSG one it resembles, units aside (a
            // transverse Mercator in US survey feet for the UTM zone in
            // metres): a code stays only where it names this very CRS.
            dropCodeOfAnotherCRS(ref->GetRoot());
            dropCodeOfAnotherCRS(ref->GetAttrNode("GEOGCS"));
            int32_t code = -1;
            const std::string urn =
                ref->IsProjected() && HCIGeoUtils::getEpsgCode(wkt, code) == HC_OK && code > 0
                    ? HCOGCURN("crs", "EPSG", nullptr, std::to_string(code).c_str()).getText()
                    : std::string();
            // A projected CRS that EPSG gives northing first is named by its
            // URN, under which GDAL and this reader both take the positions
            // in that order; a dictionary reference is read easting first.
            if (!urn.empty() && urnNeedsAxisSwap(urn)) {
                srsName = urn;
                viaDictionary = false;
            }
        }
        if (viaDictionary) {
            HCIGdalMessageScope messages;
            if (ref->IsProjected() || ref->IsGeographic()) {
                auto crs = std::make_unique<HCCoordinateReferenceSystem>();
                const int32_t status = crs->initialize(ref->GetRoot(), logWriter);
                if (status != HC_OK) {
                    logger.logStatus(status, "%s (file: %s line: %d)", "crs->initialize(ref.GetRoot(), logWriter )",
                                     kSource, __LINE__);
                    return 1;
                }
                crsOut = std::move(crs);
            } else if (ref->IsLocal()) {
                srsName = imageURN;
            }
        }
        std::string unit = "unknown";
        if (hasWKT) {
            std::unique_ptr<char[]> urn(linearUnitURN(*ref));
            unit = urn.get();
        }

        // The steps from pixel (0, 0) to (1, 0) and to (0, 1) are the
        // georeference's own terms; differences of positions would lose
        // them far from the origin.
        double x0 = 0, y0 = 0;
        geo->pixelToGeo(0, 0, 1.0, x0, y0);
        double offsets[2][2] = {{geo->getXRes(), geo->getYRot()}, {geo->getXRot(), geo->getYRes()}};
        // Positions in the order the CRS named by srsName declares.
        if (!viaDictionary && srsName != imageURN && urnNeedsAxisSwap(srsName)) {
            std::swap(x0, y0);
            std::swap(offsets[0][0], offsets[0][1]);
            std::swap(offsets[1][0], offsets[1][1]);
        }
        std::string pos, offset1, offset2;
        if (!formatPair(x0, y0, pos) || !formatPair(offsets[0][0], offsets[0][1], offset1) ||
            !formatPair(offsets[1][0], offsets[1][1], offset2)) {
            logger.logError("%s (%s)", "georeference is not finite", "imgCoords.pixelToGeo(0, 0, mag, x0, y0)");
            crsOut.reset();
            return 1;
        }
        if (image.getWidth() == 0 || image.getHeight() == 0) {
            crsOut.reset();
            return 1;
        }

        auto grid = gmlObject(u"gml:RectifiedGrid");
        grid->setAttribute(u"dimension", u"2");
        auto envelope = gmlObject(u"gml:GridEnvelope");
        addTextProperty(*envelope, u"gml:low", "0 0");
        addTextProperty(*envelope, u"gml:high",
                        (std::to_string(image.getWidth() - 1) + " " + std::to_string(image.getHeight() - 1)).c_str());
        addObjectProperty(*grid, u"gml:limits", std::move(envelope));
        addTextProperty(*grid, u"gml:axisName", "x");
        addTextProperty(*grid, u"gml:axisName", "y");
        auto point = gmlObject(u"gml:Point");
        point->setAttribute(u"srsName", hcgml::fromUTF8(srsName));
        addTextProperty(*point, u"gml:pos", pos.c_str());
        addObjectProperty(*grid, u"gml:origin", std::move(point));
        addTextProperty(*grid, u"gml:offsetVector", offset1.c_str());
        addTextProperty(*grid, u"gml:offsetVector", offset2.c_str());

        auto quantities = gmlObject(u"gml:QuantityList");
        quantities->setAttribute(u"uom", hcgml::fromUTF8(unit));
        auto file = gmlObject(u"gml:File");
        addObjectProperty(*file, u"gml:rangeParameters", std::move(quantities));
        if (codestreamIndex != -1) {
            if (codestreamIndex < 0) {
                crsOut.reset();
                return 1;
            }
            addTextProperty(*file, u"gml:fileName", gmljp2CodestreamURI(uint32_t(codestreamIndex)).c_str());
            addTextProperty(*file, u"gml:fileStructure", GMLJP2Constants::FILE_STRUCTURE);
        }

        auto coverage = gmlObject(u"gml:RectifiedGridCoverage");
        coverage->setAttribute(u"dimension", u"2");
        addObjectProperty(*coverage, u"gml:rectifiedGridDomain", std::move(grid));
        addObjectProperty(*coverage, u"gml:rangeSet", std::move(file));
        coverageOut = std::move(coverage);
        return HC_OK;
    } catch (...) {
        logger.logError("exception caught in GMLJP2Utils::wktToGML()");
        crsOut.reset();
        coverageOut.reset();
        return 1;
    }
}

int32_t GMLJP2Utils::insertCoverage(hcgml::GMLDocument& document, const HCIImageStage& image, int32_t codestreamIndex,
                                    std::unique_ptr<HCCoordinateReferenceSystem>& crsOut, bool useDictionary,
                                    HCIOLogWriterInf* logWriter)
{
    HCIOLogger logger(logWriter);
    std::unique_ptr<GMLObjectNode> coverage;
    if (wktToGML(coverage, image, codestreamIndex, crsOut, useDictionary, logWriter) != HC_OK) {
        logger.logError("failed to create coverage from image");
        return GMLJP2_COVERAGE_FAILED;
    }
    try {
        GMLObjectNode* root = document.getRootObject();
        if (!root) {
            logger.logError("%s (%s)", "no root found", "fcRoot");
            crsOut.reset();
            return 1;
        }
        if (root->getLocalName() != GMLJP2Constants::FEATURECOLLECTION) {
            logger.logError("%s (%s)", "root object must be a FeatureCollection!",
                            "XMLString::equals( GMLJP2Constants::FEATURECOLLECTION, fcRoot->getLocalName() )");
            crsOut.reset();
            return 1;
        }
        auto collection = gmlObject(u"gml:FeatureCollection");
        addObjectProperty(*collection, u"gml:featureMember", std::move(coverage));
        addObjectProperty(*root, u"gml:featureMember", std::move(collection));
        return HC_OK;
    } catch (...) {
        logger.logError("exception caught int insertCoverage()");
        crsOut.reset();
        return 1;
    }
}

} // namespace Halcyra
