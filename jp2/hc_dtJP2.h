// HCDtJPEG2000Reader: the cartridge's decoder content object. It opens the
// first codestream of a JPEG 2000 image from the host's stream or file (or
// takes scenes that the host's scene renderer writes to JPEG files), applies
// the band query of the source's URL, and decodes through the engine of
// HCDtImageStageBase. The file is closed between accesses, but every access
// reads the file Init first opened: another one under the name (renamed
// over, or modified in place) fails the call with status 3034.
//
// Threading: Init runs under the object's mutex, like every decode; the
// queries read what Init published.
#pragma once

#include "Jpeg2000ReaderSource.h"
#include "hc_dtImageStage.h"
#include "hcv_dataSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halcyra {

class GMLJP2ReaderManager;

class HCDtJPEG2000Reader : public HCDtImageStageBase, public IHCFileIdentity {
public:
    HCDtJPEG2000Reader();
    // Releases the renderer, stage, manager and stream object, then deletes
    // the source.
    ~HCDtJPEG2000Reader() override;

    HC_COM_FORWARD_IUNKNOWN

    // IHCFileIdentity, then the base's interfaces.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;
    // The image file of Init's first opening, kept for the object's life.
    HRESULT GetFileIdentity(HCFileIdentity* identity) override;

    // Opens the image (once; S_OK at once when already initialised).
    HRESULT Init() override;
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override;
    HRESULT DecodeBands(HCvDecodeBuffer* buffer, int32_t quality, const uint16_t* bandList,
                        IHCDecodeProgress* progress) override;

    bool isExternalRender() const { return m_externalRender; }

private:
    HRESULT initLocked();
    // Opens the image from the source's stream or file with a band list
    // (empty: all bands), or takes its scene renderer.
    HRESULT initializeInternal(IUnknown* source, const std::vector<uint32_t>& bandList);
    // The band query of step 5 of Init.
    HRESULT applyBandQuery(IUnknown* source, const std::string& query);
    // Releases what initializeInternal made.
    void releaseImage();
    // Opens the first codestream of m_source through a reader manager and
    // takes its stage.
    HRESULT openCodestream(const std::vector<uint32_t>& bandList);
    // Logs (level 3) the world file beside the image that refused it.
    void logWorldFileRefused() const;
    // Logs (level 1) the depth of samples the decoder cannot deliver.
    void logDepthRefused() const;
    // When status is a failure and the system failed a read of the image
    // (no change of the file): logs (level 1) that reading the image failed,
    // with the system's reason, and true.
    bool logReadFailure(int32_t status) const;
    // Logs (level 1) why the source refused to open (status of its open).
    void logSourceRefused(int32_t status) const;
    // The errno of the last failed opening of the image; 0 when none is
    // known.
    int openError() const;
    // Why the image could not be opened, with the system's reason when known.
    std::string openFailure() const;
    // What a 3034 found: the image gone, with the reason, or another file.
    std::string changeReason() const;
    // The result of a refusal: the status of a file that changed (3034),
    // E_FAIL for any other (the log says why).
    static HRESULT refusal(int32_t status);
    // Logs (level 1) the kit's reason for refusing the codestream, when it
    // gave one.
    void logKitRefusal();
    HRESULT openStream(IHCStreamSource* streamSource, const std::vector<uint32_t>& bandList);
    HRESULT openFile(IHCFileSource* fileSource, const std::vector<uint32_t>& bandList);
    // Decodes a scene that the host renders into a JPEG file.
    HRESULT externalDecode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress);

    bool m_externalRender = false;
    IHCSceneRenderer* m_sceneRenderer = nullptr;
    HCvStreamObject* m_streamObject = nullptr;
    HCIRefPtr<GMLJP2ReaderManager> m_manager;
    std::unique_ptr<Jpeg2000ReaderStreamSource> m_source;
    // The files Init's first opening read; a band query's second opening
    // must find the same.
    Jpeg2000FilesRead m_filesRead;
    bool m_haveFilesRead = false;
    int32_t m_lastStageStatus = 0; // of opening the manager and making its image stage
    uint32_t m_sourceBands = 0;     // band count of codestream 0
    HCIColorSpaceCode m_sourceColorSpace = 0;
    std::string m_url;
};

// A new, uninitialised decoder as IHCContentImp (count 1 for the caller).
// E_INVALIDARG for null; E_OUTOFMEMORY.
HRESULT createJPEG2000DecoderObject(IHCContentImp** decoder);

} // namespace Halcyra
