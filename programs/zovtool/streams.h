// zovtool: standard input and output as the core's sources and sinks, a
// source and a sink that note why they failed, and the spool that holds a
// whole input stream before it is compressed.
#ifndef ZOVTOOL_STREAMS_H
#define ZOVTOOL_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "zov/zov.h"

namespace zovtool {

// Standard input and output, byte for byte (see host.h).
struct StandardInput final : zov::ByteSource {
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override;
};

struct StandardOutput final : zov::ByteSink {
    bool write(const std::uint8_t* data, std::size_t size) override;
};

// Writes `text` to standard output or error; false on an error.
bool writeText(zov::host::StandardStream stream, const std::string& text);

// Passes reads through, counting the bytes and keeping the host's reason
// for the first failure: the core reports only that reading failed, the
// user wants to know why.
struct WatchedSource final : zov::ByteSource {
    explicit WatchedSource(zov::ByteSource& source) : inner(source) {}
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override;
    zov::ByteSource& inner;
    std::uint64_t delivered = 0;
    int error = 0;
};

struct WatchedSink final : zov::ByteSink {
    explicit WatchedSink(zov::ByteSink& sink) : inner(sink) {}
    bool write(const std::uint8_t* data, std::size_t size) override;
    zov::ByteSink& inner;
    std::uint64_t taken = 0;
    int error = 0;
};

// Takes everything and keeps nothing: the sink of -t and -lv.
struct DiscardingSink final : zov::ByteSink {
    bool write(const std::uint8_t*, std::size_t) override { return true; }
};

// Reads `source` to its end. False on a read error (the reason kept by the
// caller's WatchedSource).
bool drain(zov::ByteSource& source);

// A whole input stream, surveyed while it comes in. The compressor needs the
// distinct byte values of all of its input before it writes the header, and
// a stream can be read only once: the first `memoryLimit` bytes stay in
// memory, the rest goes to the host's TemporaryFile (on POSIX in $TMPDIR,
// else /tmp), which disappears with the process. Reading the spool back
// gives the bytes in the order they came.
class Spool final : public zov::ByteSource {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    enum class Result { ok, readError, spillError };
    // Reads `source` to its end. On a failure host::lastError() tells why.
    Result collect(zov::ByteSource& source, std::size_t memoryLimit, zov::ByteSurvey& survey);
    std::uint64_t size() const { return memory_.size() + spilled_; }
    std::uint64_t spilledBytes() const { return spilled_; }

    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override;

private:
    bool spill(const std::uint8_t* data, std::size_t size);

    std::vector<std::uint8_t> memory_;
    zov::host::TemporaryFile file_;
    std::uint64_t spilled_ = 0;
    std::size_t readPos_ = 0;
    bool fileRewound_ = false;
};

// How much of a stream the spool keeps in memory: $ZOVTOOL_SPOOL_MEMORY
// bytes when that is set to a number, else 64 MiB.
std::size_t spoolMemoryLimit();

}  // namespace zovtool

#endif
