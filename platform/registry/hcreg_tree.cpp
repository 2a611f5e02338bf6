/*
 * Converts a tree of Node keys and their Values to and from a line-based text form, and keeps each
 * Node's value list searchable by name. serialise writes a header line, then each key as a
 * bracketed full path under the root name, followed by its values, and recurses depth-first into
 * children. parse reads that form back into a root Node, creating child keys as paths are met and
 * merging repeated paths into the keys already built. Key and value lookups go through foldCase,
 * so names match regardless of ASCII letter case. Each Node keeps its values in a vector, plus an
 * index from folded name to position that putValue, removeValue and reindex keep in step.
 */
#include "hcreg_tree.h"

#include "hcreg.h"

#include <algorithm>
#include <cstdio>

namespace hcreg {
namespace detail {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";
const char kOldHeader[] = "REGEDIT4";
const char kRootName[] = "HKEY_CLASSES_ROOT";

bool hasControl(const std::string& s)
{
    // Bytes are compared unsigned, so bytes 0x80 and above are not control characters and are
    // allowed.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

void appendQuoted(std::string* out, const char* text, size_t len)
{
    out->push_back('"');
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        // Only backslash and double quote get escaped, which are exactly the two escapes
        // readQuoted accepts back; for example, a"b is written as "a\"b".
        if (c == '\\' || c == '"')
            out->push_back('\\');
        out->push_back(c);
    }
    out->push_back('"');
}

// A string value is written as text when it is one NUL-terminated run of
// printable characters; anything else is written as hexadecimal bytes.
bool isPlainString(const Value& v)
{
    // The trailing NUL is required and is not printed: data {'h','i',0} is written as "hi", and
    // parseData adds the NUL back when reading.
    if (v.type != kTypeString || v.data.empty() || v.data.back() != 0)
        return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i)
        if (v.data[i] < 0x20 || v.data[i] == 0x7F)
            return false;
    return true;
}

void appendValue(std::string* out, const Value& v)
{
    static const char kHex[] = "0123456789abcdef";
    if (v.name.empty())
        out->push_back('@');
    else
        appendQuoted(out, v.name.data(), v.name.size());
    out->push_back('=');
    if (isPlainString(v)) {
        // The length excludes the final NUL that isPlainString has checked is present.
        appendQuoted(out, reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1);
    } else {
        if (v.type == kTypeBinary)
            out->append("hex:");
        else {
            // The type in hexadecimal, as it is read back.
            char type[16];
            // For example, type 7 is written as hex(7):, which parseData reads back through its
            // hex( branch.
            std::snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(v.type));
            out->append(type);
        }
        for (size_t i = 0; i < v.data.size(); ++i) {
            if (i)
                out->push_back(',');
            // Each byte is two lowercase digits, so 0x1c becomes "1c"; a value with no data leaves
            // nothing after the colon.
            out->push_back(kHex[v.data[i] >> 4]);
            out->push_back(kHex[v.data[i] & 15]);
        }
    }
    out->push_back('\n');
}

void appendKey(std::string* out, const Node& node, const std::string& path)
{
    out->append("[").append(path).append("]\n");
    for (const Value& v : node.values)
        appendValue(out, v);
    out->push_back('\n');
    // Each key line repeats the whole path from the root, so the text grows with both depth and
    // name length.
    for (const auto& entry : node.children)
        appendKey(out, *entry.second, path + "\\" + entry.second->name);
}

// --- parsing ---

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    // Only spaces and tabs are stripped; a CR has already been removed by nextLine.
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at s[*pos] == '"'; leaves *pos after the
// closing quote.
bool readQuoted(const std::string& s, size_t* pos, std::string* out)
{
    if (*pos >= s.size() || s[*pos] != '"')
        return false;
    out->clear();
    for (size_t i = *pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\') {
            // Any other escape, or a backslash at the very end, rejects the text rather than
            // keeping the backslash.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                return false;
            c = s[++i];
        }
        out->push_back(c);
    }
    // Reaching the end with no closing quote fails.
    return false;
}

// "1c,b3,c4" (spaces allowed around the commas); empty for no bytes.
bool readHexBytes(const std::string& text, std::vector<uint8_t>* out)
{
    out->clear();
    std::string s = trim(text);
    if (s.empty())
        return true;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        // Needs two digits here, so a trailing comma, as in "1c,", fails instead of adding a byte.
        if (i + 2 > s.size())
            return false;
        int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For example, "b3" gives 11*16+3 = 179.
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i == s.size())
            return true;
        if (s[i] != ',')
            return false;
        ++i;
    }
}

bool parseData(const std::string& text, Value* v)
{
    std::string s = trim(text);
    if (!s.empty() && s[0] == '"') {
        size_t pos = 0;
        std::string str;
        // Anything after the closing quote rejects the line.
        if (!readQuoted(s, &pos, &str) || pos != s.size())
            return false;
        v->type = kTypeString;
        v->data.assign(str.begin(), str.end());
        v->data.push_back(0);
        return true;
    }
    if (s.compare(0, 4, "hex:") == 0) {
        v->type = kTypeBinary;
        return readHexBytes(s.substr(4), &v->data);
    }
    if (s.compare(0, 4, "hex(") == 0) {
        size_t close = s.find("):", 4);
        // One to eight type digits are accepted, so the type fits in 32 bits; "hex():" is
        // rejected.
        if (close == std::string::npos || close == 4 || close > 12)
            return false;
        uint32_t type = 0;
        for (size_t i = 4; i < close; ++i) {
            int d = hexValue(s[i]);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v->type = type;
        return readHexBytes(s.substr(close + 2), &v->data);
    }
    if (s.compare(0, 6, "dword:") == 0) {
        std::string digits = s.substr(6);
        // Exactly eight digits are required; "dword:12c" fails.
        if (digits.size() != 8)
            return false;
        uint32_t n = 0;
        for (char c : digits) {
            int d = hexValue(c);
            if (d < 0)
                return false;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v->type = kTypeDword;
        // Stored low byte first: "dword:0000012c" is 300 and becomes {0x2c,0x01,0x00,0x00}.
        v->data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                   static_cast<uint8_t>(n >> 24)};
        return true;
    }
    return false;
}

bool equalsFolded(const std::string& a, const char* b)
{
    // A case-insensitive comparison, used to match the root name in key lines.
    return foldCase(a) == foldCase(b);
}

} // namespace

std::string foldCase(const std::string& name)
{
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool validKeyName(const std::string& name)
{
    // A backslash is refused because it separates path segments in key lines.
    return !name.empty() && name.size() <= kMaxKeyNameLength && name.find('\\') == std::string::npos &&
           !hasControl(name);
}

bool validValueName(const std::string& name)
{
    // An empty name is allowed, because it stands for the default value written as '@'.
    return name.size() <= 16383 && !hasControl(name);
}

Node* Node::child(const std::string& childName) const
{
    // Children are keyed by folded name, so "Foo" and "foo" are the same child.
    auto it = children.find(foldCase(childName));
    return it == children.end() ? nullptr : it->second.get();
}

Value* Node::findValue(const std::string& valueName)
{
    auto it = m_valueIndex.find(foldCase(valueName));
    // Stores a position and not a pointer, so every change that shifts the vector has to call
    // reindex.
    return it == m_valueIndex.end() ? nullptr : &values[it->second];
}

void Node::putValue(Value value)
{
    // An existing value keeps its original name spelling; only its type and data are replaced.
    if (Value* existing = findValue(value.name)) {
        existing->type = value.type;
        existing->data = std::move(value.data);
        return;
    }
    std::string folded = foldCase(value.name);
    if (value.name.empty()) {
        // The default value goes first, so serialise writes '@' before the named values. Every
        // later value moves up one place, so the whole index is rebuilt.
        values.insert(values.begin(), std::move(value));
        reindex();
        return;
    }
    values.push_back(std::move(value));
    try {
        m_valueIndex.emplace(std::move(folded), values.size() - 1);
    } catch (...) {
        // If the index insert throws, the new value is removed so that values and the index still
        // match.
        values.pop_back();
        throw;
    }
}

bool Node::removeValue(const std::string& valueName)
{
    auto it = m_valueIndex.find(foldCase(valueName));
    if (it == m_valueIndex.end())
        return false;
    // Erasing shifts every later value down one place, so the stored positions go stale until
    // reindex runs.
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
    reindex();
    return true;
}

void Node::reindex()
{
    m_valueIndex.clear();
    for (size_t i = 0; i < values.size(); ++i)
        m_valueIndex[foldCase(values[i].name)] = i;
}

std::string serialise(const Node& root)
{
    std::string out;
    out.append(kHeader).append("\n\n");
    // The bare root line is written only when the root has values; children always carry the root
    // prefix.
    if (!root.values.empty()) {
        out.append("[").append(kRootName).append("]\n");
        for (const Value& v : root.values)
            appendValue(&out, v);
        out.push_back('\n');
    }
    for (const auto& entry : root.children)
        appendKey(&out, *entry.second, std::string(kRootName) + "\\" + entry.second->name);
    return out;
}

bool parse(const std::string& text, Node* root, std::string* error)
{
    size_t start = 0;
    // Text starting with a UTF-16 byte-order mark is refused, and a UTF-8 byte-order mark is
    // skipped.
    if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
        *error = "UTF-16 text is not supported; save the file as UTF-8";
        return false;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    size_t lineNumber = 0;
    // The next line without its end (LF or CR LF); false at the end.
    auto nextLine = [&](std::string* line) {
        if (start >= text.size())
            return false;
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        line->assign(text, start, end - start);
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        start = end + 1;
        // Continuation lines are counted too, so an error reports the last physical line read.
        ++lineNumber;
        return true;
    };

    Node* current = nullptr;
    bool sawContent = false;
    // What the registry's text form will take: every key line repeats the
    // whole path, so deep trees must not grow past what can be written.
    uint64_t textSize = sizeof kHeader;
    std::string raw;
    while (nextLine(&raw)) {
        std::string line = trim(raw);
        auto fail = [&](const char* why) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        if (line.empty() || line[0] == ';')
            continue;
        if (!sawContent) {
            // The header is recognised only as the first non-blank, non-comment line; later it is
            // parsed as a value line and fails.
            sawContent = true;
            if (line == kHeader || line == kOldHeader)
                continue;
        }
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            // The line must end with the closing bracket; trailing text after ']' is an error.
            if (close == std::string::npos || close != line.size() - 1)
                return fail("malformed key line");
            std::string path = line.substr(1, close - 1);
            if (!path.empty() && path[0] == '-')
                return fail("key deletions are not supported");
            size_t sep = path.find('\\');
            // A line holding only the root name, such as [HKEY_CLASSES_ROOT], has no separator and
            // selects the root itself.
            if (!equalsFolded(path.substr(0, sep), kRootName))
                return fail("only HKEY_CLASSES_ROOT is kept");
            current = root;
            size_t depth = 0;
            while (sep != std::string::npos) {
                size_t next = path.find('\\', sep + 1);
                std::string name = path.substr(sep + 1, next == std::string::npos ? std::string::npos : next - sep - 1);
                if (!validKeyName(name))
                    return fail("bad key name");
                if (++depth > kMaxKeyDepth)
                    return fail("keys nested too deeply");
                Node* child = current->child(name);
                if (!child) {
                    // Only new keys are counted. The cost is the path up to this segment plus
                    // four, for the two brackets and two newlines appendKey writes. For example,
                    // [HKEY_CLASSES_ROOT\a] adds 19+4 = 23.
                    textSize += (next == std::string::npos ? path.size() : next) + 4;
                    if (textSize > kMaxTextSize)
                        return fail("the registry is too large");
                    auto node = std::make_unique<Node>();
                    node->name = name;
                    child = node.get();
                    current->children.emplace(foldCase(name), std::move(node));
                }
                current = child;
                sep = next;
            }
            continue;
        }
        if (!current)
            return fail("value outside a key");
        // Hexadecimal data may continue on following lines after a '\'.
        if (line.back() == '\\' && line.find("=hex") != std::string::npos) {
            while (!line.empty() && line.back() == '\\' && nextLine(&raw)) {
                line.pop_back();
                line += trim(raw);
            }
        }
        Value value;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!readQuoted(line, &pos, &value.name) || value.name.empty()) {
            return fail("malformed value name");
        }
        if (!validValueName(value.name))
            return fail("bad value name");
        // Spaces between the name and '=' are skipped; parseData trims around the data.
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            return fail("missing '='");
        if (!parseData(line.substr(pos + 1), &value))
            return fail("malformed value data");
        // A name repeated within one key overwrites the earlier value, so the last line wins.
        current->putValue(std::move(value));
    }
    // A failed parse returns early and keeps whatever keys and values were already added to root.
    return true;
}

} // namespace detail
} // namespace hcreg
