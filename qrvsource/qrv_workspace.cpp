#include "qrv_workspace.h"

#include "qrv_comAdaptor.h"
#include "qrv_dataset.h"
#include "qrv_trace.h"

#include "hccomrt.h"

namespace Halcyra {

namespace {

constexpr int32_t kMessageLevel = 16;

} // namespace

QRVRWorkspace::QRVRWorkspace(const ImsUString& directory, const ImsUString& name)
    : m_ustrPath(directory), m_name(name)
{
}

QRVRWorkspace::~QRVRWorkspace()
{
    if (m_datasets)
        m_datasets->release();
    if (m_reng)
        m_reng->Release();
}

QRVRWorkspace* QRVRWorkspace::create(const ImsUString& directory, const ImsUString& name)
{
    TraceScope scope("QRVRWorkspace::create");
    traceUString("param1", directory);
    traceUString("param2", name);
    QRVRWorkspace* workspace = nullptr;
    try {
        workspace = new QRVRWorkspace(directory, name);
        const int32_t rv = workspace->init();
        traceResult(rv, "init()");
        if (rv != 0) {
            workspace->release();
            workspace = nullptr;
        }
    } catch (...) {
        if (workspace)
            workspace->release();
        workspace = nullptr;
    }
    traceReturnPointer(workspace);
    return workspace;
}

int32_t QRVRWorkspace::init()
{
    TraceScope scope("QRVRWorkspace::init");
    traceUString("m_ustrPath", m_ustrPath);
    ImsDirectoryBrowser browser(m_ustrPath, ImsUString(u"*.qrv"));
    if (browser.error() != 0) {
        traceUString(withReason("folder cannot be listed", browser.error()).append(", workspace refused").c_str(),
                     m_ustrPath);
        traceReturnInt(1);
        return 1;
    }
    ImsUString file;
    if (!browser.first(file)) {
        traceReturnInt(1);
        return 1;
    }
    if (m_datasets)
        m_datasets->release();
    m_datasets = ImsCreateDatasetCollection();

    if (!m_reng) {
        void* engine = nullptr;
        HRESULT hr = HCComAdaptor::CreateInstance(CLSID_HCRenderingEngine, nullptr, IID_IHCRenderingEngine, &engine);
        traceResult(hr, "HCComAdaptor::CreateInstance( CLSID_HCRenderingEngine, NULL, IID_IHCRenderingEngine, "
                        "(void**)&m_reng )");
        if (FAILED(hr)) {
            const HRESULT started = HCComAdaptor::Initialize(COINIT_MULTITHREADED);
            traceResult(started, "HCComAdaptor::Initialize()");
            hr = HCComAdaptor::CreateInstance(CLSID_HCRenderingEngine, nullptr, IID_IHCRenderingEngine, &engine);
            traceResult(hr, "HCComAdaptor::CreateInstance( CLSID_HCRenderingEngine, NULL, IID_IHCRenderingEngine, "
                            "(void**)&m_reng )");
        }
        if (FAILED(hr) || !engine) {
            if (engine)
                static_cast<IUnknown*>(engine)->Release();
            const int32_t rv = FAILED(hr) ? statusFromResult(hr) : 1;
            traceReturnInt(rv);
            return rv;
        }
        m_reng = static_cast<IHCRenderingEngine*>(engine);
    }

    int32_t index = 0;
    do {
        ImsMessage(kMessageLevel, file.narrow());
        auto* dataset = new QRVRasterDataset(m_ustrPath, file, m_reng);
        m_datasets->setAt(index++, dataset);
        dataset->release();
    } while (browser.next(file));
    traceReturnInt(0);
    return 0;
}

int32_t QRVRWorkspace::connect(const ImsUString& path, const ImsUString& name)
{
    TraceScope scope("QRVRWorkspace::connect");
    traceUString("path", path);
    traceUString("name", name);
    traceReturnInt(1);
    return 1;
}

void QRVRWorkspace::disconnect() {}

const ImsUString& QRVRWorkspace::getName()
{
    return m_name;
}

IImsDatasetCollection* QRVRWorkspace::getDatasets()
{
    if (m_datasets)
        m_datasets->addRef();
    return m_datasets;
}

IImsDataset* QRVRWorkspace::getDataset(const ImsUString& name)
{
    TraceScope scope("QRVRWorkspace::getDataset");
    traceUString("name", name);
    IImsDataset* found = m_datasets ? m_datasets->find(name) : nullptr;
    if (found) {
        // Every dataset of the collection is one of ours.
        const int32_t rv = static_cast<QRVRasterDataset*>(found)->init();
        traceResult(rv, "qrvDS->init()");
    }
    traceReturnPointer(found);
    return found;
}

void QRVRWorkspace::setDefaultCoordSys(IImsCoordSys*) {}

IImsCoordSys* QRVRWorkspace::getDefaultCoordSys()
{
    return nullptr;
}

IImsObject* QRVRWorkspace::getTableFields()
{
    return nullptr;
}

} // namespace Halcyra

using namespace Halcyra;

QRV_EXPORT void initDatasource(const ImsUString& text)
{
    TraceScope scope("initDatasource");
    traceUString("ustr", text);
}

QRV_EXPORT IImsWorkspace* createDataWorkspace(const ImsDomElement& element)
{
    TraceScope scope("createDataWorkspace");
    IImsWorkspace* workspace = nullptr;
    try {
        const char16_t* name = element.getAttribute(u"name");
        const char16_t* directory = element.getAttribute(u"directory");
        if (name && directory && *name && *directory) {
            ImsUString path(directory);
            path.replace(u'\\', u'/');
            workspace = QRVRWorkspace::create(path, ImsUString(name));
        }
    } catch (...) {
        workspace = nullptr;
    }
    traceReturnPointer(workspace);
    return workspace;
}
