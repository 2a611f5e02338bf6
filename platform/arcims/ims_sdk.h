// The map server's plug-in kit, as far as a raster data-source plug-in
// uses it: reference-counted objects with numbered interface ids, UTF-16
// strings, workspaces, datasets and their collection, raster queries with
// spatial filters, rasters, RGB streams and data blocks, variants that carry
// pixel memory, a directory browser, file functions, a path join, a
// message function and DOM elements.
//
// Virtual operations keep the order the server calls them in. Every object
// handed from one side to the other carries one reference for the
// receiver, who releases it. Counts change atomically; an object is used
// by one thread at a time unless stated. Every object of these classes
// (the plug-in's included) is counted while it lives: ImsLiveObjects.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A UTF-16 text with its UTF-8 form made when the text is set, so a const
// string may be read from several threads. A text that is not valid UTF-16
// (or UTF-8, when made from it) keeps the part before the fault.
class ImsUString {
public:
    ImsUString() = default;
    explicit ImsUString(const char16_t* text);
    explicit ImsUString(std::u16string text);
    static ImsUString fromUtf8(const char* text);

    const char16_t* c_str() const { return m_text.c_str(); }
    const std::u16string& text() const { return m_text; }
    // The UTF-8 form; valid while the string is unchanged.
    const char* narrow() const { return m_narrow.c_str(); }
    bool empty() const { return m_text.empty(); }
    size_t length() const { return m_text.size(); }
    // Every `from` becomes `to`.
    void replace(char16_t from, char16_t to);
    bool operator==(const ImsUString& other) const { return m_text == other.m_text; }

private:
    void makeNarrow();
    std::u16string m_text;
    std::string m_narrow;
};

// The reference count every object speaks: slot 0 the destructor, then
// addRef and release (which deletes at 0).
class IImsRefCnt {
public:
    IImsRefCnt();
    IImsRefCnt(const IImsRefCnt&);
    IImsRefCnt& operator=(const IImsRefCnt&) = default;
    virtual ~IImsRefCnt();
    virtual long addRef() = 0;
    virtual long release() = 0;
};

// Objects by interface id: queryInterface gives the object with a new
// reference, or null; clone a new object (count 1) or null.
class IImsObject : public IImsRefCnt {
public:
    virtual IImsObject* queryInterface(int32_t id) = 0;
    virtual IImsObject* clone() = 0;
};

// Interface ids the plug-in answers.
constexpr int32_t IMS_ID_DATASET = 4;
constexpr int32_t IMS_ID_OBJECT = 24;
constexpr int32_t IMS_ID_WORKSPACE = 43;
constexpr int32_t IMS_ID_DATA_WORKSPACE = 47;
constexpr int32_t IMS_ID_RASTER_DATASET = 100;
constexpr int32_t IMS_ID_RASTER = 103;
constexpr int32_t IMS_ID_RASTER_STREAM = 104;
constexpr int32_t IMS_ID_RASTER_BLOCK = 106;

// What every object of the kit and its plug-ins does alike: addRef,
// release (deleting at 0), queryInterface answering the listed ids with the
// object itself (a new reference), clone null unless overridden.
template <class Interface, int32_t... Ids>
class ImsCounted : public Interface {
public:
    long addRef() override { return ++m_ref; }
    long release() override
    {
        const long left = --m_ref;
        if (left == 0)
            delete this;
        return left;
    }
    IImsObject* queryInterface(int32_t id) override
    {
        if (!((id == Ids) || ... || false))
            return nullptr;
        addRef();
        return this;
    }
    IImsObject* clone() override { return nullptr; }

protected:
    std::atomic<long> m_ref{1};
};

class IImsCoordSys : public IImsObject {};

class IImsEnvelope : public IImsObject {
public:
    virtual void setCoords(double minx, double miny, double maxx, double maxy) = 0;
    virtual double getMinX() const = 0;
    virtual double getMinY() const = 0;
    virtual double getMaxX() const = 0;
    virtual double getMaxY() const = 0;
    virtual double getWidth() const = 0;
    virtual double getHeight() const = 0;
};
// A new envelope (count 1), all zero.
IImsEnvelope* ImsCreateEnvelope();

class IImsGeometry : public IImsObject {
public:
    // The geometry's envelope with a reference for the caller.
    virtual IImsEnvelope* getEnvelope() = 0;
};

constexpr int32_t IMS_FILTER_ENTRY_SPATIAL = 1;
class IImsSpatialFilter : public IImsObject {
public:
    virtual IImsGeometry* getGeometry() = 0; // with a reference
    // 1: the point of the envelope's corner; others: the whole envelope.
    virtual int32_t getMode() = 0;
};

// The filters of a query; each entry has a kind (1: a spatial filter).
class IImsSpatialFilterEnum : public IImsObject {
public:
    // The first (next) entry with a reference, its kind in *kind; null at
    // the end.
    virtual IImsObject* first(int32_t* kind) = 0;
    virtual IImsObject* next(int32_t* kind) = 0;
};

constexpr int32_t IMS_QUERY_GEOGRAPHIC = 1;
class IImsRasterQuery : public IImsObject {
public:
    virtual void getPixelWindow(int32_t* column, int32_t* row, int32_t* width, int32_t* height) = 0;
    virtual int32_t getKind() = 0;
    virtual IImsSpatialFilterEnum* getSpatialFilters() = 0; // with a reference, or null
    virtual void getOutputSize(int32_t* width, int32_t* height) = 0;
};

// A typed value; type 7 carries a blob (pointer and byte count). Made with
// the kit's own allocator. Counted; release deletes at 0.
class CImsVariant {
public:
    enum : uint16_t { kEmpty = 0, kBlob = 7 };
    struct Blob {
        void* Val;
        uint32_t Length;
    };
    union Data {
        Blob blobVal;
        int64_t intVal;
        double doubleVal;
    };

    CImsVariant();
    virtual ~CImsVariant();
    // Copies of blobs are not made: null.
    virtual CImsVariant* clone();
    virtual CImsVariant* queryInterface(int32_t id);
    virtual long release();
    virtual long addRef();

    static void* operator new(size_t size);
    static void operator delete(void* p);

    uint16_t m_type = kEmpty;
    Data m_data{};

protected:
    std::atomic<long> m_ref{1};
};

class IImsData : public IImsObject {};

class IImsRasterDataBlock : public IImsData {
public:
    virtual int32_t getOffsetX() = 0;
    virtual int32_t getOffsetY() = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
    // x = A col + B row + C, y = D col + E row + F, at pixel corners.
    virtual void getGeoReference(double* a, double* b, double* c, double* d, double* e, double* f) = 0;
    // 7: four bytes per pixel (blue, green, red, unused); 3: the raster's
    // own 8-bit samples.
    virtual int32_t getPixelDepth() = 0;
    virtual CImsVariant* getData() = 0; // with a reference
    virtual const ImsUString& getRasterID() = 0;
};

class IImsRasterInputStream : public IImsObject {
public:
    virtual int32_t hasMore() = 0;
    virtual IImsRasterDataBlock* getData() = 0; // a new block, or null
    virtual int32_t getFetchModes() = 0;
    virtual int32_t setFetchMode(int32_t mode) = 0;
    virtual void reset() = 0;
};

class IImsRaster : public IImsObject {
public:
    virtual IImsObject* getStreams() = 0;
    virtual IImsRasterInputStream* getRGBStream() = 0; // a new stream
};

class IImsDataset : public IImsObject {
public:
    virtual void addDataListener(IImsObject* listener) = 0;
    virtual void removeDataListener(IImsObject* listener) = 0;
    virtual const ImsUString& getName() = 0;
};

class IImsRasterDataset : public IImsDataset {
public:
    virtual IImsObject* getRasterBands() = 0;
    virtual IImsCoordSys* getCoordSys() = 0;
    virtual IImsObject* getFootPrint() = 0;
    virtual IImsEnvelope* getExtent() = 0; // with a reference, or null
    virtual int32_t isGeoReferenced() = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
    virtual void getGeoReference(double* a, double* b, double* c, double* d, double* e, double* f) = 0;
    virtual IImsObject* getColorMap() = 0;
    // A new raster for the query, or null. status is not used.
    virtual IImsRaster* search(IImsRasterQuery* query, int32_t* status) = 0;
};

// Datasets by number and name. setAt takes a reference of its own; the
// getters hand one out. Safe from several threads.
class IImsDatasetCollection : public IImsObject {
public:
    virtual void setAt(int32_t index, IImsDataset* dataset) = 0;
    virtual int32_t count() = 0;
    virtual IImsDataset* getAt(int32_t index) = 0;
    virtual IImsDataset* find(const ImsUString& name) = 0;
};
IImsDatasetCollection* ImsCreateDatasetCollection();

class IImsWorkspace : public IImsObject {
public:
    virtual int32_t connect(const ImsUString& path, const ImsUString& name) = 0;
    virtual void disconnect() = 0;
    virtual const ImsUString& getName() = 0;
    virtual IImsDatasetCollection* getDatasets() = 0; // with a reference
    virtual IImsDataset* getDataset(const ImsUString& name) = 0; // with a reference
    virtual void setDefaultCoordSys(IImsCoordSys* coordSys) = 0;
    virtual IImsCoordSys* getDefaultCoordSys() = 0;
    virtual IImsObject* getTableFields() = 0;
};

// A query the server fills: pixel window, kind, filters, output size.
class ImsRasterQuery final : public ImsCounted<IImsRasterQuery> {
public:
    ImsRasterQuery() = default;
    void getPixelWindow(int32_t* column, int32_t* row, int32_t* width, int32_t* height) override;
    int32_t getKind() override { return kind; }
    IImsSpatialFilterEnum* getSpatialFilters() override;
    void getOutputSize(int32_t* width, int32_t* height) override;

    // Adds a filter entry of the kind over the envelope.
    void addFilter(int32_t entryKind, int32_t mode, double minx, double miny, double maxx, double maxy);

    int32_t window[4] = {0, 0, 1, 1};
    int32_t kind = IMS_QUERY_GEOGRAPHIC;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;

private:
    ~ImsRasterQuery() override;
    struct Entry {
        int32_t kind;
        int32_t mode;
        double box[4];
    };
    std::vector<Entry> m_entries;
};

// A DOM element's attributes by UTF-16 name.
class ImsDomElement {
public:
    explicit ImsDomElement(std::u16string tag = u"") : m_tag(std::move(tag)) {}
    void setAttribute(const std::u16string& name, const std::u16string& value) { m_attributes[name] = value; }
    // The value, or null when absent.
    const char16_t* getAttribute(const char16_t* name) const;
    const std::u16string& tag() const { return m_tag; }

private:
    std::u16string m_tag;
    std::map<std::u16string, std::u16string> m_attributes;
};

// The regular files of a directory whose names match a mask ('*' and '?';
// letters compare without case), in byte order of their names.
class ImsDirectoryBrowser {
public:
    ImsDirectoryBrowser(const ImsUString& directory, const ImsUString& mask);
    bool first(ImsUString& name);
    bool next(ImsUString& name);
    // 0, or the errno why the directory could not be opened or read to its
    // end; the browser then holds no name.
    int error() const { return m_error; }

private:
    std::vector<std::string> m_names;
    size_t m_at = 0;
    int m_error = 0;
};

// File functions: fopen on the UTF-8 form (a directory is not opened),
// fread, fclose.
FILE* ImsFileOpen(const ImsUString& path, const char* mode);
size_t ImsFileRead(void* buffer, size_t size, size_t count, FILE* file);
int ImsFileClose(FILE* file);
// directory + '/' + name (the directory's trailing separators dropped).
ImsUString ImsPathJoin(const ImsUString& directory, const ImsUString& name);

// The server's message log. The handler (null: standard error) receives
// every message with its level.
using ImsMessageHandler = void (*)(void* context, int32_t level, const char* text);
void ImsSetMessageHandler(ImsMessageHandler handler, void* context);
void ImsMessage(int32_t level, const char* text);

// Objects of the kit's classes (and of classes derived from them) alive
// now.
int32_t ImsLiveObjects();
