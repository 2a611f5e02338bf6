#include "hc_text.h"

#include "hc_status.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace Halcyra {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Bytes of the sequence a lead byte starts; 0 for bytes that never lead
// (continuation bytes, the overlong leads 0xC0 and 0xC1, 0xF5 to 0xFF).
int sequenceLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF5)
        return 4;
    return 0;
}

// The second byte's range narrows for some leads: it rules out overlong
// forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
void secondByteRange(uint8_t lead, uint8_t& lo, uint8_t& hi)
{
    lo = 0x80;
    hi = 0xBF;
    switch (lead) {
    case 0xE0: lo = 0xA0; break;
    case 0xED: hi = 0x9F; break;
    case 0xF0: lo = 0x90; break;
    case 0xF4: hi = 0x8F; break;
    default: break;
    }
}

enum class Decoded { ok, truncated, illegal };

// Decodes the character at p (p < end). ok: *length bytes make *cp.
// illegal: *length is the ill-formed part to skip (at least 1). truncated:
// the bytes up to end are a well-formed start of a character.
Decoded decodeUtf8(const uint8_t* p, const uint8_t* end, int* length, char32_t* cp)
{
    const int n = sequenceLength(p[0]);
    if (n == 0) {
        *length = 1;
        return Decoded::illegal;
    }
    char32_t c = n == 1 ? p[0] : p[0] & (0xFFu >> (n + 1));
    for (int i = 1; i < n; ++i) {
        if (end - p <= i) {
            *length = i;
            return Decoded::truncated;
        }
        uint8_t lo = 0x80, hi = 0xBF;
        if (i == 1)
            secondByteRange(p[0], lo, hi);
        if (p[i] < lo || p[i] > hi) {
            *length = i;
            return Decoded::illegal;
        }
        c = (c << 6) | (p[i] & 0x3Fu);
    }
    *length = n;
    *cp = c;
    return Decoded::ok;
}

int utf8Length(char32_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

// Writes c (a valid scalar value) as n = utf8Length(c) bytes.
void encodeUtf8(char32_t c, int n, char* out)
{
    static const uint8_t kLeadMark[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (int i = n - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<char>(kLeadMark[n] | c);
}

template <class T>
ptrdiff_t room(const T* cursor, const T* end)
{
    return end > cursor ? end - cursor : 0;
}

// Writes a scalar value as UTF-8; false when it does not fit.
bool putUtf8(char32_t c, char** target, char* targetEnd)
{
    const int n = utf8Length(c);
    if (room(*target, targetEnd) < n)
        return false;
    encodeUtf8(c, n, *target);
    *target += n;
    return true;
}

// Writes a scalar value as UTF-16; false when it does not fit.
bool putUtf16(char32_t c, char16_t** target, char16_t* targetEnd)
{
    if (c <= 0xFFFF) {
        if (room(*target, targetEnd) < 1)
            return false;
        *(*target)++ = static_cast<char16_t>(c);
        return true;
    }
    if (room(*target, targetEnd) < 2)
        return false;
    c -= 0x10000;
    *(*target)++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *(*target)++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return true;
}

// Reads one UTF-16 character at p (p < end), as decodeUtf8 does for UTF-8.
// A high surrogate at the end is truncated; an unpaired surrogate is an
// illegal unit.
Decoded decodeUtf16(const char16_t* p, const char16_t* end, int* length, char32_t* cp)
{
    const char32_t c = p[0];
    *length = 1;
    if (isHighSurrogate(c)) {
        if (end - p < 2)
            return Decoded::truncated;
        if (!isLowSurrogate(p[1]))
            return Decoded::illegal;
        *cp = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
        *length = 2;
        return Decoded::ok;
    }
    if (isLowSurrogate(c))
        return Decoded::illegal;
    *cp = c;
    return Decoded::ok;
}

// Reads one UTF-32 character: anything but a scalar value is illegal.
Decoded decodeUtf32(const char32_t* p, const char32_t*, int* length, char32_t* cp)
{
    *length = 1;
    if (isSurrogate(*p) || *p > kMaxCodePoint)
        return Decoded::illegal;
    *cp = *p;
    return Decoded::ok;
}

Decoded decodeUtf8Text(const char* p, const char* end, int* length, char32_t* cp)
{
    return decodeUtf8(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(end), length, cp);
}

// The loop every converter shares: decode reads a character of the source
// form, put (putUtf8 or putUtf16) writes it. An illegal character stops a
// strict conversion and becomes U+FFFD in a lenient one.
template <class Source, class Unit>
HCConversionResult convertText(const Source** source, const Source* sourceEnd, Unit** target, Unit* targetEnd,
                               HCConversionFlags flags,
                               Decoded (*decode)(const Source*, const Source*, int*, char32_t*),
                               bool (*put)(char32_t, Unit**, Unit*))
{
    HCConversionResult result = conversionOK;
    const Source* s = *source;
    while (s < sourceEnd) {
        int length = 0;
        char32_t c = 0;
        const Decoded d = decode(s, sourceEnd, &length, &c);
        if (d == Decoded::truncated) {
            result = sourceExhausted;
            break;
        }
        if (d == Decoded::illegal) {
            if (flags == strictConversion) {
                result = sourceIllegal;
                break;
            }
            c = kReplacement;
        }
        if (!put(c, target, targetEnd)) {
            result = targetExhausted;
            break;
        }
        s += length;
    }
    *source = s;
    return result;
}

template <class C>
size_t textLength(const C* text)
{
    return std::char_traits<C>::length(text);
}

// A copy to free with std::free; null for null. Throws HCUtilException when
// memory runs out.
template <class C>
C* duplicateOrThrow(const C* text)
{
    if (!text)
        return nullptr;
    const size_t n = textLength(text) + 1;
    C* copy = static_cast<C*>(std::malloc(n * sizeof(C)));
    if (!copy)
        throwOutOfMemory();
    std::memcpy(copy, text, n * sizeof(C));
    return copy;
}

// A zero-filled block of units + 1 elements of T; null when the size does
// not fit or memory runs out.
template <class T>
T* zeroedBlock(size_t count, size_t unitsPerItem)
{
    const size_t limit = std::numeric_limits<size_t>::max() / sizeof(T) - 1;
    if (count > limit / unitsPerItem)
        return nullptr;
    return static_cast<T*>(std::calloc(count * unitsPerItem + 1, sizeof(T)));
}

void report(HCConversionResult* out, HCConversionResult result)
{
    if (out)
        *out = result;
}

// A strict conversion of the text into a zero-filled block of unitsPerChar
// units per source unit and a terminator; null for null or when memory runs
// out. withTerminator: the terminator is converted along with the text.
template <class In, class Out>
Out* convertedCopy(const In* text, size_t unitsPerChar, bool withTerminator, HCConversionResult* result,
                   HCConversionResult (*convert)(const In**, const In*, Out**, Out*, HCConversionFlags))
{
    if (!text)
        return nullptr;
    const size_t n = textLength(text);
    Out* out = zeroedBlock<Out>(n, unitsPerChar);
    if (!out)
        return nullptr;
    const size_t terminator = withTerminator ? 1 : 0;
    const In* s = text;
    Out* t = out;
    report(result, convert(&s, text + n + terminator, &t, out + unitsPerChar * n + terminator, strictConversion));
    return out;
}

// A form made on first use: make() runs under the mutex only while the form
// is missing, and every thread gets the one published result.
template <class C, class Make>
C* madeOnce(std::atomic<C*>& form, HCWinMutex* mutex, Make make)
{
    if (C* made = form.load(std::memory_order_acquire))
        return made;
    HCWinMutexLock lock(mutex);
    if (C* made = form.load(std::memory_order_acquire))
        return made;
    C* made = make();
    form.store(made, std::memory_order_release);
    return made;
}

} // namespace

HCConversionResult convertUtf32ToUtf16(const char32_t** source, const char32_t* sourceEnd,
                                       char16_t** target, char16_t* targetEnd,
                                       HCConversionFlags flags)
{
    return convertText(source, sourceEnd, target, targetEnd, flags, decodeUtf32, putUtf16);
}

HCConversionResult convertUtf16ToUtf8(const char16_t** source, const char16_t* sourceEnd,
                                      char** target, char* targetEnd, HCConversionFlags flags)
{
    return convertText(source, sourceEnd, target, targetEnd, flags, decodeUtf16, putUtf8);
}

HCConversionResult convertUtf8ToUtf16(const char** source, const char* sourceEnd,
                                      char16_t** target, char16_t* targetEnd,
                                      HCConversionFlags flags)
{
    return convertText(source, sourceEnd, target, targetEnd, flags, decodeUtf8Text, putUtf16);
}

HCConversionResult convertUtf32ToUtf8(const char32_t** source, const char32_t* sourceEnd,
                                      char** target, char* targetEnd, HCConversionFlags flags)
{
    return convertText(source, sourceEnd, target, targetEnd, flags, decodeUtf32, putUtf8);
}

bool isLegalUtf8(const char* source, int length)
{
    if (!source || length < 1 || length > 4)
        return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(source);
    int decodedLength = 0;
    char32_t c = 0;
    return decodeUtf8(p, p + length, &decodedLength, &c) == Decoded::ok && decodedLength == length;
}

// UTF-16 takes at most 3 bytes per unit (a surrogate pair 4 bytes per 2).
// The terminator is converted with the text.
char* utf16ToUtf8(const char16_t* text, HCConversionResult* result)
{
    return convertedCopy(text, 3, true, result, convertUtf16ToUtf8);
}

// Up to 4 bytes per character, so characters above U+FFFF fit as well.
char* ucs4ToUtf8(const char32_t* text, HCConversionResult* result)
{
    return convertedCopy(text, 4, false, result, convertUtf32ToUtf8);
}

char16_t* utf8ToUtf16(const char* text, HCConversionResult* result)
{
    return convertedCopy(text, 1, false, result, convertUtf8ToUtf16);
}

// Up to 2 units per character, so surrogate pairs fit as well.
char16_t* ucs4ToUtf16(const char32_t* text, HCConversionResult* result)
{
    return convertedCopy(text, 2, false, result, convertUtf32ToUtf16);
}

HCWinMutex* textConversionMutex()
{
    static HCWinMutex mutex;
    return &mutex;
}

namespace {
// Creates the mutex while the module loads, before any thread can race for it.
HCWinMutex* const g_textMutexAtLoad = textConversionMutex();
} // namespace

MultiEncodingString::MultiEncodingString(const char* utf8) : m_mutex(nullptr)
{
    m_utf8.store(duplicateOrThrow(utf8), std::memory_order_relaxed);
    m_mutex = textConversionMutex();
}

MultiEncodingString::MultiEncodingString(const char16_t* utf16) : m_mutex(nullptr)
{
    m_utf16.store(duplicateOrThrow(utf16), std::memory_order_relaxed);
    m_mutex = textConversionMutex();
}

MultiEncodingString::~MultiEncodingString()
{
    freeForms();
}

void MultiEncodingString::freeForms()
{
    std::free(m_utf8.exchange(nullptr));
    std::free(m_utf16.exchange(nullptr));
    std::free(m_ucs4.exchange(nullptr));
}

// The copy is made before the old forms are freed, so the text may be one
// of this object's own forms.
void MultiEncodingString::setUtf8(const char* text)
{
    HCWinMutexLock lock(m_mutex);
    char* copy = duplicateOrThrow(text);
    freeForms();
    m_utf8.store(copy, std::memory_order_release);
}

void MultiEncodingString::setUtf16(const char16_t* text)
{
    HCWinMutexLock lock(m_mutex);
    char16_t* copy = duplicateOrThrow(text);
    freeForms();
    m_utf16.store(copy, std::memory_order_release);
}

const char* MultiEncodingString::utf8() const
{
    return madeOnce(m_utf8, m_mutex, [this]() -> char* {
        if (const char16_t* utf16 = m_utf16.load(std::memory_order_relaxed))
            return utf16ToUtf8(utf16);
        if (const char32_t* ucs4 = m_ucs4.load(std::memory_order_relaxed))
            return ucs4ToUtf8(ucs4);
        return nullptr;
    });
}

const char16_t* MultiEncodingString::utf16() const
{
    return madeOnce(m_utf16, m_mutex, [this]() -> char16_t* {
        if (const char* utf8 = m_utf8.load(std::memory_order_relaxed))
            return utf8ToUtf16(utf8);
        if (const char32_t* ucs4 = m_ucs4.load(std::memory_order_relaxed))
            return ucs4ToUtf16(ucs4);
        return nullptr;
    });
}

} // namespace Halcyra
