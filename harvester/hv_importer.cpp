/*
 * Mirrors a catalogue server below the current directory. importServer makes one directory for the
 * server and one for each catalogue. writeCatalogIndex writes the files of a catalogue's index,
 * and visitFolder writes each image's QRV, world, AUX and AXL files plus one AXL for the whole
 * folder, then recurses into subfolders. Going down uses enterDirectory, which changes the
 * process's directory; coming back uses changeBack to a descriptor held open beforehand, while
 * m_where keeps the matching path text for logs and AXL workspaces. Each output name passes claim
 * and refuseKept before it is written, and a local failure leaves its text in m_localFailure.
 */
#include "hv_importer.h"

#include "hv_output.h"

#include "hc_status.h"
#include "hcv_navigator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace Halcyra {

namespace {

// Longest file name the file system takes.
constexpr size_t kMaxFileName = 255;
// The item name the server uses for a catalogue's index; the index's files are named from it, e.g.
// pixd-catalog-index.qrv and pixd-catalog-index.axl.
constexpr const char* kIndexItem = "pixd-catalog-index";

HCFileSpec utf8Spec(const std::string& text)
{
    return HCFileSpec(text.c_str(), HCFileSpec::kUtf8);
}

std::string textOf(const HCFileSpec& spec)
{
    // Empty when the spec has no UTF-8 path, so callers never build a std::string from a null
    // pointer.
    return spec.utf8Path() ? spec.utf8Path() : std::string();
}

// Exactly one '/' joins the parts: ("/", "a.tif") gives "/a.tif" and ("/east.2010", "deep") gives
// "/east.2010/deep".
std::string joinFolder(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The corners of an image in geographic space.
struct Corners {
    HCvPoint lowerLeft;
    HCvPoint upperRight;
};

// The union of the images' rectangles, whatever way each image faces: the
// smallest and largest coordinates of their corners.
class Extent {
public:
    void add(const Corners& c)
    {
        // Both corners go through min and max, so an image whose lowerLeft is not its minimum
        // still counts. A mirrored image with lowerLeft (10, 0) and upperRight (0, 10) yields min
        // (0, 0) and max (10, 10).
        for (const HCvPoint& p : {c.lowerLeft, c.upperRight}) {
            // The first point seeds both min and max, so the (0, 0) defaults never enter the
            // union.
            m_min = m_started ? HCvPoint{std::min(m_min.x, p.x), std::min(m_min.y, p.y)} : p;
            m_max = m_started ? HCvPoint{std::max(m_max.x, p.x), std::max(m_max.y, p.y)} : p;
            m_started = true;
        }
    }
    // On an empty extent this is (0, 0), (0, 0); visitFolder reads it only after adding at least
    // one image.
    Corners corners() const { return Corners{m_min, m_max}; }

private:
    bool m_started = false;
    HCvPoint m_min{0.0, 0.0};
    HCvPoint m_max{0.0, 0.0};
};

bool setUp(HCvGeoNavigator& navigator, const ImageInfo& info)
{
    // The image properties go in first, then the georeference; corners are read only when both
    // calls succeed.
    return navigator.setImage(info.props) && navigator.setGeoReference(info.domain);
}

Corners cornersOf(const HCvNavigator& navigator)
{
    return Corners{navigator.getLowerLeft(HCV_SPACE_GEO), navigator.getUpperRight(HCV_SPACE_GEO)};
}

// The system's reason for an errno value, in words.
std::string reasonOf(int error)
{
    char text[256];
    uint32_t size = sizeof text;
    return systemErrorText(error, text, &size);
}

// The current directory's path as the AXL files name it.
std::string startDirectory()
{
    const HCFileSpec here = HCFileSpec::currentDirectory();
    return here.utf8Path() ? here.utf8Path() : std::string();
}

} // namespace

bool isUsableName(const std::string& name, size_t suffixLength)
{
    // suffixLength reserves room for the extension appended later. With the default 4, a name of
    // 251 bytes fits in 255 and a name of 252 bytes does not. The server directory passes 0.
    if (name.empty() || name == "." || name == ".." || name.size() + suffixLength > kMaxFileName)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
        // 0xC2 followed by a byte from 0x80 to 0x9F is the UTF-8 form of a C1 control character.
        // 0xC2 0xA0 gives 0xA0 & 0xE0 == 0xA0, so it passes.
        if (c == 0xC2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80)
            return false;
    }
    return true;
}

int32_t CatalogImporter::initialize(const char* serverText, HCIOLogWriterInf* log)
{
    m_log = log;
    const int32_t result = m_client.initialize(serverText, 0, log);
    // The status is logged whatever the result, and the client's code is returned unchanged.
    HCIOLogger(m_log).logStatus(result, "Initializing connection to %s", serverText ? serverText : "");
    return result;
}

bool CatalogImporter::accept(const char* kind, const std::string& name)
{
    // Directory names must also pass the path check that makes directories.
    const bool directory = std::strcmp(kind, "image") != 0;
    if (isUsableName(name) && (!directory || HCFileSpec(name.c_str(), HCFileSpec::kUtf8).isValidPath()))
        return true;
    // Counted for skipped(); the item gets no files and no further requests.
    ++m_skipped;
    HCIOLogger(m_log).logError("skipping %s \"%s\": its name cannot be a file name", kind,
                               escapeControls(name).c_str());
    return false;
}

bool CatalogImporter::claim(const std::string& name)
{
    struct stat here;
    if (::stat(".", &here) != 0)
        return true; // the write itself will fail and say why
    // The key is the device and inode of "." plus the name, so the same name in two directories
    // never clashes. insert reports false for a pair already present, and the earlier file stays.
    if (m_written.insert(WrittenFile{here.st_dev, here.st_ino, name}).second)
        return true;
    ++m_clashes;
    HCIOLogger(m_log).logError("not writing %s in %s: this import wrote a file of that name there already",
                               escapeControls(name).c_str(), escapeControls(m_where).c_str());
    return false;
}

void CatalogImporter::keepFile(dev_t device, ino_t inode, const std::string& what)
{
    m_kept.push_back(KeptFile{device, inode, what});
}

int32_t CatalogImporter::refuseKept(const std::string& name)
{
    struct stat st;
    // stat follows symbolic links. A link to a kept file, and a hard link to it, both resolve to
    // its device and inode. A name that does not exist yet gives 0.
    if (m_kept.empty() || ::stat(name.c_str(), &st) != 0)
        return 0;
    for (const KeptFile& kept : m_kept) {
        if (kept.device == st.st_dev && kept.inode == st.st_ino) {
            HCIOLogger(m_log).logStatus(EBUSY, "not writing %s in %s: it is the %s", escapeControls(name).c_str(),
                                        escapeControls(m_where).c_str(), escapeControls(kept.what).c_str());
            return failLocally(EBUSY, "writing the local file " + pathOf(name) + ": it is the " + kept.what);
        }
    }
    return 0;
}

HvDirectory::~HvDirectory()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HvDirectory HvDirectory::current()
{
    // An O_PATH descriptor is enough for fchdir; errno tells why when the result is not valid.
    return HvDirectory(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::string CatalogImporter::pathOf(const std::string& name) const
{
    // With m_where "/tmp/out" and name "a.qrv" this gives "/tmp/out/a.qrv"; with an empty m_where
    // it gives the name alone.
    return m_where.empty() ? name : m_where + "/" + name;
}

int32_t CatalogImporter::failLocally(int32_t code, const std::string& what)
{
    m_localFailure = what;
    return code;
}

int32_t CatalogImporter::wrote(int32_t result, const std::string& name)
{
    // Success leaves m_localFailure as it was.
    if (result == 0)
        return 0;
    return failLocally(result, "writing the local file " + pathOf(name) + ": " + reasonOf(result));
}

int32_t CatalogImporter::enterDirectory(const std::string& name)
{
    HCIOLogger logger(m_log);
    const std::string path = pathOf(name);
    const std::string shown = escapeControls(path);
    // EEXIST is accepted, so an existing entry is reused; whether that entry is a usable directory
    // is settled by the open below.
    if (::mkdir(name.c_str(), 0777) != 0 && errno != EEXIST) {
        const std::string reason = reasonOf(errno);
        logger.logStatus(HC_MAKE_DIRECTORY_FAILED, "creating output directory %s (%s)", shown.c_str(), reason.c_str());
        return failLocally(HC_MAKE_DIRECTORY_FAILED, "creating the local folder " + path + ": " + reason);
    }
    logger.logStatus(0, "creating output directory %s", shown.c_str());
    // Entered by name, never through a symbolic link: a link planted in the
    // tree would lead the files out of the chosen directory.
    const HvDirectory directory(::open(name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // errno is saved at once because the lstat below may overwrite it.
    const int notOpened = errno;
    struct stat st;
    // lstat tells a symbolic link apart from other open failures, so the log and localFailure name
    // it.
    if (!directory.valid() && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        logger.logStatus(-1, "changing to output directory %s: a symbolic link, not followed", shown.c_str());
        return failLocally(-1, "entering the local folder " + path + ": a symbolic link, not followed");
    }
    // The error is the open's errno when the open failed, otherwise fchdir's errno, otherwise 0.
    const int error = !directory.valid() ? notOpened : ::fchdir(directory.fd()) != 0 ? errno : 0;
    if (error != 0) {
        const std::string reason = reasonOf(error);
        logger.logStatus(-1, "changing to output directory %s (%s)", shown.c_str(), reason.c_str());
        return failLocally(-1, "entering the local folder " + path + ": " + reason);
    }
    logger.logStatus(0, "changing to output directory %s", shown.c_str());
    // m_where moves only after fchdir has succeeded, so it always names the process's current
    // directory.
    m_where = path;
    return 0;
}

int32_t CatalogImporter::heldOpen(const HvDirectory& directory)
{
    if (directory.valid())
        return 0;
    // errno still comes from the open in HvDirectory::current, which callers invoke just before
    // this.
    const std::string reason = reasonOf(errno);
    HCIOLogger(m_log).logStatus(-1, "opening directory %s to come back to (%s)", escapeControls(m_where).c_str(),
                                reason.c_str());
    return failLocally(-1, "opening the local folder " + m_where + ": " + reason);
}

int32_t CatalogImporter::changeBack(const HvDirectory& directory)
{
    // "/tmp/o/srv/c" becomes "/tmp/o/srv". Without a '/', rfind returns npos and min keeps the
    // whole string.
    const std::string parent = m_where.substr(0, std::min(m_where.size(), m_where.rfind('/')));
    const std::string shown = escapeControls(parent);
    // This returns to the very directory held open, whatever the path text says.
    if (::fchdir(directory.fd()) != 0) {
        const std::string reason = reasonOf(errno);
        HCIOLogger(m_log).logStatus(-1, "moving back to directory %s (%s)", shown.c_str(), reason.c_str());
        return failLocally(-1, "returning to the local folder " + parent + ": " + reason);
    }
    m_where = parent;
    HCIOLogger(m_log).logStatus(0, "moving back to directory %s", shown.c_str());
    return 0;
}

int32_t CatalogImporter::importFolder(const char* catalog, const char* folder, bool recursive)
{
    // Cleared first, so localFailure only ever describes this call.
    m_localFailure.clear();
    if (!catalog && !folder)
        return importServer();
    // A folder without a catalogue fails before any request or directory change.
    if (!catalog)
        return 3;
    // With a catalogue given, files go into the current directory itself; no server or catalogue
    // directory is made.
    m_where = startDirectory();
    return visitFolder(catalog, folder ? folder : "/", recursive, 0);
}

int32_t CatalogImporter::importServer()
{
    HCIOLogger logger(m_log);
    m_where = startDirectory();
    // This is held before the server directory is entered, so the final changeBack ends the walk
    // where it began.
    const HvDirectory start = HvDirectory::current();
    if (const int32_t held = heldOpen(start))
        return held;

    std::string serverDirectory = m_client.serverText().substr(0, 259);
    const size_t colon = serverDirectory.find(':');
    if (colon != std::string::npos)
        serverDirectory[colon] = '_';
    // Suffix length 0, because the directory name gets no extension.
    if (!isUsableName(serverDirectory, 0)) {
        logger.logError("the server name \"%s\" cannot be a directory name", escapeControls(serverDirectory).c_str());
        return 1;
    }
    if (const int32_t entered = enterDirectory(serverDirectory))
        return entered;

    logger.log(6, "Getting catalogs from server");
    HvItemList catalogs;
    int32_t result = m_client.getCatalogs(catalogs);
    // The status line is logged on success too; a failure ends the import before any catalogue
    // directory exists.
    logger.logStatus(result, "%s (%s)", "getting catalogs", "m_client.getCatalogs(cats)");
    if (result != 0)
        return result;

    for (const HvItem& catalog : catalogs) {
        if (!accept("catalog", catalog.name))
            continue;
        // Each catalogue comes back to the server directory through its own held descriptor.
        const HvDirectory here = HvDirectory::current();
        if ((result = heldOpen(here)) != 0 || (result = enterDirectory(catalog.name)) != 0)
            return result;
        // The index is asked for only when the catalogue carries a georgn attribute, even an empty
        // one. A non-zero result here can only be 1 (Cancel).
        if (catalog.has("georgn") && (result = writeCatalogIndex(catalog.name.c_str())) != 0)
            return result;
        // Every catalogue is walked from its root and recursively, whatever the caller of
        // importFolder chose.
        result = visitFolder(catalog.name.c_str(), "/", true, 0);
        logger.logStatus(result, "traversing folder %s", catalog.name.c_str());
        if (result != 0)
            return result;
        if ((result = changeBack(here)) != 0)
            return result;
    }
    return changeBack(start);
}

int32_t CatalogImporter::writeCatalogIndex(const char* catalog)
{
    HCIOLogger logger(m_log);
    ImageInfo info;
    const int32_t got = m_client.getItemInfo(catalog, kIndexItem, info);
    // Only 1 ends the import. Every other failure means the index is left out and the walk goes
    // on.
    if (got == 1)
        return 1; // Cancel on the description's error box
    if (got != 0)
        return 0; // no index
    const std::string qrvName = std::string(kIndexItem) + ".qrv";
    // Without the QRV flag, or when the name clashes, the index gets no files at all, not even the
    // AXL whose one layer is that QRV.
    if (!(m_flags & ImportWriteQrv) || !claim(qrvName))
        return 0;
    if (const int32_t kept = refuseKept(qrvName))
        return kept;
    if (const int32_t written = wrote(
            writeQrvFile(utf8Spec(qrvName), m_client.serverText().c_str(), catalog, kIndexItem, m_log, m_where),
            qrvName))
        return written;
    if (!(m_flags & ImportWriteAxl))
        return 0;
    HCvGeoNavigator navigator;
    // The AXL needs geographic corners, so it needs both the description's georeference and a
    // navigator that accepts it.
    if (!info.georeferenced || !setUp(navigator, info)) {
        logger.logLevel4("the catalog index of %s is not georeferenced: no AXL file", catalog);
        return 0;
    }
    const std::string axlName = std::string(kIndexItem) + ".axl";
    if (!claim(axlName))
        return 0;
    if (const int32_t kept = refuseKept(axlName))
        return kept;
    const Corners corners = cornersOf(navigator);
    const int32_t axl = makeAXL(utf8Spec(axlName), corners.lowerLeft, corners.upperRight, {utf8Spec(qrvName)},
                                info.epsg, m_where, m_log);
    logger.logStatus(axl, "%s (%s)", "Creating AXL file",
                     "makeAXL(axlFile, qrvGeoLL, qrvGeoUR, oneQRVFile, info.epsg)");
    return wrote(axl, axlName);
}

int32_t CatalogImporter::visitFolder(const char* catalog, const std::string& folder, bool recursive, int depth)
{
    HCIOLogger logger(m_log);
    // depth is 0 at the starting folder, so folders down to 64 levels below it are visited and one
    // more level ends the import with 1. A server whose folders contain themselves stops here.
    if (depth > kHvMaxFolderDepth) {
        logger.logError("folder %s of catalog %s lies more than %d levels deep", escapeControls(folder).c_str(),
                        catalog, kHvMaxFolderDepth);
        return 1;
    }
    const HCFileSpec folderSpec = utf8Spec(folder);
    // The folder AXL takes the catalogue's name at the root, so "roads" gives roads.axl. Elsewhere
    // it takes the folder's base name with its extension replaced, so "/east.2010" gives east.axl.
    const HCFileSpec axlBase = folder == "/" ? utf8Spec(catalog) : utf8Spec(folderSpec.basename());
    const HCFileSpec folderAxl = axlBase.replaceExtension("axl");
    logger.log(6, "processing catalog %s, folder %s...", catalog, folder.c_str());

    HvItemList images;
    int32_t result = m_client.getImages(catalog, folder.c_str(), images);
    logger.logStatus(result, "%s (%s)", "getting images from server",
                     "m_client.getImages(catName, folderPath, images)");
    if (result != 0)
        return result;

    std::vector<HCFileSpec> folderFiles;
    Extent folderExtent;
    // commonEpsg holds the first image's code and drops to 0 as soon as any image differs.
    uint32_t commonEpsg = 0;
    bool first = true;
    for (const HvItem& image : images) {
        const std::string& name = image.name;
        if (!accept("image", name))
            continue;
        const std::string itemPath = joinFolder(folder, name);
        ImageInfo info;
        result = m_client.getItemInfo(catalog, itemPath.c_str(), info);
        logger.logStatus(result, "getting item info for %s", itemPath.c_str());
        if (result != 0)
            return result;
        // This runs for every accepted image whose description arrived, before the filters below.
        // An image without a code, a DjVu image or an image without a georeference still sets it
        // to 0.
        if (first)
            commonEpsg = info.epsg;
        else if (info.epsg != commonEpsg)
            commonEpsg = 0;
        first = false;

        if ((m_flags & ImportGeoreferencedOnly) && (info.epsg == 0 || !info.georeferenced))
            continue;
        // An extension starting with "djv" in any case (map.djvu, X.DJV) gets no files at all and
        // is not counted in skipped.
        const char* dot = std::strrchr(name.c_str(), '.');
        if (dot && strncasecmp(dot + 1, "djv", 3) == 0)
            continue;
        if (!info.georeferenced)
            logger.logLevel4("image %s is not georeferenced: QRV file only", itemPath.c_str());

        const HCFileSpec qrv = utf8Spec(name + ".qrv");
        if (m_flags & ImportWriteQrv) {
            // The image's other files would stand beside another item's QRV.
            if (!claim(textOf(qrv)))
                continue;
            if ((result = refuseKept(textOf(qrv))) != 0 ||
                (result = wrote(writeQrvFile(qrv, m_client.serverText().c_str(), catalog, itemPath.c_str(), m_log,
                                             m_where),
                                textOf(qrv))) != 0)
                return result;
        }
        if (!info.georeferenced)
            continue;
        const HCvSpatialDomain& d = info.domain;
        const std::string world = name + ".qvw";
        // When claim fails, only the world file is left out (&& stops there); the image's other
        // files are still written.
        if ((m_flags & ImportWriteWorld) && claim(world) &&
            ((result = refuseKept(world)) != 0 ||
             (result = wrote(writeWorldFile(utf8Spec(world), d, m_log, m_where), world)) != 0))
            return result;
        if (m_flags & ImportWriteAux) {
            const HCFileSpec aux = utf8Spec(name + ".aux");
            // The domain and a geotransform both start at the upper-left
            // corner.
            const double transform[6] = {d.ulx, d.xres, 0.0, d.uly, 0.0, d.yres};
            // Any depth other than 16 bits is described as 8-bit samples.
            const int32_t type = info.props.bitsPerSample == 16 ? HV_SAMPLE_U16 : HV_SAMPLE_U8;
            std::string bytes;
            const int32_t made = makeAuxBytes(transform, static_cast<int32_t>(info.props.width),
                                              static_cast<int32_t>(info.props.height),
                                              static_cast<int32_t>(info.props.bands), type, nullptr, info.epsg,
                                              aux.utf8Path(), bytes);
            // A failure here is only logged; the import continues and its result is unaffected.
            if (made != 0) {
                // The description does not make an AUX file that GDAL reads
                // in place: the walk goes on, and an earlier file stays.
                logger.logError("[%d] could not make the AUX file %s%s", made, aux.utf8Path(),
                                d.xres < 0 ? ": its x step is negative, which GDAL would read mirrored" : "");
            } else if (claim(textOf(aux)) &&
                       ((result = refuseKept(textOf(aux))) != 0 ||
                        (result = wrote(writeTextFile(aux, bytes, m_log, m_where), textOf(aux))) != 0)) {
                return result;
            }
        }
        if (m_flags & ImportWriteAxl) {
            HCvGeoNavigator navigator;
            if (!setUp(navigator, info)) {
                logger.logLevel4("image %s has no usable extent: no AXL file", itemPath.c_str());
                continue;
            }
            const Corners corners = cornersOf(navigator);
            // The image joins the folder extent and layer list before its own AXL is claimed, so
            // an image whose AXL name clashes still appears in the folder AXL.
            folderExtent.add(corners);
            folderFiles.push_back(qrv);
            const std::string axlName = name + ".axl";
            if (claim(axlName)) {
                if ((result = refuseKept(axlName)) != 0)
                    return result;
                const int32_t axl = makeAXL(utf8Spec(axlName), corners.lowerLeft, corners.upperRight, {qrv},
                                            info.epsg, m_where, m_log);
                logger.logStatus(axl, "%s (%s)", "Creating AXL file",
                                 "makeAXL(axlFile, qrvGeoLL, qrvGeoUR, oneQRVFile, info.epsg)");
                // An AXL failure ends the import through wrote, which records the file's path and
                // reason.
                if (axl != 0)
                    return wrote(axl, axlName);
            }
        }
    }
    // The folder AXL is written only when at least one image gave an extent. Its layers follow
    // list order, and its code is commonEpsg, which is 0 when the codes differ.
    if ((m_flags & ImportWriteAxl) && !folderFiles.empty() && claim(textOf(folderAxl))) {
        if ((result = refuseKept(textOf(folderAxl))) != 0)
            return result;
        const Corners corners = folderExtent.corners();
        const int32_t axl =
            makeAXL(folderAxl, corners.lowerLeft, corners.upperRight, folderFiles, commonEpsg, m_where, m_log);
        logger.logStatus(axl, "%s (%s)", "Creating AXL file",
                         "makeAXL(uberAXL, uberLL, uberUR, allQRVFiles, uberSRS)");
        if (axl != 0)
            return wrote(axl, textOf(folderAxl));
    }
    // A folder's own files are all written before any subfolder is visited.
    if (!recursive)
        return 0;

    HvItemList subfolders;
    // The subfolder list is a second request for the same folder target.
    result = m_client.getSubfolders(catalog, folder.c_str(), subfolders);
    logger.logStatus(result, "getting subfolders (catalog %s, parent %s) from server", catalog, folder.c_str());
    if (result != 0)
        return result;
    for (const HvItem& sub : subfolders) {
        if (!accept("folder", sub.name))
            continue;
        // This is held before entering, so changeBack returns here. A failure returns at once
        // without changing back.
        const HvDirectory here = HvDirectory::current();
        if ((result = heldOpen(here)) != 0 || (result = enterDirectory(sub.name)) != 0)
            return result;
        result = visitFolder(catalog, joinFolder(folder, sub.name), recursive, depth + 1);
        logger.logStatus(result, "traversing folder %s", sub.name.c_str());
        if (result != 0)
            return result;
        if ((result = changeBack(here)) != 0)
            return result;
    }
    return 0;
}

} // namespace Halcyra
