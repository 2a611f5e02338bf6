// The export interfaces of the cartridge's exporter: a host hands it a
// decode buffer and the content object the image comes from, and receives
// a JPEG 2000 file with GMLJP2 georeferencing, on disk or in memory.
// Operations follow the IUnknown ones in the order given.
#pragma once

#include "hccom_types.h"
#include "hcv_contentInterfaces.h"
#include "hcv_rasterProxy.h"

#include <cstdint>

namespace Halcyra {

inline constexpr IID IID_IHCExportPlugin = {0xADC5D444, 0x61CC, 0x11D5, {0xB0, 0xF7, 0x00, 0xE0, 0x18, 0x8E, 0x25, 0xB4}};
inline constexpr IID IID_IHCExportPlugin2 = {
    0xD03B362A, 0xB931, 0x4D81, {0xA0, 0xE2, 0x63, 0x85, 0x2D, 0xC8, 0xBE, 0xC0}};

class IHCExportPlugin : public IUnknown {
public:
    // Writes the image to the file at path (UTF-8). With pixel memory in
    // buffer its pixels are exported (their scene georeferenced from
    // source); without, source is decoded. options is not read.
    virtual HRESULT ExportToFile(intptr_t options, const char* path, HCvDecodeBuffer* buffer,
                                 IHCContentImp* source) = 0;

protected:
    ~IHCExportPlugin() = default;
};

class IHCExportPlugin2 : public IHCExportPlugin {
public:
    // Writes the file into a memory object handed back through result (its
    // only reference goes to the caller). The buffer's pixels are exported.
    virtual HRESULT ExportToMemory(intptr_t options, IHCMemoryObject** result, HCvDecodeBuffer* buffer,
                                   IHCContentImp* source) = 0;

protected:
    ~IHCExportPlugin2() = default;
};

} // namespace Halcyra
