// Shared helpers of the plug-in's tests: the test engine and the JPEG 2000
// decoder registered, a trace log in a temporary folder, workspaces made
// through the export, queries run as the map server runs them.
#pragma once

#include "qrv_trace.h"
#include "qrv_workspace.h"

#include "hccom_guid.h"
#include "hcos_testing.h"
#include "hctestengine.h"
#include "ims_driver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// newlocale keeps the LOCPATH search list that commaLocale makes it build.
// (Each test program is one source file, so this is defined once.)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}
#endif

namespace qrvtest {

using hcos::testing::readFile;
using hcos::testing::TempDir;
using hcos::testing::writeFile;

inline const std::string kImages = HC_SOURCE_DIR "/testdata";

inline void registerServers()
{
    ASSERT_EQ(imsdriver::registerServer(hccom::guidToString(Halcyra::CLSID_HCRenderingEngine).c_str(),
                                        HC_TEST_ENGINE),
              0u);
    ASSERT_EQ(imsdriver::registerServer("{E452D1A9-0611-4FBA-A127-A27E9C528821}", HC_J2K_CARTRIDGE), 0u);
    hctestengine::reset();
    hctestengine::setRoot(kImages);
}

// A trace log for the life of the object.
class TraceFile {
public:
    TraceFile() : m_path(m_dir / "trace.log") { Halcyra::qrvSetLogFileForTesting(m_path.c_str()); }
    ~TraceFile() { Halcyra::qrvSetLogFileForTesting(nullptr); }
    const std::string& path() const { return m_path; }
    std::string text() const { return readFile(m_path); }
    // The lines' texts, without time, thread and line end.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(text());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t second = line.find("] [");
            const size_t end = second == std::string::npos ? std::string::npos : line.find("] ", second + 3);
            out.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return out;
    }
    bool has(const std::string& line) const
    {
        for (const auto& l : lines())
            if (l == line)
                return true;
        return false;
    }

private:
    TempDir m_dir;
    std::string m_path;
};

inline std::string imageUrl(const std::string& item)
{
    return "http://127.0.0.1:1/halcyra/pixd/getimage?cat=maps&item=/" + item;
}

inline IImsWorkspace* makeWorkspace(const std::string& directory, const std::u16string& name = u"ws")
{
    ImsDomElement e(u"QRVWORKSPACE");
    e.setAttribute(u"directory", ImsUString::fromUtf8(directory.c_str()).text());
    e.setAttribute(u"name", name);
    return createDataWorkspace(e);
}

// The workspace's dataset of that file, initialised, or null.
inline IImsRasterDataset* openDataset(IImsWorkspace* workspace, const std::string& name)
{
    IImsDataset* d = workspace->getDataset(ImsUString::fromUtf8(name.c_str()));
    if (!d)
        return nullptr;
    auto* raster = static_cast<IImsRasterDataset*>(d->queryInterface(IMS_ID_RASTER_DATASET));
    d->release();
    return raster;
}

inline imsdriver::Query geoQuery(double minx, double miny, double maxx, double maxy, int32_t tw, int32_t th)
{
    imsdriver::Query q;
    q.minx = minx;
    q.miny = miny;
    q.maxx = maxx;
    q.maxy = maxy;
    q.outputWidth = tw;
    q.outputHeight = th;
    return q;
}

} // namespace qrvtest
