/*
 * Turns the chain options of a decode command into ChainLink records. It then loads each link's
 * class from a pixelchain library, stacks the objects over the decoder in option order, runs each
 * link's set-up and, once the decode buffer is laid out, its prepare step. Each link carries a
 * one-line identity, and Chain::stack appends these to the source identity to build the "below"
 * text handed to the next link's set-up, so a cache sees everything that shapes its input. A cache
 * hashes that text into a folder name and claims the folder through a record file, so two sources
 * never share tiles. Watermark files are read here as PGM or PPM decode buffers.
 */
#include "hchost_chain.h"

#include "hc_pixelchainGuids.h"
#include "hccom_guid.h"
#include "hchost_commands.h"
#include "hchost_decode.h"
#include "hcv_persistantPixelCache.h"
#include "hcv_pixelchainInterfaces.h"
#include "hcreg.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace hchost {

using namespace Halcyra;

namespace {

// getline drops a trailing empty piece, so it is added back: "1,2," gives "1", "2" and "", which
// parseNumber then rejects; an empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.push_back({});
    return parts;
}

// from_chars must consume the whole text, so " 5" or "5x" fail; "inf" and "nan" parse but isfinite
// rejects them, and an empty text fails.
bool parseNumber(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data(), end, value);
    return !text.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

// One bad part fails the whole list, and an empty text fails because it yields no values.
bool parseNumbers(const std::string& text, std::vector<double>& values)
{
    values.clear();
    for (const std::string& part : split(text, ',')) {
        double v = 0;
        if (!parseNumber(part, v))
            return false;
        values.push_back(v);
    }
    return !values.empty();
}

// The object's interface (count raised), or null.
template <class T>
ComRef<T> query(IHCContentImp* object, const IID& iid)
{
    // A failed HRESULT and a null pointer both give an empty ComRef, which callers turn into
    // E_NOINTERFACE.
    void* p = nullptr;
    if (FAILED(object->QueryInterface(iid, &p)) || !p)
        return {};
    return ComRef<T>(static_cast<T*>(p));
}

// One pixel of values in the buffer's sample type, side by side.
bool packPixel(const std::vector<double>& values, const HCvDecodeBuffer& buffer, std::vector<uint8_t>& out,
               std::string& why)
{
    const HCvBufferLayout& l = buffer.layout;
    // The count must match exactly, so a grey buffer takes one value per side and an RGB buffer
    // three.
    if (values.size() != l.samplesPerPixel) {
        why = "needs " + std::to_string(l.samplesPerPixel) + " values per side (the decode buffer's samples)";
        return false;
    }
    out.clear();
    for (double v : values) {
        // Bounds of the sample type; any type not listed, float32 included, takes the finite float
        // range.
        double low = 0, high = 0;
        switch (l.sampleType) {
        case HCV_TYPE_UINT8: high = 255; break;
        case HCV_TYPE_INT8: low = -128; high = 127; break;
        case HCV_TYPE_UINT16: high = 65535; break;
        case HCV_TYPE_INT16: low = -32768; high = 32767; break;
        default: low = -std::numeric_limits<float>::max(); high = std::numeric_limits<float>::max(); break;
        }
        // Only float32 samples may hold fractions: 12.5 for a u16 buffer is refused, 12.0 is
        // packed as 12.
        const bool integer = l.sampleType != HCV_TYPE_FLOAT32;
        if (v < low || v > high || (integer && v != std::floor(v))) {
            why = "has a value the decode buffer's samples cannot hold";
            return false;
        }
        // Each sample is copied in host byte order, so out ends up samplesPerPixel times the
        // sample size long, e.g. 6 bytes for three u16 samples.
        uint8_t bytes[4];
        size_t n = 0;
        switch (l.sampleType) {
        case HCV_TYPE_UINT8: bytes[0] = static_cast<uint8_t>(v); n = 1; break;
        // Going through int8_t keeps the two's-complement bits: -1 becomes the byte 0xFF.
        case HCV_TYPE_INT8: bytes[0] = static_cast<uint8_t>(static_cast<int8_t>(v)); n = 1; break;
        case HCV_TYPE_UINT16: { const uint16_t s = static_cast<uint16_t>(v); std::memcpy(bytes, &s, 2); n = 2; break; }
        case HCV_TYPE_INT16: { const int16_t s = static_cast<int16_t>(v); std::memcpy(bytes, &s, 2); n = 2; break; }
        default: { const float s = static_cast<float>(v); std::memcpy(bytes, &s, 4); n = 4; break; }
        }
        out.insert(out.end(), bytes, bytes + n);
    }
    return true;
}

// The shortest text that reads back as v.
std::string number(double v)
{
    char text[64];
    // to_chars without a format gives the shortest round-trip form, e.g. 0.1 prints as "0.1" and
    // not as 17 digits.
    const auto r = std::to_chars(text, text + sizeof text, v);
    // On a conversion error the result is the empty string.
    return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

// The name hchost gives a buffer sample type.
const char* typeName(uint32_t type)
{
    switch (type) {
    case HCV_TYPE_UINT8: return "u8";
    case HCV_TYPE_INT8: return "s8";
    case HCV_TYPE_UINT16: return "u16";
    case HCV_TYPE_INT16: return "s16";
    case HCV_TYPE_FLOAT32: return "f32";
    default: return "unknown";
    }
}

// Every value inside the range the buffer's samples hold for an image of
// imageType (HCvDecodeBufConfig::sampleRange); false with the reason
// otherwise.
bool withinRange(const std::vector<double>& values, const char* side, const HCvDecodeBuffer& buffer,
                 uint32_t imageType, std::string& why)
{
    // The bounds come from the buffer layout and the image's own type, so a 12-bit image in a u16
    // buffer gets 0 to 4095, not 0 to 65535.
    const HCvSampleRange range = HCvDecodeBufConfig::sampleRange(buffer.layout, imageType);
    for (double v : values) {
        if (v >= range.minimum && v <= range.maximum)
            continue;
        const uint32_t type = buffer.layout.sampleType;
        // The tail of the message depends on the case: float buffers add nothing; a buffer of the
        // image's own type names its bit depth, e.g. "12-bit samples"; a converted type says the
        // whole range is used.
        why = std::string("value ") + number(v) + " (" + side + ") is outside " + number(range.minimum) + " to " +
              number(range.maximum) + ", the range the " + typeName(type) + " buffer holds" +
              (type == HCV_TYPE_FLOAT32 ? std::string()
               : type == imageType      ? " for this image's " + std::to_string(buffer.layout.bitsPerSample) +
                                         "-bit samples"
                                        : std::string(" (the image's samples fill its whole range)")) +
              "; nothing written";
        return false;
    }
    return true;
}

// Control characters and backslashes as \xNN, so that a name stays on
// one line and reads back unambiguously.
std::string escaped(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        // A newline becomes \x0A and a backslash \x5C, so a name that literally contains the text
        // \x0A comes out as \x5Cx0A and cannot be confused with an escaped newline.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

// The record is written only when none is there, so the first claim decides the folder's source
// and later claims only compare against it.
bool claimFolder(const std::string& folder, const std::string& identity, std::string& why)
{
    // The search starts at index 1, so a leading '/' does not produce an empty prefix; each parent
    // is made in turn and errors such as "already exists" are ignored.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0777);
    ::mkdir(folder.c_str(), 0777);
    const std::string record = folder + "/source.txt";
    // Written whole under a name of this claim's own (threads of one
    // process claim at once too), then linked into place: a reader sees the
    // whole record or none.
    static std::atomic<uint64_t> claims{0};
    // The process id plus a per-process counter keeps concurrent claims, from threads or
    // processes, off each other's temporary files.
    const std::string temporary =
        record + "." + std::to_string(::getpid()) + "." + std::to_string(claims.fetch_add(1)) + ".tmp";
    // O_EXCL refuses a leftover file of the same name, and O_NOFOLLOW refuses a symbolic link
    // placed there.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
        // Only a complete write that also closes cleanly is published; a short write leaves the
        // record absent rather than truncated.
        const bool whole = ::write(fd, identity.data(), identity.size()) == ssize_t(identity.size());
        const bool closed = ::close(fd) == 0;
        // link fails when the record already exists, so an existing record is never replaced; the
        // temporary name is removed in every case.
        if (whole && closed)
            (void)::link(temporary.c_str(), record.c_str());
        ::unlink(temporary.c_str());
    }
    // Only a record of the identity's own size is read.
    const int in = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // With no record readable the folder still counts as claimed; the cache then works without a
    // recorded source.
    if (in < 0)
        return true;
    struct stat st;
    std::string kept;
    // A record of another size, a non-regular file or a failed fstat leaves kept empty, and the
    // comparison below decides.
    if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == identity.size()) {
        kept.resize(identity.size());
        size_t done = 0;
        while (done < kept.size()) {
            const ssize_t n = ::read(in, &kept[done], kept.size() - done);
            // An interrupted read is retried; end of file or a real error stops the loop and
            // shrinks kept to what arrived.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        kept.resize(done);
    }
    ::close(in);
    // A record that differs in even one byte, or is shorter, refuses the folder.
    if (kept != identity) {
        why = "the cache folder " + folder + " holds the tiles of another source (see its source.txt)";
        return false;
    }
    return true;
}

namespace {

ChainLink transposeLink(uint32_t angle)
{
    // Angle 0 gets an empty identity, so a no-op turn does not change the cache key of any link
    // above it.
    ChainLink link{"--transpose", CLSID_HCTransposer, {}, {}, angle ? "transpose " + std::to_string(angle) : "", {}};
    // Only quarter turns lose the georeference; 0 and 180 keep it.
    if (angle == 90 || angle == 270)
        link.georeferenceLost = "--transpose " + std::to_string(angle) +
                                ": a grid turned by 90 or 270 degrees needs rotation terms, which the host's "
                                "georeference cannot carry (180 turns the georeference with the pixels)";
    link.setUp = [angle](IHCContentImp* object, const std::string&, std::string&) -> HRESULT {
        ComRef<IHCTransposerImp> t = query<IHCTransposerImp>(object, IID_IHCTransposerImp);
        return t ? t->SetAngle(angle) : E_NOINTERFACE;
    };
    // Runs after the buffer layout is known; a zero angle passes any sample type.
    link.prepare = [angle](IHCContentImp*, const HCvDecodeBuffer& buffer, std::string& why) -> HRESULT {
        if (angle == 0 || buffer.layout.sampleType != HCV_TYPE_FLOAT32)
            return S_OK;
        why = "turns 8- and 16-bit samples only, not float samples (--type f32)";
        return E_INVALIDARG;
    };
    return link;
}

// A band list as the user gave it, cut short when long.
std::string listText(const std::string& text)
{
    // A list longer than 40 characters is cut to its first 40 plus "...", keeping messages on one
    // line.
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

ChainLink selectLink(std::vector<uint16_t> bands, std::string text)
{
    // The identity lists the parsed bands, e.g. "select 4,1,0" for the text "4,1.0,0", so equal
    // lists written differently share a cache key.
    std::string identity = "select";
    for (size_t i = 0; i < bands.size(); ++i)
        identity += (i ? "," : " ") + std::to_string(bands[i]);
    ChainLink link{"--select", CLSID_HCMultibandSelector, {}, {}, identity, {}};
    link.setUp = [bands, text](IHCContentImp* object, const std::string&, std::string& why) -> HRESULT {
        ComRef<IHCMultibandSelector> s = query<IHCMultibandSelector>(object, IID_IHCMultibandSelector);
        if (!s)
            return E_NOINTERFACE;
        // Said here with the list, where the selector would only say
        // "invalid argument".
        HCvRasterProps source;
        // The list is checked only when the source properties can be read; otherwise SetBandMap
        // alone decides. For a 3-band image, band 3 gives "the image has 3 bands, 0 to 2".
        if (SUCCEEDED(s->GetSourceProps(&source))) {
            for (uint16_t band : bands) {
                if (band < source.bands)
                    continue;
                why = "the band list " + listText(text) + " names band " + std::to_string(band) +
                      ", the image has " + std::to_string(source.bands) +
                      (source.bands == 1 ? " band, 0" : " bands, 0 to " + std::to_string(source.bands - 1));
                return E_INVALIDARG;
            }
        }
        return s->SetBandMap(bands.data(), static_cast<uint16_t>(bands.size()));
    };
    return link;
}

ChainLink replaceLink(std::vector<double> from, std::vector<double> to)
{
    // Values are written through number(), so "0,0,0=255,255,255" gives "replace 0,0,0 by
    // 255,255,255".
    std::string identity = "replace";
    for (size_t i = 0; i < from.size(); ++i)
        identity += (i ? "," : " ") + number(from[i]);
    identity += " by";
    for (size_t i = 0; i < to.size(); ++i)
        identity += (i ? "," : " ") + number(to[i]);
    ChainLink link{"--replace", CLSID_HCPixelReplacer, {}, {}, identity, {}};
    link.prepare = [from, to](IHCContentImp* object, const HCvDecodeBuffer& buffer, std::string& why) -> HRESULT {
        // The range the buffer's samples really hold: the image's own bits
        // in its own type (0 to 4095 for 12 bits in u16), a converted type's
        // whole range, 0 to 1 for floats.
        HCvRasterProps props;
        // The image's own sample type is needed to tell a native buffer, which is limited to the
        // image's bit depth, from a converted one.
        if (FAILED(object->GetRasterProps(&props)))
            return E_FAIL;
        const uint32_t imageType = HCvDecodeBufConfig::nativeSampleType(props);
        // The range check runs only when the count is right; a wrong count falls through to
        // packPixel, which reports the count instead.
        const bool counted = from.size() == buffer.layout.samplesPerPixel;
        if (counted && (!withinRange(from, "FROM", buffer, imageType, why) ||
                        !withinRange(to, "TO", buffer, imageType, why)))
            return E_INVALIDARG;
        std::vector<uint8_t> f, t;
        // Both sides are packed into bytes of the buffer's sample type, the form
        // SetReplacementValues takes along with the layout.
        if (!packPixel(from, buffer, f, why) || !packPixel(to, buffer, t, why))
            return E_INVALIDARG;
        ComRef<IHCPixelReplacerImp> r = query<IHCPixelReplacerImp>(object, IID_IHCPixelReplacerImp);
        return r ? r->SetReplacementValues(&buffer.layout, f.data(), t.data()) : E_NOINTERFACE;
    };
    return link;
}

ChainLink watermarkLink(std::string path)
{
    // What a cache above keeps is known by the identity: the file read later
    // must be the one it names, both from this one look.
    struct stat st;
    std::optional<HCFileIdentity> named;
    // A single stat both names the file in the identity and gives the value setUp compares
    // against; when it fails, named stays empty and setUp refuses the file.
    if (::stat(path.c_str(), &st) == 0)
        named = HCFileIdentity::of(st);
    const std::string identity = "watermark " + (named ? fileIdentity(path, *named) : fileIdentity(path));
    ChainLink link{"--watermark", CLSID_HCWatermarker, {}, {}, identity, {}};
    link.reads = path;
    // Shared by the two lambdas: setUp stores the watermark's samples per pixel and prepare reads
    // them, which relies on stack running before prepare.
    auto samples = std::make_shared<uint32_t>(0);
    link.setUp = [path, samples, named](IHCContentImp* object, const std::string&, std::string& why) -> HRESULT {
        HCvDecodeBufConfig mark;
        HCFileIdentity read;
        // readPnmBuffer reports the identity of the very file it read, from the same stat as its
        // data.
        if (!readPnmBuffer(path, mark, why, &read)) {
            why = "cannot read " + path + ": " + why;
            return E_INVALIDARG;
        }
        // A size or modification time other than at parse time means the pixels stamped would not
        // match the identity the caches above were keyed with.
        if (!named || read != *named) {
            why = "the watermark " + path + " changed while it was read (replaced or modified since the run "
                                            "first looked at it)";
            return E_FAIL;
        }
        *samples = mark.layout.samplesPerPixel;
        ComRef<IHCWatermarkerImp> w = query<IHCWatermarkerImp>(object, IID_IHCWatermarkerImp);
        return w ? w->SetWatermark(&mark) : E_NOINTERFACE;
    };
    // The pairs the watermarker has no conversion for, said before the
    // decode.
    link.prepare = [samples](IHCContentImp*, const HCvDecodeBuffer& buffer, std::string& why) -> HRESULT {
        const uint32_t model = buffer.layout.colorModel;
        const uint32_t n = buffer.layout.samplesPerPixel;
        const bool multiband = model == HCV_CM_MULTIBAND || model == HCV_CM_MULTIBAND_ALPHA;
        // A multiband buffer needs a watermark of the same band count, e.g. a 3-band PPM for a
        // 3-band buffer; buffers with alpha are refused for any watermark.
        if ((multiband && n != *samples) || model == HCV_CM_RGB_ALPHA || model == HCV_CM_GREY_ALPHA) {
            why = "cannot stamp a watermark of " + std::to_string(*samples) +
                  " band(s) into a buffer of colour model " + std::to_string(model) + " with " + std::to_string(n) +
                  " samples (a multiband buffer takes one of its own band count, a buffer with alpha none from a "
                  "PGM or PPM file)";
            return E_INVALIDARG;
        }
        return S_OK;
    };
    return link;
}

ChainLink cacheLink(std::string directory)
{
    // The grid is part of what a cache gives: a watermark below it stamps
    // each tile (see --cache-tile).
    ChainLink link{"--cache", CLSID_HCPersistantPixelCache, {}, {}, "cache tiles 512,512", {}};
    link.setUp = [directory](IHCContentImp* object, const std::string& below, std::string& why) -> HRESULT {
        // The folder is keyed by everything below the cache, so changing the source file, band
        // query or any lower link picks a different folder.
        const std::string folder = cacheFolder(directory, below);
        if (!claimFolder(folder, below, why))
            return E_FAIL;
        ComRef<IHCPersistantPixelCache> c = query<IHCPersistantPixelCache>(object, IID_IHCPersistantPixelCache);
        return c ? c->SetCacheDirectory(folder.c_str()) : E_NOINTERFACE;
    };
    return link;
}

// A setting of the last --cache: its set-up runs this after its own.
bool addCacheSetting(std::vector<ChainLink>& links, const std::string& option,
                     std::function<HRESULT(IHCPersistantPixelCache*)> set, std::string& why)
{
    // Searching from the back binds a setting to the most recent --cache when there are several.
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        if (it->clsid != CLSID_HCPersistantPixelCache)
            continue;
        auto before = it->setUp;
        // Each setting wraps the set-up before it, so settings apply in option order, after the
        // folder is claimed.
        it->setUp = [before, set](IHCContentImp* object, const std::string& below, std::string& reason) -> HRESULT {
            const HRESULT hr = before(object, below, reason);
            if (FAILED(hr))
                return hr;
            ComRef<IHCPersistantPixelCache> c = query<IHCPersistantPixelCache>(object, IID_IHCPersistantPixelCache);
            return c ? set(c.get()) : E_NOINTERFACE;
        };
        return true;
    }
    why = option + " must follow --cache";
    return false;
}

} // namespace

bool isChainOption(const std::string& option)
{
    // Any option beginning "--cache-" counts, so a misspelt one reaches parseChainOption and is
    // reported as unknown there.
    return option == "--transpose" || option == "--select" || option == "--replace" || option == "--watermark" ||
           option == "--cache" || option.rfind("--cache-", 0) == 0;
}

bool parseChainOption(const std::string& option, const std::string& value, std::vector<ChainLink>& links,
                      std::string& why)
{
    if (option == "--transpose") {
        double angle = 0;
        // The angle is parsed as a number, so "90.0" is accepted as 90 while "45" and "90.5" are
        // refused.
        if (!parseNumber(value, angle) || !(angle == 0 || angle == 90 || angle == 180 || angle == 270)) {
            why = "bad angle " + value + " (0, 90, 180 or 270)";
            return false;
        }
        links.push_back(transposeLink(static_cast<uint32_t>(angle)));
        return true;
    }
    if (option == "--select") {
        std::vector<double> values;
        std::vector<uint16_t> bands;
        // The length limit is checked before the loop; after the first bad value ok stays false
        // and later bands are filled with 0 only to keep the vector aligned.
        bool ok = parseNumbers(value, values) && values.size() <= 65535;
        for (double v : values) {
            // Each band must be a whole number from 0 to 65535, so "1.5" and "-1" are refused.
            ok = ok && v >= 0 && v <= 65535 && v == std::floor(v);
            bands.push_back(ok ? static_cast<uint16_t>(v) : 0);
        }
        if (!ok) {
            why = "--select: bad band list " + listText(value) + " (0-based band numbers, e.g. 4,1,0)";
            return false;
        }
        // A list longer than a decode buffer holds is refused here, even when every band number is
        // valid.
        if (bands.size() > HCV_MAX_SAMPLES) {
            why = "--select " + listText(value) + ": the list names " + std::to_string(bands.size()) +
                  " bands, more than the " + std::to_string(HCV_MAX_SAMPLES) + " a decode buffer holds";
            return false;
        }
        // The selector decodes through the decoder's band decode, past any
        // object between them: it would skip their work.
        if (!links.empty()) {
            why = "--select " + listText(value) + " must come first, before " + links.front().option +
                  " (it reads the decoder's bands itself, past the objects below it)";
            return false;
        }
        links.push_back(selectLink(bands, value));
        return true;
    }
    if (option == "--replace") {
        // "a=b=c" yields three sides and "0,0=" an empty TO side; both are refused by the checks
        // below.
        const std::vector<std::string> sides = split(value, '=');
        std::vector<double> from, to;
        // Unequal side lengths are refused here; the match against the buffer's sample count waits
        // for prepare.
        if (sides.size() != 2 || !parseNumbers(sides[0], from) || !parseNumbers(sides[1], to) ||
            from.size() != to.size()) {
            why = "bad replacement " + value + " (FROM=TO, each a comma list of samples, e.g. 0,0,0=255,255,255)";
            return false;
        }
        links.push_back(replaceLink(from, to));
        return true;
    }
    if (option == "--watermark") {
        if (value.empty()) {
            why = "--watermark needs a file";
            return false;
        }
        links.push_back(watermarkLink(value));
        return true;
    }
    if (option == "--cache") {
        if (value.empty()) {
            why = "--cache needs a directory";
            return false;
        }
        links.push_back(cacheLink(value));
        return true;
    }
    // The value is parsed once for every option below; each option then checks the count and range
    // it needs.
    std::vector<double> v;
    const bool numbers = parseNumbers(value, v);
    if (option == "--cache-tile") {
        // Both sizes must be whole numbers from 1 to 65536, e.g. "256,256"; "0,256" and
        // "256.5,256" are refused.
        if (!numbers || v.size() != 2 || !(v[0] >= 1 && v[0] <= 65536 && v[1] >= 1 && v[1] <= 65536) ||
            v[0] != std::floor(v[0]) || v[1] != std::floor(v[1])) {
            why = "bad tile size " + value + " (W,H from 1 to 65536)";
            return false;
        }
        const uint32_t w = static_cast<uint32_t>(v[0]), h = static_cast<uint32_t>(v[1]);
        if (!addCacheSetting(links, option, [w, h](IHCPersistantPixelCache* c) { return c->SetTileSize(w, h); },
                             why))
            return false;
        // Tile names say a tile's row, column and size, not where it lies:
        // at the image's edge a tile of one grid can bear the name of
        // another grid's tile elsewhere. Each grid keeps a folder of its own
        // (the default grid the one it always had).
        const std::string grid = "tiles " + std::to_string(w) + "," + std::to_string(h);
        // The grid line joins the text the cache's folder is keyed by, so each grid gets its own
        // folder, while a plain --cache keeps the key it would have without this option.
        for (auto it = links.rbegin(); it != links.rend(); ++it) {
            if (it->clsid != CLSID_HCPersistantPixelCache)
                continue;
            it->identity = "cache " + grid;
            auto before = it->setUp;
            // Wrapping outside the setting wrapper means the claim and the folder both see the
            // grid line.
            it->setUp = [before, grid](IHCContentImp* object, const std::string& below, std::string& reason) {
                return before(object, below + grid + "\n", reason);
            };
            break;
        }
        return true;
    }
    if (option == "--cache-cuts") {
        // Cut counts are whole numbers from 0 to one million.
        if (!numbers || v.size() != 1 || !(v[0] >= 0 && v[0] <= 1e6) || v[0] != std::floor(v[0])) {
            why = "bad cut count " + value;
            return false;
        }
        const uint32_t n = static_cast<uint32_t>(v[0]);
        return addCacheSetting(links, option, [n](IHCPersistantPixelCache* c) { return c->SetMaxCuts(n); }, why);
    }
    using Setter = HRESULT (IHCPersistantPixelCache::*)(double);
    // The three real-valued settings share one parser: a single value that must not be negative,
    // applied through the named member.
    const struct {
        const char* name;
        Setter set;
    } reals[] = {{"--cache-ratio", &IHCPersistantPixelCache::SetTileRatioThreshold},
                 {"--cache-utility", &IHCPersistantPixelCache::SetUtilityThreshold},
                 {"--cache-max-mag", &IHCPersistantPixelCache::SetMaxMagnification}};
    for (const auto& r : reals) {
        if (option != r.name)
            continue;
        if (!numbers || v.size() != 1 || v[0] < 0) {
            why = "bad value " + value + " for " + option;
            return false;
        }
        const double x = v[0];
        const Setter set = r.set;
        return addCacheSetting(links, option, [x, set](IHCPersistantPixelCache* c) { return (c->*set)(x); }, why);
    }
    // Reached by any "--cache-" option not matched above.
    why = "unknown option " + option;
    return false;
}

// The top object and the stacked objects are released before the libraries are unloaded, so no
// object outlives the code it runs.
Chain::~Chain()
{
    m_top.reset();
    m_objects.clear();
    m_libraries.clear();
}

int Chain::stack(const std::vector<ChainLink>& links, const std::string& library,
                 const ComRef<IHCContentImp>& decoder, const std::string& source, HCvLogger* logger,
                 std::ostream& err)
{
    // The first link is linked over the decoder; each later one over the object stacked before it.
    m_top = decoder;
    std::string below = source;
    for (const ChainLink& link : links) {
        // An explicit library serves every class; otherwise each class is looked up in the
        // registry separately.
        std::string path = library;
        if (path.empty()) {
            path = registeredServer(link.clsid);
            if (path.empty()) {
                err << "hchost: " << link.option << ": the class " << hccom::guidToString(link.clsid)
                    << " is not registered (register pixelchain or give --pixelchain LIB)\n";
                return 2;
            }
        }
        const CartridgeLibrary* lib = nullptr;
        // A library already loaded for an earlier link is reused, matched by path.
        for (const auto& loaded : m_libraries)
            if (loaded->path() == path)
                lib = loaded.get();
        if (!lib) {
            std::string why;
            std::unique_ptr<CartridgeLibrary> loaded = CartridgeLibrary::load(path, &why);
            if (!loaded) {
                err << "hchost: cannot load " << path << ": " << why << "\n";
                return 2;
            }
            lib = loaded.get();
            m_libraries.push_back(std::move(loaded));
        }
        // Object failures give exit code 1; missing registrations or unloadable libraries return 2
        // above.
        auto fail = [&](const std::string& step, HRESULT hr, const std::string& why) {
            err << "hchost: " << link.option << ": " << step << " failed: 0x" << std::hex << std::uppercase
                << static_cast<uint32_t>(hr) << std::dec << " (" << (why.empty() ? describeResult(hr) : why)
                << ")\n";
            return 1;
        };
        ComRef<IClassFactory> factory;
        HRESULT hr = lib->getClassFactory(link.clsid, factory.put());
        ComRef<IHCContentImp> object;
        if (SUCCEEDED(hr)) {
            void* made = nullptr;
            hr = factory->CreateInstance(nullptr, IID_IHCContentImp, &made);
            if (SUCCEEDED(hr))
                object = ComRef<IHCContentImp>(static_cast<IHCContentImp*>(made));
        }
        if (FAILED(hr))
            return fail("creating the object", hr, {});
        // The object is linked to the one below it before Init, so Init can already see its
        // source.
        hr = object->SetContainedImp(m_top.get());
        if (FAILED(hr))
            return fail("linking the object", hr, {});
        if (logger) {
            if (ComRef<IHCLoggable> loggable = query<IHCLoggable>(object.get(), IID_IHCLoggable))
                loggable->SetLogger(logger);
        }
        hr = object->Init();
        if (FAILED(hr))
            return fail("initialising the object", hr, {});
        std::string why;
        // setUp receives the identities of the source and of the links under this one, not its
        // own.
        if (link.setUp && FAILED(hr = link.setUp(object.get(), below, why)))
            return fail("setting the object up", hr, why);
        // A link with an empty identity leaves the pixels as they are and adds nothing to the text
        // above it.
        if (!link.identity.empty())
            below += link.identity + "\n";
        // m_links and m_objects grow together, so prepare can pair a link with its object by
        // index.
        m_links.push_back(link);
        m_objects.push_back(object);
        m_top = object;
    }
    return 0;
}

int Chain::prepare(const HCvDecodeBuffer& buffer, std::ostream& err)
{
    // Links are prepared bottom-up, in option order; the first failure stops the run.
    for (size_t i = 0; i < m_links.size(); ++i) {
        if (!m_links[i].prepare)
            continue;
        std::string why;
        const HRESULT hr = m_links[i].prepare(m_objects[i].get(), buffer, why);
        if (FAILED(hr)) {
            err << "hchost: " << m_links[i].option << " " << (why.empty() ? describeResult(hr) : why) << "\n";
            // A failure with a reason gives 2; one described only by its result code gives 1.
            return FAILED(hr) && why.empty() ? 1 : 2;
        }
    }
    return 0;
}

namespace {

// The path made absolute (links resolved when it exists), escaped.
std::string absoluteText(const std::string& path)
{
    std::string absolute = path;
    // An existing path is resolved through symbolic links; a missing relative path is only
    // prefixed with the working directory, and a missing absolute path is kept as given.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        absolute = real;
        std::free(real);
    } else if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd))
            absolute = std::string(cwd) + "/" + path;
    }
    return escaped(absolute);
}

std::string sizeAndTime(int64_t size, int64_t seconds, int64_t nanoseconds)
{
    // The nanoseconds are not zero-padded: 12 seconds and 5 nanoseconds read " modified 12.5".
    return " size " + std::to_string(uint64_t(size)) + " modified " + std::to_string(seconds) + "." +
           std::to_string(nanoseconds);
}

} // namespace

std::string fileIdentity(const std::string& path)
{
    std::string text = absoluteText(path);
    struct stat st;
    // When stat fails the identity is the path alone.
    if (::stat(path.c_str(), &st) == 0)
        text += sizeAndTime(int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec));
    return text;
}

std::string fileIdentity(const std::string& path, const HCFileIdentity& opened)
{
    // Uses the size and time the opening recorded instead of looking at the file again.
    return absoluteText(path) + sizeAndTime(opened.size, opened.modifiedSeconds, opened.modifiedNanoseconds);
}

std::string sourceIdentity(const std::string& file, const std::string& bands)
{
    // Both lines end with a newline, the same form stack uses when it appends link identities.
    return "image " + fileIdentity(file) + "\nbands " + escaped(bands) + "\n";
}

std::string sourceIdentity(const std::string& file, const HCFileIdentity& opened, const std::string& bands)
{
    return "image " + fileIdentity(file, opened) + "\nbands " + escaped(bands) + "\n";
}

std::string cacheFolder(const std::string& root, const std::string& identity)
{
    // 64-bit FNV-1a over the identity's bytes: each byte is XORed in, then the hash is multiplied.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : identity) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    std::string folder = root;
    // Trailing slashes are dropped, so "tiles/" and "tiles" give the same folder.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + key;
}

bool readPnmBuffer(const std::string& path, HCvDecodeBufConfig& buffer, std::string& why, HCFileIdentity* read)
{
    std::string data;
    struct stat st;
    // The data and the stat come from one reading, so the identity handed back matches the bytes
    // parsed.
    if (!readRegularFile(path, &data, &st)) {
        why = "not a readable regular file";
        return false;
    }
    if (read)
        *read = HCFileIdentity::of(st);
    // Header: magic, width, height, maxval, separated by white space (with
    // comments), then one white-space byte before the samples.
    size_t at = 0;
    // White space and comments, each running to the end of its line, are skipped before each
    // header number.
    auto skip = [&] {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n')
                    ++at;
            } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&](uint64_t& v) {
        skip();
        const size_t start = at;
        v = 0;
        // At most 9 digits are read; a 10th digit makes the number fail, so every header value
        // stays below 10^9.
        while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])) && at - start < 9)
            v = v * 10 + static_cast<uint64_t>(data[at++] - '0');
        return at > start && (at >= data.size() || !std::isdigit(static_cast<unsigned char>(data[at])));
    };
    // Only the binary forms P5 (grey) and P6 (RGB) are taken; the text forms P2 and P3 are
    // refused.
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) {
        why = "not a binary PGM or PPM file";
        return false;
    }
    at = 2;
    uint64_t width = 0, height = 0, maxval = 0;
    // Exactly one white-space byte must follow maxval; the samples start right after it.
    if (!number(width) || !number(height) || !number(maxval) || width == 0 || height == 0 || maxval == 0 ||
        maxval > 65535 || at >= data.size() || !std::isspace(static_cast<unsigned char>(data[at]))) {
        why = "a bad header";
        return false;
    }
    ++at;
    const uint32_t samples = data[1] == '5' ? 1 : 3;
    const uint32_t bytes = maxval > 255 ? 2 : 1;
    // The sizes are below 10^9 each: the product fits 64 bits.
    const uint64_t need = width * height * samples * bytes;
    // Bytes past the samples the header calls for are ignored; fewer are refused.
    if (need > data.size() - at) {
        why = "fewer samples than the header says";
        return false;
    }
    // Memory the buffer already holds is freed before its header fields are cleared.
    HCvDecodeBufConfig::dealloc(buffer);
    std::memset(static_cast<void*>(static_cast<HCvDecodeBuffer*>(&buffer)), 0, sizeof(HCvDecodeBuffer));
    buffer.size = HCvDecodeBuffer::kRecordSize;
    buffer.scene = HCvScene{0, 0, static_cast<double>(width), static_cast<double>(height), 1.0};
    HCvBufferLayout& l = buffer.layout;
    l.colorModel = samples == 1 ? HCV_CM_GREY : HCV_CM_RGB;
    l.samplesPerPixel = l.pixelStride = samples;
    l.sampleType = bytes == 2 ? HCV_TYPE_UINT16 : HCV_TYPE_UINT8;
    l.bandOrder = HCV_ORDER_BIP;
    l.rowAlignment = 1;
    // A sample means value / maxval: it is stretched over the buffer's
    // whole 8 or 16 bits, so that maxval is white whatever the maxval.
    l.bitsPerSample = bytes * 8;
    buffer.reserved1 = 1;
    // With a row alignment of 1 the allocation must equal the packed sample size exactly, or the
    // copy below would not fit the rows.
    if (!HCvDecodeBufConfig::recompute(buffer) || HCvDecodeBufConfig::alloc(buffer, nullptr) != need) {
        why = "too large";
        return false;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data.data()) + at;
    uint8_t* out = static_cast<uint8_t*>(buffer.pBits);
    const uint64_t full = bytes == 2 ? 65535 : 255;
    for (uint64_t i = 0; i < need; i += bytes) {
        // Two-byte samples are big-endian in the file and are stored in host order below.
        const uint64_t v = bytes == 2 ? uint64_t(in[i]) << 8 | in[i + 1] : in[i]; // PNM: high byte first
        if (v > maxval) {
            why = "a sample of " + std::to_string(v) + " above the maxval " + std::to_string(maxval);
            // The buffer's memory is freed before a bad sample is reported.
            HCvDecodeBufConfig::dealloc(buffer);
            return false;
        }
        // Rounded to the nearest step: maxval 100 and a sample of 50 give (50*255+50)/100 = 128;
        // maxval 1023 and 512 give 32800 in 16 bits.
        const uint64_t scaled = (v * full + maxval / 2) / maxval;
        if (bytes == 2) {
            const uint16_t w = static_cast<uint16_t>(scaled);
            std::memcpy(out + i, &w, 2);
        } else {
            out[i] = static_cast<uint8_t>(scaled);
        }
    }
    return true;
}

} // namespace hchost
