// Compresses a buffer into a ZOV file image, reads the image's header back,
// restores the buffer and checks that it is unchanged, naming the files as
// zov and voz do. Then shows how a damaged image is reported: by a status,
// never by an exception or an exit.
#include <zov/naming.h>
#include <zov/zov.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "zov_roundtrip: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    std::string text;
    for (int line = 1; line <= 40; ++line)
        text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog.\r\n";
    const std::vector<std::uint8_t> original(text.begin(), text.end());

    // What zov stores for DATA.TXT, last changed on 17 May 1992 at 14:30:20,
    // with the archive attribute.
    const char* const name = "DATA.TXT";
    const std::string compressedName = zov::compressedName(name);
    if (zov::isCompressedFileName(name) || !zov::isCompressedFileName(compressedName))
        return fail("naming rules do not hold");
    zov::FileHeader header;
    zov::storedExtension(name, header.extension);
    header.date = static_cast<std::uint16_t>(((1992 - 1980) << 9) | (5 << 5) | 17);
    header.time = static_cast<std::uint16_t>((14 << 11) | (30 << 5) | (20 / 2));
    header.attributes = 0x20;

    std::vector<std::uint8_t> image;
    zov::Status status = zov::compressBuffer(original.data(), original.size(), header, image);
    if (status != zov::Status::ok) return fail(zov::statusName(status));

    zov::FileHeader stored;
    if (zov::decodeHeader(image.data(), image.size(), stored) != zov::HeaderResult::ok)
        return fail("the image has no valid header");
    if (std::memcmp(stored.extension, ".TXT", 4) != 0 || stored.date != header.date ||
        stored.time != header.time || (stored.attributes & 0x7FFF) != header.attributes)
        return fail("the header does not hold what was stored");
    // Few distinct byte values: the compressor chose the small count limit.
    if (zov::countLimitOf(stored) != zov::SMALL_COUNT_LIMIT)
        return fail("unexpected count limit");

    std::vector<std::uint8_t> restored;
    status = zov::decompressBuffer(image.data(), image.size(), restored);
    if (status != zov::Status::ok) return fail(zov::statusName(status));
    if (restored != original) return fail("restored bytes differ from the original");

    std::string restoredName;
    if (zov::restoredName(compressedName, stored.extension, restoredName) != zov::RestoredNameResult::ok ||
        restoredName != name)
        return fail("the restored name is not the original name");

    std::printf("%s: %zu bytes -> %s: %zu bytes -> %s: %zu bytes, unchanged\n", name, original.size(),
                compressedName.c_str(), image.size(), restoredName.c_str(), restored.size());

    // A damaged image: not a ZOV file at all, and one cut short.
    std::vector<std::uint8_t> damaged = image;
    damaged[0] ^= 0xFF;
    if (zov::decodeHeader(damaged.data(), damaged.size(), stored) != zov::HeaderResult::badMagic)
        return fail("a wrong magic was not noticed");
    status = zov::decompressBuffer(image.data(), image.size() / 2, restored);
    if (status != zov::Status::badInput) return fail("a truncated image was not reported");
    std::printf("truncated image: %s after %zu bytes\n", zov::statusName(status), restored.size());
    return 0;
}
