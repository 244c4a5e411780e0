// Extraction over a model file system that follows links the way a real one does:
// whatever entries, names and link texts a package holds, nothing may be created or
// written outside the install directory. The input is read as a list of entries (kind,
// name, link text over a small alphabet of path characters) packed into a real package,
// so the fuzzer spends its time on path shapes rather than on the package format.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/extract.h"
#include "tests/native/zip_builder.h"

namespace {

namespace tz = bm::testzip;

struct Node {
    enum Kind { File, Directory, Link } kind = Directory;
    std::string text;  // link text
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> elements;
    std::string element;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            elements.push_back(element);
            element.clear();
        } else {
            element += c;
        }
    }
    elements.push_back(element);
    return elements;
}

std::string join(const std::vector<std::string>& elements) {
    std::string out = "c:";
    for (const std::string& element : elements) out += "\\" + element;
    return out;
}

// Everything lives on drive C:; the install directory is C:\inst.
struct ModelDisk {
    std::map<std::string, Node> nodes{{"c:\\inst", Node{}}};

    // The physical path a path names, links followed (the last element only when
    // followLast). Empty when the links loop.
    std::optional<std::vector<std::string>> resolve(std::string_view path, bool followLast) const {
        if (path.size() < 2 || lower(path.substr(0, 2)) != "c:") abort();  // every target is absolute here
        std::deque<std::string> pending;
        for (const std::string& element : split(path.substr(2))) pending.push_back(element);
        std::vector<std::string> current;
        int hops = 0;
        while (!pending.empty()) {
            const std::string element = pending.front();
            pending.pop_front();
            if (element.empty() || element == ".") continue;
            if (element == "..") {
                if (!current.empty()) current.pop_back();
                continue;
            }
            std::vector<std::string> candidate = current;
            candidate.push_back(lower(element));
            auto found = nodes.find(join(candidate));
            const bool last = pending.empty();
            if (found != nodes.end() && found->second.kind == Node::Link && (!last || followLast)) {
                if (++hops > 40) return std::nullopt;
                const std::string& text = found->second.text;
                if (!text.empty() && (text[0] == '\\' || text[0] == '/')) current.clear();
                const std::vector<std::string> textElements = split(text);
                pending.insert(pending.begin(), textElements.begin(), textElements.end());
                continue;
            }
            current = std::move(candidate);
        }
        return current;
    }

    static void mustBeInside(const std::vector<std::string>& physical, std::string_view what) {
        if (physical.empty() || physical[0] != "inst") {
            std::fprintf(stderr, "%.*s outside the install directory: %s\n", static_cast<int>(what.size()), what.data(),
                         join(physical).c_str());
            abort();
        }
    }

    const Node* at(const std::vector<std::string>& physical) const {
        auto found = nodes.find(join(physical));
        return found == nodes.end() ? nullptr : &found->second;
    }

    void createDirectories(const std::string& path) {
        auto physical = resolve(path, true);
        if (!physical) return;
        std::vector<std::string> prefix;
        for (const std::string& element : *physical) {
            prefix.push_back(element);
            const Node* node = at(prefix);
            if (node && node->kind != Node::Directory) return;  // a file or a dangling link: exists
            if (!node) {
                mustBeInside(prefix, "directory");
                nodes[join(prefix)] = Node{};
            }
        }
    }

    bm::Error openFile(const std::string& path, bm::OutputFile& file) {
        auto physical = resolve(path, true);
        if (!physical || physical->empty()) return bm::fileError("open", path, "Path not found.");
        std::vector<std::string> parent(physical->begin(), physical->end() - 1);
        const Node* directory = at(parent);
        if (!parent.empty() && (!directory || directory->kind != Node::Directory)) {
            return bm::fileError("open", path, "Path not found.");
        }
        const Node* node = at(*physical);
        if (node && node->kind == Node::Directory) return bm::fileError("open", path, "Access denied.");
        mustBeInside(*physical, "file");
        nodes[join(*physical)] = Node{Node::File, {}};
        file.write = [](std::span<const std::uint8_t>) { return bm::Error(); };
        file.close = [] { return bm::Error(); };
        file.remove = [] {};
        return {};
    }

    bm::Error createLink(const std::string& text, const std::string& path) {
        auto physical = resolve(path, false);
        if (!physical || physical->empty() || at(*physical)) return bm::Error("symlink " + text + " " + path + ": exists");
        std::vector<std::string> parent(physical->begin(), physical->end() - 1);
        const Node* directory = at(parent);
        if (!directory || directory->kind != Node::Directory) return bm::Error("symlink " + text + " " + path + ": no dir");
        mustBeInside(*physical, "link");
        nodes[join(*physical)] = Node{Node::Link, text};
        return {};
    }

    bool isDirectory(const std::string& path) const {
        auto physical = resolve(path, true);
        const Node* node = physical ? at(*physical) : nullptr;
        return node && node->kind == Node::Directory;
    }

    bm::TargetFileSystem target() {
        bm::TargetFileSystem fs;
        fs.createDirectories = [this](const std::string& path) { createDirectories(path); };
        fs.openFile = [this](const std::string& path, bool, bm::OutputFile& file) { return openFile(path, file); };
        fs.createLink = [this](const std::string& text, const std::string& path, bool) {
            return createLink(text, path);
        };
        fs.isDirectory = [this](const std::string& path) { return isDirectory(path); };
        return fs;
    }
};

std::string pathText(FuzzedDataProvider& input) {
    static constexpr char kAlphabet[] = {'a', 'A', 'b', '.', '.', '/', '\\', 'c'};
    const std::string raw = input.ConsumeRandomLengthString(12);
    std::string out;
    for (unsigned char c : raw) out += kAlphabet[c % sizeof kAlphabet];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    tz::Archive archive;
    while (input.remaining_bytes() > 0 && archive.entries.size() < 12) {
        const int kind = input.ConsumeIntegralInRange(0, 2);
        std::string name = pathText(input);
        if (kind == 0) {
            archive.entries.push_back(tz::file(name, "x"));
        } else if (kind == 1) {
            archive.entries.push_back(tz::directory(name));
        } else {
            tz::Entry link = tz::file(name, pathText(input));
            link.externalAttributes = 0120777u << 16;
            archive.entries.push_back(link);
        }
    }
    ModelDisk disk;
    (void)bm::extractPackage(bm::memoryPackageFile("fuzz.zip", tz::build(archive).bytes), "C:\\inst", disk.target());
    return 0;
}
