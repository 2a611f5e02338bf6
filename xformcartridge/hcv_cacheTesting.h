// Test helpers for the pixel cache: a pattern decoder whose every sample is
// a function of column, row, band and level (so expected pixels are computed
// here, apart from the code under test), a recording logger, a spatial
// reference, and walking a tile tree.
#pragma once

#include "hc_dtInterfaces.h"
#include "hcos_testing.h"
#include "hci_spatialref.h"
#include "hcv_contentBase.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace Halcyra {
namespace testing {

inline uint32_t bytesOf(uint32_t type)
{
    return type == HCV_TYPE_UINT8 || type == HCV_TYPE_INT8 ? 1 : type == HCV_TYPE_FLOAT32 ? 4 : 2;
}

// The image's sample at (x, y) in pixels at the magnification whose octave
// level is `level`, in the buffer type's range.
inline double cacheSample(uint32_t type, uint32_t band, int64_t x, int64_t y, int level)
{
    // Levels run from -1 (magnification 2): keep v positive.
    const int64_t v = band * 37 + x * 11 + y * 5 + (level + 1) * 101;
    switch (type) {
    case HCV_TYPE_UINT8: return double(v % 251);
    case HCV_TYPE_INT8: return double(v % 240 - 120);
    case HCV_TYPE_UINT16: return double(v * 257 % 65521);
    case HCV_TYPE_INT16: return double(v * 257 % 64000 - 32000);
    default: return double(v % 100003) * 0.25 - 1000.0;
    }
}

// The background sample of band b in each type (signed and float negative).
inline double backgroundSample(uint32_t type, uint32_t band)
{
    switch (type) {
    case HCV_TYPE_UINT8: return 200.0 + band;
    case HCV_TYPE_INT8: return -50.0 - band;
    case HCV_TYPE_UINT16: return 60000.0 + band;
    case HCV_TYPE_INT16: return -30000.0 + band;
    default: return -7.5 - band;
    }
}

// Byte offset of a sample in a buffer, from the layout fields alone.
inline size_t sampleOffset(const HCvDecodeBuffer& b, uint32_t band, uint32_t x, uint32_t y)
{
    const HCvBufferLayout& l = b.layout;
    const size_t step = l.bandOrder == HCV_ORDER_BSQ ? bytesOf(l.sampleType) : size_t(l.pixelStride) * bytesOf(l.sampleType);
    return size_t(y) * l.rowBytes + size_t(x) * step + l.sampleMap[band];
}

inline double readSample(const HCvDecodeBuffer& b, uint32_t band, uint32_t x, uint32_t y)
{
    const uint8_t* p = static_cast<const uint8_t*>(b.pBits) + sampleOffset(b, band, x, y);
    switch (b.layout.sampleType) {
    case HCV_TYPE_UINT8: return *p;
    case HCV_TYPE_INT8: return static_cast<int8_t>(*p);
    case HCV_TYPE_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case HCV_TYPE_INT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    default: { float v; std::memcpy(&v, p, 4); return v; }
    }
}

inline void writeSample(HCvDecodeBuffer& b, uint32_t band, uint32_t x, uint32_t y, double value)
{
    uint8_t* p = static_cast<uint8_t*>(b.pBits) + sampleOffset(b, band, x, y);
    switch (b.layout.sampleType) {
    case HCV_TYPE_UINT8: *p = static_cast<uint8_t>(value); break;
    case HCV_TYPE_INT8: *p = static_cast<uint8_t>(static_cast<int8_t>(value)); break;
    case HCV_TYPE_UINT16: { uint16_t v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
    case HCV_TYPE_INT16: { int16_t v = static_cast<int16_t>(value); std::memcpy(p, &v, 2); break; }
    default: { float v = static_cast<float>(value); std::memcpy(p, &v, 4); break; }
    }
}

inline int levelOf(double mag)
{
    return static_cast<int>(std::lround(-std::log2(mag)));
}

// The image's size at a magnification: ceil(size x mag).
inline uint32_t sizeAtMag(uint32_t size, double mag)
{
    return static_cast<uint32_t>(std::ceil(size * mag));
}

// Samples of the buffer's scene that differ from the pattern (inside the
// image) or from the background (outside; when bg is false, the lowest
// value the buffer's samples hold).
inline int patternMismatches(const HCvDecodeBuffer& b, uint32_t width, uint32_t height, bool bg)
{
    const HCvScene& s = b.scene;
    const uint32_t w = sizeAtMag(width, s.mag), h = sizeAtMag(height, s.mag);
    const int level = levelOf(s.mag);
    int bad = 0;
    for (uint32_t j = 0; j < uint32_t(std::floor(s.height + 0.5)); ++j)
        for (uint32_t i = 0; i < uint32_t(std::floor(s.width + 0.5)); ++i) {
            const int64_t x = int64_t(s.x) + i, y = int64_t(s.y) + j;
            const bool inside = x >= 0 && y >= 0 && x < int64_t(w) && y < int64_t(h);
            for (uint32_t band = 0; band < b.layout.samplesPerPixel; ++band) {
                const double want = inside ? cacheSample(b.layout.sampleType, band, x, y, level)
                                    : bg   ? backgroundSample(b.layout.sampleType, band)
                                           : HCvDecodeBufConfig::sampleRange(b.layout, HCV_TYPE_UNKNOWN).minimum;
                bad += readSample(b, band, i, j) != want;
            }
        }
    return bad;
}

// A decoder of a width x height image with `bands` bands that delivers the
// pattern in any layout at octave magnifications 1/8 to 2. Counts decodes
// and records their scenes. Owned by the test (Release never deletes).
class PatternDecoder : public HCvContentBase, public IHCDimsAtMag, public IHCBackgroundColor, public IHCGeoSpatialInfo {
public:
    PatternDecoder(uint32_t w, uint32_t h, uint32_t bandCount = 3, uint32_t bits = 8, bool isSigned = false)
        : width(w), height(h), bands(bandCount), bitsPerSample(bits), signedSamples(isSigned)
    {
    }

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IHCDimsAtMag && answerDims)
            return handOut(static_cast<IHCDimsAtMag*>(this), out);
        if (iid == IID_IHCBackgroundColor && answerBackground)
            return handOut(static_cast<IHCBackgroundColor*>(this), out);
        if (iid == IID_IHCGeoSpatialInfo && geo)
            return handOut(static_cast<IHCGeoSpatialInfo*>(this), out);
        return HCvContentBase::NDQueryInterface(iid, out);
    }

    HRESULT Init() override
    {
        initialised = true;
        return S_OK;
    }

    HRESULT GetRasterProps(HCvRasterProps* p) override
    {
        if (!p)
            return E_INVALIDARG;
        if (needsInit && !initialised)
            return E_FAIL;
        p->flags = HCV_CAP_SUBREGION | HCV_CAP_OCTAVE_MAG | HCV_CAP_OUTSIDE | HCV_CAP_STRIDE | HCV_CAP_SAMPLE_TYPE |
                   HCV_CAP_BAND_ORDER | HCV_CAP_SAMPLE_MAP | HCV_CAP_BITS_PER_SAMPLE | extraFlags;
        p->width = width;
        p->height = height;
        p->colorModel = bands == 3 ? HCV_CM_RGB : bands == 1 ? HCV_CM_GREY : HCV_CM_MULTIBAND;
        p->bands = bands;
        p->bitsPerSample = bitsPerSample;
        p->minMag = 0.125;
        p->maxMag = 2.0;
        p->pixel = HCIPixel(colorModelToColorSpace(p->colorModel), uint16_t(bands),
                            signedSamples ? (bitsPerSample > 8 ? HCI_SAMPLE_INT16 : HCI_SAMPLE_INT8)
                                          : (bitsPerSample > 8 ? HCI_SAMPLE_UINT16 : HCI_SAMPLE_UINT8));
        return S_OK;
    }

    HRESULT Decode(HCvDecodeBuffer* b, int32_t quality, IHCDecodeProgress*) override
    {
        if (!b || !b->pBits)
            return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            scenes.push_back(b->scene);
            qualities.push_back(quality);
        }
        ++decodes;
        if (failDecodes)
            return E_FAIL;
        if (quality == 0)
            return S_OK;
        const HCvScene& s = b->scene;
        const uint32_t w = sizeAtMag(width, s.mag), h = sizeAtMag(height, s.mag);
        const int level = levelOf(s.mag);
        for (uint32_t j = 0; j < uint32_t(std::floor(s.height + 0.5)); ++j)
            for (uint32_t i = 0; i < uint32_t(std::floor(s.width + 0.5)); ++i) {
                const int64_t x = int64_t(s.x) + i, y = int64_t(s.y) + j;
                const bool inside = x >= 0 && y >= 0 && x < int64_t(w) && y < int64_t(h);
                for (uint32_t band = 0; band < b->layout.samplesPerPixel; ++band)
                    writeSample(*b, band, i, j,
                                inside           ? cacheSample(b->layout.sampleType, band, x, y, level)
                                : hasBackground ? backgroundSample(b->layout.sampleType, band)
                                                 : HCvDecodeBufConfig::sampleRange(b->layout, HCV_TYPE_UNKNOWN).minimum);
            }
        b->reserved1 = 3;
        return S_OK;
    }

    HRESULT GetDimsAtMag(double mag, uint32_t* w, uint32_t* h) override
    {
        *w = sizeAtMag(width, mag);
        *h = sizeAtMag(height, mag);
        return S_OK;
    }

    HRESULT GetBackgroundColor(int32_t* present, HCvDecodeBuffer* b) override
    {
        if (!present || !b)
            return E_INVALIDARG;
        *present = hasBackground ? 1 : 0;
        if (hasBackground)
            for (uint32_t band = 0; band < b->layout.samplesPerPixel; ++band)
                writeSample(*b, band, 0, 0, backgroundSample(b->layout.sampleType, band));
        return S_OK;
    }
    HRESULT GetNoDataColor(int32_t* present, HCvDecodeBuffer*) override
    {
        *present = 0;
        return S_OK;
    }

    HRESULT GetSpatialDomain(HCvSpatialDomain* d) override
    {
        *d = domain;
        return S_OK;
    }
    HRESULT GetSpatialReference(IHCGeoSpatialReference** r) override
    {
        *r = reference;
        if (reference)
            reference->AddRef();
        return S_OK;
    }

    std::vector<HCvScene> recordedScenes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return scenes;
    }

    uint32_t width, height, bands, bitsPerSample;
    bool signedSamples;
    uint32_t extraFlags = 0;
    bool answerDims = true;
    bool answerBackground = true;
    bool hasBackground = true;
    bool needsInit = false;
    bool initialised = false;
    bool failDecodes = false;
    bool geo = false;
    HCvSpatialDomain domain{0, 0, 1, 1};
    IHCGeoSpatialReference* reference = nullptr;
    std::atomic<int> decodes{0};
    std::vector<HCvScene> scenes;
    std::vector<int32_t> qualities;

private:
    std::mutex m_mutex;
};

// A spatial reference with fixed texts (either may be null).
class FixedReference : public IHCGeoSpatialReference {
public:
    FixedReference(const char* s, const char* w) : srs(s), wkt(w) {}
    HRESULT QueryInterface(const IID&, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    const char* GetWKT() override { return wkt; }
    const char* GetSRS() override { return srs; }

    const char* srs;
    const char* wkt;
    ULONG count = 1;
};

// A logger that records lines (owned by the test).
class LineLogger : public HCvLogger {
public:
    HRESULT QueryInterface(const IID&, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    void setLevel(uint32_t l) override { level = l; }
    uint32_t getLevel() const override { return level; }
    void write(uint32_t l, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.push_back(std::to_string(l) + " " + text);
    }
    // Lines containing part.
    std::vector<std::string> find(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.clear();
    }

    std::atomic<ULONG> count{1};
    uint32_t level = 40;
    std::vector<std::string> lines;

private:
    std::mutex m_mutex;
};

// A temporary directory for a tile tree, removed with what is below it;
// path ends with '/'.
struct CacheDir {
    hcos::testing::TempDir temp{"/tmp", "hcvcache"};
    std::string path = temp.path() + "/";
};

struct TreeFile {
    std::string path; // below the root
    uint64_t size;
};

// Every regular file below root, paths relative to it, sorted.
inline void listTree(const std::string& root, const std::string& below, std::vector<TreeFile>& out)
{
    DIR* dir = opendir((root + below).c_str());
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string rel = below.empty() ? name : below + "/" + name;
        struct stat st;
        if (lstat((root + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            listTree(root, rel, out);
        else
            out.push_back(TreeFile{rel, uint64_t(st.st_size)});
    }
    closedir(dir);
}

inline std::vector<TreeFile> treeFiles(const std::string& root)
{
    std::vector<TreeFile> files;
    listTree(root, "", files);
    std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
    return files;
}

} // namespace testing
} // namespace Halcyra
