// The naming rules of the compressor and the decompressor.
#include "zov/naming.h"

namespace zov {

namespace {

constexpr std::uint8_t upperCase(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// The first '.' of the file name itself, after the last '/': a directory
// part keeps its dots (./notes.txt, v1.2/readme). npos when there is none.
std::size_t firstDotOfFileName(std::string_view argument) {
    const std::size_t slash = argument.rfind('/');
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
        const std::uint8_t c = extension[i];
        if (c == '/' || c < 0x20 || c == 0x7F) return RestoredNameResult::unsafe;
    }
    while (length > 0 && extension[length - 1] == ' ') --length;
    if (length == 1 && extension[0] == '.') length = 0;
    std::string restored(argument.substr(0, firstDotOfFileName(argument)));
    restored.append(reinterpret_cast<const char*>(extension), length);
    name = std::move(restored);
    return RestoredNameResult::ok;
}

}  // namespace zov
