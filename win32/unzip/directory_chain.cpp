#include "win32/unzip/directory_chain.h"

#include <windows.h>
#include <winternl.h>

#include <string_view>
#include <vector>

#include "win32/system/handle.h"

namespace bm {
namespace {

// The native calls under the file functions, looked up in ntdll (loaded in every
// process) when first needed, so the program still imports only KERNEL32, msvcrt and
// USER32.
using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using ToNativePathCall = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
using FreeStringCall = VOID(NTAPI*)(PUNICODE_STRING);

struct NativeCalls {
    CreateFileCall createFile = nullptr;
    ToNativePathCall toNativePath = nullptr;  // RtlDosPathNameToNtPathName_U
    FreeStringCall freeString = nullptr;
};

template <typename Call>
Call lookUp(HMODULE module, const char* name) {
    // FARPROC stands for any function; the detour through void(*)() says so to the compiler.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const NativeCalls* nativeCalls() {
    static const NativeCalls calls = [] {
        NativeCalls found;
        if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            found.createFile = lookUp<CreateFileCall>(ntdll, "NtCreateFile");
            found.toNativePath = lookUp<ToNativePathCall>(ntdll, "RtlDosPathNameToNtPathName_U");
            found.freeString = lookUp<FreeStringCall>(ntdll, "RtlFreeUnicodeString");
        }
        return found;
    }();
    return calls.createFile && calls.toNativePath && calls.freeString ? &calls : nullptr;
}

// The native form of a path, made by the same conversion CreateDirectoryW applies, so the
// directories made here are the ones that call names: "\??\C:\dir\name" for a drive
// path (ordinary or extended-length), "\??\UNC\server\share\name" for a share.
bool toNativePath(const NativeCalls& calls, const std::wstring& path, std::wstring& native) {
    UNICODE_STRING converted{};
    if (!calls.toNativePath(path.c_str(), &converted, nullptr, nullptr)) return false;
    native.assign(converted.Buffer, converted.Length / sizeof(wchar_t));
    calls.freeString(&converted);
    return true;
}

// Length of the native name of the volume's root directory, its closing separator
// included ("\??\C:\", "\??\UNC\server\share\"); 0 for any other form.
std::size_t rootLength(std::wstring_view native) {
    constexpr std::wstring_view kPrefix = L"\\??\\";
    constexpr std::wstring_view kShare = L"UNC\\";
    if (native.substr(0, kPrefix.size()) != kPrefix) return 0;
    const std::wstring_view rest = native.substr(kPrefix.size());
    if (rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\') return kPrefix.size() + 3;
    if (rest.substr(0, kShare.size()) != kShare) return 0;
    const std::size_t server = rest.find(L'\\', kShare.size());
    if (server == std::wstring_view::npos || server == kShare.size()) return 0;
    const std::size_t share = rest.find(L'\\', server + 1);
    if (share == std::wstring_view::npos || share == server + 1) return 0;
    return kPrefix.size() + share + 1;
}

// Opens (FILE_OPEN) or opens and if need be creates (FILE_OPEN_IF) a directory: `name`
// is a full native path without a parent, or one element below the parent's handle.
// Case-insensitive, as the file functions are. Access to walk into it is all the handle
// needs: it only ever serves as the parent of the next level.
KernelHandle openDirectory(const NativeCalls& calls, HANDLE parent, std::wstring_view name, ULONG disposition) {
    // A native path is at most 32,767 units long (its length is 16 bits of bytes), so
    // every part of one fits.
    UNICODE_STRING nativeName;
    nativeName.Buffer = const_cast<PWSTR>(name.data());
    nativeName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    nativeName.MaximumLength = nativeName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &nativeName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const NTSTATUS result =
        calls.createFile(&handle, FILE_TRAVERSE | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                         FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
    return KernelHandle(result >= 0 ? handle : nullptr);
}

struct Element {
    std::size_t start;
    std::size_t end;
};

}  // namespace

bool createDirectoryChain(const std::wstring& path) {
    const NativeCalls* calls = nativeCalls();
    std::wstring native;
    if (!calls || !toNativePath(*calls, path, native)) return false;
    const std::size_t root = rootLength(native);
    if (root == 0) return false;

    // Level 0 is the root directory, level i the path up to the end of its i-th element.
    std::vector<Element> levels{{0, root}};
    for (std::size_t start = root; start < native.size();) {
        std::size_t end = native.find(L'\\', start);
        if (end == std::wstring::npos) end = native.size();
        if (end > start) levels.push_back({start, end});
        start = end + 1;
    }
    const std::wstring_view whole = native;
    const auto openLevel = [&](std::size_t level) {
        return openDirectory(*calls, nullptr, whole.substr(0, levels[level].end), FILE_OPEN);
    };

    // Whether a level opens as a directory only changes once along the path (a
    // directory's ancestors are directories), so the deepest one that does is found by
    // a search on the full names: 1, 2, 4, 8... levels up from the last one, then halving
    // between the deepest level that opened and the shallowest that did not. A missing
    // parent whose own parent exists, the usual case here, costs two opens; 15,000
    // missing levels about 28.
    const std::size_t last = levels.size() - 1;
    std::size_t missing = last;  // the caller's CreateDirectoryW found no parent
    std::size_t existing = 0;
    KernelHandle parent;
    for (std::size_t distance = 1;; distance *= 2) {
        const std::size_t level = last > distance ? last - distance : 0;
        if ((parent = openLevel(level))) {
            existing = level;
            break;
        }
        if (level == 0) return false;
        missing = level;
    }
    while (missing - existing > 1) {
        const std::size_t middle = existing + (missing - existing) / 2;
        if (KernelHandle opened = openLevel(middle)) {
            parent = std::move(opened);
            existing = middle;
        } else {
            missing = middle;
        }
    }

    // Each missing level by its own name below its parent's handle: the system reads
    // one element per call, whatever the depth.
    for (std::size_t level = existing + 1; level < levels.size(); ++level) {
        const Element element = levels[level];
        KernelHandle created =
            openDirectory(*calls, parent.get(), whole.substr(element.start, element.end - element.start), FILE_OPEN_IF);
        if (!created) return false;
        parent = std::move(created);
    }
    return true;
}

}  // namespace bm
