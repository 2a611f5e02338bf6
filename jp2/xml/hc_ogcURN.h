// A quote-aware tokenizer, and OGC URNs ("urn:ogc:def:crs:EPSG::4326")
// held as text and as their parts.
//
// Tokens and copies are NUL-terminated texts allocated with new[]; the
// caller frees them with delete[] unless said otherwise. Allocation failure
// throws HCUtilException 8. Objects belong to one caller at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Halcyra {

// Splits a text on a delimiter. A delimiter inside a double-quoted stretch
// does not count; runs of delimiters are not collapsed (1, space, space, 2
// on a space gives 1, the empty token and 2), one delimiter at the very
// start is skipped, and a token of two or more characters wrapped in double
// quotes loses them.
class HCStringTokenizer {
public:
    // Does not copy text, which must outlive the tokenizer.
    explicit HCStringTokenizer(const char* text);
    ~HCStringTokenizer();
    HCStringTokenizer(const HCStringTokenizer&) = delete;
    HCStringTokenizer& operator=(const HCStringTokenizer&) = delete;

    // The next token (caller frees), or null when none is left.
    char* nextToken(char delimiter);
    char* nextToken(const char* delimiter);
    // The next token that is not empty; empty ones are consumed.
    char* nextNonEmptyToken(const char* delimiter);
    // As nextToken, but the tokenizer keeps the token until the next such
    // call or its destruction; the caller does not free it.
    const char* nextTokenReplacing(char delimiter);

private:
    char* take(const char* delimiter, size_t length);
    const char* findDelimiter(const char* from, const char* delimiter, size_t length) const;

    const char* m_text;
    const char* m_cursor;
    char* m_held = nullptr;
};

extern const char HC_OGC_URN_UOM_METER[];  // "urn:ogc:def:uom:EPSG::9001"
extern const char HC_OGC_URN_UOM_DEGREE[]; // "urn:ogc:def:uom:EPSG::9102"
extern const char HC_OGC_URN_UOM_UNITY[];  // "urn:ogc:def:uom:EPSG::9201"

// An OGC URN: "urn:ogc:def", then object type, authority, version and code,
// each after a ':'. Never changes after construction.
class HCOGCURN {
public:
    // Forms the URN from its parts; null or empty parts are absent and
    // written as nothing ("uom", "EPSG", null, "9001" gives
    // "urn:ogc:def:uom:EPSG::9001"). Texts of any length.
    HCOGCURN(const char* objectType, const char* authority, const char* version, const char* code);
    // Parses text. A text that does not begin with the parts "urn", "ogc"
    // and "def" (case-sensitive) keeps only its text; null or empty text
    // leaves everything null.
    explicit HCOGCURN(const char* text);

    // Each null when absent.
    const char* getText() const { return get(m_text); }
    const char* getObjectType() const { return get(m_objectType); }
    const char* getAuthority() const { return get(m_authority); }
    const char* getVersion() const { return get(m_version); }
    const char* getCode() const { return get(m_code); }

private:
    static const char* get(const std::optional<std::string>& part)
    {
        return part ? part->c_str() : nullptr;
    }

    std::optional<std::string> m_text;
    std::optional<std::string> m_objectType;
    std::optional<std::string> m_authority;
    std::optional<std::string> m_version;
    std::optional<std::string> m_code;
};

} // namespace Halcyra
