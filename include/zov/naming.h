// zov: the naming rules of the two programs, as pure functions.
//
// The compressor names its output after its argument: the argument up to its
// first '.' (the whole argument is searched, directory part included) followed
// by ".ZOV", and it stores the extension from that '.' in the file header.
// The decompressor takes an argument whose four characters from its first
// '.' read ".ZOV" in any letter case, and restores the file under the
// argument up to that '.' followed by the stored extension.
//
// Nothing here touches the file system.
#ifndef ZOV_NAMING_H
#define ZOV_NAMING_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zov {

// The extension that marks a compressed file.
inline constexpr std::string_view COMPRESSED_EXTENSION = ".ZOV";

// ---------------------------------------------------------------------------
// Compressor.

// The name of the compressed file: the argument cut at its first '.', then
// ".ZOV". "DATA.TXT" gives "DATA.ZOV", "readme" gives "readme.ZOV",
// "dir.1/NOTES" gives "dir.ZOV".
std::string compressedName(std::string_view argument);

// The four bytes stored in the header's extension field. With a '.' in the
// argument: the first '.' and at most the three characters after it, the
// letters a to z upper-cased, NUL fill when fewer follow ("prog.h" gives
// '.', 'H', 0, 0). Without a '.': '.' and three blanks.
void storedExtension(std::string_view argument, std::uint8_t extension[4]);

// True when the argument names a compressed file that the compressor
// refuses: the four bytes from its first '.', upper-cased and NUL-filled,
// equal ".ZOV". So "data.zov" and "DATA.ZOVX" are refused, "DATA.ZO" is not.
bool isCompressedFileName(std::string_view argument);

// ---------------------------------------------------------------------------
// Decompressor.

// True when the argument is acceptable to the decompressor: it has a '.',
// and the four characters from its first '.', upper-cased, are ".ZOV".
bool namesCompressedFile(std::string_view argument);

enum class RestoredNameResult {
    ok,
    unsafe,  // the stored extension holds '/' or a control byte (0x01-0x1F, 0x7F);
             // on Windows also \ : < > " | ? *
};

// The name of the restored file: the argument cut at its first '.' (the
// whole argument when it has none), then the stored extension up to its
// first NUL (all four bytes when there is none). Trailing blanks of the
// extension are dropped, and so is an extension left as a lone '.', so the
// extension '.' and three blanks restores "readme.ZOV" as "readme". An
// extension that could lead the name elsewhere is refused; `name` is then
// left unchanged.
RestoredNameResult restoredName(std::string_view argument, const std::uint8_t extension[4], std::string& name);

}  // namespace zov

#endif
