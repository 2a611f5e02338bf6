// Conversions between UTF-8, UTF-16 and UCS-4, and a text that keeps any of
// the three forms.
#pragma once

#include "hc_mutex.h"

#include <atomic>
#include <cstdint>

namespace Halcyra {

// Result of a conversion.
enum HCConversionResult : uint8_t {
    conversionOK = 0,    // the source was used up
    sourceExhausted = 1, // the source ends inside a character
    targetExhausted = 2, // the next character does not fit the target
    sourceIllegal = 3,   // ill-formed input, a surrogate code point or > U+10FFFF
};

enum HCConversionFlags : uint8_t {
    strictConversion = 0,  // illegal input ends the conversion with sourceIllegal
    lenientConversion = 1, // illegal input becomes U+FFFD and the conversion goes on
};

// Cursor-based conversions. Each converts from *source up to sourceEnd into
// *target up to targetEnd and advances both cursors past what was converted.
// On sourceExhausted, targetExhausted and sourceIllegal the source cursor is
// at the start of the character concerned. No state; safe from any thread.
HCConversionResult convertUtf32ToUtf16(const char32_t** source, const char32_t* sourceEnd,
                                       char16_t** target, char16_t* targetEnd,
                                       HCConversionFlags flags);
HCConversionResult convertUtf16ToUtf8(const char16_t** source, const char16_t* sourceEnd,
                                      char** target, char* targetEnd, HCConversionFlags flags);
HCConversionResult convertUtf8ToUtf16(const char** source, const char* sourceEnd,
                                      char16_t** target, char16_t* targetEnd,
                                      HCConversionFlags flags);
HCConversionResult convertUtf32ToUtf8(const char32_t** source, const char32_t* sourceEnd,
                                      char** target, char* targetEnd, HCConversionFlags flags);

// True when the length bytes at source are exactly one well-formed UTF-8
// character.
bool isLegalUtf8(const char* source, int length);

// Allocating conversions of terminated texts (strict). Each gives a new
// zero-filled block, to be freed with std::free, holding the converted text,
// or the converted prefix when the conversion stopped early (always
// terminated). Null for a null text or when memory runs out. When result is
// given it receives the conversion's result.
char* utf16ToUtf8(const char16_t* text, HCConversionResult* result = nullptr);
char* ucs4ToUtf8(const char32_t* text, HCConversionResult* result = nullptr);
char16_t* utf8ToUtf16(const char* text, HCConversionResult* result = nullptr);
char16_t* ucs4ToUtf16(const char32_t* text, HCConversionResult* result = nullptr);

// The process-wide mutex under which every MultiEncodingString changes and
// makes its forms. Lives until the module is unloaded.
HCWinMutex* textConversionMutex();

// A text held as UTF-8, UTF-16 or both; the missing form is made on request.
//
// Thread safety: every change and every lazily made form happens under
// textConversionMutex(), so getters may run from several threads at once.
// A pointer returned by a getter stays valid until the next set or the
// destructor; setting while another thread uses such a pointer is the
// caller's error.
class MultiEncodingString {
public:
    // Copies the text (null leaves the object empty). Throws HCUtilException
    // 8 when memory runs out.
    explicit MultiEncodingString(const char* utf8);
    explicit MultiEncodingString(const char16_t* utf16);
    ~MultiEncodingString();
    MultiEncodingString(const MultiEncodingString&) = delete;
    MultiEncodingString& operator=(const MultiEncodingString&) = delete;

    // Drop all forms and keep a copy of the text (null leaves all forms
    // empty). Throw HCUtilException 8 when memory runs out.
    void setUtf8(const char* text);
    void setUtf16(const char16_t* text);

    // The form, made from the other forms when absent; null when the object
    // holds no text or memory runs out. Owned by the object.
    const char* utf8() const;
    const char16_t* utf16() const;

private:
    void freeForms();

    HCWinMutex* m_mutex;
    mutable std::atomic<char*> m_utf8{nullptr};
    mutable std::atomic<char16_t*> m_utf16{nullptr};
    // Only ever a source: nothing here sets it.
    std::atomic<char32_t*> m_ucs4{nullptr};
};

} // namespace Halcyra
