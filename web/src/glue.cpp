// The page's bridge to the format core, built to WebAssembly.
//
// The worker script (worker.js) calls the functions below and answers the
// core's reads, writes and progress figures through Module.zwRead,
// Module.zwWrite, Module.zwRewind and Module.zwProgress. Names cross as UTF-8
// bytes; the rules that turn them into other names are the core's own, so
// the page names every file as the two programs do.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zov/naming.h"
#include "zov/zov.h"

// clang-format off
EM_JS(int, zwJsRead, (std::uint8_t* buffer, std::size_t capacity), {
    return Module.zwRead(buffer, capacity);
});
EM_JS(int, zwJsWrite, (const std::uint8_t* data, std::size_t size), {
    return Module.zwWrite(data, size) ? 1 : 0;
});
EM_JS(int, zwJsRewind, (), {
    return Module.zwRewind() ? 1 : 0;
});
EM_JS(void, zwJsProgress, (double first, double second), {
    Module.zwProgress(first, second);
});
// clang-format on

namespace {

using namespace zov;

struct PageSource final : ByteSource {
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
        return zwJsRead(buffer, capacity);
    }
};

struct PageSink final : ByteSink {
    bool write(const std::uint8_t* data, std::size_t size) override { return zwJsWrite(data, size) != 0; }
};

// The figures of the last progress line of a run, for the page, in the
// order the program shows them: compressed bytes first for voz, plain bytes
// first for zov. The core's result holds them for a run that ends well;
// after a failure the compressor's result holds none, so the figures of its
// last report stand, as the program's last line does on the console.
double lastFirst = 0;
double lastSecond = 0;
double reportedFirst = 0;
double reportedSecond = 0;

// The core reports every 256 symbols; the page needs a figure only now and
// then, so a call into the script is made once the first figure has moved
// on by `step`.
struct PageProgress final : ProgressListener {
    explicit PageProgress(std::int64_t step) : step_(step) {
        reportedFirst = 0;
        reportedSecond = 0;
    }
    void progress(std::int64_t first, std::int64_t second) override {
        reportedFirst = static_cast<double>(first);
        reportedSecond = static_cast<double>(second);
        if (first < next_) return;
        next_ = first + step_;
        zwJsProgress(reportedFirst, reportedSecond);
    }

private:
    std::int64_t step_;
    std::int64_t next_ = 0;
};

// Outcome of zwReadHeader, in the order in which voz tests them.
enum HeaderCheck : int {
    HEADER_OK = 0,
    HEADER_SHORT_MAGIC = 1,  // "Cannot read from inputfile."
    HEADER_BAD_MAGIC = 2,    // "This is not a valid ZOV file."
    HEADER_SHORT_INFO = 3,   // "Cannot read file info."
    HEADER_UNSAFE_NAME = 4,  // "Unsafe file name in ZOV file."
};

// What a header holds, as the page shows it; worker.js reads the fields at
// these offsets.
struct HeaderInfo {
    std::uint16_t date;
    std::uint16_t time;
    std::uint16_t attributes;  // the small-alphabet flag cleared
    std::uint16_t countLimit;
    std::uint32_t nameLength;  // bytes of the restored name
    std::uint32_t cut;         // bytes of it taken from the compressed file's name
};
static_assert(sizeof(HeaderInfo) == 16, "the layout worker.js reads");

void putName(const std::string& name, char* out) { std::memcpy(out, name.data(), name.size()); }

constexpr std::int64_t PROGRESS_STEPS = 400;
constexpr std::int64_t MIN_PROGRESS_STEP = 1 << 16;

std::int64_t progressStep(double total) {
    const auto step = static_cast<std::int64_t>(total) / PROGRESS_STEPS;
    return step < MIN_PROGRESS_STEP ? MIN_PROGRESS_STEP : step;
}

int finish(const CodingResult& result, bool restoring) {
    const auto plain = static_cast<double>(result.plainBytes);
    const auto compressed = static_cast<double>(result.compressedBytes);
    if (result.status == Status::ok || plain + compressed > 0) {
        lastFirst = restoring ? compressed : plain;
        lastSecond = restoring ? plain : compressed;
    } else {
        lastFirst = reportedFirst;
        lastSecond = reportedSecond;
    }
    return static_cast<int>(result.status);
}

}  // namespace

extern "C" {

// Checks the first `got` bytes of a compressed file named `name` (at most 12
// are looked at) and fills `info` and `restored`, which must have room for
// strlen(name) + 4 bytes. The restored name follows the rule that every
// front end shares (restoredFileName), whatever the compressed file's name.
EMSCRIPTEN_KEEPALIVE int zwReadHeader(const char* name, const std::uint8_t* head, std::size_t got,
                                      HeaderInfo* info, char* restored) {
    FileHeader header;
    switch (decodeHeader(head, got, header)) {
        case HeaderResult::shortMagic: return HEADER_SHORT_MAGIC;
        case HeaderResult::badMagic: return HEADER_BAD_MAGIC;
        case HeaderResult::shortInfo: return HEADER_SHORT_INFO;
        case HeaderResult::ok: break;
    }
    info->date = header.date;
    info->time = header.time;
    info->countLimit = countLimitOf(header);
    info->attributes = static_cast<std::uint16_t>(header.attributes & ~SMALL_ALPHABET_FLAG);
    const std::string argument = name;
    std::string restoredFile;
    if (restoredFileName(argument, header.extension, restoredFile) != RestoredNameResult::ok) return HEADER_UNSAFE_NAME;
    info->nameLength = static_cast<std::uint32_t>(restoredFile.size());
    // The name before ".ZOV" whole, else the name up to its first '.'.
    const bool whole = restoredFile.size() < argument.size() && argument.compare(0, restoredFile.size(), restoredFile) == 0;
    info->cut = static_cast<std::uint32_t>(whole ? restoredFile.size()
                                                 : compressedName(argument).size() - COMPRESSED_EXTENSION.size());
    putName(restoredFile, restored);
    return HEADER_OK;
}

// Decodes the body that Module.zwRead delivers from offset 12 on; returns a
// zov::Status.
EMSCRIPTEN_KEEPALIVE int zwRestore(std::uint16_t countLimit, double compressedSize) {
    PageSource in;
    PageSink out;
    PageProgress progress(progressStep(compressedSize));
    return finish(decompressBody(in, countLimit, out, &progress), true);
}

// True when the name is that of a compressed file: voz takes only such a
// name, zov refuses it.
EMSCRIPTEN_KEEPALIVE int zwIsCompressedFileName(const char* name) { return isCompressedFileName(name) ? 1 : 0; }

// True when the name alone says that the file is compressed (a name voz
// takes, or one ending in ".ZOV" as zovtool writes): a file so named that
// does not start as a ZOV file is refused as invalid rather than as not
// compressed.
EMSCRIPTEN_KEEPALIVE int zwIsRestorableName(const char* name) { return isRestorableName(name) ? 1 : 0; }

// The name zov gives the compressed file; `out` has room for strlen(name) + 4
// bytes. Returns its length.
EMSCRIPTEN_KEEPALIVE std::uint32_t zwCompressedName(const char* name, char* out) {
    const std::string made = compressedName(name);
    putName(made, out);
    return static_cast<std::uint32_t>(made.size());
}

// Compresses what Module.zwRead delivers: a survey of the byte values, a
// rewind, then the coding pass. The header takes its extension from `name`
// and the words given. Returns a zov::Status.
EMSCRIPTEN_KEEPALIVE int zwCompress(const char* name, std::uint16_t date, std::uint16_t time,
                                    std::uint16_t attributes, double inputSize) {
    FileHeader header;
    storedExtension(name, header.extension);
    header.date = date;
    header.time = time;
    header.attributes = attributes;
    PageSource in;
    static std::uint8_t block[1 << 16];
    ByteSurvey survey;
    for (;;) {
        const std::ptrdiff_t got = in.read(block, sizeof block);
        if (got < 0) return finish(CodingResult{Status::readError, 0, 0}, false);
        if (got == 0) break;
        surveyBytes(survey, block, static_cast<std::size_t>(got));
    }
    applySurvey(survey, header);
    if (!zwJsRewind()) return finish(CodingResult{Status::readError, 0, 0}, false);
    PageSink out;
    PageProgress progress(progressStep(inputSize));
    return finish(compressFile(header, in, out, &progress), false);
}

// The date and time words of a local date and time (a JavaScript Date's
// fields, the month from 1), the time word in the high half, clamped to the
// moments that the words hold (clampedDosStamp).
EMSCRIPTEN_KEEPALIVE std::uint32_t zwDosStamp(int year, int month, int day, int hour, int minute, int second) {
    const DosStamp stamp = clampedDosStamp({year, month, day, hour, minute, second});
    return stamp.date | (std::uint32_t{stamp.time} << 16);
}

// 1 when the words name a valid date and time.
EMSCRIPTEN_KEEPALIVE int zwIsValidDosStamp(std::uint16_t date, std::uint16_t time) {
    return isValidDosStamp(DosStamp{date, time}) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE double zwLastFirst() { return lastFirst; }
EMSCRIPTEN_KEEPALIVE double zwLastSecond() { return lastSecond; }

}  // extern "C"
