// One QRV reference file of a workspace as a raster dataset. Each getDataset
// of its name, and each search, starts it until a start succeeds (a failed
// start costs that one request): the image URL from the file, a content
// object for it from the rendering engine (transport format set,
// initialised, raster properties read) and a georeference from the world
// file beside it (".qvw") or, when there is none, from the content object.
// Searches turn a geographic rectangle and output size into a raster
// positioned on the view and magnification that fit.
//
// Thread safety: init and the state it sets are under the dataset's mutex,
// and searches start the dataset and take a copy of that state under it, so
// searches may run while another thread initialises. Counts are atomic.
#pragma once

#include "hc_mutex.h"
#include "hcreng.h"
#include "hcv_navigator.h"
#include "hcv_rasterProps.h"
#include "ims_sdk.h"

#include <atomic>
#include <cstdint>

namespace Halcyra {

class HCFileSpec;

class QRVRasterDataset final
    : public ImsCounted<IImsRasterDataset, IMS_ID_DATASET, IMS_ID_OBJECT, IMS_ID_RASTER_DATASET> {
public:
    // Count 1; a reference on the engine (may be null).
    QRVRasterDataset(const ImsUString& directory, const ImsUString& fileName, IHCRenderingEngine* engine);

    // A new dataset (count 1, its own mutex) sharing the content object,
    // engine and extent.
    IImsObject* clone() override;
    void addDataListener(IImsObject* listener) override;
    void removeDataListener(IImsObject* listener) override;
    const ImsUString& getName() override;
    IImsObject* getRasterBands() override;
    IImsCoordSys* getCoordSys() override;
    IImsObject* getFootPrint() override;
    IImsEnvelope* getExtent() override;
    int32_t isGeoReferenced() override;
    int32_t getWidth() override;
    int32_t getHeight() override;
    void getGeoReference(double* a, double* b, double* c, double* d, double* e, double* f) override;
    IImsObject* getColorMap() override;
    IImsRaster* search(IImsRasterQuery* query, int32_t* status) override;

    // 0 at once when the dataset has started; else starts it: 0, or the
    // status of the failure (the dataset is then as before the start).
    int32_t init();

private:
    ~QRVRasterDataset() override;
    int32_t initImp(const HCFileSpec& path);
    enum class GeoRef { kNone, kGeoreferenced, kRefused };
    // kRefused: the world file is there but cannot be read, or holds a
    // number that is not finite, or the extent is not finite (traced with
    // the dataset's name).
    GeoRef readGeoRef(const HCvRasterProps& props);

    double m_rotationB = 0;
    double m_rotationD = 0;
    ImsUString m_directory;
    ImsUString m_fileName;
    IImsCoordSys* m_coordSys = nullptr;
    IImsEnvelope* m_extent = nullptr;
    int32_t m_georeferenced = 0;
    IHCContentImp* m_imp = nullptr;
    IHCRenderingEngine* m_reng = nullptr;
    HCvRasterProps m_props;
    HCvSpatialDomain m_domain{0, 0, 1.0, -1.0};
    HCWinMutex m_mutex;
};

enum class WorldFileText { kUnusable, kUsable, kNotFinite };
// The world file's six numbers (A, D, B, E, C, F) from the text, read as
// "%lf" six times reads them, in the C locale. kUsable when all six were
// read, are finite and neither resolution is 0; kNotFinite when all six
// were read and one is infinite, not a number, or beyond a double's range;
// else kUnusable.
WorldFileText parseWorldFile(const char* text, double values[6]);

// A georeference that can be used: finite, neither resolution 0.
bool usableDomain(const HCvSpatialDomain& domain);

// The first line of a QRV file without its line end (LF or CR LF); false
// when the file cannot be read, is empty, holds a NUL byte, or its first
// line is longer than 1022 characters, with the reason in why (else null).
bool readQrvUrl(FILE* file, std::string& url, const char** why = nullptr);

} // namespace Halcyra
