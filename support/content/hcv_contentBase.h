// Default content objects: the chain of contained objects, the logger and
// the rendering engine (HCvContentBase), and the data source of objects
// that read one themselves (HCvDatatypeBase, hcv_datatypeBase.h).
#pragma once

#include "hc_comUnknown.h"
#include "hc_log.h"
#include "hcv_contentInterfaces.h"

namespace Halcyra {

// Keeps the object below it in the chain and forwards every content
// operation down to it; answers IHCContentImp, IHCLoggable(2) and
// IHCRenderingEngineUser. A derived class's own interfaces follow these
// bases; it answers them in NDQueryInterface and passes other ids here.
//
// The chain never loops: SetContainedImp refuses an object that is this
// object or holds it somewhere below, so FindInterface always ends.
//
// Thread safety: no lock is taken. The host sets the chain, logger, engine
// and data source before it decodes; reference counts are interlocked.
class HCvContentBase : public HCComUnknown,
                       public IHCContentImp,
                       public IHCLoggable2,
                       public IHCRenderingEngineUser {
public:
    HCvContentBase();
    // Releases the contained object, the logger and the engine.
    ~HCvContentBase() override;

    HC_COM_FORWARD_IUNKNOWN

    // IHCContentImp, IHCLoggable and IHCLoggable2 (both the IHCLoggable2
    // interface), IHCRenderingEngineUser. E_INVALIDARG for a null out
    // pointer (nothing written), else *out is set (null on E_NOINTERFACE).
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // Forwarded to the contained object; E_FAIL when there is none.
    HRESULT GetRasterProps(HCvRasterProps* props) override;
    // E_FAIL without a contained object; otherwise the contained object's
    // raster properties are read (and not used), then the decode forwarded.
    HRESULT Decode(HCvDecodeBuffer* buffer, int32_t quality, IHCDecodeProgress* progress) override;
    HRESULT SetDataSource(IUnknown* source) override;
    HRESULT GetDataSource(IUnknown** source) override;
    HRESULT Init() override;
    // This object's QueryInterface (the outer object's when aggregated),
    // then the contained object's FindInterface. E_INVALIDARG for a null out
    // pointer.
    HRESULT FindInterface(const IID& iid, void** out) override;
    // E_INVALIDARG for null, for this object itself and for an object whose
    // chain holds this object. When an object is already held, imp first
    // receives it through its own SetContainedImp; a failure there ends the
    // call with nothing changed. Gives that inner result, or S_OK.
    HRESULT SetContainedImp(IHCContentImp* imp) override;
    // Hands out the object directly below (count raised; null and S_OK when
    // none) and links the object below it in its place; the removed object
    // keeps its own link. Gives the result of asking the removed object for
    // its contained object; when that fails nothing changes and *removed
    // stays null. E_INVALIDARG for a null out pointer.
    HRESULT RemoveContainedImp(IHCContentImp** removed) override;
    HRESULT GetContainedImp(IHCContentImp** contained) override;

    HRESULT SetLogger(HCvLogger* logger) override;
    HCvLogger* GetLogger() override;

    HRESULT SetRenderingEngine(IUnknown* engine) override;
    HRESULT GetRenderingEngine(IUnknown** engine) override;

    // The buffer check of a content object: reasons against the native
    // layout are logged with the buffer's description and give
    // HCV_E_BUFFER_MISMATCH (an unallocated buffer is rewritten toward what
    // the content accepts); then HCV_E_NO_PIXEL_MEMORY without pixel memory,
    // E_FAIL for an empty scene, else S_OK.
    static HRESULT validate(HCvDecodeBuffer& buffer, const HCvBufferLayout& native, const HCvRasterProps& props,
                            HCIOLogWriterInf* writer)
    {
        return HCvDecodeBufConfig::validate(buffer, native, props, writer);
    }
    // The same, logged through this object's logger.
    HRESULT validate(HCvDecodeBuffer& buffer, const HCvBufferLayout& native, const HCvRasterProps& props) const
    {
        return HCvDecodeBufConfig::validate(buffer, native, props, getLogWriter());
    }

    // The writer side of the kept logger, null when none.
    HCIOLogWriterInf* getLogWriter() const { return m_logger; }
    // A logger over that writer (logs nothing without one).
    HCIOLogger logger() const { return HCIOLogger(m_logger); }

protected:
    IHCContentImp* containedImp() const { return m_contained; }

private:
    // True when linking imp below this object would close a loop: imp is
    // this object, holds it somewhere below, or its chain already loops.
    bool wouldLoop(IHCContentImp* imp);

    HCvLogger* m_logger = nullptr;
    IUnknown* m_engine = nullptr;
    IHCContentImp* m_contained = nullptr;
};

} // namespace Halcyra
