/*
 * Turns coordinate reference system text into GDAL/OGR spatial references and compares them with
 * EPSG definitions: getEpsgCode reports a code only after checking it, isEpsgCrs tests text
 * against a given code, and getWkt turns user input into WKT. Each conversion goes through
 * convert(), which holds the process-wide geo mutex, sets the calling thread's numeric locale to
 * "C" and sends GDAL messages to the thread-local writer installed by HCIGeoLogScope. sameAsEpsg
 * reads both sides back through WKT 1 before comparing. getWkt hands back a new[] buffer that the
 * caller must delete[].
 */
#include "hci_geoutils.h"

#include "hc_filespec.h"
#include "hc_log.h"
#include "hc_mutex.h"
#include "hc_status.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>
#include <string>

namespace Halcyra {

namespace {

// Per-thread log target. forwardGdalMessage and logMessage drop their text when it is null, and
// HCIGeoLogScope saves and restores it.
thread_local HCIOLogWriterInf* t_logWriter = nullptr;

// Serializes every convert() call across threads; getGlobalMutex exposes it so other code can
// share the lock.
HCWinMutex g_geoMutex;

// Longest root keyword before the bracket that getEpsgCode accepts; a longer run is rejected as
// bad CRS text.
constexpr size_t kMaxRootNameLength = 30;

// CE_Debug maps to debug, CE_Warning to warning and every other level to error; e.g. (CE_Warning,
// 1, "x") logs "GDAL (1): x" as a warning.
void CPL_STDCALL forwardGdalMessage(CPLErr level, CPLErrorNum number, const char* text)
{
    uint32_t logLevel = HC_LOG_ERROR;
    if (level == CE_Debug)
        logLevel = HC_LOG_DEBUG;
    else if (level == CE_Warning)
        logLevel = HC_LOG_WARNING;
    HCIOLogWriterInf* writer = HCIGeoUtils::getLogWriter();
    if (writer)
        HCIOLogger(writer).log(logLevel, "GDAL (%d): %s", int(number), text ? text : "");
}

// OGRSpatialReference is reference counted, so it is released rather than deleted.
struct SpatialReferenceDeleter {
    void operator()(OGRSpatialReference* srs) const
    {
        if (srs)
            srs->Release();
    }
};
using SpatialReferencePtr = std::unique_ptr<OGRSpatialReference, SpatialReferenceDeleter>;

// An empty spatial reference in x/y order, or null.
SpatialReferencePtr newSpatialReference()
{
    SpatialReferencePtr srs(new (std::nothrow) OGRSpatialReference());
    if (srs)
        srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

// Holds the geo mutex, the thread's "C" numeric locale and GDAL's message
// routing for one conversion.
class GeoCallGuard {
public:
    // Members build in declaration order: m_status is zeroed first so m_locale can write it, then
    // lock, locale and message scope; destruction reverses this, so the handler is popped and the
    // locale restored before the mutex is released.
    GeoCallGuard() : m_lock(&g_geoMutex), m_locale(LC_NUMERIC, "C", m_status) {}
    int32_t status() const { return m_status; }

private:
    int32_t m_status = 0;
    HCWinMutexLock m_lock;
    HCIScopedCLocale m_locale;
    HCIGdalMessageScope m_messages;
};

// Runs body(srs) on an empty x/y-ordered spatial reference under the geo
// mutex, the thread's "C" numeric locale and GDAL's message routing.
template <class Body>
int32_t convert(Body body)
{
    try {
        GeoCallGuard guard;
        // A refused or unallocatable locale stops the conversion before GDAL parses anything.
        if (guard.status() != HC_OK)
            return guard.status();
        SpatialReferencePtr srs = newSpatialReference();
        if (!srs)
            return HC_OUT_OF_MEMORY;
        // The body's status passes through unchanged; only std::bad_alloc is turned into
        // HC_OUT_OF_MEMORY.
        return body(*srs);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

// srs as its WKT 1 reads back, its axes east (or west) first.
SpatialReferencePtr throughWkt1(const OGRSpatialReference& srs)
{
    char* text = nullptr;
    const OGRErr error = srs.exportToWkt(&text);
    std::unique_ptr<char, decltype(&VSIFree)> owned(text, &VSIFree);
    SpatialReferencePtr copy = newSpatialReference();
    // Any failure in allocation, export or re-import gives null, which sameAsEpsg counts as not
    // the same.
    if (!copy || error != OGRERR_NONE || !text || copy->importFromWkt(text) != OGRERR_NONE)
        return nullptr;
    if (copy->IsProjected()) {
        OGRAxisOrientation first = OAO_Other, second = OAO_Other;
        const char* firstName = copy->GetAxis("PROJCS", 0, &first);
        const char* secondName = copy->GetAxis("PROJCS", 1, &second);
        // Only a projected CRS with a north/south first axis and an east/west second axis is
        // swapped; e.g. (Northing NORTH, Easting EAST) becomes (Easting EAST, Northing NORTH).
        if (firstName && secondName && (first == OAO_North || first == OAO_South) &&
            (second == OAO_East || second == OAO_West)) {
            const std::string a = firstName, b = secondName;
            if (copy->SetAxes("PROJCS", b.c_str(), second, a.c_str(), first) != OGRERR_NONE)
                return nullptr;
        }
    }
    return copy;
}

// Whether srs is the CRS EPSG defines under code, units included and axis
// order aside. Both go through WKT 1 first: what WKT 1 cannot say (the
// spherical form of a method PROJ computes as the ellipsoidal one, an
// axis's meridian) is then missing from both, never from one only.
int32_t sameAsEpsg(const OGRSpatialReference& srs, int code, bool& same)
{
    same = false;
    // A non-positive code matches nothing: same stays false and the call still succeeds.
    if (code <= 0)
        return HC_OK;
    SpatialReferencePtr epsg = newSpatialReference();
    if (!epsg)
        return HC_OUT_OF_MEMORY;
    // An unknown code likewise gives same == false with HC_OK, not an error.
    if (epsg->importFromEPSG(code) != OGRERR_NONE)
        return HC_OK;
    const SpatialReferencePtr ours = throughWkt1(srs);
    const SpatialReferencePtr theirs = throughWkt1(*epsg);
    // Ignore each object's data-to-CRS axis mapping and let geographic CRSs differ in axis order
    // only.
    const char* const criteria[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                    "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
    same = ours && theirs && ours->IsSame(theirs.get(), criteria);
    return HC_OK;
}

// Unknown categories give 0, which HCIScopedCLocale refuses.
int categoryMask(int category)
{
    switch (category) {
    case LC_ALL:
        return LC_ALL_MASK;
    case LC_CTYPE:
        return LC_CTYPE_MASK;
    case LC_NUMERIC:
        return LC_NUMERIC_MASK;
    case LC_TIME:
        return LC_TIME_MASK;
    case LC_COLLATE:
        return LC_COLLATE_MASK;
    case LC_MONETARY:
        return LC_MONETARY_MASK;
    case LC_MESSAGES:
        return LC_MESSAGES_MASK;
    default:
        return 0;
    }
}

} // namespace

// Changes only the calling thread's locale and only the given category. A bad category, a null
// name or a rejected locale gives HCI_LOCALE_REFUSED, and ENOMEM gives HC_OUT_OF_MEMORY.
HCIScopedCLocale::HCIScopedCLocale(int category, const char* localeName, int32_t& status)
    : m_category(category)
{
    status = HC_OK;
    const int mask = categoryMask(category);
    if (mask == 0 || !localeName) {
        status = HCI_LOCALE_REFUSED;
        return;
    }
    const locale_t current = uselocale(locale_t(0));
    // newlocale consumes its base, and POSIX leaves passing the global locale object undefined, so
    // a private duplicate is used.
    const locale_t base = duplocale(current);
    if (base == locale_t(0)) {
        status = HC_OUT_OF_MEMORY;
        return;
    }
    const locale_t made = newlocale(mask, localeName, base);
    if (made == locale_t(0)) {
        // errno is saved before freelocale can change it.
        const int error = errno;
        // On failure newlocale leaves base unchanged, so it must be freed here.
        freelocale(base);
        status = error == ENOMEM ? HC_OUT_OF_MEMORY : HCI_LOCALE_REFUSED;
        return;
    }
    // m_own is set only on success, so after a failed constructor the destructor does nothing.
    m_own = made;
    m_previous = uselocale(made);
}

HCIScopedCLocale::~HCIScopedCLocale()
{
    if (m_own) {
        // The previous locale is restored before m_own is freed, because the thread's current
        // locale must not be freed.
        uselocale(static_cast<locale_t>(m_previous));
        freelocale(static_cast<locale_t>(m_own));
    }
}

// Scopes nest: each restores the writer it replaced, so on one thread they must end in reverse
// order.
HCIGeoLogScope::HCIGeoLogScope(HCIOLogWriterInf* writer) : m_previous(t_logWriter)
{
    t_logWriter = writer;
}

HCIGeoLogScope::~HCIGeoLogScope()
{
    t_logWriter = m_previous;
}

HCIGdalMessageScope::HCIGdalMessageScope()
{
    // The pushed handler stays in effect until the destructor's matching pop.
    CPLPushErrorHandlerEx(forwardGdalMessage, nullptr);
}

HCIGdalMessageScope::~HCIGdalMessageScope()
{
    CPLPopErrorHandler();
}

HCIOLogWriterInf* HCIGeoUtils::getLogWriter()
{
    return t_logWriter;
}

void HCIGeoUtils::logMessage(uint32_t level, const char* source, const char* text)
{
    if (t_logWriter)
        HCIOLogger(t_logWriter).log(level, "%s: %s", source ? source : "", text ? text : "");
}

HCWinMutex& HCIGeoUtils::getGlobalMutex()
{
    return g_geoMutex;
}

int32_t HCIGeoUtils::checkGdalData()
{
    HCIGdalMessageScope messages;
    std::string directory;
    // A GDAL_DATA setting, from config or environment, takes precedence; an empty value fails
    // below.
    if (const char* configured = CPLGetConfigOption("GDAL_DATA", nullptr)) {
        directory = configured;
    } else {
        // A stock install sets nothing: GDAL finds its data by itself, and
        // so do we, from a file every GDAL data directory holds.
        const char* found = CPLFindFile("gdal", "header.dxf");
        if (!found)
            return HCI_GEO_NO_GDAL_DATA;
        // Removes the file name, e.g. "/usr/share/gdal/header.dxf" becomes "/usr/share/gdal".
        directory = CPLGetPath(found);
    }
    if (directory.empty())
        return HCI_GEO_NO_GDAL_DATA;
    return HCFileSpec(directory.c_str(), HCFileSpec::kAnsi).isDirectory() ? HC_OK : HCI_GEO_NO_GDAL_DATA;
}

int32_t HCIGeoUtils::getEpsgCode(const char* text, int32_t& code)
{
    code = -1;
    if (!text)
        return HC_NULL_ARGUMENT;
    // The root keyword is the word ending at the first '[' (or '{' if there is none); e.g. for
    // "PROJCS[..." the scan walks back to the start and rootName is "PROJCS".
    const char* bracket = std::strchr(text, '[');
    if (!bracket)
        bracket = std::strchr(text, '{');
    if (!bracket)
        return HCI_GEO_BAD_CRS_TEXT;
    const char* nameStart = bracket;
    while (nameStart > text && nameStart[-1] != ':' && !std::isspace(static_cast<unsigned char>(nameStart[-1])))
        --nameStart;
    if (size_t(bracket - nameStart) > kMaxRootNameLength)
        return HCI_GEO_BAD_CRS_TEXT;
    const std::string rootName(nameStart, bracket);

    return convert([&](OGRSpatialReference& srs) -> int32_t {
        if (srs.importFromWkt(text) != OGRERR_NONE)
            return HCI_GEO_BAD_CRS_TEXT;
        // A bracket at the very start leaves an empty name, and null asks GDAL for the root node's
        // authority.
        const char* node = rootName.empty() ? nullptr : rootName.c_str();
        const char* authority = srs.GetAuthorityName(node);
        if (authority && EQUAL(authority, "EPSG")) {
            const char* number = srs.GetAuthorityCode(node);
            // A non-numeric code gives 0, which sameAsEpsg treats as no match.
            const int candidate = number ? std::atoi(number) : 0;
            bool same = false;
            const int32_t status = sameAsEpsg(srs, candidate, same);
            if (status != HC_OK)
                return status;
            // A mislabelled authority code leaves code at -1 and still returns HC_OK.
            if (same)
                code = candidate;
        }
        return HC_OK;
    });
}

int32_t HCIGeoUtils::isEpsgCrs(const char* text, int32_t code, bool& same)
{
    same = false;
    if (!text)
        return HC_NULL_ARGUMENT;
    return convert([&](OGRSpatialReference& srs) -> int32_t {
        if (srs.importFromWkt(text) != OGRERR_NONE)
            return HCI_GEO_BAD_CRS_TEXT;
        return sameAsEpsg(srs, code, same);
    });
}

int32_t HCIGeoUtils::getWkt(const char* text, char*& wkt)
{
    wkt = nullptr;
    // Missing GDAL data is reported first, even for null text.
    const int32_t dataStatus = checkGdalData();
    if (dataStatus != HC_OK)
        return dataStatus;
    if (!text)
        return HCI_GEO_NO_WKT;
    return convert([&](OGRSpatialReference& srs) -> int32_t {
        // Text from files: no file or network access on its account.
        if (srs.SetFromUserInput(text, OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) != OGRERR_NONE ||
            srs.Validate() != OGRERR_NONE)
            return HCI_GEO_NO_WKT;
        char* exported = nullptr;
        const OGRErr error = srs.exportToWkt(&exported);
        std::unique_ptr<char, decltype(&VSIFree)> owned(exported, &VSIFree);
        if (error != OGRERR_NONE || !exported)
            return HCI_GEO_NO_WKT;
        const size_t length = std::strlen(exported);
        // The copy is made with new[] so the caller frees it with delete[] rather than VSIFree; on
        // any failure wkt stays null.
        wkt = new (std::nothrow) char[length + 1];
        if (!wkt)
            return HC_OUT_OF_MEMORY;
        std::memcpy(wkt, exported, length + 1);
        return HC_OK;
    });
}

} // namespace Halcyra
