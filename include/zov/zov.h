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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zov {

enum class Status : int {
    ok = 0,
    badInput,     // the coded body ran out of bits or is damaged beyond decoding
    outOfMemory,  // the context model could not obtain memory
    readError,    // the ByteSource reported an error (not the end of the data)
    writeError,   // the ByteSink refused bytes
};

// The number of statuses: Status values run from 0 to STATUS_COUNT - 1.
constexpr int STATUS_COUNT = 5;

// A short name of each status ("ok", "bad input", ...), for messages and for
// front ends that key their own texts by it; "unknown" for a number outside
// the enum.
const char* statusName(Status status);

// The messages of the programs' refusals and failures, each with a name that
// stays the same from release to release, for front ends that show them
// (the web page takes them from here). The texts are those that zov and voz
// print, without their line end; cannotOpen and cannotCreate are followed
// by a file name, and outOfMemory is the tag of the fatal exit.
enum class Message : int {
    zovUsage,         // "ZOV [infile] should do it..."
    recompress,       // "Not smart to re-compress ZOV file."
    fileOpenError,    // "File open error"
    vozUsage,         // "VOZ [infile] should do it..."
    noZovFile,        // "No ZOV file specified."
    cannotOpen,       // "Cannot open " and the name
    cannotReadInput,  // "Cannot read from inputfile."
    notZovFile,       // "This is not a valid ZOV file."
    cannotReadInfo,   // "Cannot read file info."
    unsafeName,       // "Unsafe file name in ZOV file."
    sameFile,         // "Output file is the input file."
    cannotCreate,     // "Cannot create " and the name
    badInputFile,     // "Bad input file"
    outOfMemory,      // "MAE"
    readError,        // "Read error on input file."
    writeError,       // "Write error on output file."
};
// Message values run from 0 to MESSAGE_COUNT - 1.
constexpr int MESSAGE_COUNT = 16;

// The text of a message; "" for a number outside the enum.
const char* messageText(Message message);
// Its name, the enumerator's ("noZovFile"); "" for a number outside the enum.
const char* messageName(Message message);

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

// The model's memory, kept between runs by a caller that codes many inputs.
// Every run sets up a model in a large reservation of address space whose
// pages the system backs and clears as they are first touched; for a short
// input that costs more than the coding. A run handed a CodingMemory takes
// the memory it holds (the first run obtains it), clears what the last run
// wrote, and leaves it there afterwards. What a run codes does not depend on
// it. One run at a time per record; the memory is returned when the record
// is destroyed.
struct CodingMemory {
    CodingMemory() noexcept;
    ~CodingMemory();
    CodingMemory(const CodingMemory&) = delete;
    CodingMemory& operator=(const CodingMemory&) = delete;

    struct Kept;  // the core's
    std::unique_ptr<Kept> kept;
};

// Writes a whole compressed file to `out`: the header (whose flag selects the
// count limit), then the body coded from every byte of `in`.
CodingResult compressFile(const FileHeader& header, ByteSource& in, ByteSink& out,
                          ProgressListener* progress = nullptr, CodingMemory* memory = nullptr);

// How compressFile may run; the compressed bytes, the progress figures and
// the status are the same either way.
struct CompressOptions {
    // Once the input is past its first 256 KiB, the arithmetic coder runs on
    // a thread of its own, which compressFile starts and joins, while the
    // model runs on the calling thread: faster where two processors are
    // free. The sink is then written from that thread (never while another
    // call of the sink or the source is under way); the source and the
    // progress listener are called on the calling thread. Off, or where the
    // standard library knows of only one processor, everything runs on the
    // calling thread, which is best for a process bound to one processor.
    bool coderThread = true;
};
CodingResult compressFile(const FileHeader& header, ByteSource& in, ByteSink& out, ProgressListener* progress,
                          const CompressOptions& options, CodingMemory* memory = nullptr);

// Decodes a body. `in` stands just after the 12 header bytes, `countLimit`
// comes from the header. Stops after the end symbol; bytes after it are not
// read. On any failure the bytes restored before it have been written.
CodingResult decompressBody(ByteSource& in, std::uint16_t countLimit, ByteSink& out,
                            ProgressListener* progress = nullptr, CodingMemory* memory = nullptr);

// In-memory conveniences over the two calls above. compressBuffer surveys the
// data itself and sets the flag in a copy of `header`.
Status compressBuffer(const std::uint8_t* data, std::size_t size, const FileHeader& header,
                      std::vector<std::uint8_t>& image, CodingMemory* memory = nullptr);
Status decompressBuffer(const std::uint8_t* image, std::size_t size, std::vector<std::uint8_t>& data,
                        FileHeader* header = nullptr, CodingMemory* memory = nullptr);


// ---------------------------------------------------------------------------
// For embedders: the header's fields as text and flags, the MS-DOS date and
// time words, and a decompressor to pull restored bytes from.

// The stored extension up to its first NUL (all four bytes when there is
// none): ".TXT", ".H", ".   " (a name without '.').
std::string storedExtensionText(const FileHeader& header);

// Whether the header's flag is set: the data held at most 100 distinct byte
// values and is coded with the count limit 15.
inline bool hasSmallAlphabet(const FileHeader& header) { return (header.attributes & SMALL_ALPHABET_FLAG) != 0; }

// The attribute word without the flag: what the restored file is given.
inline std::uint16_t fileAttributes(const FileHeader& header) {
    return static_cast<std::uint16_t>(header.attributes & ~SMALL_ALPHABET_FLAG);
}

// Reads the 12 header bytes from the start of `in`, however the source splits
// them. Status::readError when the source failed; otherwise Status::ok, with
// what decodeHeader says of the bytes that came in `result` (fewer than 12
// when the data ends early). `header` is filled only when `result` is ok;
// `in` then stands at the first byte of the body.
Status readHeader(ByteSource& in, FileHeader& header, HeaderResult& result);

// MS-DOS packed date and time words:
//   date: bits 15-9 year - 1980, bits 8-5 month (1-12), bits 4-0 day (1-31)
//   time: bits 15-11 hour (0-23), bits 10-5 minute (0-59), bits 4-0 second / 2
// So they hold the moments from 1980-01-01 00:00:00 to 2107-12-31 23:59:58,
// in even seconds. The words carry no time zone: the file systems that
// wrote them kept local time.

constexpr int DOS_FIRST_YEAR = 1980;
constexpr int DOS_LAST_YEAR = 1980 + 127;

struct DosStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The first and the last moment that the words can name.
constexpr DosStamp DOS_FIRST_STAMP{(1 << 5) | 1, 0};
constexpr DosStamp DOS_LAST_STAMP{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};

// A calendar date and time, field by field, as people write it.
struct DosDateTime {
    int year = DOS_FIRST_YEAR;
    int month = 1;   // 1-12
    int day = 1;     // 1-31
    int hour = 0;    // 0-23
    int minute = 0;  // 0-59
    int second = 0;  // 0-59
};

// True when the fields name a moment that the words can hold: a year from
// 1980 to 2107, a month from 1 to 12, a day that the month has (29 February
// only in a leap year), an hour up to 23, a minute and a second up to 59.
bool isValidDosDateTime(const DosDateTime& fields);

// Packs the fields into the words; an odd second is stored as the even one
// before it. False, and `stamp` left as it was, when the fields are not
// valid.
bool packDosStamp(const DosDateTime& fields, DosStamp& stamp);

// The words for a moment that a calendar gives (a host's local time): a year
// before 1980 gives DOS_FIRST_STAMP, after 2107 DOS_LAST_STAMP, a leap
// second (60, or 61 in older calendars) counts as 59, an odd second as the even one before it. Fields
// that are not a date and time otherwise give DOS_FIRST_STAMP.
DosStamp clampedDosStamp(const DosDateTime& fields);

// The fields as the words store them, checked for nothing: month 0 or 15,
// day 0, hour 31, minute 63 and second 62 come out as they are.
DosDateTime unpackDosStamp(const DosStamp& stamp);

// True when the words name a valid moment (isValidDosDateTime of the
// unpacked fields).
bool isValidDosStamp(const DosStamp& stamp);

// ---------------------------------------------------------------------------
// The header of a file to compress, as every front end fills it.

// What a front end knows of a file besides its bytes.
struct FileFacts {
    std::uint16_t attributes = 0;  // its MS-DOS attribute word; bit 15 is not taken
    DosStamp stamp;                // its last change, as the MS-DOS words
};

// Fills `header` for the file named `name`: the magic, the extension that
// the compressor stores for that name (storedExtension in zov/naming.h),
// the date, time and attributes of `facts`, and the flag from a survey of
// the byte values that `bytes` delivers, read to its end (applySurvey). With
// no source the survey is left out and the flag is clear: a front end that
// surveys no file of some kind (zov a read-only one), or that surveyed the
// bytes as they came in (then applySurvey), passes none. Returns
// Status::readError when the source fails and Status::outOfMemory when the
// survey's buffer cannot be had; the header is then filled all the same,
// with the flag clear. The source is left where the survey stopped.
Status fillHeader(std::string_view name, const FileFacts& facts, ByteSource* bytes, FileHeader& header);

// Decodes a body piece by piece: the caller pulls restored bytes in pieces of
// any size, and the decoder reads from its source only what those need. The
// bytes are those that decompressBody writes, and a failure is the same
// Status. A Decompressor is itself a ByteSource.
//
//   zov::FileHeader header;
//   zov::HeaderResult parsed;
//   if (zov::readHeader(in, header, parsed) != zov::Status::ok || parsed != zov::HeaderResult::ok) ...
//   zov::Decompressor decoder;
//   if (decoder.start(in, zov::countLimitOf(header)) != zov::Status::ok) ...
//   std::ptrdiff_t n;
//   while ((n = decoder.read(buffer, sizeof buffer)) > 0) use(buffer, n);
//   if (n < 0) report(decoder.status());
class Decompressor final : public ByteSource {
public:
    Decompressor() noexcept;
    ~Decompressor() override;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Begins a body: `in` stands just after the 12 header bytes and stays in
    // use until the end; `countLimit` comes from the header (countLimitOf).
    // What an earlier start() decoded is dropped; its model's memory is
    // kept for the new body (see CodingMemory). Status::outOfMemory when
    // the model's memory cannot be had, the source's failure when it fails
    // at the body's first bits; read() then gives -1.
    Status start(ByteSource& in, std::uint16_t countLimit);

    // Restores up to `capacity` bytes into `buffer` and returns how many:
    // fewer only at the end or at a failure. 0 once the end symbol has been
    // decoded and every byte before it delivered (and for a capacity of 0);
    // -1 at a failure, which status() names. The bytes restored before a
    // failure come first: the read that meets it returns them, the next one
    // -1. Every read after the end gives 0 again, after a failure -1, and
    // before a successful start() -1.
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override;

    // Status::ok until a failure; never ok again after one.
    Status status() const { return status_; }
    // The end symbol has been decoded.
    bool finished() const { return finished_; }
    // The bytes restored so far.
    std::int64_t restoredBytes() const { return restored_; }
    // The position reached in the compressed file, header included (the
    // first figure of decompressBody's progress).
    std::int64_t compressedBytes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    Status status_ = Status::ok;
    bool finished_ = false;
    std::int64_t restored_ = 0;
};

}  // namespace zov

// The library's version, the same as the project's.
#define ZOV_VERSION_MAJOR 1
#define ZOV_VERSION_MINOR 0
#define ZOV_VERSION_PATCH 0
#define ZOV_VERSION_STRING "1.0.0"

#endif
