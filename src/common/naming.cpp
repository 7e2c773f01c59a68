// The naming rules of the compressor and the decompressor.
#include "zov/naming.h"

#include <algorithm>

namespace zov {

namespace {

constexpr std::uint8_t upperCase(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// What ends a directory part: on Windows also '\' and the ':' of a drive
// (C:notes.txt).
#if defined(_WIN32)
constexpr std::string_view PATH_SEPARATORS = "/\\:";
#else
constexpr std::string_view PATH_SEPARATORS = "/";
#endif

// The first '.' of the file name itself, after the last separator: a
// directory part keeps its dots (./notes.txt, v1.2/readme). npos when there
// is none.
std::size_t firstDotOfFileName(std::string_view argument) {
    const std::size_t slash = argument.find_last_of(PATH_SEPARATORS);
    return argument.find('.', slash == std::string_view::npos ? 0 : slash + 1);
}

// The four bytes from the first '.' of the file name, upper-cased,
// NUL-filled; false when the file name has no '.'.
bool extensionFromFirstDot(std::string_view argument, std::uint8_t out[4]) {
    const std::size_t dot = firstDotOfFileName(argument);
    if (dot == std::string_view::npos) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = dot + i;
        out[i] = at < argument.size() ? upperCase(static_cast<std::uint8_t>(argument[at])) : 0;
    }
    return true;
}

bool isCompressedExtension(const std::uint8_t extension[4]) {
    for (std::size_t i = 0; i < 4; ++i)
        if (extension[i] != static_cast<std::uint8_t>(COMPRESSED_EXTENSION[i])) return false;
    return true;
}

// A byte that may not stand in a restored name's extension: '/' would lead
// into another directory, and so would a backslash on Windows, where ':'
// leads to another drive or a stream of the file and <>"|?* are refused in
// names, as control bytes are everywhere.
bool unsafeInExtension(std::uint8_t c) {
    if (c == '/' || c < 0x20 || c == 0x7F) return true;
#if defined(_WIN32)
    for (const char forbidden : std::string_view("\\:<>\"|?*"))
        if (c == static_cast<std::uint8_t>(forbidden)) return true;
#endif
    return false;
}

}  // namespace

std::string compressedName(std::string_view argument) {
    std::string name(argument.substr(0, firstDotOfFileName(argument)));
    name += COMPRESSED_EXTENSION;
    return name;
}

void storedExtension(std::string_view argument, std::uint8_t extension[4]) {
    if (!extensionFromFirstDot(argument, extension)) {
        extension[0] = '.';
        extension[1] = extension[2] = extension[3] = ' ';
    }
}

bool isCompressedFileName(std::string_view argument) {
    std::uint8_t extension[4];
    return extensionFromFirstDot(argument, extension) && isCompressedExtension(extension);
}

RestoredNameResult restoredName(std::string_view argument, const std::uint8_t extension[4], std::string& name) {
    std::size_t length = 0;
    while (length < 4 && extension[length] != 0) ++length;
    for (std::size_t i = 0; i < length; ++i) {
        if (unsafeInExtension(extension[i])) return RestoredNameResult::unsafe;
    }
    while (length > 0 && extension[length - 1] == ' ') --length;
    if (length == 1 && extension[0] == '.') length = 0;
    std::string restored(argument.substr(0, firstDotOfFileName(argument)));
    restored.append(reinterpret_cast<const char*>(extension), length);
    name = std::move(restored);
    return RestoredNameResult::ok;
}

bool endsInCompressedExtension(std::string_view argument) {
    const std::size_t suffix = COMPRESSED_EXTENSION.size();
    const std::size_t start = argument.find_last_of(PATH_SEPARATORS);
    const std::string_view base = argument.substr(start == std::string_view::npos ? 0 : start + 1);
    if (base.size() <= suffix) return false;
    for (std::size_t i = 0; i < suffix; ++i) {
        if (upperCase(static_cast<std::uint8_t>(base[base.size() - suffix + i])) !=
            static_cast<std::uint8_t>(COMPRESSED_EXTENSION[i]))
            return false;
    }
    return true;
}

bool isRestorableName(std::string_view argument) {
    return isCompressedFileName(argument) || endsInCompressedExtension(argument);
}

RestoredNameResult restoredFileName(std::string_view argument, const std::uint8_t extension[4], std::string& name) {
    if (!isCompressedFileName(argument) && endsInCompressedExtension(argument)) {
        // The name the file had, when the header agrees with it: nothing of
        // the name then comes from the header, so nothing in it is refused.
        const std::string_view stem = argument.substr(0, argument.size() - COMPRESSED_EXTENSION.size());
        std::uint8_t own[4];
        storedExtension(stem, own);
        if (std::equal(own, own + 4, extension)) {
            name = std::string(stem);
            return RestoredNameResult::ok;
        }
    }
    return restoredName(argument, extension, name);
}

}  // namespace zov
