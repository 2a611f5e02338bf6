// ims_driver: plays the map server against a raster data-source plug-in.
//
//   ims_driver --plugin LIB [--engine LIB] [--decoder LIB] AXL
//              [--query MINX,MINY,MAXX,MAXY,W,H[,MODE]]...
//
// --engine and --decoder register the rendering engine and the JPEG 2000
// decoder libraries in the registry first, under their absolute paths
// (library paths may be relative to the working folder). Prints each layer,
// each query's block, and the objects still alive at the end; exits 0 when
// the workspace was made, every layer opened and nothing is left alive, 1
// otherwise (a library that cannot be loaded or registered ends the run at
// once), 2 for a usage error.
#include "ims_driver.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace {

bool parseQuery(const std::string& text, imsdriver::Query& q)
{
    std::vector<double> v;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::string part;
    while (std::getline(in, part, ',')) {
        char* end = nullptr;
        const double d = std::strtod(part.c_str(), &end);
        if (part.empty() || *end)
            return false;
        v.push_back(d);
    }
    if (v.size() != 6 && v.size() != 7)
        return false;
    q.minx = v[0];
    q.miny = v[1];
    q.maxx = v[2];
    q.maxy = v[3];
    q.outputWidth = int32_t(v[4]);
    q.outputHeight = int32_t(v[5]);
    q.mode = v.size() == 7 ? int32_t(v[6]) : 0;
    return true;
}

int usage()
{
    std::cerr << "usage: ims_driver --plugin LIB [--engine LIB] [--decoder LIB] AXL "
                 "[--query MINX,MINY,MAXX,MAXY,W,H[,MODE]]...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string plugin, engine, decoder, axl;
    std::vector<imsdriver::Query> queries;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--plugin" && hasValue) {
            plugin = argv[++i];
        } else if (a == "--engine" && hasValue) {
            engine = argv[++i];
        } else if (a == "--decoder" && hasValue) {
            decoder = argv[++i];
        } else if (a == "--query" && hasValue) {
            imsdriver::Query q;
            if (!parseQuery(argv[++i], q))
                return usage();
            queries.push_back(q);
        } else if (!a.empty() && a[0] != '-' && axl.empty()) {
            axl = a;
        } else {
            return usage();
        }
    }
    if (plugin.empty() || axl.empty())
        return usage();
    std::string why;
    const struct {
        const char* option;
        const char* clsid;
        const std::string& path;
    } servers[] = {
        {"--engine", "{C08EC2C9-2633-4B5D-9B24-60157F275832}", engine},
        {"--decoder", "{E452D1A9-0611-4FBA-A127-A27E9C528821}", decoder},
    };
    for (const auto& server : servers) {
        if (!server.path.empty() && !imsdriver::registerLibrary(server.clsid, server.path, why)) {
            std::cerr << "ims_driver: " << server.option << ": " << why << "\n";
            return 1;
        }
    }

    imsdriver::MapConfig config;
    if (!imsdriver::readAxl(axl, config, why)) {
        std::cerr << "ims_driver: " << why << "\n";
        return 1;
    }
    int32_t alive = 0;
    bool made = false;
    bool opened = true; // every layer
    {
        imsdriver::Plugin library;
        if (!library.load(plugin, why)) {
            std::cerr << "ims_driver: --plugin: " << why << "\n";
            return 1;
        }
        std::vector<imsdriver::Layer> layers;
        made = imsdriver::run(library, config, queries, layers, why);
        if (!made)
            std::cout << "workspace: none (" << why << ")\n";
        for (const auto& l : layers) {
            if (!l.opened) {
                std::printf("layer %s: not open (%s)\n", l.name.c_str(), l.why.c_str());
                opened = false;
            } else {
                std::printf("layer %s: open %dx%d georeferenced=%d", l.name.c_str(), l.width, l.height,
                            l.georeferenced);
                if (l.hasExtent)
                    std::printf(" extent=%.9g,%.9g,%.9g,%.9g", l.extent[0], l.extent[1], l.extent[2],
                                l.extent[3]);
                std::printf("\n");
            }
            for (size_t q = 0; q < l.blocks.size(); ++q) {
                const auto& b = l.blocks[q];
                if (!b.made) {
                    std::printf("  query %zu: no block\n", q);
                    continue;
                }
                std::printf("  query %zu: %dx%d depth %d A-F %.12g %.12g %.12g %.12g %.12g %.12g bytes %zu\n", q,
                            b.width, b.height, b.depth, b.geo[0], b.geo[1], b.geo[2], b.geo[3], b.geo[4], b.geo[5],
                            b.pixels.size());
            }
        }
        alive = ImsLiveObjects();
    }
    std::printf("alive: %d\n", alive);
    if (!made || !opened) {
        // Only the plug-in's trace log says what it could not open and why.
        std::fflush(stdout);
        const char* log = std::getenv("HC_ARCIMS_LOGFILE");
        if (log && *log)
            std::cerr << "ims_driver: the plug-in's trace log " << log << " says why\n";
        else
            std::cerr << "ims_driver: HC_ARCIMS_LOGFILE=FILE makes the plug-in say why in its trace log\n";
    }
    return made && opened && alive == 0 ? 0 : 1;
}
