// zovtool: ZOV files with the conventions of gzip, xz and zstd.
//
//   zovtool [OPTION]... [FILE]...
//
// Compresses each FILE into FILE.ZOV beside it (the same ZOV file as zov
// writes for that name), restores (-d), lists (-l) or tests (-t) ZOV files,
// and works on pipes. Errors name the file and the reason; one failed file
// does not stop the others. Exit status 0, 1 when a file failed, 2 for a
// usage error.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "destination.h"
#include "host.h"
#include "listing.h"
#include "options.h"
#include "progress_bar.h"
#include "streams.h"
#include "tool_naming.h"
#include "zov/naming.h"
#include "zov/zov.h"

namespace {

using namespace zovtool;
using zov::CodingResult;
using zov::FileHeader;
using zov::Status;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* STDIN_NAME = "(stdin)";

using zov::host::StandardStream;

struct Run {
    Options options;
    bool progress = false;
    int status = EXIT_OK;
    int outputError = -1;  // the reason of the first failed write of text to standard output
    std::int64_t listedCompressed = 0;
    std::int64_t listedRestored = 0;
    int listed = 0;
};

void say(const std::string& text) { (void)writeText(StandardStream::error, text); }

// Text for standard output (lists, help): a failure is reported once, at the end.
void print(Run& run, const std::string& text) {
    if (run.outputError < 0 && !writeText(StandardStream::output, text)) run.outputError = zov::host::lastError();
}

void fail(Run& run, const std::string& name, const std::string& reason) {
    say("zovtool: " + name + ": " + reason + "\n");
    run.status = EXIT_FAILED;
}

std::string reasonOf(int error) { return zov::host::errorText(error); }

std::string lastReason() { return reasonOf(zov::host::lastError()); }

bool isStdin(const std::string& input) { return input == "-"; }

std::string displayName(const std::string& input) { return isStdin(input) ? STDIN_NAME : input; }

// The input of one file: a named file or standard input, with what the
// header and the progress bar need to know of it.
struct Input {
    zov::host::InputFile file;
    StandardInput standardInput;
    zov::ByteSource* source = nullptr;
    std::int64_t size = -1;  // -1: not known
};

bool openInput(Run& run, const std::string& name, bool regularOnly, Input& input) {
    if (isStdin(name)) {
        input.source = &input.standardInput;
        return true;
    }
    switch (input.file.open(name, regularOnly)) {
        case zov::host::InputFile::OpenResult::ok: break;
        case zov::host::InputFile::OpenResult::failed: fail(run, name, lastReason()); return false;
        case zov::host::InputFile::OpenResult::notRegular: fail(run, name, "not a regular file"); return false;
    }
    input.size = input.file.size();
    input.source = &input.file;
    return true;
}

// Opens `destination` on `path` (or standard output when `path` is empty),
// refusing an output that is the input itself.
bool openOutput(Run& run, const std::string& path, const Input& input, Destination& destination) {
    if (path.empty()) {
        destination.toStdout();
        return true;
    }
    if (input.source == &input.file && input.file.isSameFile(path)) {
        fail(run, path, "is the input file");
        return false;
    }
    switch (destination.toFile(path, run.options.force)) {
        case Destination::Open::ok: return true;
        case Destination::Open::exists: fail(run, path, "already exists (-f replaces it)"); return false;
        case Destination::Open::directory: fail(run, path, "is a directory"); return false;
        case Destination::Open::failed: fail(run, path, lastReason()); return false;
    }
    return false;
}

// What a coding run's status means for the user, naming the file at fault.
void reportCodingFailure(Run& run, const CodingResult& result, const std::string& inputName,
                         const WatchedSource& source, const Destination& destination, const WatchedSink& sink) {
    switch (result.status) {
        case Status::ok: return;
        case Status::badInput: fail(run, inputName, "damaged: the data ends before its end mark"); return;
        case Status::outOfMemory: fail(run, inputName, "out of memory"); return;
        case Status::readError: fail(run, inputName, "read error: " + reasonOf(source.error)); return;
        case Status::writeError: fail(run, destination.name(), "write error: " + reasonOf(sink.error)); return;
    }
}

std::string percentSaved(std::uint64_t before, std::uint64_t after) {
    if (before == 0) return "--";
    char text[16];
    (void)std::snprintf(text, sizeof text, "%.1f%%", 100.0 * (1.0 - static_cast<double>(after) / static_cast<double>(before)));
    return text;
}

// Ends a run that wrote `destination`: makes it final, restores the stamp
// of a restored file, reports and removes the input when asked.
void finishOutput(Run& run, const CodingResult& result, const std::string& inputName, WatchedSource& source,
                  Destination& destination, WatchedSink& sink, const FileHeader* stamp) {
    if (result.status != Status::ok) {
        destination.discard();
        reportCodingFailure(run, result, displayName(inputName), source, destination, sink);
        return;
    }
    if (!destination.commit(stamp)) {
        fail(run, destination.name(), "write error: " + lastReason());
        return;
    }
    if (run.options.verbosity >= 2) {
        const bool compressing = run.options.mode == Mode::compress;
        const std::uint64_t original = compressing ? source.delivered : sink.taken;
        const std::uint64_t packed = compressing ? sink.taken : source.delivered;
        say(displayName(inputName) + ": " + percentSaved(original, packed) + " saved -> " + destination.name() + "\n");
    }
    if (run.options.removeInput && !isStdin(inputName) && destination.isFile() && !zov::host::removeFile(inputName))
        fail(run, inputName, "cannot be removed: " + lastReason());
}

// ---------------------------------------------------------------------------
// Compression.

// The header of a named file, as zov fills it: stored extension from the
// name, attributes, date and time; the byte survey unless the file is
// read-only (zov's survey opened its input for writing, which a read-only
// file refuses, so such a file keeps the flag clear).
bool surveyFile(Run& run, const std::string& name, Input& input, FileHeader& header) {
    zov::storedExtension(splitPath(name).base, header.extension);
    header.attributes = zov::host::attributesOfMode(input.file.mode());
    const zov::host::DosStamp stamp = zov::host::dosStampOf(input.file.modifiedSeconds());
    header.date = stamp.date;
    header.time = stamp.time;
    if (header.attributes & zov::host::ATTRIBUTE_READ_ONLY) return true;
    zov::ByteSurvey survey;
    WatchedSource watched(input.file);
    std::uint8_t block[1 << 16];
    for (;;) {
        const std::ptrdiff_t n = watched.read(block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            fail(run, name, "read error: " + reasonOf(watched.error));
            return false;
        }
        zov::surveyBytes(survey, block, static_cast<std::size_t>(n));
    }
    zov::applySurvey(survey, header);
    if (!input.file.rewind()) {
        fail(run, name, "cannot go back to its start: " + lastReason());
        return false;
    }
    return true;
}

// The header of a stream: the extension of --name (a '.' and three blanks
// without it), the current time and the archive attribute, and the survey
// of the whole stream, which the spool holds.
bool surveyStream(Run& run, Input& input, Spool& spool, FileHeader& header) {
    zov::storedExtension(splitPath(run.options.streamName).base, header.extension);
    header.attributes = zov::host::ATTRIBUTE_ARCHIVE;
    const zov::host::DosStamp stamp = zov::host::dosStampOf(static_cast<std::int64_t>(std::time(nullptr)));
    header.date = stamp.date;
    header.time = stamp.time;
    zov::ByteSurvey survey;
    WatchedSource watched(*input.source);
    switch (spool.collect(watched, spoolMemoryLimit(), survey)) {
        case Spool::Result::ok: break;
        case Spool::Result::readError: fail(run, STDIN_NAME, "read error: " + reasonOf(watched.error)); return false;
        case Spool::Result::spillError:
            fail(run, STDIN_NAME, "cannot keep the input in a temporary file: " + lastReason());
            return false;
    }
    zov::applySurvey(survey, header);
    input.source = &spool;
    input.size = static_cast<std::int64_t>(spool.size());
    return true;
}

std::string compressedPath(const Run& run, const std::string& name) {
    if (run.options.toStdout || isStdin(name)) return run.options.outputFile;
    if (!run.options.outputFile.empty()) return run.options.outputFile;
    const SplitPath path = splitPath(name);
    return outputDirectory(run.options.outputDir, path) + compressedBaseName(path.base);
}

void compressOne(Run& run, const std::string& name) {
    if (!isStdin(name) && hasCompressedSuffix(splitPath(name).base)) {
        fail(run, name, "already has the .ZOV suffix");
        return;
    }
    const std::string path = compressedPath(run, name);
    if (path.empty() && zov::host::isTerminal(StandardStream::output) && !run.options.force) {
        fail(run, displayName(name), "compressed data not written to a terminal (-f writes it)");
        return;
    }
    Input input;
    if (!openInput(run, name, true, input)) return;
    FileHeader header;
    Spool spool;
    if (!(isStdin(name) ? surveyStream(run, input, spool, header) : surveyFile(run, name, input, header))) return;
    Destination destination;
    if (!openOutput(run, path, input, destination)) return;

    WatchedSource source(*input.source);
    WatchedSink sink(destination);
    ProgressBar bar(run.progress, displayName(name), input.size);
    // The coder thread only where the process may run on two processors, as in zov.
    zov::CompressOptions options;
    options.coderThread = zov::host::usableProcessors() >= 2;
    const CodingResult result = zov::compressFile(header, source, sink, &bar, options);
    bar.clear();
    finishOutput(run, result, name, source, destination, sink, nullptr);
}

// ---------------------------------------------------------------------------
// Restoring, listing and testing.

bool readHeader(Run& run, const std::string& name, zov::ByteSource& source, FileHeader& header) {
    zov::HeaderResult parsed = zov::HeaderResult::shortMagic;
    if (zov::readHeader(source, header, parsed) != Status::ok) {
        fail(run, name, "read error: " + lastReason());
        return false;
    }
    switch (parsed) {
        case zov::HeaderResult::ok: return true;
        case zov::HeaderResult::shortMagic:
        case zov::HeaderResult::badMagic: fail(run, name, "not a ZOV file"); return false;
        case zov::HeaderResult::shortInfo: fail(run, name, "not a ZOV file: the header is cut short"); return false;
    }
    return false;
}

bool openCompressed(Run& run, const std::string& name, Input& input, FileHeader& header) {
    if (isStdin(name) && zov::host::isTerminal(StandardStream::input) && !run.options.force) {
        fail(run, STDIN_NAME, "compressed data not read from a terminal (-f reads it)");
        return false;
    }
    return openInput(run, name, false, input) && readHeader(run, displayName(name), *input.source, header);
}

// Where the file restored from `name` goes; false when it has no name.
bool restoredPath(Run& run, const std::string& name, const FileHeader& header, std::string& path) {
    if (run.options.toStdout || !run.options.outputFile.empty() || isStdin(name)) {
        path = run.options.toStdout ? "" : run.options.outputFile;
        return true;
    }
    const SplitPath split = splitPath(name);
    std::string base;
    switch (restoredBaseName(split.base, header.extension, base)) {
        case RestoredBase::ok: break;
        case RestoredBase::unsafe: fail(run, name, "the stored extension would make an unsafe name"); return false;
        case RestoredBase::empty: fail(run, name, "restoring it would give no file name"); return false;
    }
    path = outputDirectory(run.options.outputDir, split) + base;
    return true;
}

void decompressOne(Run& run, const std::string& name) {
    // The name matters only where it names the restored file.
    const bool named = !run.options.toStdout && run.options.outputFile.empty();
    if (!isStdin(name) && named && !isRestorable(splitPath(name).base)) {
        fail(run, name, "does not end in .ZOV");
        return;
    }
    Input input;
    FileHeader header;
    if (!openCompressed(run, name, input, header)) return;
    const std::uint16_t countLimit = zov::countLimitOf(header);
    header.attributes = static_cast<std::uint16_t>(header.attributes & ~zov::SMALL_ALPHABET_FLAG);
    std::string path;
    if (!restoredPath(run, name, header, path)) return;
    Destination destination;
    if (!openOutput(run, path, input, destination)) return;

    WatchedSource source(*input.source);
    source.delivered = zov::HEADER_SIZE;
    WatchedSink sink(destination);
    ProgressBar bar(run.progress, displayName(name), input.size);
    const CodingResult result = zov::decompressBody(source, countLimit, sink, &bar);
    bar.clear();
    finishOutput(run, result, name, source, destination, sink, &header);
}

// Decodes the body to nowhere: the restored size, or the damage.
bool decodeToNowhere(Run& run, const std::string& name, Input& input, const FileHeader& header,
                     std::int64_t& restored, std::int64_t& compressed) {
    WatchedSource source(*input.source);
    DiscardingSink nowhere;
    WatchedSink sink(nowhere);
    ProgressBar bar(run.progress, displayName(name), input.size);
    const CodingResult result = zov::decompressBody(source, zov::countLimitOf(header), sink, &bar);
    bar.clear();
    Destination none;
    reportCodingFailure(run, result, displayName(name), source, none, sink);
    if (result.status != Status::ok) return false;
    restored = static_cast<std::int64_t>(sink.taken);
    if (!drain(source)) {
        fail(run, displayName(name), "read error: " + reasonOf(source.error));
        return false;
    }
    compressed = static_cast<std::int64_t>(zov::HEADER_SIZE + source.delivered);
    return true;
}

void testOne(Run& run, const std::string& name) {
    Input input;
    FileHeader header;
    if (!openCompressed(run, name, input, header)) return;
    std::int64_t restored = 0, compressed = 0;
    if (!decodeToNowhere(run, name, input, header, restored, compressed)) return;
    if (run.options.verbosity >= 1) say(displayName(name) + ": OK\n");
}

void listOne(Run& run, const std::string& name) {
    Input input;
    ListEntry entry;
    entry.name = displayName(name);
    if (!openCompressed(run, name, input, entry.header)) return;
    const bool decode = run.options.verbosity >= 2;
    if (decode) {
        if (!decodeToNowhere(run, name, input, entry.header, entry.restored, entry.compressed)) return;
    } else {
        WatchedSource source(*input.source);
        if (!drain(source)) {
            fail(run, entry.name, "read error: " + reasonOf(source.error));
            return;
        }
        entry.compressed = static_cast<std::int64_t>(zov::HEADER_SIZE + source.delivered);
    }
    if (run.listed == 0 && run.options.verbosity >= 1) print(run, listTitle(decode));
    print(run, listLine(entry, decode));
    ++run.listed;
    run.listedCompressed += entry.compressed;
    run.listedRestored += entry.restored;
}

void processAll(Run& run) {
    for (const std::string& name : run.options.inputs) {
        switch (run.options.mode) {
            case Mode::compress: compressOne(run, name); break;
            case Mode::decompress: decompressOne(run, name); break;
            case Mode::test: testOne(run, name); break;
            case Mode::list: listOne(run, name); break;
        }
    }
    if (run.options.mode == Mode::list && run.listed > 1)
        print(run, listTotals(run.listedCompressed, run.listedRestored, run.options.verbosity >= 2));
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on either output is an error of that file, not the end.
    zov::host::startProgram();
    Run run;
    std::string problem;
    switch (parseOptions(zov::host::commandArguments(argc, argv), run.options, problem)) {
        case ParseResult::help: print(run, USAGE_TEXT); return EXIT_OK;
        case ParseResult::version: print(run, std::string("zovtool ") + ZOV_VERSION_STRING + "\n"); return EXIT_OK;
        case ParseResult::usageError:
            say("zovtool: " + problem + "\nTry 'zovtool --help' for more information.\n");
            return EXIT_USAGE;
        case ParseResult::run: break;
    }
    run.progress = run.options.verbosity >= 1 && stderrIsTerminal();
    processAll(run);
    if (run.outputError >= 0) {
        say("zovtool: (stdout): write error: " + reasonOf(run.outputError) + "\n");
        run.status = EXIT_FAILED;
    }
    return run.status;
}
