// The 12-byte file header and the survey that sets its flag.
#include <cstring>

#include "zov/zov.h"

namespace zov {

const char* statusName(Status status) {
    switch (status) {
        case Status::ok: return "ok";
        case Status::badInput: return "bad input";
        case Status::outOfMemory: return "out of memory";
        case Status::readError: return "read error";
        case Status::writeError: return "write error";
    }
    return "unknown";
}

void encodeHeader(const FileHeader& header, std::uint8_t out[HEADER_SIZE]) {
    out[0] = header.magic[0];
    out[1] = header.magic[1];
    for (int i = 0; i < 4; ++i) out[2 + i] = header.extension[i];
    const std::uint16_t words[3] = {header.date, header.time, header.attributes};
    for (int i = 0; i < 3; ++i) {
        out[6 + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        out[7 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    }
}

HeaderResult decodeHeader(const std::uint8_t* data, std::size_t size, FileHeader& header) {
    if (size < 2) return HeaderResult::shortMagic;
    if (data[0] != MAGIC_0 || data[1] != MAGIC_1) return HeaderResult::badMagic;
    if (size < HEADER_SIZE) return HeaderResult::shortInfo;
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

void surveyBytes(ByteSurvey& survey, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) survey.seen[data[i]] = true;
}

int distinctByteValues(const ByteSurvey& survey) {
    int n = 0;
    for (bool s : survey.seen) n += s ? 1 : 0;
    return n;
}

void applySurvey(const ByteSurvey& survey, FileHeader& header) {
    if (distinctByteValues(survey) <= SMALL_ALPHABET_MAX_VALUES)
        header.attributes = static_cast<std::uint16_t>(header.attributes | SMALL_ALPHABET_FLAG);
    else
        header.attributes = static_cast<std::uint16_t>(header.attributes & ~SMALL_ALPHABET_FLAG);
}

std::ptrdiff_t MemorySource::read(std::uint8_t* buffer, std::size_t capacity) {
    std::size_t n = size_ - pos_;
    if (n > capacity) n = capacity;
    if (n != 0) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

bool VectorSink::write(const std::uint8_t* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

}  // namespace zov
