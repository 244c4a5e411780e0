#pragma once
// The error value every fallible operation returns: empty on success, otherwise one
// human-readable line that ends up in the update log.

#include <string>
#include <string_view>
#include <utility>

namespace bm {

struct [[nodiscard]] Error {
    std::string message;  // empty: success

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}

    bool failed() const { return !message.empty(); }
    explicit operator bool() const { return failed(); }
};

// "op path: system message", the form of every file-system failure.
inline Error fileError(std::string_view op, std::string_view path, std::string_view systemMessage) {
    std::string text;
    text.reserve(op.size() + path.size() + systemMessage.size() + 3);
    text.append(op).append(" ").append(path).append(": ").append(systemMessage);
    return Error(std::move(text));
}

}  // namespace bm
