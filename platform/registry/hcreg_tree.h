// The registry's in-memory tree and its text form (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hcreg {
namespace detail {

// ASCII case folding: the registry compares names case-insensitively.
std::string foldCase(const std::string& name);

bool validKeyName(const std::string& name);
bool validValueName(const std::string& name);

struct Value {
    std::string name; // "" for the default value
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// The largest text form the registry reads or writes.
constexpr size_t kMaxTextSize = size_t(64) << 20;

struct Node {
    std::string name;
    std::map<std::string, std::unique_ptr<Node>> children; // by folded name
    // Change only through putValue and removeValue, which keep the index.
    std::vector<Value> values; // the default value, when set, comes first

    Node* child(const std::string& childName) const;
    Value* findValue(const std::string& valueName);
    // Replaces or adds a value, keeping the default value first.
    void putValue(Value value);
    bool removeValue(const std::string& valueName);

private:
    void reindex();
    std::map<std::string, size_t> m_valueIndex; // folded name -> position in values
};

// The text form: a header line, then per key a "[HKEY_CLASSES_ROOT\...]"
// line followed by one line per value and a blank line.
std::string serialise(const Node& root);

// Parses the text form into an empty root. False with a reason ("line N:
// ...") when the text is not understood, or when its registry would not fit
// in kMaxTextSize once written out (UTF-16 text is refused as a whole).
bool parse(const std::string& text, Node* root, std::string* error);

} // namespace detail
} // namespace hcreg
