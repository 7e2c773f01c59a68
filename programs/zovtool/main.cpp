// zovtool: ZOV files with the conventions of gzip, xz and zstd.
//
//   zovtool [OPTION]... [FILE]...
//
// Compresses each FILE into FILE.ZOV beside it (the same ZOV file as zov
// writes for that name), restores (-d), lists (-l) or tests (-t) ZOV files,
// and works on pipes, on the files in directories (-r) and on several files
// at once (-T). Errors name the file and the reason; one failed file does
// not stop the others, and every file's messages come in the order of the
// files, however many are worked on at once. Exit status 0, 1 when a file
// failed, 2 for a usage error.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "batch.h"
#include "destination.h"
#include "host.h"
#include "listing.h"
#include "options.h"
#include "progress_bar.h"
#include "streams.h"
#include "tool_naming.h"
#include "walk.h"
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

// What one file's run leaves to be reported once every file before it has
// been: its messages for standard error, its text for standard output (a
// line of -l) and its figures.
struct Outcome {
    std::string messages;
    std::string text;
    bool failed = false;
    bool brokenPipe = false;  // standard output's reader has gone
    bool listed = false;
    std::int64_t compressed = 0;
    std::int64_t restored = 0;
};

// The settings that every file's run shares.
struct Batch {
    Options options;
    bool coderThread = false;
    BatchProgress progress;
    std::atomic<bool> stop{false};
};

// One file's run.
struct Run {
    const Batch& batch;
    const Options& options;
    Outcome& outcome;
    FileProgress& progress;
    zov::CodingMemory& memory;
};

void say(Run& run, const std::string& text) { run.outcome.messages += text; }

void print(Run& run, const std::string& text) { run.outcome.text += text; }

void fail(Run& run, const std::string& name, const std::string& reason) {
    say(run, "zovtool: " + name + ": " + reason + "\n");
    run.outcome.failed = true;
}

std::string reasonOf(int error) { return zov::host::errorText(error); }

std::string lastReason() { return reasonOf(zov::host::lastError()); }

bool isStdin(const std::string& input) { return input == "-"; }

std::string displayName(const std::string& input) { return isStdin(input) ? STDIN_NAME : input; }

std::string countOf(std::int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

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
    if (isDirectory(name)) {
        fail(run, name, "is a directory (-r works on the files in it)");
        return false;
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
// A closed pipe on standard output is no fault of a file: the run ends there.
void reportCodingFailure(Run& run, const CodingResult& result, const std::string& inputName,
                         const WatchedSource& source, const Destination& destination, const WatchedSink& sink) {
    switch (result.status) {
        case Status::ok: return;
        case Status::badInput: fail(run, inputName, "damaged: the data ends before its end mark"); return;
        case Status::outOfMemory: fail(run, inputName, "out of memory"); return;
        case Status::readError: fail(run, inputName, "read error: " + reasonOf(source.error)); return;
        case Status::writeError:
            if (!destination.isFile() && zov::host::isBrokenPipe(sink.error)) {
                run.outcome.brokenPipe = true;
                return;
            }
            fail(run, destination.name(), "write error: " + reasonOf(sink.error));
            return;
    }
}

std::string percentSaved(std::uint64_t before, std::uint64_t after) {
    if (before == 0) return "--";
    char text[16];
    (void)std::snprintf(text, sizeof text, "%.1f%%", 100.0 * (1.0 - static_cast<double>(after) / static_cast<double>(before)));
    return text;
}

// Ends a run that wrote `destination`: makes it final (a restored file with
// the stamp of its header, a compressed one with its input's time and
// permissions), reports and removes the input when asked.
void finishOutput(Run& run, const CodingResult& result, const std::string& inputName, WatchedSource& source,
                  Destination& destination, WatchedSink& sink, const FileHeader* stamp, const Input& input) {
    if (result.status != Status::ok) {
        destination.discard();
        reportCodingFailure(run, result, displayName(inputName), source, destination, sink);
        return;
    }
    const bool committed = stamp != nullptr || input.source != &input.file ? destination.commit(stamp)
                                                                           : destination.commit(input.file);
    if (!committed) {
        fail(run, destination.name(), "write error: " + lastReason());
        return;
    }
    const bool compressing = run.options.mode == Mode::compress;
    const std::uint64_t original = compressing ? source.delivered : sink.taken;
    const std::uint64_t packed = compressing ? sink.taken : source.delivered;
    if (run.options.verbosity >= 2)
        say(run, displayName(inputName) + ": " + percentSaved(original, packed) + " saved -> " + destination.name() + "\n");
    if (compressing && packed > original && run.options.verbosity >= 1)
        say(run, "zovtool: " + displayName(inputName) + ": the compressed data is " +
                     countOf(static_cast<std::int64_t>(packed - original), "byte") + " larger than the input\n");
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
    zov::FileFacts facts;
    facts.attributes = zov::host::attributesOfMode(input.file.mode());
    facts.stamp = zov::host::dosStampOf(input.file.modifiedSeconds());
    const bool readOnly = (facts.attributes & zov::host::ATTRIBUTE_READ_ONLY) != 0;
    WatchedSource watched(input.file);
    const Status surveyed = zov::fillHeader(splitPath(name).base, facts, readOnly ? nullptr : &watched, header);
    if (surveyed == Status::readError) {
        fail(run, name, "read error: " + reasonOf(watched.error));
        return false;
    }
    if (surveyed != Status::ok) {
        fail(run, name, "out of memory");
        return false;
    }
    if (!readOnly && !input.file.rewind()) {
        fail(run, name, "cannot go back to its start: " + lastReason());
        return false;
    }
    return true;
}

// The header of a stream: the extension of --name (a '.' and three blanks
// without it), the current time and the archive attribute, and the survey
// of the whole stream, which the spool holds.
bool surveyStream(Run& run, Input& input, Spool& spool, FileHeader& header) {
    zov::FileFacts facts;
    facts.attributes = zov::host::ATTRIBUTE_ARCHIVE;
    facts.stamp = zov::host::dosStampOf(static_cast<std::int64_t>(std::time(nullptr)));
    // The spool surveys the bytes as they come in.
    (void)zov::fillHeader(splitPath(run.options.streamName).base, facts, nullptr, header);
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

std::string compressedPath(const Options& options, const std::string& name) {
    if (options.toStdout || isStdin(name)) return options.outputFile;
    if (!options.outputFile.empty()) return options.outputFile;
    const SplitPath path = splitPath(name);
    return outputDirectory(options.outputDir, path) + compressedBaseName(path.base);
}

void compressOne(Run& run, const std::string& name) {
    if (!isStdin(name) && hasCompressedSuffix(splitPath(name).base)) {
        fail(run, name, "already has the .ZOV suffix");
        return;
    }
    const std::string path = compressedPath(run.options, name);
    if (path.empty() && zov::host::isTerminal(StandardStream::output) && !run.options.force) {
        fail(run, displayName(name), "compressed data not written to a terminal (-f writes it)");
        return;
    }
    Input input;
    if (!openInput(run, name, true, input)) return;
    FileHeader header;
    const std::unique_ptr<Spool> spool(isStdin(name) ? new Spool : nullptr);
    if (!(spool ? surveyStream(run, input, *spool, header) : surveyFile(run, name, input, header))) return;
    Destination destination;
    if (!openOutput(run, path, input, destination)) return;

    WatchedSource source(*input.source);
    WatchedSink sink(destination);
    zov::CompressOptions options;
    options.coderThread = run.batch.coderThread;
    const CodingResult result = zov::compressFile(header, source, sink, &run.progress, options, &run.memory);
    finishOutput(run, result, name, source, destination, sink, nullptr, input);
}

// ---------------------------------------------------------------------------
// Restoring, listing and testing.

// Reads the header. `byName`: the file's name says that it is a ZOV file;
// a file named otherwise is one only by its content.
bool readHeader(Run& run, const std::string& name, bool byName, zov::ByteSource& source, FileHeader& header) {
    zov::HeaderResult parsed = zov::HeaderResult::shortMagic;
    if (zov::readHeader(source, header, parsed) != Status::ok) {
        fail(run, name, "read error: " + lastReason());
        return false;
    }
    switch (parsed) {
        case zov::HeaderResult::ok: return true;
        case zov::HeaderResult::shortMagic:
        case zov::HeaderResult::badMagic:
            fail(run, name, byName ? "not a ZOV file" : "not a ZOV file: its name does not end in .ZOV, nor does it start as one");
            return false;
        case zov::HeaderResult::shortInfo: fail(run, name, "not a ZOV file: the header is cut short"); return false;
    }
    return false;
}

bool openCompressed(Run& run, const std::string& name, Input& input, FileHeader& header) {
    if (isStdin(name) && zov::host::isTerminal(StandardStream::input) && !run.options.force) {
        fail(run, STDIN_NAME, "compressed data not read from a terminal (-f reads it)");
        return false;
    }
    const bool byName = isStdin(name) || isRestorable(splitPath(name).base);
    return openInput(run, name, false, input) && readHeader(run, displayName(name), byName, *input.source, header);
}

// Where the file restored from `name` goes when its name decides it; false
// when it has none.
bool restoredPath(Run& run, const std::string& name, const FileHeader& header, std::string& path) {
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
    Input input;
    FileHeader header;
    if (!openCompressed(run, name, input, header)) return;
    const std::uint16_t countLimit = zov::countLimitOf(header);
    header.attributes = zov::fileAttributes(header);
    std::string path = run.options.toStdout ? "" : run.options.outputFile;
    if (!run.options.toStdout && run.options.outputFile.empty() && !isStdin(name) &&
        !restoredPath(run, name, header, path))
        return;
    Destination destination;
    if (!openOutput(run, path, input, destination)) return;

    WatchedSource source(*input.source);
    source.delivered = zov::HEADER_SIZE;
    WatchedSink sink(destination);
    const CodingResult result = zov::decompressBody(source, countLimit, sink, &run.progress, &run.memory);
    finishOutput(run, result, name, source, destination, sink, &header, input);
}

// Decodes the body to nowhere: the restored size and the length of the
// whole file and of its data, or the damage.
struct Decoded {
    std::int64_t restored = 0;
    std::int64_t compressed = 0;  // the file's length
    std::int64_t coded = 0;       // the length up to the end of the data
};

bool decodeToNowhere(Run& run, const std::string& name, Input& input, const FileHeader& header, Decoded& decoded) {
    WatchedSource source(*input.source);
    DiscardingSink nowhere;
    WatchedSink sink(nowhere);
    const CodingResult result = zov::decompressBody(source, zov::countLimitOf(header), sink, &run.progress, &run.memory);
    Destination none;
    reportCodingFailure(run, result, displayName(name), source, none, sink);
    if (result.status != Status::ok) return false;
    decoded.restored = static_cast<std::int64_t>(sink.taken);
    if (!drain(source)) {
        fail(run, displayName(name), "read error: " + reasonOf(source.error));
        return false;
    }
    decoded.compressed = static_cast<std::int64_t>(zov::HEADER_SIZE + source.delivered);
    decoded.coded = result.codedLength;
    return true;
}

// -t: what -d would check, its name included, then the body decoded to its
// end mark. There is no checksum to compare the restored bytes with.
void testOne(Run& run, const std::string& name) {
    Input input;
    FileHeader header;
    if (!openCompressed(run, name, input, header)) return;
    std::string restoredAs;
    if (!isStdin(name)) {
        if (!restoredPath(run, name, header, restoredAs)) return;
        if (input.file.isSameFile(restoredAs)) {
            fail(run, restoredAs, "is the input file");
            return;
        }
    }
    Decoded decoded;
    if (!decodeToNowhere(run, name, input, header, decoded)) return;
    if (run.options.verbosity < 1) return;
    std::string report = displayName(name) + ": OK";
    const std::int64_t after = decoded.compressed - decoded.coded;
    if (after > 0) report += ", " + countOf(after, "byte") + " after the end mark";
    if (run.options.verbosity >= 2) {
        report += "; checked: the header, ";
        if (!restoredAs.empty()) report += "the name it restores under (" + restoredAs + "), ";
        report += "the data decoding to its end mark (" + countOf(decoded.restored, "byte") +
                  "); a ZOV file holds no checksum";
    }
    say(run, report + "\n");
}

void listOne(Run& run, const std::string& name) {
    Input input;
    ListEntry entry;
    entry.name = displayName(name);
    if (!openCompressed(run, name, input, entry.header)) return;
    const bool decode = run.options.verbosity >= 2;
    if (decode) {
        Decoded decoded;
        if (!decodeToNowhere(run, name, input, entry.header, decoded)) return;
        entry.restored = decoded.restored;
        entry.compressed = decoded.compressed;
    } else {
        WatchedSource source(*input.source);
        if (!drain(source)) {
            fail(run, entry.name, "read error: " + reasonOf(source.error));
            return;
        }
        entry.compressed = static_cast<std::int64_t>(zov::HEADER_SIZE + source.delivered);
    }
    print(run, listLine(entry, decode));
    run.outcome.listed = true;
    run.outcome.compressed = entry.compressed;
    run.outcome.restored = entry.restored;
}

void processOne(Run& run, const Item& item) {
    if (!item.failure.empty()) {
        fail(run, item.path, item.failure);
        return;
    }
    switch (run.options.mode) {
        case Mode::compress: compressOne(run, item.path); break;
        case Mode::decompress: decompressOne(run, item.path); break;
        case Mode::test: testOne(run, item.path); break;
        case Mode::list: listOne(run, item.path); break;
    }
}

// ---------------------------------------------------------------------------
// The whole run.

// The inputs, with the files that -r finds in place of each directory.
std::vector<Item> itemsOf(const Options& options) {
    std::vector<Item> items;
    for (const std::string& name : options.inputs) {
        if (options.recursive && !isStdin(name) && isDirectory(name))
            walkDirectory(name, options.mode != Mode::compress, items);
        else
            items.push_back({name, ""});
    }
    return items;
}

// True when files worked on at once could meet: an output that is another
// file's input or output, or one input twice. (Names are compared as they
// are written; -d reads each header for the name it restores under.)
bool filesMeet(const Options& options, const std::vector<Item>& items) {
    std::set<std::string> seen;
    auto claim = [&](const std::string& path) { return !path.empty() && !seen.insert(path).second; };
    for (const Item& item : items)
        if (claim(item.path)) return true;
    for (const Item& item : items) {
        if (!item.failure.empty()) continue;
        std::string path;
        if (options.mode == Mode::compress) {
            path = compressedPath(options, item.path);
        } else if (options.mode == Mode::decompress) {
            zov::host::InputFile file;
            FileHeader header;
            zov::HeaderResult parsed = zov::HeaderResult::shortMagic;
            if (file.open(item.path, true) != zov::host::InputFile::OpenResult::ok ||
                zov::readHeader(file, header, parsed) != Status::ok || parsed != zov::HeaderResult::ok)
                continue;
            const SplitPath split = splitPath(item.path);
            std::string base;
            if (restoredBaseName(split.base, header.extension, base) != RestoredBase::ok) continue;
            path = outputDirectory(options.outputDir, split);
            path += base;
        }
        if (claim(path)) return true;
    }
    return false;
}

// How many files are worked on at once: -T (0: one per usable processor),
// no more than there are files or outputs that may be pending, and one where
// the outputs go to standard output one after another, or files meet.
// (32 files of 1.6 MB on 4 processors: -T4 takes 0.28 of the time of -T1 to
// compress them, 0.27 to restore them.)
int workersFor(const Options& options, const std::vector<Item>& items, int processors) {
    const bool toStandardOutput =
        options.toStdout || (options.outputFile.empty() &&
                             std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end());
    std::size_t workers = options.threads == 0 ? static_cast<std::size_t>(processors)
                                               : static_cast<std::size_t>(options.threads);
    workers = std::min({workers, items.size(), static_cast<std::size_t>(zov::host::OutputFile::MAX_PENDING_OUTPUTS)});
    if (workers <= 1 || (toStandardOutput && (options.mode == Mode::compress || options.mode == Mode::decompress)))
        return 1;
    const bool writes = options.mode == Mode::compress || options.mode == Mode::decompress;
    return writes && filesMeet(options, items) ? 1 : static_cast<int>(workers);
}

// The bytes the progress bar counts through: the inputs' sizes, -1 when one
// of them is not known.
std::int64_t batchTotal(const std::vector<Item>& items) {
    std::int64_t total = 0;
    for (const Item& item : items) {
        if (!item.failure.empty()) continue;
        zov::host::InputFile file;
        if (isStdin(item.path) || file.open(item.path, true) != zov::host::InputFile::OpenResult::ok) return -1;
        total += file.size();
    }
    return total;
}

struct Totals {
    int status = EXIT_OK;
    int outputError = -1;  // the reason of the first failed write of text to standard output
    int listed = 0;
    std::int64_t compressed = 0;
    std::int64_t restored = 0;
};

void printText(Totals& totals, const std::string& text) {
    if (text.empty() || totals.outputError >= 0) return;
    if (writeText(StandardStream::output, text)) return;
    const int error = zov::host::lastError();
    if (zov::host::isBrokenPipe(error)) zov::host::endByBrokenPipe(EXIT_FAILED);
    totals.outputError = error;
}

int processAll(Batch& batch) {
    const Options& options = batch.options;
    const std::vector<Item> items = itemsOf(options);
    // What the command line checks of the inputs holds for the files -r found.
    if (items.size() > 1 && (!options.outputFile.empty() || (options.mode == Mode::compress && options.toStdout))) {
        (void)writeText(StandardStream::error, std::string("zovtool: ") +
                                                   (options.outputFile.empty() ? "-c compresses a single input"
                                                                               : "-o takes a single input") +
                                                   ": -r found " + countOf(static_cast<std::int64_t>(items.size()), "file") +
                                                   "\nTry 'zovtool --help' for more information.\n");
        return EXIT_USAGE;
    }
    const int processors = zov::host::usableProcessors();
    const int workers = workersFor(options, items, processors);
    // The coder thread of a compression only for one file at a time, where
    // two processors are there (as in zov): with several files at once each
    // processor has a file of its own, and the thread only adds its hand-over
    // (32 files of 1.6 MB, -T4 on 8 processors: 0.55-0.61 s with it,
    // 0.53-0.55 s without).
    batch.coderThread = workers == 1 && processors >= 2;

    const bool showBar = options.verbosity >= 1 && stderrIsTerminal() && !items.empty();
    ProgressBar bar(showBar, items.size() == 1 ? displayName(items.front().path) : countOf(
                                                     static_cast<std::int64_t>(items.size()), "file"),
                    showBar ? batchTotal(items) : -1);
    std::vector<Outcome> outcomes(items.size());
    std::vector<zov::CodingMemory> memories(static_cast<std::size_t>(workers));
    Totals totals;

    auto work = [&](std::size_t i, int worker) {
        FileProgress progress(batch.progress);
        Run run{batch, options, outcomes[i], progress, memories[static_cast<std::size_t>(worker)]};
        processOne(run, items[i]);
        if (run.outcome.brokenPipe) batch.stop = true;
        if (!showBar) return;
        zov::host::InputFile sized;
        if (isStdin(items[i].path) || !items[i].failure.empty() ||
            sized.open(items[i].path, true) != zov::host::InputFile::OpenResult::ok)
            return;
        progress.moveTo(sized.size());
    };
    auto deliver = [&](std::size_t i) {
        Outcome& outcome = outcomes[i];
        bar.clear();
        if (!outcome.messages.empty()) (void)writeText(StandardStream::error, outcome.messages);
        if (outcome.brokenPipe) zov::host::endByBrokenPipe(EXIT_FAILED);
        if (outcome.failed) totals.status = EXIT_FAILED;
        if (outcome.listed) {
            if (totals.listed == 0 && options.verbosity >= 1) printText(totals, listTitle(options.verbosity >= 2));
            ++totals.listed;
            totals.compressed += outcome.compressed;
            totals.restored += outcome.restored;
        }
        printText(totals, outcome.text);
        outcome = Outcome{};
    };
    auto tick = [&] { bar.progress(batch.progress.done.load(std::memory_order_relaxed), 0); };
    runInOrder(items.size(), workers, work, deliver, tick, batch.stop);
    bar.clear();

    if (options.mode == Mode::list && totals.listed > 1)
        printText(totals, listTotals(totals.compressed, totals.restored, options.verbosity >= 2));
    if (totals.outputError >= 0) {
        (void)writeText(StandardStream::error, "zovtool: (stdout): write error: " + reasonOf(totals.outputError) + "\n");
        totals.status = EXIT_FAILED;
    }
    return totals.status;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on either output is an error of that write, not the end:
    // zovtool ends itself after cleaning up (see endByBrokenPipe).
    zov::host::startProgram();
    Batch batch;
    std::string problem;
    switch (parseOptions(zov::host::commandArguments(argc, argv), batch.options, problem)) {
        case ParseResult::help: {
            Totals totals;
            printText(totals, USAGE_TEXT);
            return totals.outputError >= 0 ? EXIT_FAILED : EXIT_OK;
        }
        case ParseResult::version: {
            Totals totals;
            printText(totals, std::string("zovtool ") + ZOV_VERSION_STRING + "\n");
            return totals.outputError >= 0 ? EXIT_FAILED : EXIT_OK;
        }
        case ParseResult::usageError:
            (void)writeText(StandardStream::error, "zovtool: " + problem + "\nTry 'zovtool --help' for more information.\n");
            return EXIT_USAGE;
        case ParseResult::run: break;
    }
    return processAll(batch);
}
