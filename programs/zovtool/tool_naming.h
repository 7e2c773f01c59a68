// zovtool: the names of its outputs.
//
// zovtool works on the last component of a path; the directory part only
// says where the file lies. Compressing NAME gives NAME.ZOV, with the
// extension stored from NAME by the same rule as zov's. Restoring NAME.ZOV
// gives back NAME when the extension stored in the file is the one that
// NAME itself would store ("archive.tar.gz.ZOV" holding ".TAR" gives
// "archive.tar.gz"); any other file (one made by zov, renamed, or with a
// changed header) is named by voz's rule ("DATA.ZOV" holding ".TXT" gives
// "DATA.TXT").
#ifndef ZOVTOOL_TOOL_NAMING_H
#define ZOVTOOL_TOOL_NAMING_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zovtool {

// "dir/sub/name" gives {"dir/sub/", "name"}; "name" gives {"", "name"}. On
// Windows a backslash and a drive's ':' end the directory part as well:
// "C:notes.txt" gives {"C:", "notes.txt"}.
struct SplitPath {
    std::string directory;  // empty, or ending in a separator
    std::string base;
};
SplitPath splitPath(std::string_view path);

// The directory part to put in front of an output name: `directory` itself
// when one was asked for (with the host's separator added when it does not
// end in one), else the input's own.
std::string outputDirectory(std::string_view requested, const SplitPath& input);

// True when `base` ends in ".ZOV" in any letter case after at least one
// other character: the names zovtool writes.
bool hasCompressedSuffix(std::string_view base);

// True when zovtool -d takes `base`: one with the suffix above, or one that
// voz takes (the four characters from its first '.' are ".ZOV").
bool isRestorable(std::string_view base);

// `base` followed by ".ZOV".
std::string compressedBaseName(std::string_view base);

enum class RestoredBase {
    ok,
    unsafe,  // the stored extension would lead the name elsewhere
    empty,   // no name is left ("" or "." or "..")
};

// The name that restoring `base` gives, by the rule above.
RestoredBase restoredBaseName(std::string_view base, const std::uint8_t extension[4], std::string& name);

// The stored extension for display: the bytes up to the first NUL, bytes
// outside 0x20..0x7E as \xNN, in double quotes: ".TXT", ".   ", ".H".
std::string displayedExtension(const std::uint8_t extension[4]);

}  // namespace zovtool

#endif
