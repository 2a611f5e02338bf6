// The image server's rendering engine: the COM class that turns an image URL
// into a content object, and the interface by which a content object is told
// how its pixels travel.
#pragma once

#include "hccom_types.h"
#include "hcv_contentInterfaces.h"

namespace Halcyra {

// {C08EC2C9-2633-4B5D-9B24-60157F275832}
inline constexpr CLSID CLSID_HCRenderingEngine = {
    0xC08EC2C9, 0x2633, 0x4B5D, {0x9B, 0x24, 0x60, 0x15, 0x7F, 0x27, 0x58, 0x32}};
// {0D179423-472C-446C-B9F8-B3B9DB868239}
inline constexpr IID IID_IHCRenderingEngine = {
    0x0D179423, 0x472C, 0x446C, {0xB9, 0xF8, 0xB3, 0xB9, 0xDB, 0x86, 0x82, 0x39}};
// {220314E7-18E7-4588-9E76-2BE7B953CFF4}
inline constexpr IID IID_IHCTransportFormat = {
    0x220314E7, 0x18E7, 0x4588, {0x9E, 0x76, 0x2B, 0xE7, 0xB9, 0x53, 0xCF, 0xF4}};

// The transport format every content object understands.
inline constexpr const char* HCV_TRANSPORT_FMT_JPG = "jpg";

class IHCRenderingEngine : public IUnknown {
public:
    // A new content object for the URL (count 1 for the caller); reserved
    // is null. The object still needs Init.
    virtual HRESULT CreateContentSource(const char* url, IUnknown* reserved, IHCContentImp** out) = 0;

protected:
    ~IHCRenderingEngine() = default;
};

class IHCTransportFormat : public IUnknown {
public:
    // The format in which pixels travel from the server ("jpg", ...).
    virtual HRESULT SetTransportFormat(const char* format) = 0;

protected:
    ~IHCTransportFormat() = default;
};

} // namespace Halcyra
