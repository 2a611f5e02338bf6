// Test fakes of the cartridge's tests (header-only): a log writer that keeps
// its lines, a data source with a URL and an optional georeference, a
// decoder over any stage, and decode-buffer helpers. Not for production code.
#pragma once

#include "hc_dtImageStage.h"
#include "hc_stream.h"
#include "hcv_dataSource.h"
#include "hcv_decodeBuffer.h"
#include "hcv_logger.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Halcyra {
namespace testing {

// Keeps every line it is given at or below its level. Counted, but owned by
// the test (it is never deleted by a release).
class CapturingLogger : public HCvLogger {
public:
    explicit CapturingLogger(uint32_t level = 40) : m_level(level) {}

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    void setLevel(uint32_t level) override { m_level = level; }
    uint32_t getLevel() const override { return m_level; }
    void write(uint32_t level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.emplace_back(level, text ? text : "");
    }

    // True when a line at the level contains the text.
    bool has(uint32_t level, const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : lines)
            if (line.first == level && line.second.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The lines at the level, one a line, for failure messages.
    std::string text(uint32_t level) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const auto& line : lines)
            if (line.first == level)
                all += line.second + "\n";
        return all;
    }

    std::vector<std::pair<uint32_t, std::string>> lines;
    std::atomic<int> count{1};

private:
    uint32_t m_level;
    mutable std::mutex m_mutex;
};

// A data source with a URL text; answers IHCGeoSpatialInfo when given a
// domain. Owned by the test.
class UrlSource : public IHCDataSource, public IHCDataSourceInfo, public IHCGeoSpatialInfo {
public:
    explicit UrlSource(std::string url) : m_url(std::move(url)) {}

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown)
            *out = static_cast<IHCDataSource*>(this);
        else if (iid == IID_IHCDataSourceInfo)
            *out = static_cast<IHCDataSourceInfo*>(this);
        else if (iid == IID_IHCGeoSpatialInfo && hasDomain)
            *out = static_cast<IHCGeoSpatialInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    HRESULT GetName(IHCNameObject** name) override
    {
        *name = nullptr;
        return E_FAIL;
    }
    const char* GetURL() override { return m_url.c_str(); }
    HRESULT GetSpatialDomain(HCvSpatialDomain* d) override
    {
        *d = domain;
        return S_OK;
    }
    HRESULT GetSpatialReference(IHCGeoSpatialReference** r) override
    {
        *r = nullptr;
        return E_FAIL;
    }

    IUnknown* unknown() { return static_cast<IHCDataSource*>(this); }

    std::atomic<int> count{1};
    bool hasDomain = false;
    HCvSpatialDomain domain{};

private:
    std::string m_url;
};

// A counted object on the heap, deleted by its last release; answers no
// interface but its own.
template <class Base>
class HeapCounted : public Base {
public:
    HRESULT QueryInterface(const IID&, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        const int n = --m_count;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~HeapCounted() = default;

private:
    std::atomic<int> m_count{1};
};

// A path text handed out by a source.
class PathText : public HeapCounted<IHCPathObject> {
public:
    explicit PathText(std::string path) : m_path(std::move(path)) {}
    const char* GetPath(int32_t index) override { return index == 0 ? m_path.c_str() : nullptr; }

private:
    std::string m_path;
};

// A file stream that is a counted stream object.
class FileStreamObject : public HeapCounted<HCvStreamObject> {
public:
    explicit FileStreamObject(const std::string& path) { m_stream.initialize(path.c_str(), "rb"); }
    bool isEOF() const override { return m_stream.isEOF(); }
    bool isOpen() const override { return m_stream.isOpen(); }
    int32_t open() override { return m_stream.open(); }
    int32_t close() override { return m_stream.close(); }
    uint32_t read(void* buffer, uint32_t count) override { return m_stream.read(buffer, count); }
    uint32_t write(const void*, uint32_t) override { return 0; }
    int32_t seek(int64_t offset, int32_t origin) override { return m_stream.seek(offset, origin); }
    int64_t tell() override { return m_stream.tell(); }
    HCIOStreamInf* duplicate() override { return m_stream.duplicate(); }
    int32_t getLastError() const override { return m_stream.getLastError(); }
    const char* getID() const override { return m_stream.getID(); }

private:
    HCIOFileStream m_stream;
};

// A source that is a local file, handed out as a path (IHCFileSource) or,
// with asStream, as a stream (IHCStreamSource). Owned by the test.
class FileSource : public UrlSource, public IHCFileSource, public IHCStreamSource {
public:
    FileSource(std::string url, std::string path, bool asStream)
        : UrlSource(std::move(url)), m_path(std::move(path)), m_asStream(asStream)
    {
    }
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (out && !m_asStream && iid == IID_IHCFileSource) {
            *out = static_cast<IHCFileSource*>(this);
            AddRef();
            return S_OK;
        }
        if (out && m_asStream && iid == IID_IHCStreamSource) {
            *out = static_cast<IHCStreamSource*>(this);
            AddRef();
            return S_OK;
        }
        return UrlSource::QueryInterface(iid, out);
    }
    ULONG AddRef() override { return UrlSource::AddRef(); }
    ULONG Release() override { return UrlSource::Release(); }
    HRESULT GetFile(IHCPathObject** file) override
    {
        *file = new PathText(m_path);
        return S_OK;
    }
    HRESULT GetStream(HCvStreamObject** stream) override
    {
        *stream = new FileStreamObject(m_path);
        return S_OK;
    }

private:
    std::string m_path;
    bool m_asStream;
};

// A decoder content object over a stage given by the test.
class StageDecoder : public HCDtImageStageBase {
public:
    StageDecoder() : HCDtImageStageBase(true) {}
    int32_t initOn(HCIImageStage* stage) { return initFromStage(stage); }
    HCvRasterProps& props() { return m_rasterProps; }
};

// Pixel memory with guard bytes on both sides, to see writes outside it.
class GuardedMemory {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;

    explicit GuardedMemory(size_t size) : m_size(size), m_bytes(size + 2 * kGuard, kFill) {}
    void* data() { return m_bytes.data() + kGuard; }
    const uint8_t* bytes() const { return m_bytes.data() + kGuard; }
    size_t size() const { return m_size; }
    bool guardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (m_bytes[i] != kFill || m_bytes[kGuard + m_size + i] != kFill)
                return false;
        return true;
    }
    bool untouched() const
    {
        for (uint8_t b : m_bytes)
            if (b != kFill)
                return false;
        return true;
    }

private:
    size_t m_size;
    std::vector<uint8_t> m_bytes;
};

} // namespace testing
} // namespace Halcyra
