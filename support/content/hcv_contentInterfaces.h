// The content interfaces that every content object speaks and that hosts
// call, with their interface ids. Operations follow the IUnknown ones in
// the order given; all give an HRESULT unless stated.
//
// Records passed by pointer (raster properties, decode buffer, spatial
// domain) belong to the caller. Every interface pointer that is stored or
// returned has its count raised.
#pragma once

#include "hccom_types.h"
#include "hcv_decodeBuffer.h"
#include "hcv_logger.h"
#include "hcv_rasterProps.h"

#include <cstdint>

namespace Halcyra {

class IHCGeoSpatialReference;

inline constexpr IID IID_IHCContentImp = {0xFB27A0B4, 0xA08B, 0x4935, {0xA9, 0x65, 0x6C, 0x40, 0xD8, 0x29, 0x70, 0xE3}};
inline constexpr IID IID_IHCLoggable = {0x0EAC9A32, 0x387E, 0x4430, {0xBF, 0x5D, 0xD6, 0x74, 0x02, 0x3C, 0x0F, 0x20}};
inline constexpr IID IID_IHCLoggable2 = {0xAF661A31, 0x2B61, 0x4C19, {0xA6, 0x57, 0x74, 0x2E, 0x98, 0xF8, 0x7B, 0x71}};
inline constexpr IID IID_IHCRenderingEngineUser = {
    0xDFA0275C, 0xA270, 0x42A3, {0xB1, 0xDA, 0xCE, 0x30, 0x80, 0x9E, 0xC4, 0x16}};
inline constexpr IID IID_IHCGeoSpatialInfo = {0x786E9979, 0x39EA, 0x4B71, {0x97, 0xD7, 0x46, 0x5D, 0x1B, 0x50, 0x11, 0x3F}};
inline constexpr IID IID_IHCBackgroundColor = {
    0x9E16C781, 0xAA93, 0x461B, {0x9E, 0x1F, 0x7E, 0xC6, 0xC9, 0x49, 0xBD, 0x6A}};
inline constexpr IID IID_IHCSpatialDomainAtMag = {
    0xDFF16A93, 0x7B91, 0x4E8B, {0xAD, 0xB2, 0xC3, 0x2D, 0x73, 0x11, 0x40, 0x44}};

// The host's progress object, passed with each decode (may be null). Not a
// COM interface: no id, no IUnknown operations; the caller does not own it.
class IHCDecodeProgress {
public:
    // Called once before decoding.
    virtual void Start() = 0;
    // The fraction done, 0.0 to 1.0.
    virtual void Fraction(double done) = 0;
    // Called once after decoding.
    virtual void Finish(int32_t code) = 0;

protected:
    ~IHCDecodeProgress() = default;
};

// One object of a chain of content objects: a decoder at the bottom, objects
// above it that change or steer what it delivers.
class IHCContentImp : public IUnknown {
public:
    // Fills the caller's record with the raster this object delivers.
    virtual HRESULT GetRasterProps(HCvRasterProps* props) = 0;
    // Fills the buffer's pixels for its scene. Quality 0 only checks the
    // buffer. progress may be null.
    virtual HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) = 0;
    // The source this object reads (the host's data source).
    virtual HRESULT SetDataSource(IUnknown* source) = 0;
    // The source with its count raised.
    virtual HRESULT GetDataSource(IUnknown** source) = 0;
    // Prepares the object once its data source and logger are set.
    virtual HRESULT Init() = 0;
    // The interface from this object or the first object down the chain
    // that has it, with its count raised.
    virtual HRESULT FindInterface(const IID& iid, void** out) = 0;
    // Places imp below this object (between this object and the one it
    // holds, if any).
    virtual HRESULT SetContainedImp(IHCContentImp* imp) = 0;
    // Unlinks the object directly below and hands it out.
    virtual HRESULT RemoveContainedImp(IHCContentImp** removed) = 0;
    // The object directly below with its count raised, or null.
    virtual HRESULT GetContainedImp(IHCContentImp** contained) = 0;

protected:
    ~IHCContentImp() = default;
};

class IHCLoggable : public IUnknown {
public:
    // Keeps the logger with its count raised; null allowed.
    virtual HRESULT SetLogger(HCvLogger* logger) = 0;

protected:
    ~IHCLoggable() = default;
};

class IHCLoggable2 : public IHCLoggable {
public:
    // The kept logger itself (count unchanged), or null.
    virtual HCvLogger* GetLogger() = 0;

protected:
    ~IHCLoggable2() = default;
};

class IHCRenderingEngineUser : public IUnknown {
public:
    // Keeps the host's rendering engine with its count raised; null allowed.
    virtual HRESULT SetRenderingEngine(IUnknown* engine) = 0;
    // The kept engine with its count raised (null when none).
    virtual HRESULT GetRenderingEngine(IUnknown** engine) = 0;

protected:
    ~IHCRenderingEngineUser() = default;
};

// Georeferenced content. The domain's upper-left x and y are the map
// position of the image's upper-left corner (the outer corner of its
// upper-left pixel).
class IHCGeoSpatialInfo : public IUnknown {
public:
    // E_INVALIDARG for a null pointer.
    virtual HRESULT GetSpatialDomain(HCvSpatialDomain* domain) = 0;
    // A new spatial reference of the content (count 1 for the caller), or
    // null.
    virtual HRESULT GetSpatialReference(IHCGeoSpatialReference** reference) = 0;

protected:
    ~IHCGeoSpatialInfo() = default;
};

// Georeferenced content whose grid at a magnification is not its
// full-resolution grid scaled about the upper-left corner: a turned image,
// whose grid at a reduced magnification ends, a pixel rounded up, where the
// full-resolution grid began. Whoever places a scene decoded at a
// magnification asks this first (FindInterface); content without it has at
// magnification m the upper-left corner (ulx, uly) and the steps xres / m
// and yres / m of its spatial domain.
class IHCSpatialDomainAtMag : public IUnknown {
public:
    // The spatial domain of the grid the content decodes at the
    // magnification: the map position of its upper-left corner (the outer
    // corner of its upper-left pixel) and the steps from one of its pixels to the next. E_INVALIDARG for a
    // null pointer or a magnification that is not positive and finite.
    virtual HRESULT GetSpatialDomainAtMag(double magnification, HCvSpatialDomain* domain) = 0;

protected:
    ~IHCSpatialDomainAtMag() = default;
};

// The background and no-data colours of content.
class IHCBackgroundColor : public IUnknown {
public:
    // present 0 and nothing written when the image has no such pixel;
    // otherwise present 1 and the pixel written into the one-pixel buffer.
    virtual HRESULT GetBackgroundColor(int32_t* present, HCvDecodeBuffer* buffer) = 0;
    virtual HRESULT GetNoDataColor(int32_t* present, HCvDecodeBuffer* buffer) = 0;

protected:
    ~IHCBackgroundColor() = default;
};

} // namespace Halcyra
