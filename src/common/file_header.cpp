// The 12-byte file header: its bytes and their parsing.
#include "zov/zov.h"

namespace zov {

void encodeHeader(const FileHeader& header, std::uint8_t out[HEADER_SIZE]) {
    out[0] = header.magic[0];
    out[1] = header.magic[1];
    for (int i = 0; i < 4; ++i) out[2 + i] = header.extension[i];
    const std::uint16_t words[3] = {header.date, header.time, header.attributes};
    for (int i = 0; i < 3; ++i) {
        // Low byte first whatever the machine's byte order: a date of 0x1234 becomes 0x34 at
        // out[6] and 0x12 at out[7].
        out[6 + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        out[7 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    }
}

HeaderResult decodeHeader(const std::uint8_t* data, std::size_t size, FileHeader& header) {
    if (size < 2) return HeaderResult::shortMagic;
    // Tested before the full length, so three bytes with a wrong start give badMagic; shortInfo
    // means the magic matched but the rest was cut off.
    if (data[0] != MAGIC_0 || data[1] != MAGIC_1) return HeaderResult::badMagic;
    if (size < HEADER_SIZE) return HeaderResult::shortInfo;
    // Filled apart from header, which stays untouched unless the result is ok.
    FileHeader parsed;
    for (int i = 0; i < 4; ++i) parsed.extension[i] = data[2 + i];
    auto word = [data](int at) {
        return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
    };
    parsed.date = word(6);
    parsed.time = word(8);
    parsed.attributes = word(10);
    header = parsed;
    return HeaderResult::ok;
}

}  // namespace zov
