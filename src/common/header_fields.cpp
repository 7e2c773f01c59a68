// The header as an embedder reads it: from a stream, and its extension as
// text.
#include "zov/zov.h"

namespace zov {

std::string storedExtensionText(const FileHeader& header) {
    std::string text;
    for (const std::uint8_t byte : header.extension) {
        if (byte == 0) break;
        text += static_cast<char>(byte);
    }
    return text;
}

Status readHeader(ByteSource& in, FileHeader& header, HeaderResult& result) {
    std::uint8_t bytes[HEADER_SIZE];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const std::ptrdiff_t n = in.read(bytes + got, sizeof bytes - got);
        if (n < 0) return Status::readError;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    result = decodeHeader(bytes, got, header);
    return Status::ok;
}

}  // namespace zov
