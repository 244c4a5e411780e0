/*
 * Builds a JSON document by appending to one string, placing the commas itself. Everything that
 * starts a value passes through beforeValue, which reads a stack of open containers and the flag
 * key leaves. Callers must balance each begin with its end and follow each key with a value.
 */
#include "core/release/json_text.h"

namespace bm {

void JsonText::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!empty_.empty()) {
        if (!empty_.back()) out_ += ',';
        empty_.back() = false;
    }
}

JsonText& JsonText::begin(char opening) {
    beforeValue();
    out_ += opening;
    empty_.push_back(true);
    return *this;
}

JsonText& JsonText::end(char closing) {
    out_ += closing;
    empty_.pop_back();
    return *this;
}

// The name is written by value, so it gets its comma and escaping there; the flag then keeps a
// comma from landing between the colon and the value.
JsonText& JsonText::key(std::string_view name) {
    value(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonText& JsonText::value(std::string_view text) {
    beforeValue();
    out_ += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += c;
        } else if (byte < 0x20) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out_ += "\\u00";
            out_ += kHex[byte >> 4];
            out_ += kHex[byte & 0xF];
        } else {
            out_ += c;
        }
    }
    out_ += '"';
    return *this;
}

JsonText& JsonText::value(std::uint64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonText& JsonText::value(bool truth) {
    beforeValue();
    out_ += truth ? "true" : "false";
    return *this;
}

JsonText& JsonText::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

}  // namespace bm
