/*
 * Splits texts into new[]-allocated tokens, and builds or parses OGC URNs with them. take makes
 * each token: findDelimiter finds the next unquoted delimiter from the cursor, and take moves the
 * cursor past it, strips wrapping quotes and copies the bytes through copyRange. A null cursor
 * means the text is used up, so every later call returns null.
 */
#include "hc_ogcURN.h"

#include "hc_status.h"

#include <cstring>
#include <memory>
#include <new>

namespace Halcyra {

const char HC_OGC_URN_UOM_METER[] = "urn:ogc:def:uom:EPSG::9001";
const char HC_OGC_URN_UOM_DEGREE[] = "urn:ogc:def:uom:EPSG::9102";
const char HC_OGC_URN_UOM_UNITY[] = "urn:ogc:def:uom:EPSG::9201";

namespace {

// Even empty tokens are fresh allocations, so the caller can always delete[] what it gets.
char* copyRange(const char* begin, size_t length)
{
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy) {
        throwOutOfMemory();
    }
    std::memcpy(copy, begin, length);
    copy[length] = '\0';
    return copy;
}

} // namespace

HCStringTokenizer::HCStringTokenizer(const char* text) : m_text(text), m_cursor(text) {}

HCStringTokenizer::~HCStringTokenizer()
{
    delete[] m_held;
}

const char* HCStringTokenizer::findDelimiter(const char* from, const char* delimiter, size_t length) const
{
    // Only a first character met after an even number of quotes counts; the
    // rest is compared as bytes, and a mismatch restarts one further on.
    for (const char* start = from; *start;) {
        unsigned quotes = 0;
        const char* p = start;
        for (; *p; ++p) {
            if (*p == '"') {
                ++quotes;
            } else if (*p == delimiter[0] && quotes % 2 == 0) {
                break;
            }
        }
        if (!*p) {
            return nullptr;
        }
        if (std::strncmp(p, delimiter, length) == 0) {
            return p;
        }
        // The quote count restarts at zero, which matches the count from the old start because p
        // was reached at even parity and is not a quote. In "a-b" on "--" the '-' fails the
        // comparison and the rescan finds nothing.
        start = p + 1;
    }
    return nullptr;
}

char* HCStringTokenizer::take(const char* delimiter, size_t length)
{
    for (;;) {
        // An empty delimiter ends the tokenizer just as the end of the text does.
        if (!m_cursor || !*m_cursor || length == 0) {
            m_cursor = nullptr;
            return nullptr;
        }
        const char* found = findDelimiter(m_cursor, delimiter, length);
        const char* begin = m_cursor;
        size_t size;
        if (found == m_cursor) {
            m_cursor = found + length;
            // This applies only at the very start. ":a" gives "a", while "::a" skips the first ':'
            // and yields the empty token for the second.
            if (begin == m_text) {
                continue; // one leading delimiter is skipped
            }
            return copyRange(begin, 0);
        }
        if (found) {
            size = static_cast<size_t>(found - begin);
            // In "a:" this leaves the cursor on the terminator, so no empty token follows a
            // trailing delimiter.
            m_cursor = found + length;
        } else {
            size = std::strlen(begin);
            m_cursor = nullptr;
            if (size == 0 || std::strcmp(begin, delimiter) == 0) {
                return nullptr;
            }
        }
        // A lone quote is kept as it is; two quotes give the empty token.
        if (size >= 2 && begin[0] == '"' && begin[size - 1] == '"') {
            return copyRange(begin + 1, size - 2);
        }
        return copyRange(begin, size);
    }
}

char* HCStringTokenizer::nextToken(char delimiter)
{
    const char text[2] = {delimiter, '\0'};
    return take(text, 1);
}

char* HCStringTokenizer::nextToken(const char* delimiter)
{
    return delimiter ? take(delimiter, std::strlen(delimiter)) : nullptr;
}

char* HCStringTokenizer::nextNonEmptyToken(const char* delimiter)
{
    for (;;) {
        char* token = nextToken(delimiter);
        if (!token || *token) {
            return token;
        }
        delete[] token;
    }
}

const char* HCStringTokenizer::nextTokenReplacing(char delimiter)
{
    char* token = nextToken(delimiter);
    // The pointer handed out by the previous call becomes invalid here.
    delete[] m_held;
    m_held = token;
    return m_held;
}

HCOGCURN::HCOGCURN(const char* objectType, const char* authority, const char* version, const char* code)
{
    try {
        std::string text = "urn:ogc:def";
        for (auto [value, part] : {std::pair{objectType, &m_objectType}, std::pair{authority, &m_authority},
                                   std::pair{version, &m_version}, std::pair{code, &m_code}}) {
            // Absent parts still get their ':', so a missing version leaves "::" before the code.
            text += ':';
            if (value && *value) {
                *part = value;
                text += value;
            }
        }
        m_text = std::move(text);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

HCOGCURN::HCOGCURN(const char* text)
{
    if (!text || !*text) {
        return;
    }
    try {
        // The text is stored before the prefix check, so getText returns even a rejected text.
        m_text = text;
        HCStringTokenizer tokens(m_text->c_str());
        for (const char* expected : {"urn", "ogc", "def"}) {
            std::unique_ptr<char[]> token(tokens.nextToken(':'));
            if (!token || std::strcmp(token.get(), expected) != 0) {
                return;
            }
        }
        for (std::optional<std::string>* part : {&m_objectType, &m_authority, &m_version, &m_code}) {
            std::unique_ptr<char[]> token(tokens.nextToken(':'));
            // Once a part is missing, the later parts stay null. Tokens after the code are
            // ignored, and "::" gives an empty version rather than null.
            if (!token) {
                break;
            }
            *part = token.get();
        }
    } catch (const std::bad_alloc&) {
        throwOutOfMemory();
    }
}

} // namespace Halcyra
