// Base of content objects that read a data source themselves (decoders).
#pragma once

#include "hcv_contentBase.h"
#include "hcv_dataSource.h"

namespace Halcyra {

// Keeps the host's data source and, when the source has it, its
// IHCDataSourceInfo. Answers the same interfaces as HCvContentBase.
// Thread safety as HCvContentBase: set the source before decoding.
class HCvDatatypeBase : public HCvContentBase {
public:
    HCvDatatypeBase();
    // Releases the source and its info.
    ~HCvDatatypeBase() override;

    // Releases the kept source and info; keeps a non-null source with its
    // count raised and asks it for IHCDataSourceInfo (null when it has none).
    // S_OK always.
    HRESULT SetDataSource(IUnknown* source) override;
    // The kept source with its count raised: S_OK, or E_FAIL and null when
    // none is kept. E_INVALIDARG for a null out pointer.
    HRESULT GetDataSource(IUnknown** source) override;

    // The source's URL text (owned by the source), or "url:unknown" when the
    // source has no IHCDataSourceInfo or gives no text.
    const char* getDataSourceURL();

protected:
    IUnknown* dataSource() const { return m_source; }
    IHCDataSourceInfo* dataSourceInfo() const { return m_sourceInfo; }

private:
    IUnknown* m_source = nullptr;
    IHCDataSourceInfo* m_sourceInfo = nullptr;
};

} // namespace Halcyra
