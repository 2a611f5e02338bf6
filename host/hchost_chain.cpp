#include "hchost_chain.h"

#include "hc_pixelchainGuids.h"
#include "hccom_guid.h"
#include "hchost_commands.h"
#include "hchost_decode.h"
#include "hcv_persistantPixelCache.h"
#include "hcv_pixelchainInterfaces.h"
#include "hcreg.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace hchost {

using namespace Halcyra;

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.push_back({});
    return parts;
}

bool parseNumber(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value);
    return !text.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

bool parseNumbers(const std::string& text, std::vector<double>& values)
{
    values.clear();
    for (const std::string& part : split(text, ',')) {
        double v = 0;
        if (!parseNumber(part, v))
            return false;
        values.push_back(v);
    }
    return !values.empty();
}

// The object's interface (count raised), or null.
template <class T>
ComRef<T> query(IHCContentImp* object, const IID& iid)
{
    void* p = nullptr;
    if (FAILED(object->QueryInterface(iid, &p)) || !p)
        return {};
    return ComRef<T>(static_cast<T*>(p));
}

// One pixel of values in the buffer's sample type, side by side.
bool packPixel(const std::vector<double>& values, const HCvDecodeBuffer& buffer, std::vector<uint8_t>& out,
               std::string& why)
{
    const HCvBufferLayout& l = buffer.layout;
    if (values.size() != l.samplesPerPixel) {
        why = "needs " + std::to_string(l.samplesPerPixel) + " values per side (the decode buffer's samples)";
        return false;
    }
    out.clear();
    for (double v : values) {
        double low = 0, high = 0;
        switch (l.sampleType) {
        case HCV_TYPE_UINT8: high = 255; break;
        case HCV_TYPE_INT8: low = -128; high = 127; break;
        case HCV_TYPE_UINT16: high = 65535; break;
        case HCV_TYPE_INT16: low = -32768; high = 32767; break;
        default: low = -std::numeric_limits<float>::max(); high = std::numeric_limits<float>::max(); break;
        }
        const bool integer = l.sampleType != HCV_TYPE_FLOAT32;
        if (v < low || v > high || (integer && v != std::floor(v))) {
            why = "has a value the decode buffer's samples cannot hold";
            return false;
        }
        uint8_t bytes[4];
        size_t n = 0;
        switch (l.sampleType) {
        case HCV_TYPE_UINT8: bytes[0] = static_cast<uint8_t>(v); n = 1; break;
        case HCV_TYPE_INT8: bytes[0] = static_cast<uint8_t>(static_cast<int8_t>(v)); n = 1; break;
        case HCV_TYPE_UINT16: { const uint16_t s = static_cast<uint16_t>(v); std::memcpy(bytes, &s, 2); n = 2; break; }
        case HCV_TYPE_INT16: { const int16_t s = static_cast<int16_t>(v); std::memcpy(bytes, &s, 2); n = 2; break; }
        default: { const float s = static_cast<float>(v); std::memcpy(bytes, &s, 4); n = 4; break; }
        }
        out.insert(out.end(), bytes, bytes + n);
    }
    return true;
}

ChainLink transposeLink(uint32_t angle)
{
    ChainLink link{"--transpose", CLSID_HCTransposer, {}, {}};
    link.setUp = [angle](IHCContentImp* object, std::string&) -> HRESULT {
        ComRef<IHCTransposerImp> t = query<IHCTransposerImp>(object, IID_IHCTransposerImp);
        return t ? t->SetAngle(angle) : E_NOINTERFACE;
    };
    return link;
}

ChainLink selectLink(std::vector<uint16_t> bands)
{
    ChainLink link{"--select", CLSID_HCMultibandSelector, {}, {}};
    link.setUp = [bands](IHCContentImp* object, std::string&) -> HRESULT {
        ComRef<IHCMultibandSelector> s = query<IHCMultibandSelector>(object, IID_IHCMultibandSelector);
        return s ? s->SetBandMap(bands.data(), static_cast<uint16_t>(bands.size())) : E_NOINTERFACE;
    };
    return link;
}

ChainLink replaceLink(std::vector<double> from, std::vector<double> to)
{
    ChainLink link{"--replace", CLSID_HCPixelReplacer, {}, {}};
    link.prepare = [from, to](IHCContentImp* object, const HCvDecodeBuffer& buffer, std::string& why) -> HRESULT {
        std::vector<uint8_t> f, t;
        if (!packPixel(from, buffer, f, why) || !packPixel(to, buffer, t, why))
            return E_INVALIDARG;
        ComRef<IHCPixelReplacerImp> r = query<IHCPixelReplacerImp>(object, IID_IHCPixelReplacerImp);
        return r ? r->SetReplacementValues(&buffer.layout, f.data(), t.data()) : E_NOINTERFACE;
    };
    return link;
}

ChainLink watermarkLink(std::string path)
{
    ChainLink link{"--watermark", CLSID_HCWatermarker, {}, {}};
    link.setUp = [path](IHCContentImp* object, std::string& why) -> HRESULT {
        HCvDecodeBufConfig mark;
        if (!readPnmBuffer(path, mark, why)) {
            why = "cannot read " + path + ": " + why;
            return E_INVALIDARG;
        }
        ComRef<IHCWatermarkerImp> w = query<IHCWatermarkerImp>(object, IID_IHCWatermarkerImp);
        return w ? w->SetWatermark(&mark) : E_NOINTERFACE;
    };
    return link;
}

ChainLink cacheLink(std::string directory)
{
    ChainLink link{"--cache", CLSID_HCPersistantPixelCache, {}, {}};
    link.setUp = [directory](IHCContentImp* object, std::string&) -> HRESULT {
        ComRef<IHCPersistantPixelCache> c = query<IHCPersistantPixelCache>(object, IID_IHCPersistantPixelCache);
        return c ? c->SetCacheDirectory(directory.c_str()) : E_NOINTERFACE;
    };
    return link;
}

// A setting of the last --cache: its set-up runs this after its own.
bool addCacheSetting(std::vector<ChainLink>& links, const std::string& option,
                     std::function<HRESULT(IHCPersistantPixelCache*)> set, std::string& why)
{
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        if (it->clsid != CLSID_HCPersistantPixelCache)
            continue;
        auto before = it->setUp;
        it->setUp = [before, set](IHCContentImp* object, std::string& reason) -> HRESULT {
            const HRESULT hr = before(object, reason);
            if (FAILED(hr))
                return hr;
            ComRef<IHCPersistantPixelCache> c = query<IHCPersistantPixelCache>(object, IID_IHCPersistantPixelCache);
            return c ? set(c.get()) : E_NOINTERFACE;
        };
        return true;
    }
    why = option + " must follow --cache";
    return false;
}

} // namespace

bool isChainOption(const std::string& option)
{
    return option == "--transpose" || option == "--select" || option == "--replace" || option == "--watermark" ||
           option == "--cache" || option.rfind("--cache-", 0) == 0;
}

bool parseChainOption(const std::string& option, const std::string& value, std::vector<ChainLink>& links,
                      std::string& why)
{
    if (option == "--transpose") {
        double angle = 0;
        if (!parseNumber(value, angle) || !(angle == 0 || angle == 90 || angle == 180 || angle == 270)) {
            why = "bad angle " + value + " (0, 90, 180 or 270)";
            return false;
        }
        links.push_back(transposeLink(static_cast<uint32_t>(angle)));
        return true;
    }
    if (option == "--select") {
        std::vector<double> values;
        std::vector<uint16_t> bands;
        bool ok = parseNumbers(value, values) && values.size() <= 65535;
        for (double v : values) {
            ok = ok && v >= 0 && v <= 65535 && v == std::floor(v);
            bands.push_back(ok ? static_cast<uint16_t>(v) : 0);
        }
        if (!ok) {
            why = "bad band list " + value + " (0-based band numbers, e.g. 4,1,0)";
            return false;
        }
        // The selector decodes through the decoder's band decode, past any
        // object between them.
        for (const ChainLink& below : links)
            if (below.clsid == CLSID_HCTransposer) {
                why = "--select must come before --transpose";
                return false;
            }
        links.push_back(selectLink(bands));
        return true;
    }
    if (option == "--replace") {
        const std::vector<std::string> sides = split(value, '=');
        std::vector<double> from, to;
        if (sides.size() != 2 || !parseNumbers(sides[0], from) || !parseNumbers(sides[1], to) ||
            from.size() != to.size()) {
            why = "bad replacement " + value + " (FROM=TO, each a comma list of samples, e.g. 0,0,0=255,255,255)";
            return false;
        }
        links.push_back(replaceLink(from, to));
        return true;
    }
    if (option == "--watermark") {
        if (value.empty()) {
            why = "--watermark needs a file";
            return false;
        }
        links.push_back(watermarkLink(value));
        return true;
    }
    if (option == "--cache") {
        if (value.empty()) {
            why = "--cache needs a directory";
            return false;
        }
        links.push_back(cacheLink(value));
        return true;
    }
    std::vector<double> v;
    const bool numbers = parseNumbers(value, v);
    if (option == "--cache-tile") {
        if (!numbers || v.size() != 2 || !(v[0] >= 1 && v[0] <= 65536 && v[1] >= 1 && v[1] <= 65536) ||
            v[0] != std::floor(v[0]) || v[1] != std::floor(v[1])) {
            why = "bad tile size " + value + " (W,H from 1 to 65536)";
            return false;
        }
        const uint32_t w = static_cast<uint32_t>(v[0]), h = static_cast<uint32_t>(v[1]);
        return addCacheSetting(links, option, [w, h](IHCPersistantPixelCache* c) { return c->SetTileSize(w, h); },
                               why);
    }
    if (option == "--cache-cuts") {
        if (!numbers || v.size() != 1 || !(v[0] >= 0 && v[0] <= 1e6) || v[0] != std::floor(v[0])) {
            why = "bad cut count " + value;
            return false;
        }
        const uint32_t n = static_cast<uint32_t>(v[0]);
        return addCacheSetting(links, option, [n](IHCPersistantPixelCache* c) { return c->SetMaxCuts(n); }, why);
    }
    using Setter = HRESULT (IHCPersistantPixelCache::*)(double);
    const struct {
        const char* name;
        Setter set;
    } reals[] = {{"--cache-ratio", &IHCPersistantPixelCache::SetTileRatioThreshold},
                 {"--cache-utility", &IHCPersistantPixelCache::SetUtilityThreshold},
                 {"--cache-max-mag", &IHCPersistantPixelCache::SetMaxMagnification}};
    for (const auto& r : reals) {
        if (option != r.name)
            continue;
        if (!numbers || v.size() != 1 || v[0] < 0) {
            why = "bad value " + value + " for " + option;
            return false;
        }
        const double x = v[0];
        const Setter set = r.set;
        return addCacheSetting(links, option, [x, set](IHCPersistantPixelCache* c) { return (c->*set)(x); }, why);
    }
    why = "unknown option " + option;
    return false;
}

Chain::~Chain()
{
    m_top.reset();
    m_objects.clear();
    m_libraries.clear();
}

int Chain::stack(const std::vector<ChainLink>& links, const std::string& library,
                 const ComRef<IHCContentImp>& decoder, HCvLogger* logger, std::ostream& err)
{
    m_top = decoder;
    for (const ChainLink& link : links) {
        std::string path = library;
        if (path.empty()) {
            path = registeredServer(link.clsid);
            if (path.empty()) {
                err << "hchost: " << link.option << ": the class " << hccom::guidToString(link.clsid)
                    << " is not registered (register pixelchain or give --pixelchain LIB)\n";
                return 2;
            }
        }
        const CartridgeLibrary* lib = nullptr;
        for (const auto& loaded : m_libraries)
            if (loaded->path() == path)
                lib = loaded.get();
        if (!lib) {
            std::string why;
            std::unique_ptr<CartridgeLibrary> loaded = CartridgeLibrary::load(path, &why);
            if (!loaded) {
                err << "hchost: cannot load " << path << ": " << why << "\n";
                return 2;
            }
            lib = loaded.get();
            m_libraries.push_back(std::move(loaded));
        }
        auto fail = [&](const std::string& step, HRESULT hr, const std::string& why) {
            err << "hchost: " << link.option << ": " << step << " failed: 0x" << std::hex << std::uppercase
                << static_cast<uint32_t>(hr) << std::dec << " (" << (why.empty() ? describeResult(hr) : why)
                << ")\n";
            return 1;
        };
        ComRef<IClassFactory> factory;
        HRESULT hr = lib->getClassFactory(link.clsid, factory.put());
        ComRef<IHCContentImp> object;
        if (SUCCEEDED(hr)) {
            void* made = nullptr;
            hr = factory->CreateInstance(nullptr, IID_IHCContentImp, &made);
            if (SUCCEEDED(hr))
                object = ComRef<IHCContentImp>(static_cast<IHCContentImp*>(made));
        }
        if (FAILED(hr))
            return fail("creating the object", hr, {});
        hr = object->SetContainedImp(m_top.get());
        if (FAILED(hr))
            return fail("linking the object", hr, {});
        if (logger) {
            if (ComRef<IHCLoggable> loggable = query<IHCLoggable>(object.get(), IID_IHCLoggable))
                loggable->SetLogger(logger);
        }
        hr = object->Init();
        if (FAILED(hr))
            return fail("initialising the object", hr, {});
        std::string why;
        if (link.setUp && FAILED(hr = link.setUp(object.get(), why)))
            return fail("setting the object up", hr, why);
        m_links.push_back(link);
        m_objects.push_back(object);
        m_top = object;
    }
    return 0;
}

int Chain::prepare(const HCvDecodeBuffer& buffer, std::ostream& err)
{
    for (size_t i = 0; i < m_links.size(); ++i) {
        if (!m_links[i].prepare)
            continue;
        std::string why;
        const HRESULT hr = m_links[i].prepare(m_objects[i].get(), buffer, why);
        if (FAILED(hr)) {
            err << "hchost: " << m_links[i].option << " " << (why.empty() ? describeResult(hr) : why) << "\n";
            return FAILED(hr) && why.empty() ? 1 : 2;
        }
    }
    return 0;
}

bool readPnmBuffer(const std::string& path, HCvDecodeBufConfig& buffer, std::string& why)
{
    std::string data;
    if (!readRegularFile(path, &data)) {
        why = "not a readable regular file";
        return false;
    }
    // Header: magic, width, height, maxval, separated by white space (with
    // comments), then one white-space byte before the samples.
    size_t at = 0;
    auto skip = [&] {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n')
                    ++at;
            } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&](uint64_t& v) {
        skip();
        const size_t start = at;
        v = 0;
        while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])) && at - start < 9)
            v = v * 10 + static_cast<uint64_t>(data[at++] - '0');
        return at > start && (at >= data.size() || !std::isdigit(static_cast<unsigned char>(data[at])));
    };
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) {
        why = "not a binary PGM or PPM file";
        return false;
    }
    at = 2;
    uint64_t width = 0, height = 0, maxval = 0;
    if (!number(width) || !number(height) || !number(maxval) || width == 0 || height == 0 || maxval == 0 ||
        maxval > 65535 || at >= data.size() || !std::isspace(static_cast<unsigned char>(data[at]))) {
        why = "a bad header";
        return false;
    }
    ++at;
    const uint32_t samples = data[1] == '5' ? 1 : 3;
    const uint32_t bytes = maxval > 255 ? 2 : 1;
    // The sizes are below 10^9 each: the product fits 64 bits.
    const uint64_t need = width * height * samples * bytes;
    if (need > data.size() - at) {
        why = "fewer samples than the header says";
        return false;
    }
    HCvDecodeBufConfig::dealloc(buffer);
    std::memset(static_cast<void*>(static_cast<HCvDecodeBuffer*>(&buffer)), 0, sizeof(HCvDecodeBuffer));
    buffer.size = HCvDecodeBuffer::kRecordSize;
    buffer.scene = HCvScene{0, 0, static_cast<double>(width), static_cast<double>(height), 1.0};
    HCvBufferLayout& l = buffer.layout;
    l.colorModel = samples == 1 ? HCV_CM_GREY : HCV_CM_RGB;
    l.samplesPerPixel = l.pixelStride = samples;
    l.sampleType = bytes == 2 ? HCV_TYPE_UINT16 : HCV_TYPE_UINT8;
    l.bandOrder = HCV_ORDER_BIP;
    l.rowAlignment = 1;
    uint32_t bits = 1;
    while ((uint64_t{1} << bits) - 1 < maxval)
        ++bits;
    l.bitsPerSample = bits;
    buffer.reserved1 = 1;
    if (!HCvDecodeBufConfig::recompute(buffer) || HCvDecodeBufConfig::alloc(buffer, nullptr) != need) {
        why = "too large";
        return false;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data()) + at;
    uint8_t* out = static_cast<uint8_t*>(buffer.pBits);
    if (bytes == 1) {
        std::memcpy(out, in, static_cast<size_t>(need));
    } else {
        for (uint64_t i = 0; i < need; i += 2) { // PNM stores the high byte first
            const uint16_t v = static_cast<uint16_t>(in[i] << 8 | in[i + 1]);
            std::memcpy(out + i, &v, 2);
        }
    }
    return true;
}

} // namespace hchost
