// Plays the map server against a raster data-source plug-in: loads the
// plug-in, reads an AXL map configuration, hands the plug-in the workspace
// element, opens each layer's dataset, runs queries, reads each raster's
// RGB stream and data block, and releases everything.
#pragma once

#include "ims_sdk.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imsdriver {

// What the map configuration gives the server.
struct MapConfig {
    ImsDomElement workspace{u"QRVWORKSPACE"}; // its attributes as written
    std::vector<std::string> layers;           // DATASET names in order
};

// Reads an AXL file: the QRVWORKSPACE element and the layers' datasets.
// False with the reason when the file cannot be read or parsed, or has no
// workspace element.
bool readAxl(const std::string& path, MapConfig& config, std::string& why);

// A geographic query: the envelope, output size, filter mode (1: the corner
// point) and the pixel window.
struct Query {
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    int32_t outputWidth = 0, outputHeight = 0;
    int32_t mode = 0;
    int32_t kind = IMS_QUERY_GEOGRAPHIC;
    int32_t window[4] = {0, 0, 1, 1};
};

struct Block {
    bool made = false;     // search gave a raster and its stream a block
    bool raster = false;   // search gave a raster
    int32_t width = 0, height = 0, depth = 0;
    double geo[6] = {0, 0, 0, 0, 0, 0}; // A to F
    std::string rasterId;
    std::vector<uint8_t> pixels;        // the variant's blob
    int32_t moreAfter = -1;             // hasMore after the block
};

struct Layer {
    std::string name;
    bool opened = false; // the workspace gave a raster dataset with pixels
    std::string why;     // why not, when not opened
    int32_t width = 0, height = 0;
    int32_t georeferenced = 0;
    bool hasExtent = false;
    double extent[4] = {0, 0, 0, 0};
    double geo[6] = {0, 0, 0, 0, 0, 0};
    std::vector<Block> blocks; // one per query
};

// A loaded plug-in and its two exports.
class Plugin {
public:
    using InitFn = void (*)(const ImsUString&);
    using CreateFn = IImsWorkspace* (*)(const ImsDomElement&);

    // A name without '/' is taken from the working folder, never searched
    // for. False with the reason when it cannot be loaded or lacks an
    // export.
    bool load(const std::string& path, std::string& why);
    ~Plugin();

    InitFn initDatasource = nullptr;
    CreateFn createDataWorkspace = nullptr;

private:
    void* m_handle = nullptr;
};

// Runs one query on a dataset and reads its block; releases all it made.
Block runQuery(IImsRasterDataset* dataset, const Query& query);

// Opens every layer through the workspace and runs every query on each
// dataset it gives. A layer without a dataset, or whose dataset is 0x0, is
// not opened, with the reason. False with the reason when no workspace is
// made.
bool run(const Plugin& plugin, const MapConfig& config, const std::vector<Query>& queries,
         std::vector<Layer>& layers, std::string& why);

// Writes InprocServer32 of the class (an absolute library path) into the
// registry. 0 or the registry's error.
uint32_t registerServer(const char* clsid, const std::string& library);

// Loads a COM server library (a name without '/' from the working folder,
// never one searched for), registers the class under the library's
// absolute, link-free path and unloads it. False with the reason when it
// cannot be loaded, lacks DllGetClassObject or cannot be registered.
bool registerLibrary(const char* clsid, const std::string& path, std::string& why);

} // namespace imsdriver
