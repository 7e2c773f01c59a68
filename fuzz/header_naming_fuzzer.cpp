// The header parser, the naming rules of both programs and the rule every
// front end restores by. The input is
// split into a header (its first 12 bytes), a compressor argument and a
// decompressor argument (the rest, split at the first NUL; command-line
// arguments hold no NUL).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "zov/naming.h"
#include "zov/zov.h"

using namespace zovfuzz;

namespace {

// NUL falls under the control bytes here, so callers must leave out an extension's NUL fill before
// asking; otherwise each short extension such as '.', 'C', 0, 0 would count as unsafe.
bool unsafeByte(std::uint8_t c) { return c == '/' || c < 0x20 || c == 0x7F; }

// The first '.' of the file name, after the last '/' (npos when none).
std::size_t firstDotOfFileName(std::string_view name) {
    // The search starts behind the last '/', so a '.' in a directory name does not count: in
    // "a.b/c.d" the slash is at 3, the search starts at 4 and the result is 5.
    const std::size_t slash = name.rfind('/');
    return name.find('.', slash == std::string_view::npos ? 0 : slash + 1);
}

// With no '.' the position is npos and substr keeps the whole argument. The result is a view into
// the caller's characters, so it must not outlive them.
std::string_view beforeFirstDot(std::string_view name) { return name.substr(0, firstDotOfFileName(name)); }

// Derives the expected result from the raw bytes, in an order that matters: the length is tested
// before the magic bytes are read, and a wrong magic takes precedence over a header that is also
// cut short.
void checkHeader(const std::uint8_t* data, std::size_t size) {
    zov::FileHeader header;
    header.date = 0x1234;  // must stay untouched unless the header is whole
    const zov::HeaderResult result = zov::decodeHeader(data, size, header);
    if (size < 2) {
        check(result == zov::HeaderResult::shortMagic, "a file of fewer than 2 bytes is not shortMagic");
    } else if (data[0] != zov::MAGIC_0 || data[1] != zov::MAGIC_1) {
        check(result == zov::HeaderResult::badMagic, "a wrong magic is not badMagic");
    } else if (size < zov::HEADER_SIZE) {
        check(result == zov::HeaderResult::shortInfo, "a cut header is not shortInfo");
    } else {
        check(result == zov::HeaderResult::ok, "a whole header with the magic is refused");
    }
    if (result != zov::HeaderResult::ok) {
        check(header.date == 0x1234, "a refused header changed the caller's record");
        return;
    }
    // Encoding must reproduce the input bit for bit, so a field that decoding drops, swaps or
    // normalizes shows up here, whatever values the input holds.
    std::uint8_t again[zov::HEADER_SIZE];
    zov::encodeHeader(header, again);
    check(std::memcmp(again, data, zov::HEADER_SIZE) == 0, "encodeHeader does not give back the parsed bytes");
    const bool flag = (data[11] & 0x80) != 0;
    check(zov::countLimitOf(header) == (flag ? zov::SMALL_COUNT_LIMIT : zov::LARGE_COUNT_LIMIT),
          "the count limit does not follow bit 7 of byte 11");
}

// What the compressor does with its argument, and what the decompressor
// then makes of the compressed file it wrote.
void checkCompressorNaming(std::string_view argument) {
    // Only noted at first: the form of the output name is checked for refused arguments too.
    const bool refused = zov::isCompressedFileName(argument);
    const std::string output = zov::compressedName(argument);
    const std::string_view base = beforeFirstDot(argument);
    // The length is compared first, so the later substr at base.size() cannot start past the end
    // of the output.
    check(output.size() == base.size() + 4 && std::string_view(output).substr(0, base.size()) == base &&
              std::string_view(output).substr(base.size()) == ".ZOV",
          "the compressed name is not the argument up to the first '.' of its file name plus .ZOV");
    // A refused argument must stop here: "DATA.ZOV" gives "DATA.ZOV" again, which would break the
    // next check.
    if (refused) return;
    check(output != argument, "the compressed name is the input name");
    check(zov::isCompressedFileName(output), "the decompressor refuses the name the compressor gave");
    {
        // zovtool's name for the same input restores that input.
        std::uint8_t stored[4];
        // For "A.B" the stored bytes are '.', 'B', 0, 0 and the whole name is "A.B.ZOV". Its first
        // '.' starts ".B.Z", so it is no compressed file name and is restored through its ending;
        // "readme.ZOV" takes the older rule instead and loses the blank extension.
        zov::storedExtension(argument, stored);
        std::string restored;
        check(zov::restoredFileName(std::string(argument) + ".ZOV", stored, restored) == zov::RestoredNameResult::ok &&
                  restored == argument,
              "the name and .ZOV does not restore the name");
    }

    std::uint8_t extension[4];
    zov::storedExtension(argument, extension);
    check(extension[0] == '.', "the stored extension does not start with '.'");
    check(std::find(extension, extension + 4, '/') == extension + 4, "the stored extension holds a '/'");
    const std::size_t dot = firstDotOfFileName(argument);
    for (std::size_t i = 1; i < 4; ++i) {
        if (dot == std::string_view::npos) {
            check(extension[i] == ' ', "a name without '.' does not store '.' and three blanks");
            continue;
        }
        // Positions past the end of the argument expect the NUL fill. For "a.c" the '.' is at 1: i
        // = 1 reads 'c' and expects 'C', while i = 2 gives position 3, the length, and expects 0.
        const std::size_t at = dot + i;
        std::uint8_t expected = at < argument.size() ? static_cast<std::uint8_t>(argument[at]) : 0;
        if (expected >= 'a' && expected <= 'z') expected = static_cast<std::uint8_t>(expected - 'a' + 'A');
        check(extension[i] == expected, "the stored extension is not the upper-cased characters after the '.'");
    }

    std::string restored = "unchanged";
    const zov::RestoredNameResult result = zov::restoredName(output, extension, restored);
    // Skipping every NUL is enough because the argument holds none, so zeros occur only as fill at
    // the end. A control byte after the '.' can still make the extension unsafe.
    const bool safe = std::none_of(extension, extension + 4, [](std::uint8_t c) { return c != 0 && unsafeByte(c); });
    check((result == zov::RestoredNameResult::ok) == safe, "a safe extension is refused, or an unsafe one accepted");
    if (!safe) return;
    if (dot == std::string_view::npos) {
        check(restored == argument, "a name without '.' does not come back unchanged");
        return;
    }
    // A name whose extension is short, upper case and without trailing
    // blanks comes back as it was.
    const std::string_view tail = argument.substr(dot);
    // Each condition excludes a loss: "a.html" comes back as "a.HTM", "a." as "a", a lower-case
    // extension in upper case, and trailing blanks are dropped.
    const bool plain = tail.size() <= 4 && tail.size() >= 2 && tail.back() != ' ' &&
                       std::none_of(tail.begin(), tail.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (plain) check(restored == argument, "a plain name does not come back unchanged");
}

// What the decompressor makes of an argument and any stored extension.
void checkRestoredName(std::string_view argument, const std::uint8_t extension[4]) {
    // A marker value, so that a refusal that still writes to the name is noticed.
    std::string name = "unchanged";
    const zov::RestoredNameResult result = zov::restoredName(argument, extension, name);
    // Only the bytes before the first NUL count: '.', 'C', 0, '/' has length 2 and is safe, since
    // the '/' is not used. The extension is arbitrary here and need not start with '.'.
    std::size_t length = 0;
    while (length < 4 && extension[length] != 0) ++length;
    const bool safe = std::none_of(extension, extension + length, unsafeByte);
    if (!safe) {
        check(result == zov::RestoredNameResult::unsafe, "an unsafe stored extension is accepted");
        check(name == "unchanged", "a refused extension changed the name");
        return;
    }
    check(result == zov::RestoredNameResult::ok, "a safe stored extension is refused");
    const std::string_view base = beforeFirstDot(argument);
    check(std::string_view(name).substr(0, base.size()) == base, "the restored name does not start with the base name");
    // The check above has shown that the name is at least as long as the base, so this substr
    // cannot throw.
    const std::string_view added = std::string_view(name).substr(base.size());
    check(added.size() <= length &&
              std::memcmp(added.data(), extension, added.size()) == 0,
          "the restored name adds something other than the stored extension");
    check(std::count(name.begin(), name.end(), '/') == std::count(base.begin(), base.end(), '/'),
          "the stored extension added a '/' to the restored name");
    // Only the added part is tested, as the argument may bring control bytes of its own.
    check(std::none_of(added.begin(), added.end(), [](char c) { return unsafeByte(static_cast<std::uint8_t>(c)); }),
          "the restored name gained a control byte");
    check(added != "." && (added.empty() || added.back() != ' '),
          "the restored name ends in a blank or a lone '.'");
}

// The rule every front end restores by: a name the decompressor took before
// gets its old result; a name that only ends in .ZOV gets the name before
// .ZOV when the header holds what that name stores, else the old rule's.
void checkRestoreRule(std::string_view argument, const std::uint8_t extension[4]) {
    // Both names start alike, so after a refusal by both rules the final comparison also shows
    // that neither was changed.
    std::string before = "unchanged", now = "unchanged";
    const zov::RestoredNameResult old = zov::restoredName(argument, extension, before);
    const zov::RestoredNameResult result = zov::restoredFileName(argument, extension, now);
    const std::size_t slash = argument.rfind('/');
    const std::string_view base = argument.substr(slash == std::string_view::npos ? 0 : slash + 1);
    // More than four characters are required, so ".ZOV" alone is no suffix. The loop below does
    // not run for shorter names, which keeps base.size() - 4 from wrapping.
    bool suffix = base.size() > 4;
    for (std::size_t i = 0; suffix && i < 4; ++i) {
        char c = base[base.size() - 4 + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        suffix = c == ".ZOV"[i];
    }
    check(zov::endsInCompressedExtension(argument) == suffix, "the .ZOV suffix is not the last four characters");
    check(zov::isRestorableName(argument) == (suffix || zov::isCompressedFileName(argument)),
          "a name is restorable that ends in no .ZOV and is no compressed file name, or the other way round");
    // A compressed file name such as "notes.ZOV" also has the suffix, but the older rule takes
    // precedence for it.
    if (suffix && !zov::isCompressedFileName(argument)) {
        const std::string_view stem = argument.substr(0, argument.size() - 4);
        std::uint8_t own[4];
        zov::storedExtension(stem, own);
        // All four bytes must agree, fill included. The result must then be ok even if the
        // extension holds a control byte, because the name comes from the argument alone. On
        // disagreement control falls through to the comparison with the older rule.
        if (std::memcmp(own, extension, 4) == 0) {
            check(result == zov::RestoredNameResult::ok && now == stem,
                  "a header that agrees with the name before .ZOV does not restore that name");
            return;
        }
    }
    check(result == old && now == before, "the restore rule differs from the decompressor's where it should not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkHeader(data, size);
    // The second call cuts longer inputs to exactly the header size, the smallest length that must
    // be accepted.
    checkHeader(data, std::min(size, zov::HEADER_SIZE));

    // Taken from behind the two magic bytes whether or not the header was accepted, so the naming
    // rules meet arbitrary extensions. Inputs under 6 bytes leave zeros, an empty extension.
    std::uint8_t extension[4] = {0, 0, 0, 0};
    if (size >= 6) std::memcpy(extension, data + 2, 4);
    // Clamped to the input size, so a short input gives an empty rest and the subtraction below
    // cannot wrap.
    const std::size_t skip = std::min(size, zov::HEADER_SIZE);
    const std::string_view rest(reinterpret_cast<const char*>(data) + skip, size - skip);
    const std::size_t nul = rest.find('\0');
    const std::string_view compressorArgument = rest.substr(0, nul);
    const std::string_view decompressorArgument =
        nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    // A second NUL would put one inside the decompressor argument. Such inputs end here, after the
    // header checks but before the naming checks.
    if (decompressorArgument.find('\0') != std::string_view::npos) return 0;

    checkCompressorNaming(compressorArgument);
    checkRestoredName(decompressorArgument, extension);
    // The first argument is tried as a name to restore as well, so inputs without a NUL also reach
    // this check with a name that is not empty.
    checkRestoredName(compressorArgument, extension);
    checkRestoreRule(decompressorArgument, extension);
    return 0;
}
