#pragma once
// The error value every fallible operation returns: empty on success, otherwise one
// human-readable line that ends up in the update log.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace bm {

struct [[nodiscard]] Error {
    std::string message;  // empty: success
    // The system's own code where a system call failed, so that the layer that made the
    // call decides by it (a file that is not there, access denied), not by the text; 0
    // for every other failure. Never shown: the message says it in words.
    std::uint32_t systemCode = 0;

    Error() = default;
    explicit Error(std::string text, std::uint32_t code = 0) : message(std::move(text)), systemCode(code) {}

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

// The same for a failure told without what was being done and to what (a system call
// behind a seam): its message after "op path: ", its system code kept.
inline Error fileError(std::string_view op, std::string_view path, const Error& cause) {
    Error error = fileError(op, path, std::string_view(cause.message));
    error.systemCode = cause.systemCode;
    return error;
}

}  // namespace bm
