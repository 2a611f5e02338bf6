/*
 * Turns a window of decoded content into raster blocks for ArcIMS. QRVRaster hands out a
 * QRVRGBStream over its content and navigator. The stream's getData yields at most one block per
 * pending flag, built by decode: it lays out a byte buffer from the navigator's scene and raster
 * properties, fills it through the content's Decode, and moves the pixel memory into a
 * QRVRasterDataBlock. The block derives its size and georeference from the buffer's scene and the
 * navigator, and gives the memory to a DirectMemoryHolder, which frees it with the given function,
 * or delete[], once its last reference is released.
 */
#include "qrv_raster.h"

#include "qrv_trace.h"

#include "hcv_decodeBuffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

} // namespace

// DirectMemoryHolder

DirectMemoryHolder::DirectMemoryHolder(void* pointer, uint32_t length, QRVFreeFn freeFn) : m_free(freeFn)
{
    // The holder becomes a blob variant whose value is the caller's memory, which it now owns and
    // frees in clear.
    m_type = kBlob;
    m_data.blobVal.Val = pointer;
    m_data.blobVal.Length = length;
    traceInt("m_ref", m_ref.load());
    tracePointer("(void*)m_data.blobVal.Val", m_data.blobVal.Val);
    traceUInt("m_data.blobVal.Length", m_data.blobVal.Length);
}

DirectMemoryHolder* DirectMemoryHolder::create(void* pointer, uint32_t length, QRVFreeFn freeFn)
{
    TraceScope scope("DirectMemoryHolder::create");
    // A failed allocation gives null rather than an exception; QRVRasterDataBlock::init checks for
    // that null.
    try {
        return new DirectMemoryHolder(pointer, length, freeFn);
    } catch (...) {
        return nullptr;
    }
}

DirectMemoryHolder::~DirectMemoryHolder()
{
    // The blob fields are read only while the variant is still a blob.
    tracePointer("(void*)m_data.blobVal.Val", m_type == kBlob ? m_data.blobVal.Val : nullptr);
    traceUInt("m_data.blobVal.Length", m_type == kBlob ? m_data.blobVal.Length : 0);
    if (m_type == kBlob)
        clear();
    m_type = kEmpty;
}

void DirectMemoryHolder::clear()
{
    // Fields are copied and zeroed before the memory is freed, so a second clear finds null and
    // frees nothing twice. With no free function, the memory is taken to come from new[].
    // Exceptions from freeing are swallowed.
    void* memory = m_data.blobVal.Val;
    QRVFreeFn freeFn = m_free;
    m_data.blobVal.Val = nullptr;
    m_data.blobVal.Length = 0;
    m_free = nullptr;
    if (!memory)
        return;
    try {
        if (freeFn)
            freeFn(memory);
        else
            delete[] static_cast<uint8_t*>(memory);
    } catch (...) {
    }
}

// QRVRasterDataBlock

QRVRasterDataBlock::QRVRasterDataBlock() : m_rasterId(u"0") {}

QRVRasterDataBlock::~QRVRasterDataBlock()
{
    if (m_holder)
        m_holder->release();
}

int32_t QRVRasterDataBlock::getOffsetX()
{
    return m_offsetX;
}

int32_t QRVRasterDataBlock::getOffsetY()
{
    return m_offsetY;
}

int32_t QRVRasterDataBlock::getWidth()
{
    return m_width;
}

int32_t QRVRasterDataBlock::getHeight()
{
    return m_height;
}

void QRVRasterDataBlock::getGeoReference(double* a, double* b, double* c, double* d, double* e, double* f)
{
    TraceScope scope("QRVRasterDataBlock::getGeoReference");
    // Any output pointer may be null and is skipped, while all six values are still traced. Init
    // stores B and D as 0.
    double* out[6] = {a, b, c, d, e, f};
    static const char* const names[6] = {"A", "B", "C", "D", "E", "F"};
    for (int i = 0; i < 6; ++i) {
        if (out[i])
            *out[i] = m_geo[i];
        traceDouble(names[i], m_geo[i]);
    }
}

int32_t QRVRasterDataBlock::getPixelDepth()
{
    return m_depth;
}

CImsVariant* QRVRasterDataBlock::getData()
{
    // The caller receives its own reference and must release it; the result is null before a
    // successful init.
    if (m_holder)
        m_holder->addRef();
    return m_holder;
}

const ImsUString& QRVRasterDataBlock::getRasterID()
{
    return m_rasterId;
}

bool QRVRasterDataBlock::init(int32_t depth, HCvDecodeBuffer& buffer, const HCvGeoNavigator& navigator,
                              QRVFreeFn freeFn)
{
    TraceScope scope("QRVRasterDataBlock::init");
    const uint64_t size = HCvDecodeBufConfig::getBufferSize(buffer);
    // The holder's length is 32-bit, so a larger buffer is refused, as is an empty one; the
    // block's fields then stay untouched.
    if (!buffer.pBits || size == 0 || size > UINT32_MAX)
        return false;
    m_depth = depth;
    // Scene sizes are doubles rounded half up: a width of 59.5 gives 60.
    m_width = static_cast<int32_t>(std::floor(buffer.scene.width + 0.5));
    m_height = static_cast<int32_t>(std::floor(buffer.scene.height + 0.5));
    m_offsetX = 0;
    m_offsetY = 0;
    double xres = 0, yres = 0;
    navigator.getGeoResolutionAtMag(xres, yres);
    // The corner of the first pixel delivered: the buffer's (rounded) scene
    // origin, at the navigator's magnification.
    const HCvPoint corner =
        navigator.convertPoint(HCvPoint{buffer.scene.x, buffer.scene.y}, HCV_SPACE_MAG, HCV_SPACE_GEO);
    m_geo[0] = xres;
    m_geo[1] = 0;
    m_geo[2] = corner.x;
    m_geo[3] = 0;
    m_geo[4] = yres;
    m_geo[5] = corner.y;
    DirectMemoryHolder* holder = DirectMemoryHolder::create(buffer.pBits, static_cast<uint32_t>(size), freeFn);
    if (!holder)
        return false;
    // Only once the holder exists does the buffer give up its bits; if create fails, the buffer
    // still owns them. Any earlier holder is released after the new one is in hand.
    buffer.pBits = nullptr;
    if (m_holder)
        m_holder->release();
    m_holder = holder;
    return true;
}

// QRVContentView

QRVContentView::QRVContentView(IHCContentImp* imp, const HCvGeoNavigator& navigator) : m_imp(imp)
{
    if (imp)
        imp->AddRef();
    // The view keeps a reference to the content and its own copy of the navigator.
    m_navigator.assign(navigator);
}

// QRVRGBStream

QRVRGBStream* QRVRGBStream::create(IHCContentImp* imp, const HCvGeoNavigator& navigator)
{
    TraceScope scope("QRVRGBStream::create");
    QRVRGBStream* stream = nullptr;
    try {
        stream = new QRVRGBStream(imp, navigator);
    } catch (...) {
        stream = nullptr;
    }
    traceReturnPointer(stream);
    return stream;
}

int32_t QRVRGBStream::hasMore()
{
    return m_pending.load();
}

int32_t QRVRGBStream::getFetchModes()
{
    return 4;
}

int32_t QRVRGBStream::setFetchMode(int32_t)
{
    return 0;
}

void QRVRGBStream::reset()
{
    TraceScope scope("QRVRGBStream::reset");
    m_pending = 1;
}

IImsRasterDataBlock* QRVRGBStream::getData()
{
    TraceScope scope("QRVRGBStream::getData");
    // The exchange clears the flag atomically, so of two concurrent calls only one decodes. A view
    // without content still clears the flag and gives null.
    if (m_pending.exchange(0) == 0 || !m_view.imp()) {
        traceReturnInt(0);
        return nullptr;
    }
    IImsRasterDataBlock* block = nullptr;
    try {
        block = decode();
    } catch (...) {
        block = nullptr;
    }
    traceReturnPointer(block);
    return block;
}

IImsRasterDataBlock* QRVRGBStream::decode()
{
    HCvDecodeBufConfig mgr;
    HCvDecodeBuffer view{};
    const HCvGeoNavigator& navigator = m_view.navigator();
    navigator.getScene(view, HCV_SPACE_MAG, true);
    const HCvRasterProps& props = navigator.getRasterProps();
    HCvDecodeBufConfig::init(mgr, view.scene, props, false);
    HCvDecodeBufConfig::setDataType(mgr, HCV_TYPE_UINT8);
    // ArcIMS learns only width, height and depth: rows carry no padding.
    HCvDecodeBufConfig::setAlignment(mgr, 1);
    // Other band counts keep depth 3 and the buffer's default layout; 1, 3 and 4 bands get
    // four-byte pixels reported as depth 7.
    int32_t depth = 3;
    if (props.bands == 1 || props.bands == 3 || props.bands == 4) {
        // Every one of these is delivered as RGB, whatever its own model.
        HCvDecodeBufConfig::setColorModel(mgr, HCV_CM_RGB);
        HCvDecodeBufConfig::setPixelStride(mgr, 4);
        // For 3 or 4 bands, reversed band order puts blue, green, red in the first three bytes of
        // each pixel; a single band is left unordered.
        if (props.bands != 1)
            HCvDecodeBufConfig::setBandOrder3(mgr, 2, 1, 0);
        depth = 7;
    }
    const uint64_t size = HCvDecodeBufConfig::getBufferSize(mgr);
    if (size == 0 || size > UINT32_MAX || HCvDecodeBufConfig::alloc(mgr, nullptr) == 0)
        return nullptr;
    // Filled with 0xFF first, so any byte Decode leaves unwritten, such as the fourth of each
    // pixel, reads 0xFF.
    std::memset(mgr.pBits, 0xFF, static_cast<size_t>(size));
    const HRESULT hr = m_view.imp()->Decode(&mgr, HCV_BEST_QUALITY, nullptr);
    traceResult(hr, "m_imp->Decode( &mgr.getBuf(), HCV_BEST_QUALITY, NULL )");
    if (FAILED(hr))
        return nullptr;
    auto* block = new (std::nothrow) QRVRasterDataBlock();
    if (!block)
        return nullptr;
    // The memory came from alloc, so it goes back through free.
    if (!block->init(depth, mgr, navigator, &std::free)) {
        block->release();
        return nullptr;
    }
    return block;
}

// QRVRaster

QRVRaster* QRVRaster::create(IHCContentImp* imp, const HCvGeoNavigator& navigator)
{
    TraceScope scope("QRVRaster::create");
    QRVRaster* raster = nullptr;
    try {
        raster = new QRVRaster(imp, navigator);
    } catch (...) {
        raster = nullptr;
    }
    traceReturnPointer(raster);
    return raster;
}

IImsObject* QRVRaster::getStreams()
{
    return nullptr;
}

IImsRasterInputStream* QRVRaster::getRGBStream()
{
    TraceScope scope("QRVRaster::getRGBStream");
    // Each call makes a fresh stream that shares the view's content and navigator.
    return QRVRGBStream::create(m_view.imp(), m_view.navigator());
}

} // namespace Halcyra

