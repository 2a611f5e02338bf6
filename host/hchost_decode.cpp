/*
 * Runs the host's info and decode commands. It parses their options, loads the JPEG 2000 decoder
 * cartridge (the one named, or the one found in the registry) and opens the image through a file
 * or stream data source. The info command then prints the image's raster, geographic and metadata
 * properties. The decode command stacks optional pixelchain objects over the decoder, sizes and
 * allocates a decode buffer, decodes a scene through the top of that stack, and writes the buffer
 * as PNM or raw bytes. DecoderSession owns the library, factory, logger, source and decoder, and
 * openAndDecode builds on it. An output that is the same file as any input the run reads is
 * refused before any work, and checked again before writing.
 */
#include "hchost_decode.h"

#include "hc_dtInterfaces.h"
#include "hc_j2kGuids.h"
#include "hc_pixelchainGuids.h"
#include "hccom_guid.h"
#include "hchost_cartridge.h"
#include "hchost_commands.h"
#include "hchost_services.h"
#include "hcv_geoContentBase.h"
#include "hci_spatialref.h"
#include "hcreg.h"
#include "hc_filespec.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace hchost {

using namespace Halcyra;

namespace {

// The decoder's result for a JPEG 2000 kit error (status 50905): a damaged
// or truncated codestream, or a band beyond the decode memory budget.
const HRESULT kKitError = HRESULT(0x8004C6D9u);
const HRESULT kFileChanged = HRESULT(0x80040BDAu); // the image changed or went while read
const HRESULT kCannotOpen = HRESULT(0x8004C707u);  // the image could not be opened (status 50951)

// Formats a result as "0x" and eight upper-case hex digits. The cast to unsigned prints a negative
// HRESULT in its two's-complement form, so E_FAIL prints 0x80004005; 16 characters hold those ten
// plus the terminator.
std::string hex(int32_t hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// A number in C-locale form; the whole text must be used.
bool parseDouble(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value);
    // from_chars takes no leading spaces or '+', and ignores the locale. The ptr test refuses
    // trailing text such as "1.5x", out-of-range text sets ec, and isfinite refuses the "inf" and
    // "nan" that from_chars would otherwise read.
    return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

bool parseInt(const std::string& text, int32_t& value)
{
    const char* end = text.data() + text.size();
    // A value outside int32_t, such as "3000000000", sets ec to result_out_of_range and is
    // refused, as are an empty string and a leading '+'.
    auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end;
}

// count numbers separated by commas; the last two (a size) positive.
bool parseNumberList(const std::string& text, double* values, int count)
{
    std::string part;
    std::istringstream in(text);
    int n = 0;
    // Each comma-separated part must read as a finite number. The n == count test stops a part
    // beyond count before it is written past the end of values; "0,0,10,5" fills four values,
    // while "1,,2" fails on its empty part.
    while (std::getline(in, part, ',')) {
        if (n == count || !parseDouble(part, values[n]))
            return false;
        ++n;
    }
    // Empty text yields no parts and fails on n == count. With count 4 the size is W,H (values 2
    // and 3); with count 2 both numbers must be positive.
    return n == count && values[count - 2] > 0 && values[count - 1] > 0;
}

bool parseScene(const std::string& text, double scene[4])
{
    return parseNumberList(text, scene, 4);
}

// A reference given by its SRS text alone.
class TextReference final : public IHCGeoSpatialReference {
public:
    explicit TextReference(std::string srs) : m_srs(std::move(srs)) {}
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // Only IUnknown and IHCGeoSpatialReference are answered; each success adds a reference
        // that the caller must release.
        if (iid != IID_IUnknown && iid != IID_IHCGeoSpatialReference)
            return E_NOINTERFACE;
        *out = static_cast<IHCGeoSpatialReference*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        // The decremented count is read once and returned from the local copy, so no member is
        // touched after delete this.
        const ULONG left = --m_count;
        if (left == 0)
            delete this;
        return left;
    }
    const char* GetWKT() override { return nullptr; }
    const char* GetSRS() override { return m_srs.c_str(); }

private:
    ~TextReference() = default;
    std::string m_srs;
    std::atomic<ULONG> m_count{1};
};

// The absolute form of a path (the file need not exist).
std::string absolutePath(const std::string& path)
{
    // An absolute path is returned unchanged, and a relative one is joined to the working
    // directory without resolving "." or "..". When getcwd fails (for example, a directory deeper
    // than PATH_MAX), the relative path is returned as given.
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

const char* colorModelName(uint32_t model)
{
    static const char* const names[] = {"none",  "RGB", "RGB with alpha", "CMYK", "grey", "grey with alpha",
                                        "RGBK",  "YIQ", "YIQK",           "multiband", "multiband with alpha"};
    // Eleven names indexed by the model value, so 0 to 10 are named and any larger value gives
    // "unknown".
    return model < sizeof names / sizeof names[0] ? names[model] : "unknown";
}

const char* dataTypeName(HCISampleDataType type)
{
    // Maps each single sample type to its short name; any other value, including a mix of types,
    // gives "mixed".
    switch (type) {
    case HCI_SAMPLE_UINT8: return "u8";
    case HCI_SAMPLE_INT8: return "s8";
    case HCI_SAMPLE_UINT16: return "u16";
    case HCI_SAMPLE_INT16: return "s16";
    case HCI_SAMPLE_UINT32: return "u32";
    case HCI_SAMPLE_INT32: return "s32";
    case HCI_SAMPLE_FLOAT32: return "f32";
    case HCI_SAMPLE_FLOAT64: return "f64";
    default: return "mixed";
    }
}

// The shortest text that reads back as v, in C-locale form.
// Plain decimal (no exponent) with the fewest digits that read back as v.
std::string number(double v)
{
    char text[400]; // the longest fixed form of a double is about 330 characters
    // Without a precision, to_chars in fixed format gives the fewest digits that read back
    // exactly, so 0.25 gives "0.25" and 1e20 gives twenty-one digits with no exponent. If it ever
    // failed, the result would be empty.
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

// The text with control characters (line ends included) as spaces, so that
// each report stays on one line.
std::string oneLine(std::string text)
{
    // Only bytes below 0x20 are replaced, so DEL and bytes of 0x80 and above (UTF-8 text included)
    // pass through unchanged.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return text;
}

std::string pixelText(const HCIPixel* pixel)
{
    if (!pixel)
        return "none";
    std::string text;
    // One number per band joined by commas, for example "0,0,255"; a null pixel gives "none" at
    // the top.
    for (uint16_t b = 0; b < pixel->getNumBands(); ++b) {
        if (b)
            text += ",";
        text += number(pixel->getSample(b)->getValueAsDouble());
    }
    return text;
}

// One metadata value as text.
std::string valueText(const HCvMetaValue& v)
{
    switch (v.type) {
    // The 8-bit members go through the int overload of to_string, so they print as numbers, not
    // characters. A null text value prints as empty.
    case HCV_META_UINT8: return std::to_string(v.value.u8);
    case HCV_META_INT8: return std::to_string(v.value.i8);
    case HCV_META_UINT16: return std::to_string(v.value.u16);
    case HCV_META_INT16: return std::to_string(v.value.i16);
    case HCV_META_UINT32: return std::to_string(v.value.u32);
    case HCV_META_INT32: return std::to_string(v.value.i32);
    case HCV_META_FLOAT32: return number(v.value.f32);
    case HCV_META_FLOAT64: return number(v.value.f64);
    case HCV_META_TEXT: return v.value.text ? v.value.text : "";
    default: return "?";
    }
}

// A loaded cartridge and one initialised decoder of it. The decoder goes
// before the library.
class DecoderSession {
public:
    ~DecoderSession()
    {
        // The decoder is released first, while the source it was handed still exists, then the
        // source, then the factory. The logger and the library follow through the member
        // destructors; library goes last because it is declared first, and the objects' code must
        // outlive every object.
        decoder.reset();
        source.reset();
        factory.reset();
    }

    // Loads the cartridge, creates the decoder and initialises it over the
    // file. 0, or the exit code with the reason written on err.
    int open(const DecodeOptions& o, std::ostream& err)
    {
        std::string libraryPath = o.cartridge;
        if (libraryPath.empty()) {
            std::string problem;
            // The registry's state is checked before the lookup, so a store that cannot be read is
            // reported as such, not as a decoder that is not registered.
            if (hcreg::checkStore(&problem) != hcreg::kOk) {
                err << "hchost: the registry cannot be used: " << problem << "\n";
                return 2;
            }
            libraryPath = registeredServer(CLSID_HCJPEG2000Decoder);
            if (libraryPath.empty()) {
                err << "hchost: the JPEG 2000 decoder " << hccom::guidToString(CLSID_HCJPEG2000Decoder)
                    << " is not registered (register the cartridge or give --cartridge LIB)\n";
                return 2;
            }
        }
        std::string why;
        library = CartridgeLibrary::load(libraryPath, &why);
        if (!library) {
            err << "hchost: cannot load " << libraryPath << ": " << why << "\n";
            return 2;
        }
        struct stat st;
        // The file is checked only after the library loads, so a missing image gives the system's
        // errno text and exit code 2 before the decoder ever sees the name.
        if (::stat(o.file.c_str(), &st) != 0) {
            err << "hchost: cannot open " << o.file << ": " << std::strerror(errno) << "\n";
            return 2;
        }
        HRESULT hr = library->getClassFactory(CLSID_HCJPEG2000Decoder, factory.put());
        if (SUCCEEDED(hr)) {
            void* object = nullptr;
            // CreateInstance returns an object that already holds a reference, which the ComRef
            // takes over without another AddRef.
            hr = factory->CreateInstance(nullptr, IID_IHCContentImp, &object);
            if (SUCCEEDED(hr))
                decoder = ComRef<IHCContentImp>(static_cast<IHCContentImp*>(object));
        }
        if (FAILED(hr))
            return fail(err, "creating the decoder", hr);

        // Always there: the reason the objects log at level 1 (why they
        // refuse, what they could not allocate) describes a failure whose
        // result says nothing more; lines print only with --log.
        logger = ComRef<LogWriter>(new LogWriter(o.logLevel));
        logger->keepReasons();
        void* loggable = nullptr;
        // The logger is handed over only when the decoder answers IHCLoggable. The interface
        // pointer the query added is released at once; the decoder itself stays held by decoder.
        if (SUCCEEDED(decoder->QueryInterface(IID_IHCLoggable, &loggable))) {
            static_cast<IHCLoggable*>(loggable)->SetLogger(logger.get());
            static_cast<IHCLoggable*>(loggable)->Release();
        }
        const std::string path = absolutePath(o.file);
        url = "file://" + path;
        if (!o.bands.empty())
            url += "?bands=\"" + o.bands + "\"";
        if (o.stream) {
            // A null stream is reported as out of memory. streamSource stays a non-owning pointer
            // beside the owning source, kept so openedIdentity can ask it which file it first
            // opened.
            StreamDataSource* s = StreamDataSource::overFile(url, path);
            if (!s)
                return fail(err, "opening the file", E_OUTOFMEMORY);
            source = ComRef<DataSource>(s);
            streamSource = s;
        } else {
            source = ComRef<DataSource>(new FileDataSource(url, path));
        }
        // The order matters: the source goes first, then Init, then the properties, which are kept
        // in props for printInfo and openAndDecode.
        hr = decoder->SetDataSource(source->unknown());
        if (SUCCEEDED(hr))
            hr = decoder->Init();
        if (FAILED(hr))
            return fail(err, "opening " + o.file, hr);
        hr = decoder->GetRasterProps(&props);
        if (FAILED(hr))
            return fail(err, "reading the raster properties", hr);
        return 0;
    }

    // The identity of the decoder's pixels (sourceIdentity) from the file it
    // opened, which it reads alone, whatever lies under the name now. 0, or
    // the exit code with the reason on err when a cache needs it and the
    // decoder does not say.
    int openedIdentity(const DecodeOptions& o, std::string& identity, std::ostream& err)
    {
        // A stream source answers for itself; otherwise the decoder's IHCFileIdentity is looked up
        // through FindInterface. Either one describes the file actually opened, not what the name
        // points to now.
        HCFileIdentity opened;
        bool known = false;
        if (streamSource)
            known = streamSource->getFirstOpened(opened);
        else if (ComRef<IHCFileIdentity> file = find<IHCFileIdentity>(IID_IHCFileIdentity))
            known = SUCCEEDED(file->GetFileIdentity(&opened));
        if (known) {
            identity = sourceIdentity(o.file, opened, o.bands);
            return 0;
        }
        // Without a known file, only a persistent pixel cache in the chain is refused, with exit
        // code 1. Any other chain takes an identity built from the name and band list alone.
        for (const ChainLink& link : o.chain)
            if (link.clsid == CLSID_HCPersistantPixelCache) {
                err << "hchost: " << link.option << ": the decoder does not say which file it opened, so its "
                    << "tiles could not be told from another file's\n";
                return 1;
            }
        identity = sourceIdentity(o.file, o.bands);
        return 0;
    }

    template <class T>
    ComRef<T> find(const IID& iid)
    {
        void* p = nullptr;
        // A failed lookup returns an empty ComRef, which the callers' if statements test as false.
        // A found interface is adopted without another AddRef.
        if (FAILED(decoder->FindInterface(iid, &p)))
            return {};
        return ComRef<T>(static_cast<T*>(p));
    }

    // A result that says no more than that the step failed (or that the
    // kit failed) is described by the reason the objects logged, when they
    // did.
    int fail(std::ostream& err, const std::string& step, HRESULT hr) const
    {
        std::string why;
        // For these results, which give no detail of their own, the logger's last level-1 reason
        // is used; when it is empty, the generic description from describeResult is printed
        // instead.
        if (logger && (hr == E_FAIL || hr == E_NOINTERFACE || hr == kKitError || hr == kFileChanged ||
                       hr == kCannotOpen))
            why = logger->reason();
        if (logger && hr == E_OUTOFMEMORY) {
            // The decoder's own account of what it could not allocate,
            // without the image's URL.
            why = logger->reason();
            const std::string tail = " " + url;
            if (why.compare(0, 13, "out of memory") != 0)
                why.clear();
            else if (why.size() > tail.size() && why.compare(why.size() - tail.size(), tail.size(), tail) == 0)
                why.erase(why.size() - tail.size());
        }
        // oneLine keeps a multi-line reason on the report's one line. Every call returns exit code
        // 1.
        err << "hchost: " << step << " failed: " << hex(hr) << " ("
            << (why.empty() ? describeResult(hr) : oneLine(why)) << ")\n";
        return 1;
    }

    // Declared first so it is destroyed last, after every object created from its code.
    std::unique_ptr<CartridgeLibrary> library;
    ComRef<IClassFactory> factory;
    ComRef<LogWriter> logger;
    std::string url; // the decoder's data source
    ComRef<DataSource> source;
    StreamDataSource* streamSource = nullptr; // source, when a stream over the file
    ComRef<IHCContentImp> decoder;
    // The decoder's own raster properties, before any chain object changes them.
    HCvRasterProps props;
};

// Opens the options' file in s, stacks the options' pixelchain objects over
// its decoder in chain, and decodes their scene through the chain's top (the
// whole image at the magnification when none is given, or the geographic
// rectangle into the asked size) into buffer in the
// top's layout with the options' sample type and band order. nativeType gets
// the image's own sample type, hr the decode's result. 0, or the exit code
// with the reason written on err.
// The octaves from the image's largest magnification down to its smallest:
// "1, 0.5 or 0.25", or the range for many.
std::string acceptedMagnifications(const HCvRasterProps& props)
{
    std::vector<double> octaves;
    int exponent = 0;
    // frexp gives a mantissa in [0.5, 1), and it is exactly 0.5 only when maxMag is a power of
    // two. Otherwise the list starts at the largest power of two below maxMag; 0.75 has exponent
    // 0, so it starts at ldexp(1, -1) = 0.5.
    double mag = std::frexp(props.maxMag, &exponent) == 0.5 ? props.maxMag : std::ldexp(1.0, exponent - 1);
    // The loop halves while the value stays at or above minMag and stops after nine entries; a
    // maximum of 1 and a minimum of 0.25 give 1, 0.5 and 0.25.
    for (; mag >= props.minMag && octaves.size() <= 8; mag /= 2)
        octaves.push_back(mag);
    // Empty when even the first octave lies below minMag; a maximum of 0.75 with a minimum of 0.6
    // starts at 0.5 and gives "no octave".
    if (octaves.empty())
        return "no octave";
    if (octaves.size() > 8)
        return "an octave 1/2^k from " + number(octaves.front()) + " to " + number(props.minMag);
    std::string text;
    for (size_t i = 0; i < octaves.size(); ++i)
        text += (i == 0 ? "" : i + 1 == octaves.size() ? " or " : ", ") + number(octaves[i]);
    return text;
}

// The order is: open, identity, chain stack, properties, scene, buffer layout, allocation, chain
// prepare, decode. Each failing step returns its exit code at once, and s and chain keep every
// object alive for the caller.
int openAndDecode(DecoderSession& s, Chain& chain, const DecodeOptions& o, HCvDecodeBufConfig& buffer,
                  uint32_t& nativeType, HRESULT& hr, std::ostream& err)
{
    if (const int code = s.open(o, err))
        return code;
    std::string source;
    if (const int code = s.openedIdentity(o, source, err))
        return code;
    // The chain is given the decoder, the source identity and the logger, so its objects can
    // report reasons through the same logger.
    if (const int code = chain.stack(o.chain, o.pixelchain, s.decoder, source, s.logger.get(), err))
        return code;
    // Filled by the chain's library: goes before the chain unloads it.
    HCvRasterProps props;
    // With a chain, the size, bands and orientation come from its top, since its objects may
    // change them.
    if (!o.chain.empty()) {
        const HRESULT got = chain.top()->GetRasterProps(&props);
        if (FAILED(got))
            return s.fail(err, "reading the raster properties of the chain", got);
    } else {
        props = s.props;
    }

    // A given --scene is used as is, at the given magnification.
    HCvScene scene{o.scene[0], o.scene[1], o.scene[2], o.scene[3], o.mag};
    if (o.hasGeo) {
        // For a geographic decode, the scene is just the output size at magnification 1; the
        // rectangle itself goes to DecodeGeo below.
        scene = HCvScene{0, 0, o.size[0], o.size[1], 1.0};
    } else if (!o.hasScene) {
        // The whole image at the magnification, rounded up; 1001x500 at 0.5 gives 501x250. The
        // decoder's own answer replaces this when it gives one.
        uint32_t w = uint32_t(std::ceil(props.width * o.mag));
        uint32_t h = uint32_t(std::ceil(props.height * o.mag));
        if (ComRef<IHCDimsAtMag> dims = s.find<IHCDimsAtMag>(IID_IHCDimsAtMag)) {
            uint32_t dw = 0, dh = 0;
            if (SUCCEEDED(dims->GetDimsAtMag(o.mag, &dw, &dh))) {
                w = dw;
                h = dh;
            }
            // The decoder's size, turned when the chain turns the image.
            if (props.width != s.props.width && props.width == s.props.height && props.height == s.props.width)
                std::swap(w, h);
        }
        scene = HCvScene{0, 0, double(w), double(h), o.mag};
    }
    // The layout comes from the scene and the properties; the band count is checked before any
    // band order or map is set on it.
    HCvDecodeBufConfig::init(buffer, scene, props, false);
    // A band order (and so a sample map) holds at most HCV_MAX_SAMPLES bands.
    if (buffer.layout.samplesPerPixel > HCV_MAX_SAMPLES) {
        err << "hchost: the image has " << buffer.layout.samplesPerPixel << " bands, more than the "
            << HCV_MAX_SAMPLES << " a decode buffer's band order holds (--bands chooses fewer)\n";
        return 1;
    }
    // The image's own sample type is kept before setDataType changes it; runDecode uses it to find
    // the precision.
    nativeType = buffer.layout.sampleType;
    if (o.hasType)
        HCvDecodeBufConfig::setDataType(buffer, o.sampleType);
    HCvDecodeBufConfig::setOrder(buffer, o.order);
    if (!o.map.empty()) {
        // The map must give one position for each band the buffer holds; --bands may have made
        // that fewer than the image has.
        if (o.map.size() != buffer.layout.samplesPerPixel) {
            err << "hchost: --map names " << o.map.size() << " bands, the buffer has "
                << buffer.layout.samplesPerPixel << "\n";
            return 2;
        }
        HCvDecodeBufConfig::setSampleMap(buffer, o.map.data());
    }
    // The buffer holds floor(size + 0.5) columns and rows.
    if (!(std::floor(scene.width + 0.5) >= 1.0 && std::floor(scene.height + 0.5) >= 1.0)) {
        err << "hchost: the scene " << number(scene.width) << "x" << number(scene.height)
            << " is smaller than a pixel\n";
        return 1;
    }
    // A result of 0 is taken as the failure to allocate.
    if (HCvDecodeBufConfig::alloc(buffer, nullptr) == 0) {
        err << "hchost: a decode buffer for the scene " << number(scene.width) << "x" << number(scene.height)
            << " cannot be allocated\n";
        return 1;
    }
    // The chain is prepared with the allocated buffer, before any decode.
    if (const int code = chain.prepare(buffer, err))
        return code;
    Progress progress;
    // Cleared so that a reason logged by an earlier step is not reported for a decode failure.
    s.logger->clearReason();
    if (o.hasGeo) {
        void* found = nullptr;
        // DecodeGeo must be answered by the top itself through QueryInterface, while the
        // georeference may be found beneath it through FindInterface.
        if (FAILED(chain.top()->QueryInterface(IID_IHCGeoRaster, &found)) || !found) {
            err << "hchost: --geo needs an object that decodes geographic rectangles on top (--cache)\n";
            return 2;
        }
        ComRef<IHCGeoRaster> geo(static_cast<IHCGeoRaster*>(found));
        ComRef<IHCGeoSpatialReference> srs;
        // An --srs text takes priority over the image's own reference. An info object that gives
        // no reference leaves srs empty, and a null reference is passed.
        if (!o.srs.empty()) {
            srs = ComRef<IHCGeoSpatialReference>(new TextReference(o.srs));
        } else if (FAILED(chain.top()->FindInterface(IID_IHCGeoSpatialInfo, &found)) || !found) {
            err << "hchost: the image has no georeference\n";
            return 1;
        } else {
            ComRef<IHCGeoSpatialInfo> info(static_cast<IHCGeoSpatialInfo*>(found));
            IHCGeoSpatialReference* own = nullptr;
            if (SUCCEEDED(info->GetSpatialReference(&own)) && own)
                srs = ComRef<IHCGeoSpatialReference>(own);
        }
        hr = geo->DecodeGeo(HCvRect{o.geo[0], o.geo[1], o.geo[2], o.geo[3]}, srs.get(), &buffer, 0);
    } else {
        // The quality is passed on as given; runDecode treats a value of 0 or below as a run that
        // writes nothing.
        hr = chain.top()->Decode(&buffer, o.quality, &progress);
    }
    // The decoder takes octaves (1/2^k) within the image's range only.
    int exponent = 0;
    // As above, an exact mantissa of 0.5 means a power of two; 0.3 gives 0.6 and is not an octave.
    const bool octave = std::frexp(o.mag, &exponent) == 0.5;
    const bool inRange = o.mag >= props.minMag && o.mag <= props.maxMag;
    // When the decoder reports that the buffer does not fit the properties and the magnification
    // explains it, the magnification and the accepted octaves are reported instead.
    if (hr == HRESULT(0x80040401u) && (!inRange || !octave)) {
        const std::string why = inRange ? "is not an octave 1/2^k"
                                        : "is outside the image's range " + number(props.minMag) + " to " +
                                              number(props.maxMag);
        err << "hchost: decoding failed: 0x80040401 (the magnification " << number(o.mag) << " " << why
            << "; the image decodes at " << acceptedMagnifications(props) << ")\n";
        return 1;
    }
    if (FAILED(hr))
        return s.fail(err, "decoding", hr);
    return 0;
}

// Reports the decoder's own properties, never those of a chain, one "name: value" line each.
void printInfo(DecoderSession& s, std::ostream& out)
{
    const HCvRasterProps& p = s.props;
    out << "width: " << p.width << "\n";
    out << "height: " << p.height << "\n";
    out << "bands: " << p.bands << "\n";
    out << "color model: " << p.colorModel << " (" << colorModelName(p.colorModel) << ")\n";
    out << "data type: " << dataTypeName(p.pixel.getDataType()) << "\n";
    out << "bits per sample: " << p.bitsPerSample << "\n";
    out << "magnification: " << number(p.minMag) << " to " << number(p.maxMag) << "\n";
    out << "background: " << pixelText(p.getBackgroundPixel()) << "\n";
    out << "no-data: " << pixelText(p.getNoDataPixel()) << "\n";

    if (ComRef<IHCGeoSpatialInfo> geo = s.find<IHCGeoSpatialInfo>(IID_IHCGeoSpatialInfo)) {
        // The domain names the upper-left corner, as the geotransform does,
        // and has no rotation terms.
        HCvSpatialDomain d{};
        const bool hasDomain = SUCCEEDED(geo->GetSpatialDomain(&d));
        if (hasDomain) {
            out << "upper-left x: " << number(d.ulx) << "\n";
            out << "upper-left y: " << number(d.uly) << "\n";
            out << "x resolution: " << number(d.xres) << "\n";
            out << "y resolution: " << number(d.yres) << "\n";
        }
        double gt[6] = {};
        ComRef<IHCGeoTransform> transform = s.find<IHCGeoTransform>(IID_IHCGeoTransform);
        // The decoder's six-term geotransform is printed when it is found, with notes where the
        // domain cannot hold it. The terms are ordered upper-left x, x resolution, two rotation
        // terms around upper-left y, and y resolution, as the fallback line shows.
        if (transform && SUCCEEDED(transform->GetGeoTransform(gt))) {
            out << "geotransform: " << number(gt[0]) << ", " << number(gt[1]) << ", " << number(gt[2]) << ", "
                << number(gt[3]) << ", " << number(gt[4]) << ", " << number(gt[5]) << "\n";
            if (!hasDomain)
                out << "note: the host's spatial domain cannot hold this grid (a resolution of 0)\n";
            else if (gt[2] != 0.0 || gt[4] != 0.0)
                out << "note: the host's spatial domain drops the rotation terms\n";
        } else if (hasDomain) {
            // Without a geotransform, the six terms are built from the domain with both rotation
            // terms 0.
            out << "geotransform: " << number(d.ulx) << ", " << number(d.xres) << ", 0, " << number(d.uly)
                << ", 0, " << number(d.yres) << "\n";
        }
        IHCGeoSpatialReference* reference = nullptr;
        if (SUCCEEDED(geo->GetSpatialReference(&reference)) && reference) {
            // The returned reference is adopted and released when held goes out of scope.
            ComRef<IHCGeoSpatialReference> held(reference);
            if (const char* srs = held->GetSRS())
                out << "srs: " << oneLine(srs) << "\n";
            if (const char* wkt = held->GetWKT())
                out << "wkt: " << oneLine(wkt) << "\n";
        }
    }

    if (ComRef<IHCOG2MetaData> meta = s.find<IHCOG2MetaData>(IID_IHCOG2MetaData)) {
        // Records are walked until FirstRecord or NextRecord fails; a record whose information or
        // tag cannot be read is skipped.
        for (HRESULT hr = meta->FirstRecord(); SUCCEEDED(hr); hr = meta->NextRecord()) {
            const char* tag = nullptr;
            uint32_t length = 0, first = 0, second = 0;
            int32_t type = 0;
            if (FAILED(meta->GetRecordInfo(&tag, &length, &first, &second, &type)) || !tag)
                continue;
            std::string text;
            // first counts the columns and second the rows. Values are read row by row, at most 64
            // of each; the 64-bit product cannot overflow, and ", ..." marks a record of more than
            // 4096 values. A value that cannot be read is skipped.
            const uint64_t count = uint64_t(first) * second;
            for (uint32_t i = 0; i < second && i < 64; ++i) {
                for (uint32_t j = 0; j < first && j < 64; ++j) {
                    HCvMetaValue v{};
                    if (FAILED(meta->GetValueAt(&v, int32_t(i), int32_t(j))))
                        continue;
                    if (!text.empty())
                        text += ", ";
                    text += valueText(v);
                }
            }
            if (count > 64 * 64)
                text += ", ...";
            out << oneLine(tag) << ": " << oneLine(text) << "\n";
        }
    }
}

} // namespace

std::string registeredServer(const CLSID& clsid)
{
    // The default value of CLSID\{guid}\InprocServer32 under the classes root; KeyHolder closes
    // the key on each return.
    const std::string key = "CLSID\\" + hccom::guidToString(clsid) + "\\InprocServer32";
    hcreg::KeyHolder server;
    if (hcreg::openKey(hcreg::classesRoot(), key.c_str(), hcreg::Access::Read, server.receive()) != hcreg::kOk)
        return {};
    uint32_t size = 0;
    // The first query gives only the size. A value of size 0 or above 4096 bytes is refused before
    // the buffer is made.
    if (hcreg::queryValue(server.get(), nullptr, nullptr, nullptr, &size) != hcreg::kOk || size == 0 ||
        size > 4096)
        return {};
    std::string path(size, '\0');
    if (hcreg::queryValue(server.get(), nullptr, nullptr, &path[0], &size) != hcreg::kOk)
        return {};
    // Cut at the first NUL, which drops the terminator the stored size includes, along with
    // anything after it.
    path.resize(std::strlen(path.c_str()));
    return path;
}

// Builds the world-file name: the first and last characters of the extension followed by w. So
// "a.tif" gives "a.tfw" and "a.jp2" gives "a.j2w", while "A.TIF" gives "A.TFW" because the
// extension has upper-case letters and no lower-case ones.
std::string worldFileBeside(const std::string& image)
{
    const size_t separator = image.find_last_of("/\\");
    const size_t component = separator == std::string::npos ? 0 : separator + 1;
    const size_t dot = image.rfind('.');
    // Only a dot in the last component counts, so "dir.v/a" has no extension and gives
    // "dir.v/a.xxx".
    const bool dotted = dot != std::string::npos && dot >= component;
    const std::string extension = dotted ? image.substr(dot + 1) : std::string();
    std::string world = "xxx";
    // An extension shorter than two characters, or none at all, gives "xxx"; "a.x" becomes
    // "a.xxx".
    if (extension.size() >= 2) {
        bool upper = false, lower = false;
        for (char c : extension) {
            upper = upper || (c >= 'A' && c <= 'Z');
            lower = lower || (c >= 'a' && c <= 'z');
        }
        world = {extension.front(), extension.back(), upper && !lower ? 'W' : 'w'};
    }
    return (dotted ? image.substr(0, dot) : image) + "." + world;
}

// Files are compared by device and inode, so a link or another name for the same file is caught.
// An output that does not exist or is not a regular file gives an empty result.
std::string outputReadByTheRun(const DecodeOptions& o)
{
    struct stat target {};
    if (o.out.empty() || ::stat(o.out.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return {};
    using Inputs = std::vector<std::pair<std::string, std::string>>; // role, path
    Inputs inputs = {{"source image", o.file}};
    // The decoder reads no world file beside a stream.
    if (!o.stream)
        inputs.emplace_back("world file", worldFileBeside(o.file));
    for (const ChainLink& link : o.chain)
        if (!link.reads.empty())
            inputs.emplace_back(link.option.substr(2), link.reads);
    // The cartridges the run loads: named, or found through the registry.
    const std::string cartridge = o.cartridge.empty() ? registeredServer(CLSID_HCJPEG2000Decoder) : o.cartridge;
    if (!cartridge.empty())
        inputs.emplace_back("cartridge", cartridge);
    // A named pixelchain cartridge counts once; otherwise each chain link's registered library
    // counts.
    if (!o.pixelchain.empty())
        inputs.emplace_back("pixelchain cartridge", o.pixelchain);
    else
        for (const ChainLink& link : o.chain)
            if (const std::string registered = registeredServer(link.clsid); !registered.empty())
                inputs.emplace_back("pixelchain cartridge", registered);
    if (!hcreg::storeFile().empty())
        inputs.emplace_back("registry file", hcreg::storeFile());
    // The program and every library loaded so far (those the cartridges
    // need as well, once they are loaded).
    char program[4096];
    // readlink writes no terminator, so the length is used. When it fails, the link path itself is
    // stat-ed, which follows it.
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    inputs.emplace_back("program", length > 0 ? std::string(program, size_t(length)) : "/proc/self/exe");
    // Every object loaded so far with a non-empty name. The main program's entry has an empty name
    // and is covered by "program" above; returning 0 continues the walk.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* list) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<Inputs*>(list)->emplace_back("library", info->dlpi_name);
            return 0;
        },
        &inputs);
    for (const auto& input : inputs) {
        struct stat st {};
        // The first input that matches the output's device and inode is named, with its role;
        // inputs that cannot be stat-ed are skipped.
        if (::stat(input.second.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return "the output " + o.out + " is the same file as the " + input.first + " " + input.second;
    }
    return {};
}

std::string describeResult(int32_t hr)
{
    // Results the decoder and chain objects are known to return get a fixed text.
    switch (static_cast<uint32_t>(hr)) {
    case 0x80040401u: return "the decode buffer does not fit the raster properties";
    case 0x80040402u: return "the decode buffer has no pixel memory";
    case 0x80004005u: return "failure";
    case 0x80004004u: return "the band list cannot be applied";
    case 0x80004002u: return "interface not supported";
    case 0x8007000Eu: return "out of memory";
    case 0x80070057u: return "invalid argument";
    case 0x80040111u: return "class not available";
    case 0x80041281u: return "the geographic rectangle does not fit the image";
    case 0x80040110u: return "no aggregation";
    case 0x8004C41Au: return "the image's colour space has no conversion to RGB";
    case 0x8004C6D9u: return "the JPEG 2000 decoder failed: a damaged file, or beyond the decode memory budget";
    case 0x8004C6EEu:
        return "components that differ in sampling step, size, depth or signedness are not supported";
    case 0x8004C707u: return "the image could not be opened";
    case 0x80040BDAu:
        return "the image changed while it was read: another file was renamed over it, it was modified, or it "
               "could no longer be opened, since the run first opened it";
    default: break;
    }
    // Any other result with 0x8004 in its upper half shows its low 16 bits in decimal, so
    // 0x80040123 gives "status 291"; every other result gives "failure".
    if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80040000u)
        return "status " + std::to_string(static_cast<uint32_t>(hr) & 0xFFFFu);
    return "failure";
}

// Decode-only options are accepted only when decoding is set; the info command rejects them as
// unknown. A repeated option overrides the earlier one, and a lone "-" is taken as the file name.
bool parseImageOptions(const std::vector<std::string>& args, bool decoding, DecodeOptions& o, std::string& why)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this option's value and advances i past it; when the option
        // is last, it fails with why set.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                why = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        std::string v;
        if (isHelpOption(a)) {
            // Help stops parsing at once, so later arguments are neither checked nor needed.
            o.help = true;
            return true;
        } else if (a == "--cartridge") {
            if (!value(o.cartridge))
                return false;
        } else if (a == "--bands") {
            if (!value(o.bands))
                return false;
        } else if (a == "--stream") {
            o.stream = true;
        } else if (a == "--log") {
            int32_t level = 0;
            if (!value(v))
                return false;
            // Levels below 0 are refused; the value is stored unsigned.
            if (!parseInt(v, level) || level < 0) {
                why = "bad log level " + v;
                return false;
            }
            o.logLevel = uint32_t(level);
        } else if (decoding && a == "--out") {
            if (!value(o.out))
                return false;
        } else if (decoding && a == "--scene") {
            if (!value(v))
                return false;
            if (!parseScene(v, o.scene)) {
                why = "bad scene " + v + " (X,Y,W,H with a positive size)";
                return false;
            }
            o.hasScene = true;
        } else if (decoding && a == "--mag") {
            if (!value(v))
                return false;
            // Zero and negative magnifications are refused; NaN and infinity have already failed
            // in parseDouble.
            if (!parseDouble(v, o.mag) || !(o.mag > 0)) {
                why = "bad magnification " + v;
                return false;
            }
        } else if (decoding && a == "--order") {
            if (!value(v))
                return false;
            if (v == "bip")
                o.order = HCV_ORDER_BIP;
            else if (v == "bsq")
                o.order = HCV_ORDER_BSQ;
            else {
                why = "bad order " + v + " (bip or bsq)";
                return false;
            }
        } else if (decoding && a == "--type") {
            if (!value(v))
                return false;
            const struct {
                const char* name;
                uint32_t type;
            } types[] = {{"u8", HCV_TYPE_UINT8}, {"s8", HCV_TYPE_INT8}, {"u16", HCV_TYPE_UINT16},
                         {"s16", HCV_TYPE_INT16}, {"f32", HCV_TYPE_FLOAT32}};
            // Reset first, so an unknown name on a repeated --type is refused even after an
            // earlier valid one.
            o.hasType = false;
            for (const auto& t : types)
                if (v == t.name) {
                    o.sampleType = t.type;
                    o.hasType = true;
                }
            if (!o.hasType) {
                why = "bad type " + v + " (u8, s8, u16, s16 or f32)";
                return false;
            }
        } else if (decoding && a == "--quality") {
            if (!value(v))
                return false;
            if (!parseInt(v, o.quality)) {
                why = "bad quality " + v;
                return false;
            }
        } else if (decoding && a == "--map") {
            if (!value(v))
                return false;
            std::vector<double> positions(HCV_MAX_SAMPLES + 1);
            std::istringstream in(v);
            std::string part;
            o.map.clear();
            // An empty value is refused. Each part must be a whole number from 0 below
            // HCV_MAX_SAMPLES, with at most HCV_MAX_SAMPLES parts; the loop stops at the first
            // part that fails.
            bool ok = !v.empty();
            while (ok && std::getline(in, part, ',')) {
                double p = 0;
                ok = o.map.size() < HCV_MAX_SAMPLES && parseDouble(part, p) && p >= 0 && p < HCV_MAX_SAMPLES &&
                     p == std::floor(p);
                o.map.push_back(ok ? uint8_t(p) : 0);
            }
            // After sorting, the positions must be exactly 0 to n-1, so "2,1,0" is accepted while
            // "0,0,1" and "1,2" are refused.
            std::vector<uint8_t> sorted = o.map;
            std::sort(sorted.begin(), sorted.end());
            for (size_t i = 0; ok && i < sorted.size(); ++i)
                ok = sorted[i] == i;
            if (!ok) {
                why = "bad map " + v + " (the position of each band, e.g. 2,1,0)";
                return false;
            }
        } else if (decoding && a == "--geo") {
            if (!value(v))
                return false;
            if (!parseNumberList(v, o.geo, 4)) {
                why = "bad geographic rectangle " + v + " (X,Y,W,H with a positive size)";
                return false;
            }
            o.hasGeo = true;
        } else if (decoding && a == "--size") {
            if (!value(v))
                return false;
            if (!parseNumberList(v, o.size, 2)) {
                why = "bad size " + v + " (W,H, positive)";
                return false;
            }
            o.hasSize = true;
        } else if (decoding && a == "--srs") {
            if (!value(o.srs))
                return false;
        } else if (decoding && a == "--pixelchain") {
            if (!value(o.pixelchain))
                return false;
        } else if (decoding && isChainOption(a)) {
            if (!value(v) || !parseChainOption(a, v, o.chain, why))
                return false;
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            why = "unknown option " + a;
            return false;
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            why = "more than one file named";
            return false;
        }
    }
    if (o.file.empty()) {
        why = "no file named";
        return false;
    }
    if (decoding && o.out.empty()) {
        why = "no output named (--out OUT)";
        return false;
    }
    // --geo and --size come together, and neither may come with --scene.
    if (o.hasGeo != o.hasSize || (o.hasGeo && o.hasScene)) {
        why = "--geo needs --size (and no --scene)";
        return false;
    }
    // A geographic rectangle is placed on the georeference the top finds
    // below it, which an object that loses it cannot give.
    if (o.hasGeo)
        for (size_t i = 0; i + 1 < o.chain.size(); ++i)
            if (!o.chain[i].georeferenceLost.empty()) {
                why = o.chain[i].georeferenceLost;
                return false;
            }
    return true;
}

// nullopt means the run goes on. Help prints the usage and ends with 0, and an output that clashes
// with an input ends with 2.
std::optional<int> endsBeforeWork(const DecodeOptions& o, std::ostream& out, std::ostream& err)
{
    if (o.help) {
        out << usageText();
        return 0;
    }
    if (const std::string clash = outputReadByTheRun(o); !clash.empty()) {
        err << "hchost: " << clash << "\n";
        return 2;
    }
    return std::nullopt;
}

int runInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    DecodeOptions o;
    std::string why;
    // Option errors give exit code 2 with the command's name; the image is opened without a chain.
    if (!parseImageOptions(args, false, o, why)) {
        err << "hchost info: " << why << "\n";
        return 2;
    }
    if (const std::optional<int> code = endsBeforeWork(o, out, err))
        return *code;
    DecoderSession s;
    if (const int code = s.open(o, err))
        return code;
    printInfo(s, out);
    return 0;
}

int runDecode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    DecodeOptions o;
    std::string why;
    if (!parseImageOptions(args, true, o, why)) {
        err << "hchost decode: " << why << "\n";
        return 2;
    }
    if (const std::optional<int> code = endsBeforeWork(o, out, err))
        return *code;
    DecoderSession s;
    Chain chain;
    HCvDecodeBufConfig buffer;
    uint32_t nativeType = 0;
    HRESULT hr = S_OK;
    // The decoder, chain and buffer stay alive until the output is written, since the buffer may
    // point into their memory.
    if (const int code = openAndDecode(s, chain, o, buffer, nativeType, hr, err))
        return code;
    const HCvScene& scene = buffer.scene;
    // A quality of 0 or below reports only the decode's result and writes nothing.
    if (o.quality <= 0) {
        out << "buffer fits: " << hex(hr) << "\n";
        return 0;
    }
    // The libraries loaded meanwhile (those the cartridges need) are
    // protected too.
    if (const std::string clash = outputReadByTheRun(o); !clash.empty()) {
        err << "hchost: " << clash << "\n";
        return 2;
    }
    // Samples of the image's own type keep its precision; a converted type
    // spans its whole range.
    const HCvSampleRange range = HCvDecodeBufConfig::sampleRange(buffer.layout, nativeType);
    // The precision is the bit count of the sample range; the image's own 12-bit samples give
    // log2(4096) = 12, and samples converted to u8 give 8.
    const uint32_t precision = uint32_t(std::lround(std::log2(range.maximum - range.minimum + 1)));
    if (!writeDecoded(o.out, buffer, precision, why)) {
        err << "hchost: cannot write " << o.out << ": " << why << "\n";
        return 1;
    }
    out << "decoded " << sizeWritten(scene) << " at magnification " << number(scene.mag) << " into " << o.out
        << "\n";
    return 0;
}

std::string sizeWritten(const HCvScene& scene)
{
    // A buffer holds floor(size + 0.5) columns and rows.
    const double columns = std::floor(scene.width + 0.5), rows = std::floor(scene.height + 0.5);
    std::string text = number(columns) + "x" + number(rows);
    if (columns != scene.width || rows != scene.height)
        text += " (the scene " + number(scene.width) + "x" + number(scene.height) + " rounded)";
    return text;
}

int withDecodedScene(const DecodeOptions& o, std::ostream& err, const DecodedSceneUse& use)
{
    // Unlike the option check, every link is refused here, the top included, whenever it loses the
    // georeference.
    for (const ChainLink& link : o.chain)
        if (!link.georeferenceLost.empty()) {
            err << "hchost: " << link.georeferenceLost << "\n";
            return 2;
        }
    DecoderSession s;
    Chain chain;
    HCvDecodeBufConfig buffer;
    uint32_t nativeType = 0;
    HRESULT hr = S_OK;
    if (const int code = openAndDecode(s, chain, o, buffer, nativeType, hr, err))
        return code;
    // The library, chain top and buffer are valid only during the call to use, since s and chain
    // are destroyed on return.
    return use(*s.library, chain.top().get(), buffer);
}

bool writeDecoded(const std::string& path, const HCvDecodeBuffer& buffer, uint32_t precision, std::string& why)
{
    const HCvBufferLayout& l = buffer.layout;
    const uint64_t columns = uint64_t(std::floor(buffer.scene.width + 0.5));
    const uint64_t rows = uint64_t(std::floor(buffer.scene.height + 0.5));
    const uint32_t bytes = HCvDecodeBufConfig::bytesPerSample(l.sampleType);
    // Written as PNM only for one band, or three interleaved bands, of u8 or u16 samples; anything
    // else is written as the buffer's raw bytes in its own layout.
    const bool pnm = (l.samplesPerPixel == 1 || (l.samplesPerPixel == 3 && l.bandOrder == HCV_ORDER_BIP)) &&
                     (l.sampleType == HCV_TYPE_UINT8 || l.sampleType == HCV_TYPE_UINT16);
    const uint8_t* bits = static_cast<const uint8_t*>(buffer.pBits);
    if (pnm)
        precision = std::min<uint32_t>(std::max<uint32_t>(precision, 1), 8 * bytes);
    const uint32_t maxval = pnm ? (1u << precision) - 1 : 0;
    // With interleaved bands, one pixel is pixelStride samples on; otherwise the next pixel is the
    // next sample. sampleMap gives each band's byte offset within a row.
    const size_t step = l.bandOrder == HCV_ORDER_BIP ? size_t(l.pixelStride) * bytes : bytes;
    const auto sampleAt = [&](uint64_t x, uint64_t y, uint32_t b) {
        const uint8_t* at = bits + y * l.rowBytes + x * step + l.sampleMap[b];
        uint32_t v = at[0];
        if (bytes == 2) {
            uint16_t w;
            // Two-byte samples are read in host order through memcpy, which allows for any
            // alignment.
            std::memcpy(&w, at, 2);
            v = w;
        }
        return v;
    };
    // A PNM never holds a sample above its maxval: such a buffer (a value a
    // chain object put beyond the image's bits) is refused, nothing written.
    for (uint64_t y = 0; pnm && maxval < (bytes == 2 ? 65535u : 255u) && y < rows; ++y)
        for (uint64_t x = 0; x < columns; ++x)
            for (uint32_t b = 0; b < l.samplesPerPixel; ++b)
                if (const uint32_t v = sampleAt(x, y, b); v > maxval) {
                    why = "sample " + std::to_string(v) + " at " + std::to_string(x) + "," + std::to_string(y) +
                          " is above the maxval " + std::to_string(maxval) + " of the image's " +
                          std::to_string(precision) + "-bit samples; nothing written";
                    return false;
                }
    // A regular file (or a new one) is written beside its name and renamed
    // over it once whole, so a failed write keeps the earlier file; anything
    // else (a device, a FIFO, a link to a missing file) is written directly.
    // The file behind a link is found without resolving the folders, which
    // may lie deeper than PATH_MAX.
    std::string final = path;
    std::string temp;
    bool keepsMode = false;
    mode_t keepMode = 0;
    bool replaces = false;
    struct stat st {};
    // stat follows links. A regular file must be writable, and followLinks finds the file behind
    // it, so the temporary file and the rename land beside the target and the link stays.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            // A file the user may not write is not replaced either.
            if (::access(path.c_str(), W_OK) != 0 || !followLinks(path, final)) {
                why = std::strerror(errno);
                return false;
            }
            keepsMode = true;
            keepMode = st.st_mode & 07777;
            replaces = true;
        }
    } else if (errno == ENOENT && ::lstat(path.c_str(), &st) != 0) {
        replaces = true;
    }
    FILE* opened = nullptr;
    if (replaces) {
        int fd = -1;
        if (!createSiblingFile(final, temp, fd, keepsMode ? keepMode : 0666)) {
            why = cannotMakeBeside(final, errno);
            return false;
        }
        // fchmod gives the new file the earlier file's permission bits exactly, however they were
        // created.
        if (keepsMode && ::fchmod(fd, keepMode) != 0) {
            why = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        opened = ::fdopen(fd, "wb");
        if (!opened) {
            why = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
    } else {
        opened = std::fopen(path.c_str(), "wb");
    }
    // Closes the stream on every early return.
    std::unique_ptr<FILE, int (*)(FILE*)> file(opened, &std::fclose);
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = true;
    if (pnm) {
        // Two-byte PNM samples are needed once maxval exceeds 255.
        const uint32_t outBytes = maxval > 255 ? 2 : 1;
        ok = std::fprintf(file.get(), "P%c\n%llu %llu\n%u\n", l.samplesPerPixel == 1 ? '5' : '6',
                          static_cast<unsigned long long>(columns), static_cast<unsigned long long>(rows),
                          maxval) > 0;
        // One row is built at a time and written in a single call; a failed write ends the loop.
        std::vector<uint8_t> line(size_t(columns) * l.samplesPerPixel * outBytes);
        for (uint64_t y = 0; ok && y < rows; ++y) {
            uint8_t* o = line.data();
            for (uint64_t x = 0; x < columns; ++x) {
                for (uint32_t b = 0; b < l.samplesPerPixel; ++b) {
                    const uint32_t v = sampleAt(x, y, b);
                    if (outBytes == 2) {
                        *o++ = uint8_t(v >> 8); // PNM wants the high byte first
                        *o++ = uint8_t(v);
                    } else {
                        *o++ = uint8_t(v);
                    }
                }
            }
            ok = std::fwrite(line.data(), 1, line.size(), file.get()) == line.size();
        }
    } else {
        // The raw form writes the whole buffer as allocated, padding included.
        const uint64_t size = HCvDecodeBufConfig::getBufferSize(buffer);
        ok = std::fwrite(bits, 1, size_t(size), file.get()) == size_t(size);
    }
    if (ok)
        ok = std::fflush(file.get()) == 0;
    // Only the temporary file is synced, so its data is on disk before the rename puts it in
    // place.
    if (ok && replaces)
        ok = ::fsync(::fileno(file.get())) == 0;
    if (!ok) {
        // A short write may leave errno at 0, hence the plain text.
        why = errno ? std::strerror(errno) : "write failed";
        file.reset();
        if (replaces)
            ::unlink(temp.c_str());
        return false;
    }
    // Released and closed here so that the result of fclose, which flushes, is checked before the
    // temporary file is renamed over the final name.
    FILE* f = file.release();
    if (std::fclose(f) != 0 || (replaces && ::rename(temp.c_str(), final.c_str()) != 0)) {
        why = std::strerror(errno);
        if (replaces)
            ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace hchost
