// zov: the naming rules of the two programs, as pure functions.
//
// The rules look at the file name itself, the last component of the path
// (after its last '/', on Windows also a backslash or a drive's ':'); the
// directory part is kept as given. The compressor names its output after its
// argument: the argument up to the first '.' of
// the file name followed by ".ZOV", and it stores the extension from that
// '.' in the file header. The decompressor takes an argument whose file
// name's four characters from its first '.' read ".ZOV" in any letter case,
// and restores the file under the argument up to that '.' followed by the
// stored extension. For an argument without '/' this is the rule of the
// first '.' of the whole argument. Every front end also takes a file name
// that ends in ".ZOV", as zovtool names what it writes, and restores it by
// restoredFileName below.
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

// True when the argument names a compressed file: the four bytes from the
// first '.' of its file name, upper-cased and NUL-filled, equal ".ZOV". The
// compressor refuses such an argument, the decompressor accepts only such
// an argument. So "data.zov", "DATA.ZOVX" and "../x.ZOV" are compressed file
// names; "DATA.ZO", "A.B.ZOV", "old.zov/DATA" and "DATA" are not.
bool isCompressedFileName(std::string_view argument);

// ---------------------------------------------------------------------------
// Compressor.

// The name of the compressed file: the argument cut at the first '.' of its
// file name, then ".ZOV". "DATA.TXT" gives "DATA.ZOV", "readme" gives
// "readme.ZOV", "./notes.txt" gives "./notes.ZOV", "dir.1/NOTES" gives
// "dir.1/NOTES.ZOV".
std::string compressedName(std::string_view argument);

// The four bytes stored in the header's extension field. With a '.' in the
// file name: its first '.' and at most the three characters after it, the
// letters a to z upper-cased, NUL fill when fewer follow ("prog.h" gives
// '.', 'H', 0, 0). Without a '.': '.' and three blanks. So no '/' is ever
// stored.
void storedExtension(std::string_view argument, std::uint8_t extension[4]);

// ---------------------------------------------------------------------------
// Decompressor.

enum class RestoredNameResult {
    ok,
    unsafe,  // the stored extension holds '/' or a control byte (0x01-0x1F, 0x7F);
             // on Windows also \ : < > " | ? *
};

// The name of the restored file: the argument cut at the first '.' of its
// file name (the whole argument when it has none), then the stored
// extension up to its first NUL (all four bytes when there is none).
// Trailing blanks of the extension are dropped, and so is an extension left
// as a lone '.', so the extension '.' and three blanks restores "readme.ZOV"
// as "readme". An extension that could lead the name elsewhere is refused;
// `name` is then left unchanged.
RestoredNameResult restoredName(std::string_view argument, const std::uint8_t extension[4], std::string& name);

// ---------------------------------------------------------------------------
// The rule every front end restores by.

// True when the file name ends in ".ZOV" in any letter case after at least
// one other character: "notes.txt.ZOV", "a.zov", not ".ZOV" or "a.ZOVX".
bool endsInCompressedExtension(std::string_view argument);

// True when a front end takes the argument for restoring by its name: a
// compressed file name (isCompressedFileName) or a file name that ends in
// ".ZOV" (endsInCompressedExtension), as the tool names what it writes.
bool isRestorableName(std::string_view argument);

// The name of the file restored from `argument`: for a compressed file name,
// restoredName's, so every name the decompressor took before keeps its
// result; for a file name ending in ".ZOV" whose part before that suffix
// would store `extension`, that part ("notes.txt.ZOV" holding ".TXT" gives
// "notes.txt"), in which nothing comes from the header; for any other name,
// restoredName's ("notes.txt.ZOV" holding ".DOC" gives "notes.DOC",
// "DATA.BIN" holding ".TXT" gives "DATA.TXT"), which refuses an unsafe
// extension and then leaves `name` unchanged.
RestoredNameResult restoredFileName(std::string_view argument, const std::uint8_t extension[4], std::string& name);

}  // namespace zov

#endif
