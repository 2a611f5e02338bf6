// The cartridge's exporter: turns a host decode buffer, or any content
// object, into a JPEG 2000 file with GMLJP2 georeferencing, on disk or in
// a memory block. It assembles the pipeline only: a reader over the host's
// content, the viewer filter (8-bit grey or RGB) and the GMLJP2 writer.
//
// A file export writes a temporary file beside the target and renames it
// over the target on success, so a failed export leaves no partial file and
// keeps any earlier one. A symbolic link as the target is followed (the
// file it names is replaced); an existing target that is not a regular
// file, or that its owner may not write, is refused.
//
// Threading: no lock is held; each call builds its own pipeline, so calls
// on one or several exporters may run on different threads. The logger is
// set before the exporter is shared.
#pragma once

#include "hc_comUnknown.h"
#include "hc_exportPlugin.h"

#include <cstdint>
#include <string>

namespace Halcyra {

class HCIImageStage;
class HCIOStreamInf;

// The source's own grid is rotated (rotation terms in its GMLJP2 offset
// vectors, GeoTIFF box or world file) while the georeference it hands an
// exporter, a spatial domain, has none: exported, every pixel would be
// misplaced, so nothing is written.
constexpr int32_t JP2_EXPORT_ROTATED_GRID = 51720;
// The image's only band is its alpha (a palette index that is also its own
// opacity): an export writes no alpha, so there is nothing to write.
constexpr int32_t JP2_EXPORT_NO_COLOUR_BAND = 51721;

template <class T>
class HCIRefPtr;

class JP2Exporter : public HCComUnknown, public IHCExportPlugin2, public IHCLoggable2 {
public:
    JP2Exporter();
    // Releases the logger.
    ~JP2Exporter() override;

    HC_COM_FORWARD_IUNKNOWN

    // IHCExportPlugin(2) give the export interface, IHCLoggable(2) the
    // logger interface; E_INVALIDARG for a null out pointer.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // E_INVALIDARG for a null or empty path or a null buffer; 0x80040001 for
    // a path that is no writable regular file (through symbolic links), the
    // reason logged at level 1. A buffer with pixel memory is exported as it
    // is (source, may be null, gives its georeference and colours); without,
    // source is decoded (54101 without one). A source whose own
    // georeference is rotated is refused before anything is written
    // (JP2_EXPORT_ROTATED_GRID), and so is an image whose only band is its
    // alpha (JP2_EXPORT_NO_COLOUR_BAND, the reason logged at level 1). The
    // file is written beside the path and renamed over it once whole, with
    // the permission bits of the file it replaces from the start. A new file that cannot be made, or a write, close or
    // rename of it that the system refuses (a full disk, a file-size limit,
    // no descriptor or memory left) gives 0x80040001, with its errno left in
    // errno and the reason logged at level 1: "no file can be made in
    // FOLDER: REASON" (or "its folder FOLDER does not exist"), or "writing
    // PATH failed: REASON". errno is 0 after any other failure. Statuses
    // come back ORed with 0x80040000; E_OUTOFMEMORY when a reader, the
    // filter or the writer cannot be allocated.
    HRESULT ExportToFile(intptr_t options, const char* path, HCvDecodeBuffer* buffer,
                         IHCContentImp* source) override;
    // E_INVALIDARG for a null result, a null buffer or a buffer without
    // pixel memory. The block holds exactly the bytes of the file export of
    // the same buffer. *result is cleared on failure. Rotated sources are
    // refused as above.
    HRESULT ExportToMemory(intptr_t options, IHCMemoryObject** result, HCvDecodeBuffer* buffer,
                           IHCContentImp* source) override;

    // Releases the held logger and keeps logger (count raised). S_OK.
    HRESULT SetLogger(HCvLogger* logger) override;
    // The held logger, count unchanged.
    HCvLogger* GetLogger() override { return m_logger; }

private:
    // Reader and viewer filter over the buffer's pixels (withBuffer) or the
    // decoded source. 0, a step's status, 8 when an object cannot be made,
    // JP2_EXPORT_ROTATED_GRID for a source with a rotated grid, or
    // JP2_EXPORT_NO_COLOUR_BAND.
    int32_t makeImage(HCvDecodeBuffer* buffer, IHCContentImp* source, bool withBuffer, bool memory,
                      HCIRefPtr<HCIImageStage>& image);
    // Initialises a GMLJP2 writer on the open stream and writes the image.
    int32_t writeImage(HCIOStreamInf& stream, HCIImageStage& image);
    // fileError gets the errno of a step on the new file the system refused
    // (made, written, closed or renamed).
    int32_t exportFile(const std::string& path, HCvDecodeBuffer* buffer, IHCContentImp* source, int& fileError);
    int32_t exportMemory(IHCMemoryObject** result, HCvDecodeBuffer* buffer, IHCContentImp* source, HRESULT& hr);
    // Logs a step's status (failures at level 3, successes at level 40).
    int32_t logged(int32_t status, const char* call, int line) const;

    HCvLogger* m_logger = nullptr;
};

} // namespace Halcyra
