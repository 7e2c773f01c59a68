// The page's bridge to the format core, built to WebAssembly.
//
// The worker script (worker.js) calls the functions below and answers the
// core's reads, writes and progress figures through Module.zwRead,
// Module.zwWrite, Module.zwRewind and Module.zwProgress. Names cross as UTF-8
// bytes; the rules that turn them into other names are the core's own, so
// the page names every file as the two programs do. Every refusal or
// failure crosses as a zov::Message, whose name and text the worker reads
// from the library's table (zwMessageName, zwMessageText): the page holds
// no message of the programs and no numbering of the core's.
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

// No message: the step went well.
constexpr int NO_MESSAGE = -1;

int messageOf(Message message) { return static_cast<int>(message); }

// What a header holds, as the page shows it; worker.js reads the fields at
// these offsets.
struct HeaderInfo {
    std::uint16_t date;
    std::uint16_t time;
    std::uint16_t attributes;  // the small-alphabet flag cleared
    std::uint16_t countLimit;  // 0 when no header could be read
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

// A restore in steps: zwRestoreStart, then zwRestoreStep until it returns
// 0, then zwRestoreEnd. Between the steps the worker returns to its event
// loop, so that a cancel ends it at once (the browser stops a worker only
// there, or after a delay), and the browser runs each later step in the
// optimised code it made meanwhile, with no run for nothing before. Pulling
// the decoder a block at a time also runs faster in WebAssembly than
// decompressBody's loop (restore of 32 MiB of text in Chromium about 1.25 ->
// 1.03 s), where natively both take the same time.
struct RestoreRun {
    PageSource in;
    PageSink out;
    PageProgress progress{0};
    Decompressor decoder;
    Status status = Status::ok;
};
RestoreRun* restoreRun = nullptr;

}  // namespace

extern "C" {

// Checks the first `got` bytes of the file named `name` (at most 12 are
// looked at) and fills `info` and `restored`, which must have room for
// strlen(name) + 4 bytes. A file is taken for a ZOV file by its first two
// bytes; without them, one whose name says it is compressed (isRestorableName)
// is refused as voz refuses it, any other as not compressed. The restored
// name follows the rule that every front end shares (restoredFileName),
// whatever the compressed file's name. Returns NO_MESSAGE, or the zov::Message
// of the refusal.
EMSCRIPTEN_KEEPALIVE int zwReadHeader(const char* name, const std::uint8_t* head, std::size_t got,
                                      HeaderInfo* info, char* restored) {
    *info = HeaderInfo{};
    const std::string argument = name;
    const bool named = isRestorableName(argument);
    FileHeader header;
    switch (decodeHeader(head, got, header)) {
        case HeaderResult::shortMagic: return messageOf(named ? Message::cannotReadInput : Message::noZovFile);
        case HeaderResult::badMagic: return messageOf(named ? Message::notZovFile : Message::noZovFile);
        case HeaderResult::shortInfo: return messageOf(Message::cannotReadInfo);
        case HeaderResult::ok: break;
    }
    info->date = header.date;
    info->time = header.time;
    info->countLimit = countLimitOf(header);
    info->attributes = fileAttributes(header);
    std::string restoredFile;
    if (restoredFileName(argument, header.extension, restoredFile) != RestoredNameResult::ok)
        return messageOf(Message::unsafeName);
    info->nameLength = static_cast<std::uint32_t>(restoredFile.size());
    // The name before ".ZOV" whole, else the name up to its first '.'.
    const bool whole = restoredFile.size() < argument.size() && argument.compare(0, restoredFile.size(), restoredFile) == 0;
    info->cut = static_cast<std::uint32_t>(whole ? restoredFile.size()
                                                 : compressedName(argument).size() - COMPRESSED_EXTENSION.size());
    putName(restoredFile, restored);
    return NO_MESSAGE;
}

// Starts decoding the body that Module.zwRead delivers from offset 12 on.
EMSCRIPTEN_KEEPALIVE void zwRestoreStart(std::uint16_t countLimit, double compressedSize) {
    delete restoreRun;
    restoreRun = new RestoreRun;
    restoreRun->progress = PageProgress(progressStep(compressedSize));
    restoreRun->status = restoreRun->decoder.start(restoreRun->in, countLimit);
}

// Restores up to about `bytes` bytes into Module.zwWrite; 1 while there is
// more to do.
EMSCRIPTEN_KEEPALIVE int zwRestoreStep(double bytes) {
    static std::uint8_t block[1 << 16];
    RestoreRun& run = *restoreRun;
    for (double done = 0; run.status == Status::ok && done < bytes;) {
        const std::ptrdiff_t n = run.decoder.read(block, sizeof block);
        if (n < 0) run.status = run.decoder.status();
        if (n <= 0) return 0;
        if (!run.out.write(block, static_cast<std::size_t>(n))) run.status = Status::writeError;
        run.progress.progress(run.decoder.compressedBytes(), run.decoder.restoredBytes());
        done += static_cast<double>(n);
    }
    return run.status == Status::ok ? 1 : 0;
}

// Ends the restore; returns a zov::Status.
EMSCRIPTEN_KEEPALIVE int zwRestoreEnd() {
    const CodingResult result{restoreRun->status, restoreRun->decoder.restoredBytes(), restoreRun->decoder.compressedBytes()};
    delete restoreRun;
    restoreRun = nullptr;
    return finish(result, true);
}

// The message with which zov refuses the name (a compressed file's), or
// NO_MESSAGE.
EMSCRIPTEN_KEEPALIVE int zwCompressRefusal(const char* name) {
    return isCompressedFileName(name) ? messageOf(Message::recompress) : NO_MESSAGE;
}

// The name zov gives the compressed file; `out` has room for strlen(name) + 4
// bytes. Returns its length.
EMSCRIPTEN_KEEPALIVE std::uint32_t zwCompressedName(const char* name, char* out) {
    const std::string made = compressedName(name);
    putName(made, out);
    return static_cast<std::uint32_t>(made.size());
}

// Compresses what Module.zwRead delivers: a survey of the byte values, a
// rewind, then the coding pass. The header is filled as every front end
// fills it, from `name` and the words given. Returns a zov::Status.
EMSCRIPTEN_KEEPALIVE int zwCompress(const char* name, std::uint16_t date, std::uint16_t time,
                                    std::uint16_t attributes, double inputSize) {
    PageSource in;
    FileHeader header;
    const Status surveyed = fillHeader(name, FileFacts{attributes, DosStamp{date, time}}, &in, header);
    if (surveyed != Status::ok) return finish(CodingResult{surveyed, 0, 0}, false);
    if (!zwJsRewind()) return finish(CodingResult{Status::readError, 0, 0}, false);
    PageSink out;
    PageProgress progress(progressStep(inputSize));
    return finish(compressFile(header, in, out, &progress), false);
}

// What a run's zov::Status means for the page: the message of a failure
// (NO_MESSAGE for ok), and whether the output written so far is kept, as
// the programs keep it after a damaged body or a memory shortage.
EMSCRIPTEN_KEEPALIVE int zwStatusMessage(int status) {
    switch (static_cast<Status>(status)) {
        case Status::ok: return NO_MESSAGE;
        case Status::badInput: return messageOf(Message::badInputFile);
        case Status::outOfMemory: return messageOf(Message::outOfMemory);
        case Status::readError: return messageOf(Message::readError);
        case Status::writeError: return messageOf(Message::writeError);
    }
    return messageOf(Message::readError);
}
EMSCRIPTEN_KEEPALIVE int zwStatusKeepsOutput(int status) {
    const auto s = static_cast<Status>(status);
    return s == Status::ok || s == Status::badInput || s == Status::outOfMemory ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* zwStatusName(int status) { return statusName(static_cast<Status>(status)); }

// The library's table of messages: MESSAGE_COUNT entries, each a stable
// name and the program's text.
EMSCRIPTEN_KEEPALIVE int zwMessageCount() { return MESSAGE_COUNT; }
EMSCRIPTEN_KEEPALIVE const char* zwMessageName(int message) { return messageName(static_cast<Message>(message)); }
EMSCRIPTEN_KEEPALIVE const char* zwMessageText(int message) { return messageText(static_cast<Message>(message)); }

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
