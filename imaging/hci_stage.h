// Images as reference-counted chains of image stages, the scene record and
// its clipper, the read delegates and the read protocol shared by every stage.
//
// Threading: reference counts change with interlocked operations, so a stage
// may be retained and released from any thread. Everything else (strip plan,
// delegates, properties) is unguarded: one thread reads a chain at a time.
#pragma once

#include "hc_pixel.h"
#include "hci_status.h"

#include <cstdint>
#include <memory>

namespace Halcyra {

class HCIBandBuffer;
class HCIGeoCoord;
class HCIMetadataDatabase;
class HCIPixelLookupTable;
class HCIRowMask;

// Base of every image, stage, filter and stage manager. A new object starts
// with the count 1, held by its creator.
class HCIReferenceCountedObject {
public:
    HCIReferenceCountedObject() = default;
    virtual ~HCIReferenceCountedObject();
    HCIReferenceCountedObject(const HCIReferenceCountedObject&) = delete;
    HCIReferenceCountedObject& operator=(const HCIReferenceCountedObject&) = delete;

    // The new count.
    virtual int32_t retain();
    // The new count while above 0; at 0 the object deletes itself and the
    // result is of no use.
    virtual int32_t release();

    int32_t getRefCount() const { return m_refCount; }

private:
    volatile int32_t m_refCount = 1;
};

// Holds one reference to a reference-counted object. Assigning a pointer
// retains it (when not null) before releasing the held one, so assigning the
// object already held is safe. adopt() takes over a reference the caller
// already owns (the count 1 of a freshly created object) without retaining.
template <class T>
class HCIRefPtr {
public:
    HCIRefPtr() = default;
    explicit HCIRefPtr(T* object) { assign(object); }
    HCIRefPtr(const HCIRefPtr& other) { assign(other.m_object); }
    HCIRefPtr(HCIRefPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    template <class U>
    HCIRefPtr(const HCIRefPtr<U>& other) { assign(other.get()); }
    ~HCIRefPtr() { reset(); }

    HCIRefPtr& operator=(T* object)
    {
        assign(object);
        return *this;
    }
    HCIRefPtr& operator=(const HCIRefPtr& other)
    {
        assign(other.m_object);
        return *this;
    }
    HCIRefPtr& operator=(HCIRefPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }

    // Releases the held object (when there is one) and clears the pointer.
    void reset()
    {
        T* old = m_object;
        m_object = nullptr;
        if (old)
            old->release();
    }
    // Holds object without retaining it: the caller hands over its reference.
    void adopt(T* object)
    {
        T* old = m_object;
        m_object = object;
        if (old)
            old->release();
    }
    // Gives up the held reference to the caller without releasing it.
    T* detach()
    {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    void assign(T* object)
    {
        if (object)
            object->retain();
        T* old = m_object;
        m_object = object;
        if (old)
            old->release();
    }

    T* m_object = nullptr;
};

// floor(v + 0.5) as a 64-bit integer: rounds half up. NaN gives 0; values
// beyond the 64-bit range saturate.
int64_t hciRoundHalfUp(double v);

// A scene: upper-left corner, width and height in pixels of the image at the
// scene's magnification (fractions allowed), and the magnification (1.0 full
// resolution). A plain value.
struct HCISceneRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double magnification = -1.0;

    HCISceneRect() = default;
    HCISceneRect(double x_, double y_, double width_, double height_, double magnification_)
        : x(x_), y(y_), width(width_), height(height_), magnification(magnification_)
    {
    }

    // Whole-pixel views, each rounded half up.
    int64_t getUpperLeftColumn() const { return hciRoundHalfUp(x); }
    int64_t getUpperLeftRow() const { return hciRoundHalfUp(y); }
    // Saturated like the corners themselves (a huge scene must not overflow).
    int64_t getNumColumns() const { return difference(hciRoundHalfUp(x + width), hciRoundHalfUp(x)); }
    int64_t getNumRows() const { return difference(hciRoundHalfUp(y + height), hciRoundHalfUp(y)); }
    int64_t getLowerRightColumn() const { return difference(hciRoundHalfUp(x + width), 1); }
    int64_t getLowerRightRow() const { return difference(hciRoundHalfUp(y + height), 1); }
    double getRight() const { return x + width; }
    double getBottom() const { return y + height; }

    bool operator==(const HCISceneRect& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height &&
               magnification == o.magnification;
    }
    bool operator!=(const HCISceneRect& o) const { return !(*this == o); }

private:
    static int64_t difference(int64_t a, int64_t b)
    {
        int64_t d = 0;
        if (__builtin_sub_overflow(a, b, &d))
            return b < 0 ? INT64_MAX : INT64_MIN;
        return d;
    }
};

// Receives the progress of a read: fractions from 0.0 to 1.0. A non-zero
// status stops the read and is returned to the caller of the read.
class HCIProgressDelegate {
public:
    virtual ~HCIProgressDelegate();
    virtual int32_t report(float fraction) = 0;
};

// Asked during a read whether to go on: 0 goes on, anything else stops the
// read and is returned to the caller.
class HCIInterruptDelegate {
public:
    virtual ~HCIInterruptDelegate();
    virtual int32_t check() = 0;
};

// Source of per-row masks of valid pixels. No stage of this system has one.
class HCIPixelMaskSource {
public:
    virtual ~HCIPixelMaskSource();
    virtual int32_t getRowMask(const HCISceneRect& scene, HCIRowMask& mask) = 0;
};

// The scene, strip height and strip count of a read in progress.
struct HCIStripPlan {
    HCISceneRect scene;
    uint32_t stripHeight = 0;
    uint32_t numStrips = 0;
};

// Scene classification flags (classifyScene). A stage answers the flags of
// the stage below with its own added.
enum HCISceneFlags : uint32_t {
    HCI_SCENE_FILTERED = 0x01,
    HCI_SCENE_CROPPED = 0x04,
    HCI_SCENE_EMBEDDED = 0x08,
    HCI_SCENE_SCALED = 0x10,
    HCI_SCENE_REORDERED_BANDS = 0x80,
};

// An image: its properties and the scene classification. Pixels, lookup
// tables, georeferences and metadata are handed out as pointers to the
// image's own copies (null for none); the caller neither frees nor keeps them
// beyond the image's life or the next change of that property.
class HCIImage : public HCIReferenceCountedObject {
public:
    // Width and height at magnification 1.0.
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    // Dimensions of the whole image at a magnification.
    virtual int32_t getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const = 0;
    // The pixels this image delivers (null until set).
    virtual const HCIPixel* getPixelProps() const = 0;
    virtual const HCIPixel* getBackgroundPixel() const = 0;
    virtual const HCIPixel* getNoDataPixel() const = 0;
    virtual const HCIPixelLookupTable* getPixelLookupTable() const = 0;
    virtual const HCIPixel* getMinDynamicRange() const = 0;
    virtual const HCIPixel* getMaxDynamicRange() const = 0;
    virtual const HCIGeoCoord* getGeoCoord() const = 0;
    // True when the georeference is the default one made from the height.
    virtual bool isGeoCoordImplicit() const = 0;
    virtual const HCIMetadataDatabase* getMetadata() const = 0;
    virtual double getMinMagnification() const = 0;
    virtual double getMaxMagnification() const = 0;
    virtual bool isSelective() const = 0;
    // HCISceneFlags that delivering the scene involves.
    virtual uint32_t classifyScene(const HCISceneRect& scene) const = 0;

    // Answered through getPixelProps (0 when there are none).
    uint16_t getNumBands() const;
    HCIColorSpaceCode getColorSpace() const;
    // The common sample data type, 0 when the bands differ.
    HCISampleDataType getDataType() const;
    // The dynamic range spans every band's data type from minimum to maximum.
    bool hasFullDynamicRange() const;
};

// The unit of every pipeline. Implements the read protocol (read, readBegin,
// readStrip, readEnd) over the hooks decodeBegin, decodeStrip and decodeEnd.
// A stage serves one read at a time.
class HCIImageStage : public HCIImage {
public:
    HCIImageStage();
    ~HCIImageStage() override;

    // Delegates are not owned; they must outlive their use by the stage.
    virtual void setProgressDelegate(HCIProgressDelegate* delegate) = 0;
    virtual HCIProgressDelegate* getProgressDelegate() const = 0;
    virtual void setInterruptDelegate(HCIInterruptDelegate* delegate) = 0;
    virtual HCIInterruptDelegate* getInterruptDelegate() const = 0;

    // Starts a read: checks the scene (50015, 50013, 50014), fixes the strip
    // plan, calls decodeBegin, then asks the interrupt and progress delegates.
    // On any failure the plan is freed, and decodeEnd is called when
    // decodeBegin had succeeded.
    virtual int32_t readBegin(const HCISceneRect& scene);
    // Delivers one strip into stripBuffer: call after readBegin, once per
    // strip in order, with the strip scenes of getStripScene.
    virtual int32_t readStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene);
    // Ends a read; the plan is freed in every case.
    virtual int32_t readEnd();

    // Rows per strip of the next read; at least 1.
    virtual uint32_t getStripHeight() const = 0;
    // 50030 for 0.
    virtual int32_t setStripHeight(uint32_t rows) = 0;
    virtual int64_t getSceneSizeKB(const HCISceneRect& scene) const = 0;
    // Clips the scene to the image; out gets the clipper's scene in any case.
    virtual bool clipScene(const HCISceneRect& scene, HCISceneRect& out) const = 0;
    // Copies are kept; null clears.
    virtual int32_t setBackgroundPixel(const HCIPixel* pixel) = 0;
    virtual int32_t setNoDataPixel(const HCIPixel* pixel) = 0;
    virtual int32_t setGeoCoord(const HCIGeoCoord& geoCoord) = 0;
    virtual int32_t setDynamicRange(const HCIPixel& minimum, const HCIPixel& maximum) = 0;
    // Bits of precision of every band; 0 changes nothing.
    virtual int32_t setPrecision(uint8_t bits) = 0;
    virtual int32_t setPixelLookupTable(const HCIPixelLookupTable* table) = 0;
    // Replaces the metadata by a copy of database (null: empty).
    virtual int32_t initMetadata(const HCIMetadataDatabase* database) = 0;
    virtual HCIPixelMaskSource* getPixelMask() const = 0;

    // Reads a whole scene into buffer, strip by strip. The buffer's window
    // must hold the scene's columns and rows (50027) and its pixel must match
    // the stage's (50018, 50017, 50016).
    int32_t read(const HCISceneRect& scene, HCIBandBuffer& buffer);
    // Strips of the read in progress (0 outside a read).
    uint32_t getNumStrips() const;
    // The scene of strip n of the read in progress (the default scene
    // outside a read).
    HCISceneRect getStripScene(uint32_t n) const;
    // Fills the scene's columns and rows of every band of buffer's window
    // with the background pixel (else the no-data pixel, else the minimum
    // pixel), clipped to the window and to the pixel's bands.
    int32_t fillWithBackground(const HCISceneRect& scene, HCIBandBuffer& buffer) const;

protected:
    // Hooks of readBegin, readStrip and readEnd.
    virtual int32_t decodeBegin(const HCISceneRect& scene) = 0;
    virtual int32_t decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene) = 0;
    virtual int32_t decodeEnd() = 0;

    // The plan of the read in progress (null outside a read).
    const HCIStripPlan* getStripPlan() const { return m_plan.get(); }

private:
    // Step 1 of readBegin: 0, 50015, 50013 or 50014.
    int32_t checkScene(const HCISceneRect& scene) const;

    std::unique_ptr<HCIStripPlan> m_plan;
};

// A scene together with the image it refers to (not retained).
class HCISceneClipper {
public:
    // set() modes.
    enum Mode : int32_t { kNoCheck = 1, kMustBeInside = 2, kClipToImage = 3 };

    HCISceneClipper(const HCIImage* image, const HCISceneRect& scene) : m_image(image), m_scene(scene) {}
    // The whole image at full resolution.
    explicit HCISceneClipper(const HCIImage* image);

    const HCISceneRect& getScene() const { return m_scene; }
    const HCIImage* getImage() const { return m_image; }

    // Inside the image at the scene's magnification, within its range.
    bool isInside() const;
    // Rounds x, y, width and height half up (the magnification is kept).
    void round();
    // Intersects with other by their corners; false (scene unchanged) when
    // the result is empty or thinner than 1e-8.
    bool intersect(const HCISceneRect& other);
    // Intersects with the whole image at the scene's magnification.
    bool clipToImage();
    // Takes scene, then checks it by mode: 0, 50013, or 2 for an unknown mode.
    int32_t set(const HCISceneRect& scene, int32_t mode);
    // set() of the scene moved by (dx, dy).
    int32_t translate(double dx, double dy, int32_t mode);

private:
    const HCIImage* m_image;
    HCISceneRect m_scene;
};

} // namespace Halcyra
