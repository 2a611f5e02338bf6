// A directory of QRV reference files as a workspace: one raster dataset per
// "*.qrv" file (in name order), all sharing the rendering engine the
// workspace starts through COM. The two exports of the plug-in:
// initDatasource and createDataWorkspace.
#pragma once

#include "hcreng.h"
#include "ims_sdk.h"

#include <atomic>
#include <cstdint>

namespace Halcyra {

class QRVRWorkspace final
    : public ImsCounted<IImsWorkspace, IMS_ID_OBJECT, IMS_ID_WORKSPACE, IMS_ID_DATA_WORKSPACE> {
public:
    // A workspace (count 1) over the directory, initialised; null when the
    // directory holds no QRV file, cannot be listed (named in the trace log
    // with the reason) or the engine cannot be started.
    static QRVRWorkspace* create(const ImsUString& directory, const ImsUString& name);

    int32_t connect(const ImsUString& path, const ImsUString& name) override;
    void disconnect() override;
    const ImsUString& getName() override;
    IImsDatasetCollection* getDatasets() override;
    // The dataset of that file name, initialised (whatever the result), or
    // null.
    IImsDataset* getDataset(const ImsUString& name) override;
    void setDefaultCoordSys(IImsCoordSys* coordSys) override;
    IImsCoordSys* getDefaultCoordSys() override;
    IImsObject* getTableFields() override;

    // 1 without QRV files or when the directory cannot be listed; the status of the engine's failure (1 for a
    // success without an engine); else 0.
    int32_t init();

private:
    QRVRWorkspace(const ImsUString& directory, const ImsUString& name);
    ~QRVRWorkspace() override;

    IImsDatasetCollection* m_datasets = nullptr;
    ImsUString m_ustrPath;
    ImsUString m_name;
    IHCRenderingEngine* m_reng = nullptr;
};

} // namespace Halcyra

#define QRV_EXPORT extern "C" __attribute__((visibility("default")))

// Traces the argument; nothing else.
QRV_EXPORT void initDatasource(const ImsUString& text);
// The workspace of the element's "directory" (backslashes become '/') and
// "name" attributes; null when either is missing or empty or the workspace
// cannot be made.
QRV_EXPORT IImsWorkspace* createDataWorkspace(const ImsDomElement& element);
