/*
 * Splits paths and builds output names, leaving the host's separators to zov::host and the ZOV
 * naming rules to the core library. Directory and base name are handled apart, so a caller joins
 * the two results.
 */
#include "tool_naming.h"

#include <cstdio>

#include "host.h"
#include "zov/naming.h"

namespace zovtool {

SplitPath splitPath(std::string_view path) {
    const std::size_t start = zov::host::fileNameStart(path);
    return {std::string(path.substr(0, start)), std::string(path.substr(start))};
}

std::string outputDirectory(std::string_view requested, const SplitPath& input) {
    if (requested.empty()) return input.directory;
    std::string directory(requested);
    // The last component of "out" starts at 0, not at its size 3, so a separator is added; in
    // "out/" it starts at 4, the size, and nothing is added.
    if (zov::host::fileNameStart(directory) != directory.size()) directory += zov::host::directorySeparator();
    return directory;
}

bool hasCompressedSuffix(std::string_view base) { return zov::endsInCompressedExtension(base); }

bool isRestorable(std::string_view base) { return zov::isRestorableName(base); }

std::string compressedBaseName(std::string_view base) {
    return std::string(base) + std::string(zov::COMPRESSED_EXTENSION);
}

RestoredBase restoredBaseName(std::string_view base, const std::uint8_t extension[4], std::string& name) {
    std::string candidate;
    if (zov::restoredFileName(base, extension, candidate) != zov::RestoredNameResult::ok) return RestoredBase::unsafe;
    if (candidate.empty() || candidate == "." || candidate == "..") return RestoredBase::empty;
    // Set only on success; on the other results the caller's name is untouched.
    name = candidate;
    return RestoredBase::ok;
}

std::string displayedExtension(const std::uint8_t extension[4]) {
    std::string text = "\"";
    for (int i = 0; i < 4 && extension[i] != 0; ++i) {
        const std::uint8_t c = extension[i];
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            // Room for a backslash, 'x', two hex digits and the NUL; a byte never needs more
            // digits.
            char escaped[5];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "\"";
}

}  // namespace zovtool
