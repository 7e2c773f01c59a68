// Fills a header as the programs do and compresses a buffer into a ZOV file
// image, reads the image's header back, restores the buffer and checks that
// it is unchanged, naming the files as the programs do; then restores it again piece by piece from a stream. Then
// shows how a damaged image is reported: by a status, never by an exception
// or an exit.
#include <zov/naming.h>
#include <zov/zov.h>

#include <cstdint>
#include <cstddef>
#include <cstdio>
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
    zov::FileFacts facts;
    facts.attributes = 0x20;
    if (!zov::packDosStamp({1992, 5, 17, 14, 30, 20}, facts.stamp)) return fail("17 May 1992 14:30:20 is not valid");
    // The header as every front end fills it: the name's extension, the
    // facts, and the flag from a survey of the bytes.
    zov::FileHeader header;
    zov::MemorySource survey(original.data(), original.size());
    zov::Status status = zov::fillHeader(name, facts, &survey, header);
    if (status != zov::Status::ok) return fail(zov::statusName(status));

    zov::MemorySource input(original.data(), original.size());
    zov::VectorSink sink;
    status = zov::compressFile(header, input, sink).status;
    if (status != zov::Status::ok) return fail(zov::statusName(status));
    const std::vector<std::uint8_t>& image = sink.bytes;

    zov::FileHeader stored;
    if (zov::decodeHeader(image.data(), image.size(), stored) != zov::HeaderResult::ok)
        return fail("the image has no valid header");
    if (zov::storedExtensionText(stored) != ".TXT" || stored.date != header.date || stored.time != header.time ||
        zov::fileAttributes(stored) != facts.attributes)
        return fail("the header does not hold what was stored");
    // Few distinct byte values: the compressor chose the small count limit.
    if (!zov::hasSmallAlphabet(stored) || zov::countLimitOf(stored) != zov::SMALL_COUNT_LIMIT)
        return fail("unexpected count limit");

    std::vector<std::uint8_t> restored;
    status = zov::decompressBuffer(image.data(), image.size(), restored);
    if (status != zov::Status::ok) return fail(zov::statusName(status));
    if (restored != original) return fail("restored bytes differ from the original");

    // The restored name, by the rule of every front end: from zov's name
    // and from the whole name and .ZOV that zovtool gives.
    std::string restoredName, fromWholeName;
    if (zov::restoredFileName(compressedName, stored.extension, restoredName) != zov::RestoredNameResult::ok ||
        restoredName != name ||
        zov::restoredFileName(std::string(name) + ".ZOV", stored.extension, fromWholeName) !=
            zov::RestoredNameResult::ok ||
        fromWholeName != name)
        return fail("the restored name is not the original name");

    std::printf("%s: %zu bytes -> %s: %zu bytes -> %s: %zu bytes, unchanged\n", name, original.size(),
                compressedName.c_str(), image.size(), restoredName.c_str(), restored.size());

    // The same image as a stream: the header, then the body in pieces of 100.
    zov::MemorySource stream(image.data(), image.size());
    zov::HeaderResult parsed;
    if (zov::readHeader(stream, stored, parsed) != zov::Status::ok || parsed != zov::HeaderResult::ok)
        return fail("the stream has no valid header");
    zov::Decompressor decoder;
    if (decoder.start(stream, zov::countLimitOf(stored)) != zov::Status::ok) return fail("no memory for the model");
    std::vector<std::uint8_t> pieces;
    std::uint8_t piece[100];
    std::ptrdiff_t n;
    while ((n = decoder.read(piece, sizeof piece)) > 0) pieces.insert(pieces.end(), piece, piece + n);
    if (n < 0) return fail(zov::statusName(decoder.status()));
    if (pieces != original) return fail("the bytes restored in pieces differ from the original");
    std::printf("library %s: restored again in pieces of %zu bytes, unchanged\n", ZOV_VERSION_STRING, sizeof piece);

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
