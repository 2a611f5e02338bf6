/*
 * Drives a raster data-source plug-in the way a map server would. readAxl parses an AXL file with
 * expat into a MapConfig. Plugin loads the plug-in library and resolves its two exports. run asks
 * the plug-in for a workspace, then for each layer's raster dataset, and through runQuery for one
 * block per query. Each object the plug-in hands out is released once its values have been copied
 * into plain Layer and Block structs. registerLibrary writes a COM server's absolute path into the
 * registry under its class ID.
 */
#include "ims_driver.h"

#include "hccom_module.h"
#include "hcreg.h"

#include <dlfcn.h>
#include <expat.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace imsdriver {

namespace {

std::u16string wide(const char* utf8)
{
    return ImsUString::fromUtf8(utf8).text();
}

// Parse state handed to expat's callback as user data. sawWorkspace makes only the first
// QRVWORKSPACE element's attributes count, and lets readAxl reject a file that has none.
struct AxlParse {
    MapConfig* config;
    bool sawWorkspace = false;
};

// expat passes attributes as a null-terminated array of name/value pairs, hence the step of 2. The
// name of every DATASET element, wherever it sits, is appended in document order. Other elements
// are ignored.
void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* parse = static_cast<AxlParse*>(data);
    if (std::strcmp(name, "QRVWORKSPACE") == 0 && !parse->sawWorkspace) {
        parse->sawWorkspace = true;
        for (int i = 0; attributes[i]; i += 2)
            parse->config->workspace.setAttribute(wide(attributes[i]), wide(attributes[i + 1]));
    } else if (std::strcmp(name, "DATASET") == 0) {
        for (int i = 0; attributes[i]; i += 2)
            if (std::strcmp(attributes[i], "name") == 0)
                parse->config->layers.push_back(attributes[i + 1]);
    }
}

// Never searched for: a name without '/' is the working folder's file.
void* openLibrary(const std::string& path, std::string& why)
{
    // The "./" prefix makes dlopen treat the name as a path, since a name without '/' would be
    // searched for. RTLD_LOCAL keeps the library's symbols out of the global namespace.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, hence the fallback text.
        const char* error = dlerror();
        why = "cannot load " + path + ": " + (error ? error : "unknown error");
    }
    return handle;
}

// Releases the object if there is one and nulls the pointer, so a null or already released pointer
// is skipped.
template <class T>
void releaseObject(T*& object)
{
    if (object)
        object->release();
    object = nullptr;
}

} // namespace

bool readAxl(const std::string& path, MapConfig& config, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) {
        why = "out of memory";
        return false;
    }
    AxlParse parse{&config};
    XML_SetUserData(parser, &parse);
    XML_SetElementHandler(parser, startElement, nullptr);
    // The whole file is parsed in a single call marked final. Its size is cast to int because
    // XML_Parse takes an int length.
    const bool parsed = XML_Parse(parser, bytes.data(), int(bytes.size()), 1) == XML_STATUS_OK;
    // The message is built before XML_ParserFree, because the error code and line number come from
    // the parser.
    if (!parsed)
        why = std::string("AXL parse error: ") + XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    // A well-formed file with no QRVWORKSPACE still fails.
    if (parsed && !parse.sawWorkspace) {
        why = "no QRVWORKSPACE element";
        return false;
    }
    return parsed;
}

bool Plugin::load(const std::string& path, std::string& why)
{
    // When an export is missing, the handle stays open; the destructor closes it.
    m_handle = openLibrary(path, why);
    if (!m_handle)
        return false;
    initDatasource = reinterpret_cast<InitFn>(dlsym(m_handle, "initDatasource"));
    createDataWorkspace = reinterpret_cast<CreateFn>(dlsym(m_handle, "createDataWorkspace"));
    if (!initDatasource || !createDataWorkspace) {
        why = path + " lacks initDatasource or createDataWorkspace";
        return false;
    }
    return true;
}

Plugin::~Plugin()
{
    if (m_handle)
        dlclose(m_handle);
}

// Copies the query into a new ImsRasterQuery with a spatial filter, searches, and follows raster,
// then RGB stream, then the first data block only. Each step runs only if the one before gave
// something, so raster and made record how far it got. The query itself is released last.
Block runQuery(IImsRasterDataset* dataset, const Query& q)
{
    Block block;
    auto* query = new ImsRasterQuery();
    std::memcpy(query->window, q.window, sizeof query->window);
    query->kind = q.kind;
    query->outputWidth = q.outputWidth;
    query->outputHeight = q.outputHeight;
    query->addFilter(IMS_FILTER_ENTRY_SPATIAL, q.mode, q.minx, q.miny, q.maxx, q.maxy);
    int32_t status = 0;
    IImsRaster* raster = dataset->search(query, &status);
    IImsRasterInputStream* stream = nullptr;
    IImsRasterDataBlock* data = nullptr;
    CImsVariant* pixels = nullptr;
    if (raster) {
        block.raster = true;
        stream = raster->getRGBStream();
    }
    if (stream && stream->hasMore())
        data = stream->getData();
    if (data) {
        block.made = true;
        block.width = data->getWidth();
        block.height = data->getHeight();
        block.depth = data->getPixelDepth();
        data->getGeoReference(&block.geo[0], &block.geo[1], &block.geo[2], &block.geo[3], &block.geo[4],
                              &block.geo[5]);
        block.rasterId = data->getRasterID().narrow();
        pixels = data->getData();
        // Pixels are copied only from a non-null blob variant; otherwise made is true but pixels
        // stays empty.
        if (pixels && pixels->m_type == CImsVariant::kBlob && pixels->m_data.blobVal.Val) {
            const auto* bytes = static_cast<const uint8_t*>(pixels->m_data.blobVal.Val);
            block.pixels.assign(bytes, bytes + pixels->m_data.blobVal.Length);
        }
        // Records hasMore after exactly one block has been read.
        block.moreAfter = stream->hasMore();
    }
    releaseObject(pixels);
    releaseObject(data);
    releaseObject(stream);
    releaseObject(raster);
    query->release();
    return block;
}

bool run(const Plugin& plugin, const MapConfig& config, const std::vector<Query>& queries,
         std::vector<Layer>& layers, std::string& why)
{
    // initDatasource must be called before the workspace is made.
    plugin.initDatasource(ImsUString(u"qrvsource"));
    IImsWorkspace* workspace = plugin.createDataWorkspace(config.workspace);
    if (!workspace) {
        why = "the plug-in made no workspace";
        return false;
    }
    for (const std::string& name : config.layers) {
        Layer layer;
        layer.name = name;
        IImsDataset* dataset = workspace->getDataset(ImsUString::fromUtf8(name.c_str()));
        IImsRasterDataset* raster = nullptr;
        if (dataset) {
            raster = static_cast<IImsRasterDataset*>(dataset->queryInterface(IMS_ID_RASTER_DATASET));
            // The dataset is released as soon as the raster interface is obtained. The raster is
            // held until all its queries have run.
            dataset->release();
            if (!raster)
                layer.why = "not a raster dataset";
        } else {
            layer.why = "the workspace has no such dataset";
        }
        if (raster) {
            layer.width = raster->getWidth();
            layer.height = raster->getHeight();
            layer.georeferenced = raster->isGeoReferenced();
            raster->getGeoReference(&layer.geo[0], &layer.geo[1], &layer.geo[2], &layer.geo[3], &layer.geo[4],
                                    &layer.geo[5]);
            // The plug-in gives a dataset it could not open all the same.
            layer.opened = layer.width > 0 && layer.height > 0;
            // A 0x0 raster is still queried; its why records the size it reported.
            if (!layer.opened)
                layer.why = "the plug-in could not open it: " + std::to_string(layer.width) + "x" +
                            std::to_string(layer.height);
            // The extent is optional; hasExtent says whether extent holds values.
            if (IImsEnvelope* extent = raster->getExtent()) {
                layer.hasExtent = true;
                layer.extent[0] = extent->getMinX();
                layer.extent[1] = extent->getMinY();
                layer.extent[2] = extent->getMaxX();
                layer.extent[3] = extent->getMaxY();
                extent->release();
            }
            for (const Query& q : queries)
                layer.blocks.push_back(runQuery(raster, q));
            raster->release();
        }
        layers.push_back(std::move(layer));
    }
    workspace->release();
    // Returns true even when no layer opened; each layer's why carries the reason.
    return true;
}

uint32_t registerServer(const char* clsid, const std::string& library)
{
    const std::string key = std::string("CLSID\\") + clsid + "\\InprocServer32";
    hcreg::KeyHolder server;
    uint32_t status = hcreg::createKey(hcreg::classesRoot(), key.c_str(), server.receive(), nullptr);
    if (status != hcreg::kOk)
        return status;
    // The length counts the terminating null, for example 10 bytes for a nine-character path.
    return hcreg::setValue(server.get(), nullptr, hcreg::kTypeString, library.c_str(), uint32_t(library.size() + 1));
}

bool registerLibrary(const char* clsid, const std::string& path, std::string& why)
{
    void* handle = openLibrary(path, why);
    if (!handle)
        return false;
    // The file it was loaded from, as a server registers itself.
    const void* entry = dlsym(handle, "DllGetClassObject");
    const std::string absolute = entry ? hccom::modulePath(entry) : std::string();
    dlclose(handle);
    if (!entry) {
        why = path + " lacks DllGetClassObject";
        return false;
    }
    if (absolute.empty()) {
        why = "cannot find the absolute path of " + path;
        return false;
    }
    const uint32_t status = registerServer(clsid, absolute);
    if (status != 0) {
        const std::string failure = hcreg::lastFailure();
        // The registry's own failure text is preferred; the numeric status is shown only when that
        // text is empty.
        why = "cannot register " + absolute + ": " +
              (failure.empty() ? "registry error " + std::to_string(status) : failure);
        return false;
    }
    return true;
}

} // namespace imsdriver
