#pragma once
// One JSON document, written as it is built: objects, arrays, strings and whole numbers,
// which is all the release tools' reports need. Strings are escaped as JSON asks (the
// quote, the backslash and the controls below U+0020); they are taken as UTF-8, which the
// tools' texts are once printableText has made them printable.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bm {

class JsonText {
public:
    JsonText& beginObject() { return begin('{'); }
    JsonText& endObject() { return end('}'); }
    JsonText& beginArray() { return begin('['); }
    JsonText& endArray() { return end(']'); }
    // The key of the next value in an object.
    JsonText& key(std::string_view name);
    JsonText& value(std::string_view text);
    JsonText& value(const char* text) { return value(std::string_view(text)); }
    JsonText& value(std::uint64_t number);
    JsonText& value(bool truth);
    JsonText& null();

    // The document; complete once every object and array begun is ended.
    const std::string& text() const { return out_; }

private:
    void beforeValue();
    JsonText& begin(char opening);
    JsonText& end(char closing);

    std::string out_;
    std::vector<bool> empty_;  // for each open object or array: nothing in it yet
    bool afterKey_ = false;
};

}  // namespace bm
