/*
 * Implements the test rendering engine as an in-process COM server. A class table maps
 * CLSID_HCRenderingEngine to createEngine, which builds an Engine unless the test's Behaviour asks
 * for a failure. Each Engine fetches the JPEG 2000 decoder's class factory once, when it is built.
 * Each CreateContentSource records the URL, maps its item to a file under the root with mapUrl,
 * creates a decoder on that file and wraps it in a WrappedContent that keeps the Behaviour as it
 * was at that moment. One process-wide State, guarded by its mutex, holds the behaviour, the root
 * and the records that the exported setters and readers share with the engine and its content
 * objects.
 */
#include "hctestengine.h"

#include "hc_comServer.h"
#include "hc_comUnknown.h"
#include "hc_j2kGuids.h"
#include "hccom_guid.h"
#include "hccom_module.h"
#include "hccomrt.h"
#include "hchost_services.h"
#include "hcv_contentBase.h"

#include <cstdlib>
#include <mutex>

using namespace Halcyra;

namespace hctestengine {

namespace {

// Shared by every engine and content object in the process. Every read or write of its fields
// takes mutex.
struct State {
    std::mutex mutex;
    Behaviour behaviour;
    std::string root;
    int requests = 0;
    std::vector<std::string> urls;
    std::vector<std::string> formats;
};

State& state()
{
    // Built on first use, thread-safely by the rule for function statics, and never freed, so no
    // destruction order at exit affects it. The root comes from HC_TEST_ENGINE_ROOT when that
    // variable is set; otherwise it stays empty until setRoot.
    static State* s = [] {
        auto* made = new State();
        if (const char* root = std::getenv("HC_TEST_ENGINE_ROOT"))
            made->root = root;
        return made;
    }();
    return *s;
}

// Returns a copy, so the caller works from one consistent snapshot without holding the lock.
Behaviour behaviour()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().behaviour;
}

// The decoder below, with the test's failures, georeference and transport
// interface on top.
class WrappedContent final : public HCvContentBase, public IHCTransportFormat, public IHCGeoSpatialInfo {
public:
    // The behaviour is copied, so a later setBehaviour leaves objects already made as they were.
    explicit WrappedContent(const Behaviour& b) : m_behaviour(b) {}

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override
    {
        // IHCTransportFormat is answered only when the behaviour asks for it; otherwise the base
        // class decides.
        if (out && iid == IID_IHCTransportFormat && m_behaviour.transport)
            return handOut(static_cast<IHCTransportFormat*>(this), out);
        // This object answers the georeference itself only for kGiven; for kDecoder and kHidden
        // the query falls to the base.
        if (out && iid == IID_IHCGeoSpatialInfo && m_behaviour.geo == Behaviour::kGiven)
            return handOut(static_cast<IHCGeoSpatialInfo*>(this), out);
        return HCvContentBase::NDQueryInterface(iid, out);
    }
    HRESULT FindInterface(const IID& iid, void** out) override
    {
        // kHidden refuses IHCGeoSpatialInfo before the base can look for it, so whatever the base
        // would find stays out of sight. The out pointer is cleared first.
        if (iid == IID_IHCGeoSpatialInfo && m_behaviour.geo == Behaviour::kHidden) {
            if (out)
                *out = nullptr;
            return E_NOINTERFACE;
        }
        return HCvContentBase::FindInterface(iid, out);
    }
    HRESULT Init() override
    {
        // A failing initResult replaces the base Init entirely, so the contained decoder is never
        // initialised. Any success code, S_OK by default, leaves the base call in place.
        return FAILED(m_behaviour.initResult) ? m_behaviour.initResult : HCvContentBase::Init();
    }
    HRESULT GetRasterProps(HCvRasterProps* props) override
    {
        return FAILED(m_behaviour.propsResult) ? m_behaviour.propsResult : HCvContentBase::GetRasterProps(props);
    }
    HRESULT SetTransportFormat(const char* format) override
    {
        // A null format is recorded as an empty string. Every call is recorded, including ones
        // that fail, so a test can see the order of attempts. "jpg" always succeeds; anything else
        // returns transportResult, which is S_OK by default.
        const std::string text = format ? format : "";
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().formats.push_back(text);
        }
        return text == HCV_TRANSPORT_FMT_JPG ? S_OK : m_behaviour.transportResult;
    }
    HRESULT GetSpatialDomain(HCvSpatialDomain* domain) override
    {
        // Hands out the behaviour's domain exactly as set, with no check on its values.
        if (!domain)
            return E_INVALIDARG;
        *domain = m_behaviour.domain;
        return S_OK;
    }
    HRESULT GetSpatialReference(IHCGeoSpatialReference** reference) override
    {
        // No spatial reference is ever given: the out pointer is cleared and E_FAIL is returned.
        if (reference)
            *reference = nullptr;
        return E_FAIL;
    }

private:
    Behaviour m_behaviour;
};

class Engine final : public HCComUnknown, public IHCRenderingEngine {
public:
    // A factory failure does not fail construction. It is kept in m_factoryResult and reported by
    // each later CreateContentSource.
    Engine()
    {
        void* factory = nullptr;
        m_factoryResult =
            CoGetClassObject(CLSID_HCJPEG2000Decoder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &factory);
        m_decoderFactory = static_cast<IClassFactory*>(factory);
    }
    ~Engine() override
    {
        // Drops the factory reference that CoGetClassObject handed over.
        if (m_decoderFactory)
            m_decoderFactory->Release();
    }

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override
    {
        if (out && iid == IID_IHCRenderingEngine)
            return handOut(static_cast<IHCRenderingEngine*>(this), out);
        return HCComUnknown::NDQueryInterface(iid, out);
    }

    HRESULT CreateContentSource(const char* url, IUnknown* /*reserved*/, IHCContentImp** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        const Behaviour b = behaviour();
        std::string root;
        {
            // Each call is counted and its URL recorded before any check, so refused and failing
            // requests still show in contentRequests and requestedUrls. A null URL is recorded as
            // empty.
            std::lock_guard<std::mutex> lock(state().mutex);
            ++state().requests;
            state().urls.push_back(url ? url : "");
            root = state().root;
        }
        // contentResult is checked before nullContent, so a chosen failure wins over null content.
        // Both come before the URL is looked at.
        if (FAILED(b.contentResult))
            return b.contentResult;
        // S_OK with *out still null, which callers must treat as having no content.
        if (b.nullContent)
            return S_OK;
        if (!url)
            return E_INVALIDARG;
        // Reports the CoGetClassObject failure, or E_FAIL when that call succeeded but gave no
        // object.
        if (!m_decoderFactory)
            return FAILED(m_factoryResult) ? m_factoryResult : E_FAIL;
        std::string why;
        // Any refusal by mapUrl, whatever its reason, ends as E_INVALIDARG.
        const std::string path = mapUrl(root, url, &why);
        if (path.empty())
            return E_INVALIDARG;

        void* object = nullptr;
        // Each content object gets a fresh decoder of its own; decoder holds the reference
        // CreateInstance returned.
        HRESULT hr = m_decoderFactory->CreateInstance(nullptr, IID_IHCContentImp, &object);
        if (FAILED(hr))
            return hr;
        hchost::ComRef<IHCContentImp> decoder(static_cast<IHCContentImp*>(object));
        hchost::ComRef<hchost::DataSource> source(new hchost::FileDataSource("file://" + path, path));
        hr = decoder->SetDataSource(source->unknown());
        if (FAILED(hr))
            return hr;
        // Released on failure, so no reference escapes; on success the caller's count of one goes
        // out through *out.
        auto* wrapped = new WrappedContent(b);
        hr = wrapped->SetContainedImp(decoder.get());
        if (FAILED(hr)) {
            wrapped->Release();
            return hr;
        }
        *out = wrapped;
        return S_OK;
    }

private:
    IClassFactory* m_decoderFactory = nullptr;
    HRESULT m_factoryResult = S_OK;
};

// engineResult is read at creation, so a test can make CoCreateInstance fail with a code of its
// choosing. out is cleared, as COM callers expect.
HRESULT createEngine(IUnknown* outer, IUnknown** out)
{
    const HRESULT chosen = behaviour().engineResult;
    if (FAILED(chosen)) {
        if (out)
            *out = nullptr;
        return chosen;
    }
    return createComObject<Engine>(outer, out);
}

// The null entry ends the table.
const HCComClassTableEntry kTable[] = {
    {&CLSID_HCRenderingEngine, &createEngine, "Halcyra Test Rendering Engine", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// g_module serves kTable to the Dll* exports; g_lifetime passes the library's load and unload
// notifications on to it.
HCComDllInfo g_module(kTable);
HCComLibraryLifetime g_lifetime([](const void* module, uint32_t reason, void* reserved) {
    return g_module.onLibraryEntry(module, reason, reserved);
});

} // namespace

void setBehaviour(const Behaviour& b)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().behaviour = b;
}

void setRoot(const std::string& root)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().root = root;
}

// Keeps the root, so the root from setRoot or from the environment survives a reset.
void reset()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().behaviour = Behaviour();
    state().requests = 0;
    state().urls.clear();
    state().formats.clear();
}

int contentRequests()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().requests;
}

std::vector<std::string> requestedUrls()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().urls;
}

std::vector<std::string> transportFormats()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().formats;
}

std::string mapUrl(const std::string& root, const std::string& url, std::string* why)
{
    auto refuse = [why](const char* reason) {
        if (why)
            *why = reason;
        return std::string();
    };
    const size_t query = url.find('?');
    if (query == std::string::npos)
        return refuse("no query");
    size_t at = std::string::npos;
    for (const char* key : {"?item=", "&item="}) {
        const size_t found = url.find(key, query);
        if (found != std::string::npos && (at == std::string::npos || found < at))
            at = found;
    }
    if (at == std::string::npos)
        return refuse("no item");
    // Both keys are six characters long, so at + 6 is the first character of the item.
    const std::string raw = url.substr(at + 6);
    std::string item;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%') {
            // A '%' needs two hex digits after it: "/a%2" runs short and "/a%zz" is not hex, so
            // both are refused. A decoded byte may be anything, '/' or NUL included, which is why
            // the checks below run on the decoded item.
            const int hi = i + 2 < raw.size() ? hccom::hexDigit(raw[i + 1]) : -1;
            const int lo = hi >= 0 ? hccom::hexDigit(raw[i + 2]) : -1;
            if (lo < 0)
                return refuse("bad escape");
            item += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            item += raw[i];
        }
    }
    // Checked after decoding, so "%0A" is caught as well as a raw control byte.
    for (unsigned char c : item)
        if (c < 0x20 || c == 0x7F || c == '\\')
            return refuse("control character or backslash");
    // Exactly one leading '/' belongs to the item; a second one makes it absolute. "%2Fetc/passwd"
    // gives root/etc/passwd, while "//etc" and "%2F%2Fetc" are refused.
    if (!item.empty() && item[0] == '/')
        item.erase(0, 1);
    if (item.empty())
        return refuse("empty item");
    if (item[0] == '/')
        return refuse("absolute item");
    // Walks each '/'-separated component, an empty last one included. Only a component that is
    // exactly ".." is refused, so "a..b" and "..c" pass.
    size_t start = 0;
    while (start <= item.size()) {
        size_t end = item.find('/', start);
        if (end == std::string::npos)
            end = item.size();
        if (item.compare(start, end - start, "..") == 0)
            return refuse("'..' component");
        start = end + 1;
    }
    // The root is checked last, so with an empty root even a well-formed item is refused with "no
    // root".
    if (root.empty())
        return refuse("no root");
    // The root is used as given: a trailing '/' on it yields a double slash.
    return root + "/" + item;
}

} // namespace hctestengine

// The in-process server entry points, each handed to the module built from kTable.
HC_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out)
{
    return hctestengine::g_module.getClassObject(clsid, iid, out);
}

HC_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return hctestengine::g_module.canUnloadNow();
}

HC_COM_EXPORT HRESULT DllRegisterServer()
{
    return hctestengine::g_module.dllRegisterServer();
}

HC_COM_EXPORT HRESULT DllUnregisterServer()
{
    return hctestengine::g_module.dllUnregisterServer();
}
