// What a content object may ask of the host's data source. The host
// implements these; content objects query the data source (an IUnknown) for
// them. Operations follow the IUnknown ones in the order given; slots marked
// reserved are never called by content objects and answer E_FAIL unless a
// host gives them a meaning.
#pragma once

#include "hc_stream.h"
#include "hccom_types.h"

#include <cstdint>

namespace Halcyra {

class HCvRasterProps;

inline constexpr IID IID_IHCDataSourceInfo = {0x7C0526EB, 0xA59A, 0x4B92, {0x89, 0xBD, 0x80, 0xDB, 0x78, 0x64, 0x24, 0xF4}};
inline constexpr IID IID_IHCStreamSource = {0xB61D88B3, 0x6228, 0x4F2E, {0x99, 0xA0, 0x7C, 0xB2, 0xC6, 0x0D, 0x4F, 0x8F}};
inline constexpr IID IID_IHCFileSource = {0x1B0AFA70, 0x391A, 0x404B, {0x98, 0x10, 0xEC, 0xB3, 0x0F, 0x73, 0x3A, 0xEA}};
inline constexpr IID IID_IHCSceneRenderer = {0xD8330DAA, 0xE2AB, 0x48A8, {0x99, 0xFE, 0x7C, 0xFD, 0x50, 0xDF, 0xF6, 0x3E}};

// A byte stream that is also a reference-counted object: IUnknown first,
// the stream second. The holder opens, seeks and reads it through its
// stream side and releases it through its IUnknown side.
class HCvStreamObject : public IUnknown, public HCIOStreamInf {
protected:
    HCvStreamObject() = default;
    ~HCvStreamObject() override = default;
};

// A path handed out by the host (a local file, a rendered scene).
class IHCPathObject : public IUnknown {
public:
    virtual HRESULT Reserved1() { return E_FAIL; }
    virtual HRESULT Reserved2() { return E_FAIL; }
    // Path number index (0 is the path); null when there is none. The text
    // belongs to the object.
    virtual const char* GetPath(int32_t index) = 0;

protected:
    ~IHCPathObject() = default;
};

// A name handed out by the host.
class IHCNameObject : public IUnknown {
public:
    virtual HRESULT Reserved1() { return E_FAIL; }
    virtual HRESULT Reserved2() { return E_FAIL; }
    // The name text, owned by the object.
    virtual const char* GetName() = 0;

protected:
    ~IHCNameObject() = default;
};

// The data source object itself: the IUnknown that the host hands to a
// content object or proxy is this interface. A proxy calls GetName on it
// without a query.
class IHCDataSource : public IUnknown {
public:
    virtual HRESULT Reserved1() { return E_FAIL; }
    // The source's name object, count raised for the caller.
    virtual HRESULT GetName(IHCNameObject** name) = 0;

protected:
    ~IHCDataSource() = default;
};

class IHCDataSourceInfo : public IUnknown {
public:
    // The source's URL text, owned by the source: copy it at once.
    virtual const char* GetURL() = 0;

protected:
    ~IHCDataSourceInfo() = default;
};

class IHCStreamSource : public IUnknown {
public:
    // A stream over the source's bytes, count raised for the caller; not
    // yet opened.
    virtual HRESULT GetStream(HCvStreamObject** stream) = 0;

protected:
    ~IHCStreamSource() = default;
};

class IHCFileSource : public IUnknown {
public:
    virtual HRESULT Reserved1() { return E_FAIL; }
    virtual HRESULT Reserved2() { return E_FAIL; }
    // The local file behind the source: GetPath(0) is its path.
    virtual HRESULT GetFile(IHCPathObject** file) = 0;

protected:
    ~IHCFileSource() = default;
};

// A source that the host renders scene by scene into baseline JPEG files.
class IHCSceneRenderer : public IUnknown {
public:
    virtual HRESULT Reserved1() { return E_FAIL; }
    virtual HRESULT Reserved2() { return E_FAIL; }
    virtual HRESULT Reserved3() { return E_FAIL; }
    // Fills the caller's record with the raster the renderer serves.
    virtual HRESULT GetRasterProps(HCvRasterProps* props) = 0;
    virtual HRESULT Reserved5() { return E_FAIL; }
    // Renders the scene (x, y, width, height in full-resolution pixels) at
    // the octave level (0 full resolution, n a reduction by 2^n) into a new
    // JPEG file; GetPath(0) of the handed-out object is its path. The caller
    // deletes the file after reading it.
    virtual HRESULT RenderScene(double x, double y, double width, double height, int32_t level,
                                IHCPathObject** file) = 0;

protected:
    ~IHCSceneRenderer() = default;
};

} // namespace Halcyra
