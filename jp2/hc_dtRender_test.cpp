// The JPEG 2000 decoder over a host that renders scenes into JPEG files:
// the scene is asked for in full-resolution pixels at its octave, decoded
// from the file, and the file is deleted on every path.
#include "hc_dtJP2.h"

#include "hc_dtTesting.h"
#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

using namespace Halcyra;
using namespace Halcyra::testing;
using hcos::testing::readFile;

namespace {

const std::string kJpeg = std::string(HC_SOURCE_DIR) + "/testdata/jpeg/";

// A renderer that hands out a copy of a JPEG fixture for every scene and
// records what it was asked.
class FakeRenderer : public UrlSource, public IHCSceneRenderer {
public:
    FakeRenderer() : UrlSource("render:scene") {}
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out && iid == IID_IHCSceneRenderer) {
            *out = static_cast<IHCSceneRenderer*>(this);
            AddRef();
            return S_OK;
        }
        return UrlSource::QueryInterface(iid, out);
    }
    ULONG AddRef() override { return UrlSource::AddRef(); }
    ULONG Release() override { return UrlSource::Release(); }
    HRESULT GetRasterProps(HCvRasterProps* props) override
    {
        props->width = 180;
        props->height = 132;
        props->bands = 3;
        props->colorModel = HCV_CM_RGB;
        props->bitsPerSample = 8;
        props->minMag = 0.25;
        props->maxMag = 1.0;
        props->flags = 0x23;
        return S_OK;
    }
    HRESULT RenderScene(double x, double y, double width, double height, int32_t level,
                        IHCPathObject** file) override
    {
        asked.push_back({x, y, width, height, double(level)});
        char path[] = "/tmp/hc_rendered_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return E_FAIL;
        const std::string bytes = readFile(kJpeg + fixture);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
        rendered.push_back(path);
        *file = new PathText(path);
        return S_OK;
    }

    std::string fixture = "rgb.jpg";
    std::vector<std::vector<double>> asked;
    std::vector<std::string> rendered;
};

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(JPEG2000Decoder, RenderedScenesAreDecodedAndDeleted)
{
    FakeRenderer renderer;
    auto* d = new HCDtJPEG2000Reader();
    d->SetDataSource(renderer.unknown());
    ASSERT_EQ(d->Init(), S_OK);
    EXPECT_TRUE(d->isExternalRender());
    HCvRasterProps props;
    ASSERT_EQ(d->GetRasterProps(&props), S_OK);
    EXPECT_EQ(props.flags, 0xCF23u);

    // 45 x 33 pixels at magnification 1/4, from (5, 3): rgb.jpg's size.
    HCvDecodeBufConfig buf;
    HCvDecodeBufConfig::init(buf, HCvScene{5, 3, 45, 33, 0.25}, props, false);
    ASSERT_GT(HCvDecodeBufConfig::alloc(buf, nullptr), 0u);
    EXPECT_EQ(d->Decode(&buf, 0, nullptr), S_OK); // a check alone: nothing rendered
    EXPECT_TRUE(renderer.asked.empty());

    ASSERT_EQ(d->Decode(&buf, HCV_BEST_QUALITY, nullptr), S_OK);
    ASSERT_EQ(renderer.asked.size(), 1u);
    EXPECT_EQ(renderer.asked[0], (std::vector<double>{20, 12, 180, 132, 2}));
    EXPECT_FALSE(exists(renderer.rendered[0]));
    const std::string want = hcos::testing::parsePnm(readFile(kJpeg + "rgb.ppm")).samples;
    ASSERT_EQ(want.size(), 45u * 33u * 3u);
    EXPECT_EQ(0, std::memcmp(buf.pBits, want.data(), want.size()));

    // Failures delete the file too: a broken JPEG, a buffer without memory.
    renderer.fixture = "two_components.jpg";
    EXPECT_EQ(d->Decode(&buf, HCV_BEST_QUALITY, nullptr), makeHResult(statusToHResult(7251)));
    renderer.fixture = "empty.jpg";
    EXPECT_EQ(d->Decode(&buf, HCV_BEST_QUALITY, nullptr), makeHResult(statusToHResult(7252)));
    renderer.fixture = "rgb.jpg";
    HCvDecodeBufConfig::dealloc(buf);
    EXPECT_EQ(d->Decode(&buf, HCV_BEST_QUALITY, nullptr), HCV_E_NO_PIXEL_MEMORY);
    ASSERT_EQ(renderer.rendered.size(), 4u);
    for (const std::string& path : renderer.rendered)
        EXPECT_FALSE(exists(path)) << path;
    static_cast<IHCContentImp*>(d)->Release();
    EXPECT_EQ(renderer.count, 1);
}

} // namespace
