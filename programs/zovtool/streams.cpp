/*
 * Connects the host's byte streams to the ByteSource and ByteSink interfaces. The watched wrappers
 * pass calls on while counting bytes and holding on to the first error code. Spool works in two
 * phases: collect() takes in a whole stream, then read() hands it back, memory first and file
 * second. Nothing resets the read position, so a spool can be read back only once.
 */
#include "streams.h"

#include <algorithm>
#include <cstdlib>

namespace zovtool {

std::ptrdiff_t StandardInput::read(std::uint8_t* buffer, std::size_t capacity) {
    return zov::host::readStandardInput(buffer, capacity);
}

bool StandardOutput::write(const std::uint8_t* data, std::size_t size) {
    return zov::host::writeStandard(zov::host::StandardStream::output, data, size);
}

bool writeText(zov::host::StandardStream stream, const std::string& text) {
    return zov::host::writeStandard(stream, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::ptrdiff_t WatchedSource::read(std::uint8_t* buffer, std::size_t capacity) {
    const std::ptrdiff_t n = inner.read(buffer, capacity);
    if (n < 0 && error == 0) error = zov::host::lastError();
    if (n > 0) delivered += static_cast<std::uint64_t>(n);
    return n;
}

bool WatchedSink::write(const std::uint8_t* data, std::size_t size) {
    // Clearing first keeps a stale code from an earlier call from being recorded as the reason for
    // this failure.
    zov::host::clearLastError();
    if (!inner.write(data, size)) {
        if (error == 0) error = zov::host::lastError();
        return false;
    }
    taken += size;
    return true;
}

bool drain(zov::ByteSource& source) {
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::ptrdiff_t n = source.read(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

bool Spool::spill(const std::uint8_t* data, std::size_t size) {
    // The file is created at the first overflow, so a stream that fits in memory needs none.
    if (!file_.isOpen() && !file_.create()) return false;
    if (!file_.write(data, size)) return false;
    spilled_ += size;
    return true;
}

Spool::Result Spool::collect(zov::ByteSource& source, std::size_t memoryLimit, zov::ByteSurvey& survey) {
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::ptrdiff_t got = source.read(buffer, sizeof buffer);
        if (got < 0) return Result::readError;
        if (got == 0) return Result::ok;
        const std::size_t n = static_cast<std::size_t>(got);
        zov::surveyBytes(survey, buffer, n);
        // Once anything is in the file, memory takes no more, or the order would break. With a
        // limit of 100000 and two reads of 65536, the second keeps 34464 bytes and spills 31072.
        const std::size_t room = memory_.size() < memoryLimit && spilled_ == 0 ? memoryLimit - memory_.size() : 0;
        const std::size_t kept = std::min(room, n);
        memory_.insert(memory_.end(), buffer, buffer + kept);
        if (kept < n && !spill(buffer + kept, n - kept)) return Result::spillError;
    }
}

std::ptrdiff_t Spool::read(std::uint8_t* buffer, std::size_t capacity) {
    // A read stops at the end of the memory part, so it may return less than `capacity` while the
    // file still holds more.
    if (readPos_ < memory_.size()) {
        const std::size_t n = std::min(capacity, memory_.size() - readPos_);
        std::copy_n(memory_.data() + readPos_, n, buffer);
        readPos_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    if (!file_.isOpen()) return 0;
    // Writing left the position at the end of the file. It is rewound just once, as a second time
    // would repeat the data.
    if (!fileRewound_) {
        if (!file_.rewind()) return -1;
        fileRewound_ = true;
    }
    return file_.read(buffer, capacity);
}

std::size_t spoolMemoryLimit() {
    constexpr std::size_t DEFAULT_LIMIT = std::size_t{64} << 20;
    const char* text = std::getenv("ZOVTOOL_SPOOL_MEMORY");
    if (!text || !*text) return DEFAULT_LIMIT;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Trailing text as in "64M" selects the default, while "0" is accepted and sends the whole
    // stream to the file.
    return *end == '\0' ? static_cast<std::size_t>(value) : DEFAULT_LIMIT;
}

}  // namespace zovtool
