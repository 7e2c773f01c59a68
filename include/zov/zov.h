// zov: reading and writing ZOV compressed files.
//
// A ZOV file is a 12-byte header followed by an arithmetic-coded body: an
// order-3 context model with escapes and exclusion drives a 16-bit coder.
// This header is the whole public interface of the format core. The core does
// no file-system or console work of its own: data comes from a ByteSource and
// goes to a ByteSink, and every failure comes back as a Status. Nothing here
// throws or ends the process.
#ifndef ZOV_ZOV_H
#define ZOV_ZOV_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zov {

enum class Status : int {
    ok = 0,
    badInput,     // the coded body ran out of bits or is damaged beyond decoding
    outOfMemory,  // the context model could not obtain memory
    readError,    // the ByteSource reported an error (not the end of the data)
    writeError,   // the ByteSink refused bytes
};

const char* statusName(Status status);

// Where the core takes bytes from. read() fills up to `capacity` bytes and
// returns how many it delivered: 0 at the end of the data, a negative number
// on a read error. A short count is not the end; only 0 is.
struct ByteSource {
    virtual ~ByteSource() = default;
    virtual std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) = 0;
};

// Where the core puts bytes. write() returns false when the bytes could not
// be taken; the core then stops and reports Status::writeError.
struct ByteSink {
    virtual ~ByteSink() = default;
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
};

// Memory-backed source and sink, for callers that hold the data in memory.
struct MemorySource final : ByteSource {
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct VectorSink final : ByteSink {
    std::vector<std::uint8_t> bytes;
    bool write(const std::uint8_t* data, std::size_t size) override;
};

// ---------------------------------------------------------------------------
// File header: 12 bytes, three little-endian words at the end.
//   0  magic 0x91 0x4A
//   2  extension (4 bytes: '.', up to three upper-cased characters, NUL fill)
//   6  date word (MS-DOS packed date)
//   8  time word (MS-DOS packed time, 2-second resolution)
//  10  attribute word (MS-DOS attributes; bit 15 = SMALL_ALPHABET_FLAG)

constexpr std::size_t HEADER_SIZE = 12;
constexpr std::uint8_t MAGIC_0 = 0x91;
constexpr std::uint8_t MAGIC_1 = 0x4A;
constexpr std::uint16_t SMALL_ALPHABET_FLAG = 0x8000;
constexpr std::uint16_t SMALL_COUNT_LIMIT = 15;   // at most 100 distinct byte values
constexpr std::uint16_t LARGE_COUNT_LIMIT = 255;  // more than 100, or no survey
constexpr int SMALL_ALPHABET_MAX_VALUES = 100;

struct FileHeader {
    std::uint8_t magic[2] = {MAGIC_0, MAGIC_1};
    std::uint8_t extension[4] = {'.', ' ', ' ', ' '};
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t attributes = 0;
};

void encodeHeader(const FileHeader& header, std::uint8_t out[HEADER_SIZE]);

enum class HeaderResult {
    ok,
    shortMagic,  // fewer than 2 bytes
    badMagic,    // the first two bytes are not 0x91 0x4A
    shortInfo,   // a valid magic, but fewer than 12 bytes in all
};

// Parses the first `size` bytes of a file. Fills `header` only on ok.
HeaderResult decodeHeader(const std::uint8_t* data, std::size_t size, FileHeader& header);

// The count limit that the header's flag selects.
inline std::uint16_t countLimitOf(const FileHeader& header) {
    return (header.attributes & SMALL_ALPHABET_FLAG) ? SMALL_COUNT_LIMIT : LARGE_COUNT_LIMIT;
}

// ---------------------------------------------------------------------------
// Survey: which byte values occur. The compressor chooses the count limit from
// it before coding (at most 100 distinct values: 15, else 255).

struct ByteSurvey {
    bool seen[256] = {};
};

void surveyBytes(ByteSurvey& survey, const std::uint8_t* data, std::size_t size);
int distinctByteValues(const ByteSurvey& survey);
// Sets or clears SMALL_ALPHABET_FLAG in header.attributes from the survey.
void applySurvey(const ByteSurvey& survey, FileHeader& header);

// ---------------------------------------------------------------------------
// Coding.

// Progress figures, reported every 256 symbols by both coding loops.
// Compressor: input bytes consumed, compressed bytes produced (header
// included). Decompressor: position reached in the compressed file (header
// included), bytes restored so far.
struct ProgressListener {
    virtual ~ProgressListener() = default;
    virtual void progress(std::int64_t first, std::int64_t second) = 0;
};

struct CodingResult {
    Status status = Status::ok;
    // The figures of the last progress line, by what they count in either
    // direction: the uncompressed bytes (the compressor's input consumed, the
    // decompressor's bytes restored) and the compressed ones (the compressed
    // file's length so far, or the position reached in it), header included.
    // The compressor's line shows plainBytes first, the decompressor's
    // compressedBytes first.
    std::int64_t plainBytes = 0;
    std::int64_t compressedBytes = 0;
};

// Writes a whole compressed file to `out`: the header (whose flag selects the
// count limit), then the body coded from every byte of `in`.
CodingResult compressFile(const FileHeader& header, ByteSource& in, ByteSink& out,
                          ProgressListener* progress = nullptr);

// Decodes a body. `in` stands just after the 12 header bytes, `countLimit`
// comes from the header. Stops after the end symbol; bytes after it are not
// read. On any failure the bytes restored before it have been written.
CodingResult decompressBody(ByteSource& in, std::uint16_t countLimit, ByteSink& out,
                            ProgressListener* progress = nullptr);

// In-memory conveniences over the two calls above. compressBuffer surveys the
// data itself and sets the flag in a copy of `header`.
Status compressBuffer(const std::uint8_t* data, std::size_t size, const FileHeader& header,
                      std::vector<std::uint8_t>& image);
Status decompressBuffer(const std::uint8_t* image, std::size_t size, std::vector<std::uint8_t>& data,
                        FileHeader* header = nullptr);

}  // namespace zov

#endif
