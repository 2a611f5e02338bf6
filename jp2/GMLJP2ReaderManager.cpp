/*
 * Adds GMLJP2 georeferencing to the plain JPEG 2000 reader manager. open starts the XML platform
 * once per manager, opens the file through the base class and checks the "gml.data" tree. It then
 * builds the root instance through a GMLJPXInputSourceFactory over this manager and keeps the
 * builder and its document in m_gml. createReader looks up the codestream's coverage in that
 * document and turns it into a geocoord. It checks the grid envelope against the codestream size,
 * or, when a world file is present, copies only the CRS onto the reader's own placement. The
 * destructor frees the GML before stopping the platform.
 */
#include "GMLJP2ReaderManager.h"

#include "GMLJP2Constants.h"
#include "GMLJP2InputSourceFactory.h"
#include "GMLJP2Utils.h"
#include "JPCReader.h"
#include "hc_log.h"
#include "hc_status.h"
#include "hc_xmlPlatform.h"
#include "hci_geocoord.h"

#include <xercesc/util/XMLException.hpp>

#include <new>

namespace Halcyra {

GMLJP2ReaderManager* GMLJP2ReaderManager::create()
{
    // Running out of memory gives null instead of throwing.
    return new (std::nothrow) GMLJP2ReaderManager;
}

GMLJP2ReaderManager::GMLJP2ReaderManager() = default;

GMLJP2ReaderManager::~GMLJP2ReaderManager()
{
    // Order: the document and its builder go first, then the platform is stopped.
    m_gml.reset();
    if (m_platformStarted)
        stopXMLPlatform(nullptr);
}

const hcgml::GMLDocument* GMLJP2ReaderManager::getDocument() const
{
    return m_gml ? m_gml->document : nullptr;
}

int32_t GMLJP2ReaderManager::open(Jpeg2000ReaderSource* source, bool ownsSource, bool schemaAware)
{
    m_schemaAware = schemaAware;
    if (!m_platformStarted) {
        // Every start, failed or not, is matched by one stop.
        m_platformStarted = true;
        const int32_t started = startXMLPlatform(nullptr);
        if (started != HC_OK)
            return started;
    }
    // This is set before initialize, so after a failed open createReader still goes on to the base
    // class.
    m_opened = true;
    int32_t status = initialize(source, ownsSource);
    if (status != HC_OK)
        return status;
    status = validateGMLData();
    if (status != HC_OK)
        return status;
    status = loadGML();
    if (status != HC_OK) {
        m_gml.reset();
        m_gmlPresent = false;
        // Missing GML, and any exception other than bad_alloc during the build, open the file
        // without GML. Status 1 and out-of-memory are passed on.
        return status == GMLJP2_NO_GML ? HC_OK : status;
    }
    // A build that returns no document leaves GML marked absent.
    m_gmlPresent = m_gml && m_gml->document;
    return HC_OK;
}

int32_t GMLJP2ReaderManager::validateGMLData() const
{
    return Halcyra::validateGMLData(*this);
}

int32_t GMLJP2ReaderManager::loadGML()
{
    try {
        m_gml = std::make_unique<GMLJP2ReaderGML>();
        GMLJPXInputSourceFactory factory(this, nullptr, m_allowExternal);
        if (!factory.hasGMLData())
            return GMLJP2_NO_GML;
        if (!m_gml->builder) {
            m_gml->builder.reset(new (std::nothrow) hcgml::GMLDocumentBuilderImpl);
            if (!m_gml->builder)
                return 1;
        }
        // All three features are switched off, then schema awareness alone is switched back on
        // when asked; both validation features stay off.
        m_gml->builder->setFeature(hcgml::kFeatureSchemaAware, false);
        m_gml->builder->setFeature(hcgml::kFeatureSchemaValidation, false);
        m_gml->builder->setFeature(hcgml::kFeatureGMLValidation, false);
        if (m_schemaAware)
            m_gml->builder->setFeature(hcgml::kFeatureSchemaAware, true);
        m_gml->document = m_gml->builder->build(factory);
        return HC_OK;
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    } catch (...) {
        return GMLJP2_NO_GML;
    }
}

int32_t GMLJP2ReaderManager::createReader(uint32_t index, JPCReader*& reader)
{
    // Cleared first, so every failure returns a null reader.
    reader = nullptr;
    if (!m_opened)
        return HC_NOT_INITIALIZED;
    int32_t status = Jpeg2000ReaderManager::createReader(index, reader);
    if (status != HC_OK)
        return status;
    // Without GML, the plain reader is returned unchanged.
    if (!m_gmlPresent)
        return HC_OK;
    const bool worldFile = getSource() && getSource()->getWorldFileStream();
    try {
        // A codestream without a coverage, or one whose georeference cannot
        // be made, leaves the GML in place for the others.
        const hcgml::GMLObjectNode* coverage =
            GMLJP2Utils::findCoverageForCodestream(m_gml->document, index, m_schemaAware, nullptr);
        if (!coverage)
            return HC_OK;
        HCIGeoCoord geo;
        GMLJPXInputSourceFactory factory(this, nullptr, m_allowExternal);
        // The factory lets CRS dictionary references inside the file be resolved.
        status = GMLJP2Utils::coverageToGeoCoord(coverage, geo, &factory, m_logWriter);
        if (worldFile) {
            // The world file places the grid; the coverage still names the
            // CRS, as a GeoTIFF box does. A coverage that gives none leaves
            // the reader as it is.
            const HCIGeoCoord* placed = reader->getGeoCoord();
            // A failed conversion, no WKT or no placement leaves the world-file reader as it is,
            // with status 0.
            if (status != HC_OK || !geo.getWKT() || !placed)
                return HC_OK;
            // The placement is copied and only its WKT replaced.
            HCIGeoCoord named(*placed);
            named.setWKT(geo.getWKT());
            status = reader->setGeoCoord(named);
            if (status != HC_OK) {
                reader->release();
                reader = nullptr;
            }
            return status;
        }
        uint64_t width = 0;
        uint64_t height = 0;
        // For a 1024 x 768 envelope and a 1024 x 1024 codestream, status becomes 1 and the reader
        // is released. The size is compared only when the envelope can be read.
        if (status == HC_OK && GMLJP2Utils::gridExtent(coverage, width, height, m_logWriter) == HC_OK &&
            (width != reader->getWidth() || height != reader->getHeight())) {
            HCIOLogger(m_logWriter)
                .logError("grid envelope of %llu x %llu cells does not fit codestream %u of %u x %u pixels",
                          static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), index,
                          reader->getWidth(), reader->getHeight());
            status = 1;
        }
        // A coverage whose CRS cannot be made (a dictionary entry that is
        // not there, a conversion without parameters) keeps the CRS the
        // other boxes gave the reader.
        if (status == HC_OK && !geo.getWKT()) {
            const HCIGeoCoord* base = reader->getGeoCoord();
            // Only a CRS the reader holds explicitly is borrowed; an implicit one is not.
            if (base && !reader->isGeoCoordImplicit() && base->getWKT())
                geo.setWKT(base->getWKT());
        }
        if (status == HC_OK)
            status = reader->setGeoCoord(geo);
    } catch (...) {
        // Any exception keeps the plain reader and reports success.
        status = HC_OK;
    }
    // A non-zero status at this point, a failed coverage conversion included, releases the reader
    // and returns null with the status.
    if (status != HC_OK) {
        reader->release();
        reader = nullptr;
    }
    return status;
}

} // namespace Halcyra
