// What a host asks before it creates a content object for a data source
// (the proxy interfaces and HCvRasterProxyBase, which a cartridge's proxy
// derives), and the memory block a content object hands back to the host
// (HCvMallocMemoryObject).
#pragma once

#include "hc_comUnknown.h"
#include "hcv_contentInterfaces.h"
#include "hcv_dataSource.h"

#include <cstdint>
#include <string>

namespace Halcyra {

inline constexpr IID IID_IHCContentType = {0xE785A2DD, 0xC54C, 0x4A3F, {0xAC, 0x44, 0x8B, 0x99, 0xBC, 0x3F, 0x76, 0x90}};
inline constexpr IID IID_IHCContentProxy = {0xEB14C37E, 0xF129, 0x4246, {0xB3, 0x32, 0x42, 0x37, 0x48, 0x44, 0xBA, 0x89}};
inline constexpr IID IID_IHCRasterProxy = {0xC4EC0CB8, 0xA79A, 0x48B7, {0xA6, 0xAD, 0xD2, 0xA3, 0xDC, 0x2A, 0x9D, 0xE3}};
inline constexpr IID IID_IHCMemoryObject = {0xB67E432B, 0x6DEE, 0x4B6C, {0xAE, 0x7C, 0x79, 0xAE, 0x95, 0x64, 0x6F, 0x2E}};

// The kind of content a source holds. Texts belong to the object.
class IHCContentType : public IUnknown {
public:
    // Null when unknown.
    virtual const char* GetMimeType() = 0;
    virtual const char* GetExtension() = 0;

protected:
    ~IHCContentType() = default;
};

class IHCContentProxy : public IHCContentType {
public:
    // Prepares the proxy once its data source is set.
    virtual HRESULT Init() = 0;
    // Keeps the source with its count raised (null allowed).
    virtual HRESULT SetDataSource(IUnknown* source) = 0;
    // The kept source with its count raised (null when none).
    virtual HRESULT GetDataSource(IUnknown** source) = 0;
    // The source's name read by Init (empty before).
    virtual const char* GetSourceName() = 0;
    // Non-zero when the proxy's class handles the source.
    virtual int32_t IsSupported() = 0;
    virtual int32_t GetContentClass() = 0;

protected:
    ~IHCContentProxy() = default;
};

class IHCRasterProxy : public IHCContentProxy {
public:
    // A stream over the source's bytes (count raised for the caller).
    virtual HRESULT GetStream(HCvStreamObject** stream) = 0;
    virtual HRESULT GetStreamOfKind(int32_t reserved, int32_t kind, HCvStreamObject** stream) = 0;
    // A content object for the source, initialised (count 1 for the caller).
    virtual HRESULT CreateContentImp(int32_t reserved, IHCContentImp** content) = 0;

protected:
    ~IHCRasterProxy() = default;
};

// A memory block handed to the host (an export to memory, say).
class IHCMemoryObject : public IUnknown {
public:
    // Keeps a copy of size bytes of data; the caller keeps its own.
    virtual HRESULT SetData(const void* data, uint32_t size) = 0;
    virtual uint32_t GetSize() = 0;
    // The block itself (null when empty), owned by the object.
    virtual void* GetData() = 0;
    virtual HRESULT GetDataAndSize(void** data, uint32_t* size) = 0;

protected:
    ~IHCMemoryObject() = default;
};

// The three proxy interfaces over class hooks, with the data source, the
// logger, the rendering engine and the source's name. A cartridge's proxy
// derives it and fills in the hooks; the defaults answer "not provided".
//
// Thread safety: no lock is taken; set the source (and logger, engine)
// before the proxy is used from several threads. A derived proxy that
// caches state guards it itself.
class HCvRasterProxyBase : public HCComUnknown,
                           public IHCRasterProxy,
                           public IHCRenderingEngineUser,
                           public IHCLoggable2 {
public:
    HCvRasterProxyBase();
    // Releases the source, the engine and the logger.
    ~HCvRasterProxyBase() override;

    HC_COM_FORWARD_IUNKNOWN

    // IHCContentType, IHCContentProxy and IHCRasterProxy give the one proxy
    // interface; IHCLoggable(2) the logger interface; IHCRenderingEngineUser
    // the engine interface. E_INVALIDARG for a null out pointer.
    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // Class hooks.
    virtual HRESULT initContent();
    virtual HRESULT createContentImp(int32_t reserved, IHCContentImp** content);
    virtual int32_t isSupported();
    virtual const char* getMimeType();
    virtual const char* getExtension();
    virtual int32_t getContentClass();
    virtual HRESULT getStream(HCvStreamObject** stream);
    virtual HRESULT getStreamOfKind(int32_t reserved, int32_t kind, HCvStreamObject** stream);

    const char* GetMimeType() override { return getMimeType(); }
    const char* GetExtension() override { return getExtension(); }
    // E_FAIL without a data source; the name step's failure as it came;
    // otherwise initContent's result.
    HRESULT Init() override;
    HRESULT SetDataSource(IUnknown* source) override;
    // S_OK with null when no source is kept. E_INVALIDARG for null.
    HRESULT GetDataSource(IUnknown** source) override;
    const char* GetSourceName() override { return m_sourceName.c_str(); }
    int32_t IsSupported() override { return isSupported(); }
    int32_t GetContentClass() override { return getContentClass(); }
    HRESULT GetStream(HCvStreamObject** stream) override { return getStream(stream); }
    HRESULT GetStreamOfKind(int32_t reserved, int32_t kind, HCvStreamObject** stream) override
    {
        return getStreamOfKind(reserved, kind, stream);
    }
    // E_FAIL without a data source; otherwise createContentImp's result.
    HRESULT CreateContentImp(int32_t reserved, IHCContentImp** content) override;

    HRESULT SetRenderingEngine(IUnknown* engine) override;
    HRESULT GetRenderingEngine(IUnknown** engine) override;
    HRESULT SetLogger(HCvLogger* logger) override;
    HCvLogger* GetLogger() override { return m_logger; }

protected:
    IUnknown* dataSource() const { return m_source; }
    HCvLogger* logger() const { return m_logger; }
    HCIOLogWriterInf* getLogWriter() const { return m_logger; }

private:
    // Asks the source for its name object and copies the name.
    HRESULT readSourceName();

    IUnknown* m_source = nullptr;
    HCvLogger* m_logger = nullptr;
    IUnknown* m_engine = nullptr;
    std::string m_sourceName;
};

// A memory block owned by the object, allocated and freed with malloc/free
// (mallocFlag set) or with array new/delete (clear).
//
// Thread safety: none; one thread at a time changes the block.
class HCvMallocMemoryObject : public HCComUnknown, public IHCMemoryObject {
public:
    explicit HCvMallocMemoryObject(bool mallocFlag);
    // Frees the block.
    ~HCvMallocMemoryObject() override;

    HC_COM_FORWARD_IUNKNOWN

    HRESULT NDQueryInterface(const IID& iid, void** out) override;

    // The new block is allocated and filled before the old one is freed, so
    // data may point into the block held. A size of 0 leaves no block.
    // E_INVALIDARG for null data with a size; E_OUTOFMEMORY (nothing
    // changed) when the block cannot be allocated.
    HRESULT SetData(const void* data, uint32_t size) override;
    uint32_t GetSize() override { return m_size; }
    void* GetData() override { return m_block; }
    // E_INVALIDARG when either pointer is null.
    HRESULT GetDataAndSize(void** data, uint32_t* size) override;

    // Frees the block held and takes block over without copying; it must
    // have been allocated the way the flag says.
    void setBuffer(void* block, uint32_t size);

    bool usesMalloc() const { return m_malloc; }

private:
    void* allocate(uint32_t size) const;
    void release(void* block) const;

    void* m_block = nullptr;
    uint32_t m_size = 0;
    const bool m_malloc;
};

} // namespace Halcyra
