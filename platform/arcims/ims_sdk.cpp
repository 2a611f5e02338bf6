/*
 * Implements the plug-in kit's shared pieces. These are UTF-16 strings that keep a UTF-8 copy in
 * step, a process-wide live-object count kept by IImsRefCnt and CImsVariant, and the kit's
 * concrete counted objects. A raster query turns its stored filter entries into a fresh
 * enumeration of spatial filters, each wrapping a geometry that wraps an envelope, with each layer
 * owning one reference to the layer below. The dataset collection guards its vector with a mutex
 * and takes or drops references outside it. A directory browser reads and sorts its whole filtered
 * listing at construction, then hands names out through first/next.
 */
#include "ims_sdk.h"

#include "hc_text.h"
#include "hcos_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Raised by the IImsRefCnt and CImsVariant constructors (the copy constructor too) and lowered by
// their destructors; ImsLiveObjects reads it. It is atomic so objects made and dropped on
// different threads keep it exact.
std::atomic<int32_t> g_live{0};

// Guards handler and context together, so ImsMessage never pairs one handler with another
// handler's context.
std::mutex g_messageMutex;
ImsMessageHandler g_messageHandler = nullptr;
void* g_messageContext = nullptr;

// Releases, with std::free, the conversion buffers held in fromUtf8 and makeNarrow.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};

// '*' any run, '?' one character; ASCII letters compare without case.
bool matches(const char* mask, const char* name)
{
    // Recursive. An empty mask matches only an empty name. For example, '*.qrv' on 'a.qrv': the
    // star first tries '.qrv' against 'a.qrv', which fails at '.' versus 'a', then against '.qrv',
    // which succeeds.
    if (*mask == '\0')
        return *name == '\0';
    if (*mask == '*') {
        // The star tries each suffix of the name, the empty one at the terminator included, so it
        // can swallow zero or more characters. The terminator test comes after the attempt so that
        // the empty suffix is tried.
        for (const char* n = name;; ++n) {
            if (matches(mask + 1, n))
                return true;
            if (*n == '\0')
                return false;
        }
    }
    if (*name == '\0')
        return false;
    // A '?' takes any one character. The unsigned char cast keeps bytes above 127 in tolower's
    // valid range.
    if (*mask != '?' && std::tolower(static_cast<unsigned char>(*mask)) != std::tolower(static_cast<unsigned char>(*name)))
        return false;
    return matches(mask + 1, name + 1);
}

// m_box holds minx, miny, maxx, maxy in that order. Width and height are plain differences of
// those slots.
class Envelope final : public ImsCounted<IImsEnvelope> {
public:
    IImsObject* clone() override
    {
        // The copy starts at count 1, owned by the caller.
        auto* copy = new Envelope();
        copy->setCoords(m_box[0], m_box[1], m_box[2], m_box[3]);
        return copy;
    }
    void setCoords(double minx, double miny, double maxx, double maxy) override
    {
        m_box[0] = minx;
        m_box[1] = miny;
        m_box[2] = maxx;
        m_box[3] = maxy;
    }
    double getMinX() const override { return m_box[0]; }
    double getMinY() const override { return m_box[1]; }
    double getMaxX() const override { return m_box[2]; }
    double getMaxY() const override { return m_box[3]; }
    double getWidth() const override { return m_box[2] - m_box[0]; }
    double getHeight() const override { return m_box[3] - m_box[1]; }

private:
    double m_box[4] = {0, 0, 0, 0};
};

// Takes over the caller's reference to the envelope (the constructor does no addRef) and drops it
// on destruction. getEnvelope hands out an extra reference each call.
class Geometry final : public ImsCounted<IImsGeometry> {
public:
    explicit Geometry(IImsEnvelope* envelope) : m_envelope(envelope) {}
    IImsEnvelope* getEnvelope() override
    {
        m_envelope->addRef();
        return m_envelope;
    }

private:
    // Private, so the object is destroyed only through release.
    ~Geometry() override { m_envelope->release(); }
    IImsEnvelope* m_envelope;
};

// Same ownership pattern as Geometry: it adopts the geometry reference and releases it on
// destruction. The mode is stored as given.
class SpatialFilter final : public ImsCounted<IImsSpatialFilter> {
public:
    SpatialFilter(IImsGeometry* geometry, int32_t mode) : m_geometry(geometry), m_mode(mode) {}
    IImsGeometry* getGeometry() override
    {
        m_geometry->addRef();
        return m_geometry;
    }
    int32_t getMode() override { return m_mode; }

private:
    ~SpatialFilter() override { m_geometry->release(); }
    IImsGeometry* m_geometry;
    int32_t m_mode;
};

// Entries stay in insertion order, each holding one reference that the destructor drops. m_at is
// the cursor shared by first and next, so first restarts the walk.
class FilterEnum final : public ImsCounted<IImsSpatialFilterEnum> {
public:
    IImsObject* first(int32_t* kind) override
    {
        m_at = 0;
        return next(kind);
    }
    IImsObject* next(int32_t* kind) override
    {
        // Past the end the cursor stays put, so further next calls keep returning null.
        if (m_at >= m_entries.size())
            return nullptr;
        const auto& e = m_entries[m_at++];
        if (kind)
            *kind = e.first;
        // The caller gets its own reference; the entry keeps the enumeration's.
        e.second->addRef();
        return e.second;
    }
    // Adopts the caller's reference rather than taking a new one.
    void add(int32_t kind, IImsObject* object) { m_entries.emplace_back(kind, object); }

private:
    ~FilterEnum() override
    {
        for (auto& e : m_entries)
            e.second->release();
    }
    std::vector<std::pair<int32_t, IImsObject*>> m_entries;
    size_t m_at = 0;
};

// A sparse vector indexed by position, where gaps are null slots.
class DatasetCollection final : public ImsCounted<IImsDatasetCollection> {
public:
    void setAt(int32_t index, IImsDataset* dataset) override
    {
        // Negative indices are ignored.
        if (index < 0)
            return;
        // The new reference is taken before the lock and the old one dropped after it, so release,
        // which may delete the old dataset, never runs under m_mutex. Setting a dataset over
        // itself stays balanced because addRef comes first.
        if (dataset)
            dataset->addRef();
        IImsDataset* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Growing fills the gap with nulls. For example, setAt(2, b) on an empty collection
            // gives count 3 with slots 0 and 1 null.
            if (size_t(index) >= m_items.size())
                m_items.resize(size_t(index) + 1, nullptr);
            old = m_items[size_t(index)];
            m_items[size_t(index)] = dataset;
        }
        if (old)
            old->release();
    }
    int32_t count() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int32_t(m_items.size());
    }
    IImsDataset* getAt(int32_t index) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Null for a negative or out-of-range index and for an empty slot.
        if (index < 0 || size_t(index) >= m_items.size() || !m_items[size_t(index)])
            return nullptr;
        m_items[size_t(index)]->addRef();
        return m_items[size_t(index)];
    }
    IImsDataset* find(const ImsUString& name) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Linear scan with exact UTF-16 comparison (no case folding); the first match in index
        // order wins.
        for (IImsDataset* d : m_items)
            if (d && d->getName() == name) {
                d->addRef();
                return d;
            }
        return nullptr;
    }

private:
    ~DatasetCollection() override
    {
        for (IImsDataset* d : m_items)
            if (d)
                d->release();
    }
    std::mutex m_mutex;
    std::vector<IImsDataset*> m_items;
};

} // namespace

// A null pointer gives the empty string.
ImsUString::ImsUString(const char16_t* text) : m_text(text ? text : u"")
{
    // The constructors and replace rebuild m_narrow, so narrow() follows the text after each
    // change.
    makeNarrow();
}

ImsUString::ImsUString(std::u16string text) : m_text(std::move(text))
{
    makeNarrow();
}

ImsUString ImsUString::fromUtf8(const char* text)
{
    // Converts UTF-8 to UTF-16, then builds through the char16_t* constructor, which converts back
    // to make the UTF-8 form. A null conversion result is thrown as bad_alloc.
    std::unique_ptr<char16_t, FreeDeleter<char16_t>> wide(Halcyra::utf8ToUtf16(text ? text : ""));
    if (!wide)
        throw std::bad_alloc();
    return ImsUString(wide.get());
}

void ImsUString::replace(char16_t from, char16_t to)
{
    std::replace(m_text.begin(), m_text.end(), from, to);
    makeNarrow();
}

void ImsUString::makeNarrow()
{
    // A null result is thrown as bad_alloc before m_narrow is assigned, so the old UTF-8 form
    // stays.
    std::unique_ptr<char, FreeDeleter<char>> narrow(Halcyra::utf16ToUtf8(m_text.c_str()));
    if (!narrow)
        throw std::bad_alloc();
    m_narrow = narrow.get();
}

IImsRefCnt::IImsRefCnt()
{
    ++g_live;
}

// A copy is counted too, which pairs it with its own destructor's decrement.
IImsRefCnt::IImsRefCnt(const IImsRefCnt&)
{
    ++g_live;
}

IImsRefCnt::~IImsRefCnt()
{
    --g_live;
}

CImsVariant::CImsVariant()
{
    ++g_live;
}

CImsVariant::~CImsVariant()
{
    --g_live;
}

CImsVariant* CImsVariant::clone()
{
    return nullptr;
}

// Answers no interface id.
CImsVariant* CImsVariant::queryInterface(int32_t)
{
    return nullptr;
}

// The decremented value is read once, so only the caller that brings the count to 0 deletes.
long CImsVariant::release()
{
    const long left = --m_ref;
    if (left == 0)
        delete this;
    return left;
}

long CImsVariant::addRef()
{
    return ++m_ref;
}

// Allocates with malloc, matching the free in operator delete, and throws bad_alloc rather than
// returning null.
void* CImsVariant::operator new(size_t size)
{
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}

void CImsVariant::operator delete(void* p)
{
    std::free(p);
}

IImsEnvelope* ImsCreateEnvelope()
{
    return new Envelope();
}

IImsDatasetCollection* ImsCreateDatasetCollection()
{
    return new DatasetCollection();
}

ImsRasterQuery::~ImsRasterQuery() = default;

void ImsRasterQuery::getPixelWindow(int32_t* column, int32_t* row, int32_t* width, int32_t* height)
{
    *column = window[0];
    *row = window[1];
    *width = window[2];
    *height = window[3];
}

// Builds a new enumeration on each call. The envelope's initial reference goes to the Geometry,
// the Geometry's to the SpatialFilter, and the filter's to the enumeration, so releasing the
// enumeration frees all three.
IImsSpatialFilterEnum* ImsRasterQuery::getSpatialFilters()
{
    auto* filters = new FilterEnum();
    for (const Entry& e : m_entries) {
        IImsEnvelope* envelope = ImsCreateEnvelope();
        envelope->setCoords(e.box[0], e.box[1], e.box[2], e.box[3]);
        filters->add(e.kind, new SpatialFilter(new Geometry(envelope), e.mode));
    }
    return filters;
}

void ImsRasterQuery::getOutputSize(int32_t* width, int32_t* height)
{
    *width = outputWidth;
    *height = outputHeight;
}

// Entries keep the order added; getSpatialFilters replays them.
void ImsRasterQuery::addFilter(int32_t entryKind, int32_t mode, double minx, double miny, double maxx, double maxy)
{
    m_entries.push_back(Entry{entryKind, mode, {minx, miny, maxx, maxy}});
}

const char16_t* ImsDomElement::getAttribute(const char16_t* name) const
{
    if (!name)
        return nullptr;
    auto found = m_attributes.find(name);
    // The pointer refers to the map's own string and stays valid until that attribute is set again
    // or the element is destroyed.
    return found == m_attributes.end() ? nullptr : found->second.c_str();
}

// The whole listing is read here; first and next only walk the stored names.
ImsDirectoryBrowser::ImsDirectoryBrowser(const ImsUString& directory, const ImsUString& mask)
{
    hcos::DirectoryReader reader;
    // A failed open records errno and leaves the list empty.
    if (reader.open(directory.narrow()) != 0) {
        m_error = errno;
        return;
    }
    std::string name;
    bool isDirectory = false;
    // Directories are skipped; other entries, symbolic links included (as the tests show), are
    // tested against the mask.
    while (reader.next(name, isDirectory))
        if (!isDirectory && matches(mask.narrow(), name.c_str()))
            m_names.push_back(name);
    // An error that stops the walk early is picked up here.
    m_error = reader.readError();
    if (m_error != 0)
        m_names.clear(); // never a short listing
    // std::string compares bytes, so '.qrv' and 'C.QRV' sort before 'a.qrv'.
    std::sort(m_names.begin(), m_names.end());
}

bool ImsDirectoryBrowser::first(ImsUString& name)
{
    m_at = 0;
    return next(name);
}

bool ImsDirectoryBrowser::next(ImsUString& name)
{
    // False once past the last name; each hit converts the stored UTF-8 name back into an
    // ImsUString.
    if (m_at >= m_names.size())
        return false;
    name = ImsUString::fromUtf8(m_names[m_at++].c_str());
    return true;
}

FILE* ImsFileOpen(const ImsUString& path, const char* mode)
{
    return hcos::openFile(path.narrow(), mode);
}

size_t ImsFileRead(void* buffer, size_t size, size_t count, FILE* file)
{
    // A null file reads nothing.
    return file ? std::fread(buffer, size, count, file) : 0;
}

int ImsFileClose(FILE* file)
{
    // A null file gives EOF, fclose's failure value.
    return file ? std::fclose(file) : EOF;
}

ImsUString ImsPathJoin(const ImsUString& directory, const ImsUString& name)
{
    std::u16string text = directory.text();
    // Strips every trailing slash or backslash, then joins with one '/'. '/a/b//' and 'x.qrv' give
    // '/a/b/x.qrv'; an empty directory, or one made only of separators, gives '/x.qrv'.
    while (!text.empty() && (text.back() == u'/' || text.back() == u'\\'))
        text.pop_back();
    return ImsUString(text + u"/" + name.text());
}

void ImsSetMessageHandler(ImsMessageHandler handler, void* context)
{
    std::lock_guard<std::mutex> lock(g_messageMutex);
    g_messageHandler = handler;
    g_messageContext = context;
}

void ImsMessage(int32_t level, const char* text)
{
    // The lock is held while the handler runs, so messages are delivered one at a time and a
    // handler change waits for a running message.
    std::lock_guard<std::mutex> lock(g_messageMutex);
    if (g_messageHandler)
        g_messageHandler(g_messageContext, level, text ? text : "");
    else
        std::fprintf(stderr, "[%d] %s\n", level, text ? text : "");
}

int32_t ImsLiveObjects()
{
    return g_live.load();
}
