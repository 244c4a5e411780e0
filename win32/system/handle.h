#pragma once
// One owner for every kind of system handle: the policy names the close function and
// the values that mean "no handle". Files and snapshots fail with INVALID_HANDLE_VALUE,
// but a null handle is no file either, so both count; processes and threads fail with
// null, and INVALID_HANDLE_VALUE is the current process's pseudo handle there. A search
// fails with INVALID_HANDLE_VALUE and has a close function of its own.

#include <windows.h>

#include <utility>

namespace bm {

template <typename Policy>
class UniqueHandle {
public:
    using Value = typename Policy::Value;

    UniqueHandle() = default;
    explicit UniqueHandle(Value value) : value_(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Value get() const { return value_; }
    bool valid() const { return Policy::isValid(value_); }
    explicit operator bool() const { return valid(); }

    Value release() { return std::exchange(value_, Policy::invalid()); }

    // Closes what is held, if anything; the close function's result. The thread's last
    // error is left as it was, so that closing never hides the error of the call before
    // (an owner going out of scope on a failure path closes between that call and the
    // caller's GetLastError).
    bool reset(Value value = Policy::invalid()) {
        DWORD failure = 0;
        return closeKeepingLastError(std::exchange(value_, value), failure);
    }

    // Closes what is held now: the system's error code when the close fails, else 0.
    // The thread's last error is left as it was, as by reset.
    DWORD close() {
        DWORD failure = 0;
        (void)closeKeepingLastError(release(), failure);
        return failure;
    }

private:
    static bool closeKeepingLastError(Value value, DWORD& failure) {
        if (!Policy::isValid(value)) return true;
        const DWORD before = GetLastError();
        const bool closed = Policy::close(value);
        if (!closed) failure = GetLastError();
        SetLastError(before);
        return closed;
    }

    Value value_ = Policy::invalid();
};

// Users: CreateFileW (the package, the files written and checked, the log),
// CreateToolhelp32Snapshot, and in the Windows tests CreateFileW and CreatePipe ends.
struct FileHandlePolicy {
    using Value = HANDLE;
    static Value invalid() { return INVALID_HANDLE_VALUE; }
    static bool isValid(Value value) { return value != INVALID_HANDLE_VALUE && value != nullptr; }
    static bool close(Value value) { return CloseHandle(value) != FALSE; }
};

// Users: CreateProcessW's process and thread (the launcher, the Windows tests), the
// directories NtCreateFile opens, and OpenProcess's handle of a companion process while
// it is stopped.
struct KernelHandlePolicy {
    using Value = HANDLE;
    static Value invalid() { return nullptr; }
    static bool isValid(Value value) { return value != nullptr; }
    static bool close(Value value) { return CloseHandle(value) != FALSE; }
};

// Users: FindFirstFileW in the Windows tests.
struct FindHandlePolicy {
    using Value = HANDLE;
    static Value invalid() { return INVALID_HANDLE_VALUE; }
    static bool isValid(Value value) { return value != INVALID_HANDLE_VALUE; }
    static bool close(Value value) { return FindClose(value) != FALSE; }
};

using FileHandle = UniqueHandle<FileHandlePolicy>;
using KernelHandle = UniqueHandle<KernelHandlePolicy>;
using FindHandle = UniqueHandle<FindHandlePolicy>;

}  // namespace bm
