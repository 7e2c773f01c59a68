#include "streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace zovtool {

std::ptrdiff_t DescriptorSource::read(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, capacity);
        if (n >= 0) return static_cast<std::ptrdiff_t>(n);
        if (errno != EINTR) return -1;
    }
}

bool DescriptorSink::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::ptrdiff_t WatchedSource::read(std::uint8_t* buffer, std::size_t capacity) {
    const std::ptrdiff_t n = inner.read(buffer, capacity);
    if (n < 0 && error == 0) error = errno ? errno : EIO;
    if (n > 0) delivered += static_cast<std::uint64_t>(n);
    return n;
}

bool WatchedSink::write(const std::uint8_t* data, std::size_t size) {
    errno = 0;
    if (!inner.write(data, size)) {
        if (error == 0) error = errno ? errno : EIO;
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

Spool::~Spool() {
    if (file_ >= 0) ::close(file_);
}

namespace {

int unnamedTemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    const std::string directory = dir && *dir ? dir : "/tmp";
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without O_TMPFILE: a named file, removed at once.
    std::string pattern = directory + "/zovtool-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

bool Spool::spill(const std::uint8_t* data, std::size_t size) {
    if (file_ < 0 && (file_ = unnamedTemporaryFile()) < 0) return false;
    DescriptorSink sink(file_);
    if (!sink.write(data, size)) return false;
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
        const std::size_t room = memory_.size() < memoryLimit && spilled_ == 0 ? memoryLimit - memory_.size() : 0;
        const std::size_t kept = std::min(room, n);
        memory_.insert(memory_.end(), buffer, buffer + kept);
        if (kept < n && !spill(buffer + kept, n - kept)) return Result::spillError;
    }
}

std::ptrdiff_t Spool::read(std::uint8_t* buffer, std::size_t capacity) {
    if (readPos_ < memory_.size()) {
        const std::size_t n = std::min(capacity, memory_.size() - readPos_);
        std::copy_n(memory_.data() + readPos_, n, buffer);
        readPos_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    if (file_ < 0) return 0;
    if (!fileRewound_) {
        if (::lseek(file_, 0, SEEK_SET) != 0) return -1;
        fileRewound_ = true;
    }
    return DescriptorSource(file_).read(buffer, capacity);
}

std::size_t spoolMemoryLimit() {
    constexpr std::size_t DEFAULT_LIMIT = std::size_t{64} << 20;
    const char* text = std::getenv("ZOVTOOL_SPOOL_MEMORY");
    if (!text || !*text) return DEFAULT_LIMIT;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' ? static_cast<std::size_t>(value) : DEFAULT_LIMIT;
}

}  // namespace zovtool
