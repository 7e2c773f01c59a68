/*
 * Works out file names from strings alone. A path is first cut in two by splitPath, and the other
 * functions take its base or its directory. For compressing, compressedBaseName appends the
 * suffix; for restoring, restoredBaseName tries to strip it and otherwise hands the whole base to
 * zov::restoredName. The caller's name is set just on ok, so a refusal leaves it as it was.
 */
#include "tool_naming.h"

#include <cstdio>
#include <cstring>

#include "host.h"
#include "zov/naming.h"

namespace zovtool {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

SplitPath splitPath(std::string_view path) {
    const std::size_t start = zov::host::fileNameStart(path);
    return {std::string(path.substr(0, start)), std::string(path.substr(start))};
}

std::string outputDirectory(std::string_view requested, const SplitPath& input) {
    if (requested.empty()) return input.directory;
    std::string directory(requested);
    // "out" has its name start at 0, not 3, so it gains a separator; "out/" starts at 4, its size,
    // and stays.
    if (zov::host::fileNameStart(directory) != directory.size()) directory += zov::host::directorySeparator();
    return directory;
}

bool hasCompressedSuffix(std::string_view base) {
    const std::string_view suffix = zov::COMPRESSED_EXTENSION;
    // Keeps the subtraction below from wrapping, and the stem from being empty.
    if (base.size() <= suffix.size()) return false;
    const std::string_view tail = base.substr(base.size() - suffix.size());
    // Just the tail is folded, so the match relies on COMPRESSED_EXTENSION being in capitals.
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (upper(tail[i]) != suffix[i]) return false;
    return true;
}

bool isRestorable(std::string_view base) {
    return hasCompressedSuffix(base) || zov::isCompressedFileName(base);
}

std::string compressedBaseName(std::string_view base) {
    return std::string(base) + std::string(zov::COMPRESSED_EXTENSION);
}

RestoredBase restoredBaseName(std::string_view base, const std::uint8_t extension[4], std::string& name) {
    std::string candidate;
    bool named = false;
    if (hasCompressedSuffix(base)) {
        const std::string_view stem = base.substr(0, base.size() - zov::COMPRESSED_EXTENSION.size());
        std::uint8_t own[4];
        zov::storedExtension(stem, own);
        // All four bytes must match; otherwise `named` stays false and the whole base goes to
        // zov::restoredName.
        if (std::memcmp(own, extension, sizeof own) == 0) {
            candidate = std::string(stem);
            named = true;
        }
    }
    if (!named && zov::restoredName(base, extension, candidate) != zov::RestoredNameResult::ok)
        return RestoredBase::unsafe;
    // Checks the names of both routes: "...ZOV" leaves the stem "..", which names a directory.
    if (candidate.empty() || candidate == "." || candidate == "..") return RestoredBase::empty;
    name = candidate;
    return RestoredBase::ok;
}

std::string displayedExtension(const std::uint8_t extension[4]) {
    std::string text = "\"";
    for (int i = 0; i < 4 && extension[i] != 0; ++i) {
        const std::uint8_t c = extension[i];
        // A quote shows as \x22, so it can't pass for the closing one.
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "\"";
}

}  // namespace zovtool
