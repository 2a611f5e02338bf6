// The host's side of what it hands content objects: data sources (URL text
// only, a stream, a local file, a scene renderer that writes JPEG files), a
// log writer with a level and a progress object.
//
// Every COM object here is made with a count of 1 that belongs to its
// maker (hold it in a ComRef) and lives until its last Release. Counts are
// atomic; the log writer and the progress object also take calls from
// several threads. The other objects are set up before they are handed out
// and only read afterwards.
#pragma once

#include "hc_log.h"
#include "hccom_types.h"
#include "hcv_contentInterfaces.h"
#include "hcv_dataSource.h"
#include "hcv_logger.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hchost {

using Halcyra::HCIOLogWriterInf;
using Halcyra::HCvRasterProps;
using Halcyra::HCvSpatialDomain;

// Owns one reference to a COM object; releases it when destroyed.
template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over the reference that p carries.
    explicit ComRef(T* p) : m_p(p) {}
    ComRef(const ComRef& other) : m_p(other.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComRef(ComRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ComRef& operator=(ComRef other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComRef() { reset(); }

    void reset()
    {
        T* p = m_p;
        m_p = nullptr;
        if (p)
            p->Release();
    }
    // For an out pointer: releases the held object first.
    T** put()
    {
        reset();
        return &m_p;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// A text handed out by path (a local file, a rendered scene) or as a name.
class PathObject final : public Halcyra::IHCPathObject {
public:
    explicit PathObject(std::string path) : m_path(std::move(path)) {}

    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Index 0 gives the path; any other index null.
    const char* GetPath(int32_t index) override;

private:
    ~PathObject() = default;

    std::atomic<int32_t> m_count{1};
    std::string m_path;
};

class NameObject final : public Halcyra::IHCNameObject {
public:
    explicit NameObject(std::string name) : m_name(std::move(name)) {}

    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    const char* GetName() override { return m_name.c_str(); }

private:
    ~NameObject() = default;

    std::atomic<int32_t> m_count{1};
    std::string m_name;
};

// The part every data source shares: its URL text and name, and an
// optional georeference. The IUnknown to hand to a content object is
// unknown() (the IHCDataSource interface). Answers IUnknown, IHCDataSourceInfo
// and, once a spatial domain is set, IHCGeoSpatialInfo; a derived source
// adds the interface by which its bytes are reached.
class DataSource : public Halcyra::IHCDataSource,
                   public Halcyra::IHCDataSourceInfo,
                   public Halcyra::IHCGeoSpatialInfo {
public:
    // name empty: the URL serves as the name.
    explicit DataSource(std::string url, std::string name = {});

    IUnknown* unknown() { return static_cast<Halcyra::IHCDataSource*>(this); }

    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IHCDataSource: the name object, count 1 for the caller.
    HRESULT GetName(Halcyra::IHCNameObject** name) override;
    // IHCDataSourceInfo: the URL text, valid while the source lives.
    const char* GetURL() override { return m_url.c_str(); }
    // IHCGeoSpatialInfo: the domain set with setSpatialDomain (E_FAIL
    // without one); no spatial reference (E_FAIL, null).
    HRESULT GetSpatialDomain(HCvSpatialDomain* domain) override;
    HRESULT GetSpatialReference(Halcyra::IHCGeoSpatialReference** reference) override;

    // Makes the source answer IHCGeoSpatialInfo with this georeference.
    // Call before the source is handed out.
    void setSpatialDomain(const HCvSpatialDomain& domain);

protected:
    virtual ~DataSource();
    // The derived class's interfaces; null for any other id.
    virtual IUnknown* findOwnInterface(const IID& iid);

private:
    std::atomic<int32_t> m_count{1};
    std::string m_url;
    std::string m_name;
    std::unique_ptr<HCvSpatialDomain> m_domain;
};

// A source whose bytes are read through a stream: over a local file or over
// bytes in memory. Each GetStream makes a new, closed stream object; those
// over a file all read the file the first of them opened (see
// HCIOFileStream).
class StreamDataSource final : public DataSource, public Halcyra::IHCStreamSource {
public:
    // Over the file at path (read only).
    static StreamDataSource* overFile(std::string url, std::string path);
    // Over a copy of the bytes.
    static StreamDataSource* overBytes(std::string url, const void* data, size_t size);

    HRESULT QueryInterface(const IID& iid, void** out) override { return DataSource::QueryInterface(iid, out); }
    ULONG AddRef() override { return DataSource::AddRef(); }
    ULONG Release() override { return DataSource::Release(); }

    // E_INVALIDARG for a null out pointer; E_FAIL when the stream cannot be
    // set up (for a file: an unusable path), E_OUTOFMEMORY.
    HRESULT GetStream(Halcyra::HCvStreamObject** stream) override;

    // The file the first opening of its streams found; false before, and
    // for bytes.
    bool getFirstOpened(Halcyra::HCFileIdentity& identity) const;

protected:
    IUnknown* findOwnInterface(const IID& iid) override;

private:
    StreamDataSource(std::string url, std::string path, std::shared_ptr<const std::vector<uint8_t>> bytes);
    ~StreamDataSource() override;

    // File form: never opened itself; its duplicates are handed out.
    std::unique_ptr<Halcyra::HCIOFileStream> m_file;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes; // memory form
};

// A source that is a local file; the content object opens it by path.
class FileDataSource final : public DataSource, public Halcyra::IHCFileSource {
public:
    FileDataSource(std::string url, std::string path);

    HRESULT QueryInterface(const IID& iid, void** out) override { return DataSource::QueryInterface(iid, out); }
    ULONG AddRef() override { return DataSource::AddRef(); }
    ULONG Release() override { return DataSource::Release(); }

    // A path object whose GetPath(0) is the file's path.
    HRESULT GetFile(Halcyra::IHCPathObject** file) override;

protected:
    IUnknown* findOwnInterface(const IID& iid) override;

private:
    ~FileDataSource() override = default;

    std::string m_path;
};

// An 8-bit image in memory, band-interleaved by pixel: 1 band (grey) or 3
// (RGB), rows without padding.
struct RasterImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bands = 0;
    std::vector<uint8_t> pixels;

    // True for 1 or 3 bands, a non-empty size and width x height x bands
    // pixel bytes.
    bool isValid() const;
};

// A source that renders scenes of an image into baseline JPEG files in a
// directory (the temporary directory by default). A scene is sampled at the
// centres of its output pixels; parts outside the image are black.
class SceneRendererDataSource final : public DataSource, public Halcyra::IHCSceneRenderer {
public:
    // Null when the image is not valid.
    static SceneRendererDataSource* create(std::string url, RasterImage image, std::string directory = {});

    HRESULT QueryInterface(const IID& iid, void** out) override { return DataSource::QueryInterface(iid, out); }
    ULONG AddRef() override { return DataSource::AddRef(); }
    ULONG Release() override { return DataSource::Release(); }

    // Size, grey or RGB with 8-bit samples, magnifications from 1.0 down to
    // the octave at which the image is one pixel, sub-region and octave
    // scenes and scenes reaching outside the image. E_INVALIDARG for null.
    HRESULT GetRasterProps(HCvRasterProps* props) override;
    // The scene (full-resolution pixels) reduced by 2^level, as a new JPEG
    // file. E_INVALIDARG for a null out pointer, a scene that is not finite
    // or not positive, a level outside 0 to 30 or an output larger than
    // 65500 pixels a side; E_OUTOFMEMORY for an output above 256 MiB;
    // E_FAIL when the file cannot be written.
    HRESULT RenderScene(double x, double y, double width, double height, int32_t level,
                        Halcyra::IHCPathObject** file) override;

    // JPEG quality, 1 to 100 (default 90).
    void setQuality(int quality);
    uint32_t renderCount() const { return m_renders.load(); }

protected:
    IUnknown* findOwnInterface(const IID& iid) override;

private:
    SceneRendererDataSource(std::string url, RasterImage image, std::string directory);
    ~SceneRendererDataSource() override = default;

    RasterImage m_image;
    std::string m_directory;
    int m_quality = 90;
    std::atomic<uint32_t> m_renders{0};
};

// A log writer with a level, writing one line per message ("<level>: text")
// to standard error or to a file. A message is written when its level is at
// or below the writer's level. One that keeps reasons also takes lines at
// level 1, where the objects log why they refuse, whatever its level, and
// keeps the first since the last clearReason.
class LogWriter final : public Halcyra::HCvLogger {
public:
    // To standard error.
    explicit LogWriter(uint32_t level);
    // Appends to the file at path; null when it cannot be opened.
    static LogWriter* toFile(const std::string& path, uint32_t level);

    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    void setLevel(uint32_t level) override;
    uint32_t getLevel() const override;
    void write(uint32_t level, const char* text) override;

    // Lines written so far.
    uint64_t lineCount() const { return m_lines.load(); }

    void keepReasons() { m_keepReasons = true; }
    // The first line at level 1 since the last clear; empty when none came.
    std::string reason() const;
    void clearReason();

private:
    LogWriter(uint32_t level, FILE* file);
    ~LogWriter() override;

    std::atomic<int32_t> m_count{1};
    std::atomic<uint32_t> m_level;
    std::atomic<uint64_t> m_lines{0};
    std::atomic<bool> m_keepReasons{false};
    mutable std::mutex m_mutex; // one line at a time, and the reason
    FILE* m_file;               // owned unless it is stderr
    std::string m_reason;
    bool m_hasReason = false;
};

// The progress object passed with a decode. Records what it was told and,
// with a writer, logs each call at level 6.
class Progress final : public Halcyra::IHCDecodeProgress {
public:
    explicit Progress(HCIOLogWriterInf* writer = nullptr) : m_writer(writer) {}

    void Start() override;
    void Fraction(double done) override;
    void Finish(int32_t code) override;

    int startCount() const;
    int finishCount() const;
    int32_t finishCode() const;
    std::vector<double> fractions() const;

private:
    HCIOLogWriterInf* m_writer; // not owned
    mutable std::mutex m_mutex;
    int m_starts = 0;
    int m_finishes = 0;
    int32_t m_finishCode = 0;
    std::vector<double> m_fractions;
};

} // namespace hchost
