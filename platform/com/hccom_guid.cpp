/*
 * Converts GUIDs to and from their hyphenated hexadecimal text, optionally braced. Formatting
 * writes upper-case fields into a fixed buffer. Parsing checks the length and the four hyphen
 * positions, then reads each field through readHex and hexDigit. *out is written only once every
 * field has parsed.
 */
#include "hccom_guid.h"

#include <cstdio>

namespace hccom {

std::string guidToString(const GUID& id)
{
    char text[40];
    // The output is 38 characters plus the terminator, within the 40-byte buffer.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(id.Data1), static_cast<unsigned>(id.Data2),
                  static_cast<unsigned>(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                  id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// Reads `digits` hexadecimal digits at text[pos].
bool readHex(const char* text, size_t pos, int digits, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hexDigit(text[pos + i]);
        if (d < 0)
            return false;
        // Shifts in one digit at a time; for example 'A9' gives 0xA9, and eight digits fill 32
        // bits exactly.
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

} // namespace

bool guidFromString(const char* text, GUID* out)
{
    if (!text || !out)
        return false;
    size_t len = std::char_traits<char>::length(text);
    size_t base = 0;
    // Braces count only as a pair around a 36-character body. Any other length fails, trailing
    // text included.
    if (len == 38 && text[0] == '{' && text[37] == '}')
        base = 1;
    else if (len != 36)
        return false;
    const char* t = text + base;
    if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        return false;

    GUID id{};
    uint32_t v = 0;
    if (!readHex(t, 0, 8, &v))
        return false;
    id.Data1 = v;
    if (!readHex(t, 9, 4, &v))
        return false;
    id.Data2 = static_cast<uint16_t>(v);
    if (!readHex(t, 14, 4, &v))
        return false;
    id.Data3 = static_cast<uint16_t>(v);
    // Offsets of the eight Data4 bytes in the unbraced body: two before the fourth hyphen and six
    // after it.
    static const size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(t, kBytePos[i], 2, &v))
            return false;
        id.Data4[i] = static_cast<uint8_t>(v);
    }
    *out = id;
    return true;
}

} // namespace hccom
