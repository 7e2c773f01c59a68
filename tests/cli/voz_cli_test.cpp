// The decompressor as a process: its refusals, the restored name, date, time
// and attributes, damaged and extended bodies, failures, and the known
// answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "console_parse.h"
#include "zov/naming.h"

namespace {

using namespace zovtest;

// The console texts are compared byte for byte, so the CR LF at the end of each is part of what is
// tested. Refusals expect the text directly after the banner; BAD_INPUT and WRITE_ERROR are looked
// for at the end, since progress lines may come first.
const std::string USAGE = "VOZ [infile] should do it...\r\n";
const std::string NOT_SPECIFIED = "No ZOV file specified.\r\n";
const std::string CANNOT_READ = "Cannot read from inputfile.\r\n";
const std::string NOT_VALID = "This is not a valid ZOV file.\r\n";
const std::string NO_INFO = "Cannot read file info.\r\n";
const std::string UNSAFE = "Unsafe file name in ZOV file.\r\n";
const std::string SAME_FILE = "Output file is the input file.\r\n";
const std::string BAD_INPUT = "Bad input file\r\n";
const std::string WRITE_ERROR = "Write error on output file.\r\n";

// one.ZOV holds the single byte of one.dat; prog.ZOV the 1800 bytes of prog.h.
Bytes golden(const std::string& name) { return readBytes(GOLDEN / name); }

// Overwrites the header from byte 2 on, just behind the two magic bytes. The image must be at
// least 2 + extension.size() bytes long. The callers here pass four bytes, which fill bytes 2 to 5
// and leave the date at byte 6 alone. The image is taken by value, so the caller's copy stays as
// it was.
Bytes withExtension(Bytes image, const Bytes& extension) {
    std::copy(extension.begin(), extension.end(), image.begin() + 2);
    return image;
}


// A successful run's console: banner, progress lines, the last line, LF.
struct SuccessConsole {
    // In the decompressor's figures, first counts compressed bytes read and second counts bytes
    // restored.
    std::vector<ProgressFigures> progress;
    ProgressFigures last;
};

std::optional<SuccessConsole> parseSuccess(const std::string& err) {
    // The order of the tests matters. A text shorter than the banner already fails the compare,
    // and the size test demands one more byte for the final LF, so the subtraction below cannot
    // wrap.
    if (err.compare(0, VOZ_BANNER.size(), VOZ_BANNER) != 0 || err.size() < VOZ_BANNER.size() + 1 || err.back() != '\n')
        return std::nullopt;
    // Cuts the banner and the final LF but keeps the last CR. For b256.ZOV this leaves
    // "317-255\r317-256\r", which gives the progress line {317, 255} and the last line {317, 256}.
    auto lines = parseProgressLines(err.substr(VOZ_BANNER.size(), err.size() - VOZ_BANNER.size() - 1));
    // Even an empty input prints one line of figures, so a console without any is not that of a
    // successful run.
    if (!lines || lines->empty()) return std::nullopt;
    SuccessConsole console;
    console.last = lines->back();
    lines->pop_back();
    console.progress = std::move(*lines);
    return console;
}

// An ASSERT ends this helper but not the test that called it, so a caller's later checks still run
// after a failure here.
void expectCleanRefusal(const ProcessResult& r, const std::string& message, int code) {
    ASSERT_TRUE(r.exited()) << r.error << " signal " << r.signal << (r.timedOut ? " (timed out)" : "");
    EXPECT_EQ(r.err, VOZ_BANNER + message);
    EXPECT_EQ(r.exitCode, code);
    EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// Refusals: exact console bytes and exit code, nothing created or changed.

struct Refusal {
    const char* name;
    // Fills the directory the decompressor is then run in; the arguments are relative to it.
    std::function<void(const fs::path& work)> setup;
    std::vector<std::string> args;
    // What follows the banner, to the last byte.
    std::string message;
    int code;
};

void put(const fs::path& p, const Bytes& bytes) { writeBytes(p, bytes); }

// A name longer than a console text: only its first 256 characters show.
const std::string LONG_NAME = std::string(250, 'n') + "ABCDEFGHIJKL" + std::string(38, 'z') + ".ZOV";

// The codes follow how far the run gets: 5 for the arguments, 66 for opening, 67 for fewer than
// two readable bytes, 68 for a wrong magic, 99 for a header short of 12 bytes, 65 for a name that
// may not be used and 73 for an output that cannot be made or is the input itself. The first 256
// characters of LONG_NAME are its 250 n's and "ABCDEF", so a cut one character early or late would
// show.
const std::vector<Refusal>& refusals() {
    // Built at the first call and kept for the rest of the run. The golden files are read inside
    // the setup functions, so that happens when a case runs and not when the table is built. The
    // symbolic and hard link cases have one.DAT lead to one.ZOV itself: comparing names alone
    // would miss that, and opening the output for writing would destroy the input.
    static const std::vector<Refusal> cases = {
        {"NoArgument", [](const fs::path& w) { put(w / "one.ZOV", golden("one.ZOV")); }, {}, USAGE, 5},
        {"TwoArguments", [](const fs::path& w) { put(w / "a.ZOV", golden("one.ZOV")); put(w / "b.ZOV", golden("one.ZOV")); },
         {"a.ZOV", "b.ZOV"}, USAGE, 5},
        {"NoDot", [](const fs::path& w) { put(w / "DATA", golden("one.ZOV")); }, {"DATA"}, NOT_SPECIFIED, 5},
        {"ShortExtension", [](const fs::path& w) { put(w / "DATA.ZO", golden("one.ZOV")); }, {"DATA.ZO"}, NOT_SPECIFIED, 5},
        {"OtherExtension", [](const fs::path& w) { put(w / "DATA.TXT", golden("one.ZOV")); }, {"DATA.TXT"}, NOT_SPECIFIED, 5},
        // .ZOV neither from the first '.' nor at the end.
        {"TwoDots", [](const fs::path& w) { put(w / "A.B.ZOVX", golden("one.ZOV")); }, {"A.B.ZOVX"}, NOT_SPECIFIED, 5},
        {"TwoDotsAfterADirectoryPart",
         [](const fs::path& w) { fs::create_directory(w / "v1.2"); put(w / "v1.2" / "A.B.ZOVX", golden("one.ZOV")); },
         {"v1.2/A.B.ZOVX"}, NOT_SPECIFIED, 5},
        {"ZovInTheDirectoryPart",
         [](const fs::path& w) { fs::create_directory(w / "x.ZOV"); put(w / "x.ZOV" / "DATA", golden("one.ZOV")); },
         {"x.ZOV/DATA"}, NOT_SPECIFIED, 5},
        {"ZovWithoutADot", [](const fs::path& w) { put(w / "dataZOV", golden("one.ZOV")); }, {"dataZOV"}, NOT_SPECIFIED, 5},
        {"Missing", [](const fs::path&) {}, {"missing.ZOV"}, "Cannot open missing.ZOV\r\n", 66},
        {"MissingWithALongName", [](const fs::path&) {}, {LONG_NAME}, "Cannot open " + LONG_NAME.substr(0, 256) + "\r\n", 66},
        {"Empty", [](const fs::path& w) { put(w / "E.ZOV", {}); }, {"E.ZOV"}, CANNOT_READ, 67},
        {"OneByte", [](const fs::path& w) { put(w / "E.ZOV", {0x91}); }, {"E.ZOV"}, CANNOT_READ, 67},
        {"Directory", [](const fs::path& w) { fs::create_directory(w / "D.ZOV"); }, {"D.ZOV"}, CANNOT_READ, 67},
        {"OtherMagic", [](const fs::path& w) { put(w / "E.ZOV", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); },
         {"E.ZOV"}, NOT_VALID, 68},
        {"TwoWrongBytes", [](const fs::path& w) { put(w / "E.ZOV", {'P', 'K'}); }, {"E.ZOV"}, NOT_VALID, 68},
        {"SecondMagicByteWrong", [](const fs::path& w) { Bytes b = golden("one.ZOV"); b[1] = 0x4B; put(w / "E.ZOV", b); },
         {"E.ZOV"}, NOT_VALID, 68},
        {"MagicSwapped", [](const fs::path& w) { Bytes b = golden("one.ZOV"); std::swap(b[0], b[1]); put(w / "E.ZOV", b); },
         {"E.ZOV"}, NOT_VALID, 68},
        {"MagicOnly", [](const fs::path& w) { put(w / "E.ZOV", {0x91, 0x4A}); }, {"E.ZOV"}, NO_INFO, 99},
        {"ElevenBytes", [](const fs::path& w) { Bytes b = golden("one.ZOV"); b.resize(11); put(w / "E.ZOV", b); },
         {"E.ZOV"}, NO_INFO, 99},
        {"SlashInExtension", [](const fs::path& w) { put(w / "E.ZOV", withExtension(golden("one.ZOV"), {'.', 'A', '/', 'B'})); },
         {"E.ZOV"}, UNSAFE, 65},
        {"ExtensionFromTheRoot", [](const fs::path& w) { put(w / "E.ZOV", withExtension(golden("one.ZOV"), {'/', 'e', 't', 'c'})); },
         {"E.ZOV"}, UNSAFE, 65},
        {"ControlByteInExtension", [](const fs::path& w) { put(w / "E.ZOV", withExtension(golden("one.ZOV"), {'.', 0x01, 0, 0})); },
         {"E.ZOV"}, UNSAFE, 65},
        {"UnitSeparatorInExtension", [](const fs::path& w) { put(w / "E.ZOV", withExtension(golden("one.ZOV"), {'.', 'A', 0x1F, 0})); },
         {"E.ZOV"}, UNSAFE, 65},
        {"LineFeedInExtension", [](const fs::path& w) { put(w / "E.ZOV", withExtension(golden("one.ZOV"), {'.', '\n', 0, 0})); },
         {"E.ZOV"}, UNSAFE, 65},
        {"DeleteInExtension", [](const fs::path& w) { put(w / "E.ZOV", withExtension(golden("one.ZOV"), {'.', 'A', 'B', 0x7F})); },
         {"E.ZOV"}, UNSAFE, 65},
        {"RestoredNameIsTheFile", [](const fs::path& w) { put(w / "X.ZOV", withExtension(golden("one.ZOV"), {'.', 'Z', 'O', 'V'})); },
         {"X.ZOV"}, SAME_FILE, 73},
        {"RestoredNameIsTheFileInOtherCase",
         [](const fs::path& w) { put(w / "x.zov", withExtension(golden("one.ZOV"), {'.', 'z', 'o', 'v'})); },
         {"x.zov"}, SAME_FILE, 73},
        {"RestoredNameLinksToTheFile",
         [](const fs::path& w) { put(w / "one.ZOV", golden("one.ZOV")); fs::create_symlink("one.ZOV", w / "one.DAT"); },
         {"one.ZOV"}, SAME_FILE, 73},
        {"RestoredNameIsAHardLinkOfTheFile",
         [](const fs::path& w) { put(w / "one.ZOV", golden("one.ZOV")); fs::create_hard_link(w / "one.ZOV", w / "one.DAT"); },
         {"one.ZOV"}, SAME_FILE, 73},
        {"RestoredNameIsADirectory",
         [](const fs::path& w) { put(w / "one.ZOV", golden("one.ZOV")); fs::create_directory(w / "one.DAT"); },
         {"one.ZOV"}, "Cannot create one.DAT\r\n", 73},
        {"RestoredNameInAMissingDirectory",
         [](const fs::path& w) { put(w / "one.ZOV", golden("one.ZOV")); fs::create_symlink("missing/one.DAT", w / "one.DAT"); },
         {"one.ZOV"}, "Cannot create one.DAT\r\n", 73},
    };
    return cases;
}

// GoogleTest finds this overload by the argument's type and prints the case's name; otherwise it
// would fall back to dumping the raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class VozRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(VozRefusal, PrintsTheMessageAndCreatesNothing) {
    const Refusal& c = GetParam();
    TempDir dir;
    // The run gets a directory of its own inside the temporary one. The snapshots are taken of the
    // parent, so a file created beside work is noticed too.
    const fs::path work = dir / "work";
    fs::create_directory(work);
    c.setup(work);
    // Taken after setup, so the files the case itself made belong to the expected state.
    const auto before = snapshot(dir.path());
    const ProcessResult r = run(VOZ, c.args, work);
    expectCleanRefusal(r, c.message, c.code);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VozRefusal, ::testing::ValuesIn(refusals()),
                         [](const auto& p) { return std::string(p.param.name); });

// /proc/self/mem can be opened but its first bytes cannot be read.
TEST(VozInput, ReadErrorOnTheHeader) {
    TempDir dir;
    // The link provides a name ending in .ZOV, which the name check needs before anything is
    // opened.
    fs::create_symlink("/proc/self/mem", dir / "mem.ZOV");
    const ProcessResult r = run(VOZ, {"mem.ZOV"}, dir.path());
    ASSERT_TRUE(r.exited()) << r.error;
    // Whether the file can be opened depends on the system the test runs on. The whole console
    // must match for the skip, so any other failure still goes to the checks below.
    if (r.err == VOZ_BANNER + "Cannot open mem.ZOV\r\n") GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    expectCleanRefusal(r, CANNOT_READ, 67);
    // The link is still alone in the directory: no output was begun before the header had been
    // read.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"mem.ZOV"}));
}

// ---------------------------------------------------------------------------
// Known answers: every golden file restores its input with its date, time
// and read-only bit.

struct GoldenFile {
    std::string compressed;  // in golden/
    std::string input;       // in golden/inputs/
};

// Goes from the inputs to the compressed files, not the other way, because the compressed name
// does not tell the input's extension: one.dat is stored as one.ZOV.
std::vector<GoldenFile> goldenFiles() {
    std::vector<GoldenFile> files;
    for (const auto& entry : fs::directory_iterator(GOLDEN_INPUTS)) {
        const std::string input = entry.path().filename().string();
        const std::string compressed = zov::compressedName(input);
        // An input without a golden file is passed over and gives no test.
        if (fs::exists(GOLDEN / compressed)) files.push_back({compressed, input});
    }
    // A directory is listed in no particular order; sorting keeps the order of the tests the same
    // from run to run.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.compressed < b.compressed; });
    return files;
}

// Makes a file name usable as a test name, so one.ZOV becomes one_ZOV. Two files whose names
// differ just in the replaced characters would collide, and GoogleTest refuses duplicate names.
std::string testName(const std::string& file) {
    std::string name;
    // std::isalnum is undefined for negative values, which a plain char above 127 can have; hence
    // the cast.
    for (char c : file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Asks the library which name the decompressor should choose, from the last part of the path and
// the extension stored at byte 2 of the header. The tests then look for the output under that
// name.
std::string restoredNameOf(const fs::path& compressed) {
    const Bytes header = headerOf(compressed);
    std::string name;
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(zov::restoredName(compressed.filename().string(), header.data() + 2, name), zov::RestoredNameResult::ok);
    return name;
}

void PrintTo(const GoldenFile& g, std::ostream* os) { *os << g.compressed; }

class VozGolden : public ::testing::TestWithParam<GoldenFile> {};

// Restores a copy of the golden file and checks the directory, the stamp, the contents and the
// write bits, then the progress lines. Last it compresses the original input and compares the
// figures of the two programs.
TEST_P(VozGolden, RestoresTheInput) {
    const GoldenFile& g = GetParam();
    TempDir dir;
    fs::copy_file(GOLDEN / g.compressed, dir / g.compressed);
    const ProcessResult r = run(VOZ, {g.compressed}, dir.path());
    ASSERT_TRUE(r.exited()) << r.error;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string restored = restoredNameOf(dir / g.compressed);
    // Exactly these two names may be there: the compressed file is kept and no temporary file
    // stays behind.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{g.compressed, restored}));
    const Bytes expected = readBytes(GOLDEN_INPUTS / g.input);
    const struct stat info = statOf(dir / restored);  // before reading it changes the access time
    EXPECT_EQ(info.st_mtim.tv_sec, GOLDEN_SECONDS);
    EXPECT_EQ(info.st_atim.tv_sec, GOLDEN_SECONDS);
    // Compared inside EXPECT_TRUE so that a mismatch prints the name and not the contents of both
    // files.
    EXPECT_TRUE(readBytes(dir / restored) == expected) << restored;
    // Of the inputs, readonly.txt is the one stored with the read-only bit, so its restored file
    // must have no write bit for anyone.
    EXPECT_EQ(hasAnyWriteBit(dir / restored), g.input != "readonly.txt");

    // Console: a progress line every 256 restored bytes and flushes, showing
    // the bytes written before that symbol; the last line shows them all.
    const auto console = parseSuccess(r.err);
    ASSERT_TRUE(console) << r.err.substr(0, 300);
    const std::int64_t size = static_cast<std::int64_t>(expected.size());
    const std::int64_t compressedSize = static_cast<std::int64_t>(fs::file_size(GOLDEN / g.compressed));
    // An empty file shows 1 as its restored size.
    EXPECT_EQ(console->last.second, size == 0 ? 1 : size);
    // The input figure may end one byte below the size of the compressed file, but never above it.
    EXPECT_GE(console->last.first, compressedSize - 1);
    EXPECT_LE(console->last.first, compressedSize);
    // Starting from -1 lets the first line meet the same step as the others: it shows 255 when
    // byte 256 is due, and 255 - (-1) is 256. The input figure starts from the 12 header bytes,
    // which are read before the body, and may stand still between lines but not fall.
    std::int64_t out = -1, in = 12;
    for (const ProgressFigures& line : console->progress) {
        EXPECT_TRUE(line.second - out == 256 || line.second - out == 255) << line.second << " after " << out;
        EXPECT_GE(line.first, in);
        out = line.second;
        in = line.first;
    }

    // The compressor's input figures at its checks are the same sequence.
    TempDir again;
    // A second directory keeps the compressor's output away from the golden copy and the restored
    // file.
    fs::copy_file(GOLDEN_INPUTS / g.input, again / g.input);
    const ProcessResult z = run(ZOV, {g.input}, again.path());
    ASSERT_EQ(z.exitCode, 0);
    // Two bytes follow the compressor's last progress line, where the decompressor's console has
    // one, so this cuts one more than parseSuccess does.
    auto zovLines = parseProgressLines(z.err.substr(ZOV_BANNER.size(), z.err.size() - ZOV_BANNER.size() - 2));
    ASSERT_TRUE(zovLines);
    // Drops the closing line, as parseSuccess does for the decompressor, which leaves the lines
    // printed along the way.
    zovLines->pop_back();
    ASSERT_GE(zovLines->size(), console->progress.size());
    // The compressor may print one line more than the decompressor. The loop below therefore runs
    // over the decompressor's lines, which are never the longer list.
    ASSERT_LE(zovLines->size(), console->progress.size() + 1);
    for (std::size_t i = 0; i < console->progress.size(); ++i)
        EXPECT_EQ(console->progress[i].second, (*zovLines)[i].first) << "line " << i;
}

// The directory is read when the tests are registered, so a new input with its golden file becomes
// a test of its own without a change here.
INSTANTIATE_TEST_SUITE_P(Files, VozGolden, ::testing::ValuesIn(goldenFiles()),
                         [](const auto& p) { return testName(p.param.compressed); });

// VozGolden checks the figures after parsing; this test fixes the raw bytes as well: the
// separator, the CR after each line and the single LF at the end.
TEST(VozConsole, ExactBytesOfSmallRuns) {
    const struct {
        const char* file;
        std::string console;
    } cases[] = {
        {"empty.ZOV", "14-1\r\n"},             // nothing restored shows as 1
        {"one.ZOV", "15-1\r\n"},
        {"b256.ZOV", "317-255\r317-256\r\n"},  // the line of byte 256 comes before it is written
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::copy_file(GOLDEN / c.file, dir / c.file);
        const ProcessResult r = run(VOZ, {c.file}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, VOZ_BANNER + c.console) << c.file;
        EXPECT_EQ(r.out, "");
    }
}

TEST(VozConsole, StandardOutputRedirectedToAFileStaysEmpty) {
    TempDir dir;
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "prog.ZOV");
    ProcessOptions options;
    options.stdoutPath = (dir / "stdout.txt").string();
    const ProcessResult r = run(VOZ, {"prog.ZOV"}, dir.path(), options);
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    // Banner and progress belong on standard error. Anything written to standard output would land
    // in this file and spoil data a user redirects.
    EXPECT_EQ(fs::file_size(dir / "stdout.txt"), 0u);
    EXPECT_TRUE(parseSuccess(r.err)) << r.err;
}

// ---------------------------------------------------------------------------
// Names.

TEST(VozNaming, RestoredNames) {
    // The stored extension ends at the first zero byte, so {'.', 'A', 0, '/'} gives x.A and its
    // '/' does no harm; padding spaces and a lone '.' disappear. In x.zov.ZOV the extension from
    // the first '.' already is .zov, so the result is x with the stored .ZOV and not x.zov.
    const struct {
        std::string argument;
        Bytes extension;
        std::string restored;
    } cases[] = {
        {"one.ZOV", {'.', 'D', 'A', 'T'}, "one.DAT"},
        {"one.zov", {'.', 'D', 'A', 'T'}, "one.DAT"},
        {"one.ZOVX", {'.', 'D', 'A', 'T'}, "one.DAT"},
        {"SRC.ZOV", {'.', 'H', 0, 0}, "SRC.H"},
        {"readme.ZOV", {'.', ' ', ' ', ' '}, "readme"},
        {"x.ZOV", {'.', 0, 0, 0}, "x"},
        {"x.ZOV", {'.', 'A', 0, '/'}, "x.A"},
        {std::string(200, 'L') + ".ZOV", {'.', 'T', 'X', 'T'}, std::string(200, 'L') + ".TXT"},
        // A name that ends in .ZOV, as zovtool writes it: the name before
        // .ZOV when the header holds the extension that name stores.
        {"notes.txt.ZOV", {'.', 'T', 'X', 'T'}, "notes.txt"},
        {"notes.txt.zov", {'.', 'T', 'X', 'T'}, "notes.txt"},
        {"archive.tar.gz.ZOV", {'.', 'T', 'A', 'R'}, "archive.tar.gz"},
        {"prog.h.Zov", {'.', 'H', 0, 0}, "prog.h"},
        {"NOTES..ZOV", {'.', 0, 0, 0}, "NOTES."},
        {"a.\tb.ZOV", {'.', '\t', 'B', 0}, "a.\tb"},  // the name given, though the header alone is refused
        // Else the first '.' and the stored extension.
        {"notes.txt.ZOV", {'.', 'D', 'O', 'C'}, "notes.DOC"},
        {"A.B.ZOV", {'.', 'D', 'A', 'T'}, "A.DAT"},
        // A name whose extension from its first '.' is .ZOV keeps that rule.
        {"x.zov.ZOV", {'.', 'Z', 'O', 'V'}, "x.ZOV"},
        {"DATA.ZOV.ZOV", {'.', 'T', 'X', 'T'}, "DATA.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        TempDir dir;
        // The body is that of one.ZOV throughout, so the restored contents must equal one.dat
        // whatever the name becomes.
        writeBytes(dir / c.argument, withExtension(golden("one.ZOV"), c.extension));
        const ProcessResult r = run(VOZ, {c.argument}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Checks the directory as a whole, so a file restored under another name fails even if the
        // expected one exists as well.
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{c.argument, c.restored}));
        EXPECT_EQ(readBytes(dir / c.restored), readBytes(GOLDEN_INPUTS / "one.dat"));
    }
}

// A '.' in a directory part counts for nothing: the file is restored beside
// the compressed file, in the directory given.
TEST(VozNaming, DotsInADirectoryPart) {
    const struct {
        std::string directory, argument, restored;
    } cases[] = {
        {"old.zov", "old.zov/one.ZOV", "old.zov/one.DAT"},
        {"", "./one.ZOV", "one.DAT"},
        {"v1.2", "v1.2/one.ZOVX", "v1.2/one.DAT"},
        {"d", "work/../d/one.ZOV", "d/one.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        TempDir dir;
        // Needed for the case that goes through work/..: the path resolves only if work exists.
        fs::create_directories(dir / "work");
        // An empty directory stands for the temporary directory itself, which is already there.
        fs::create_directories(dir / c.directory);
        fs::copy_file(GOLDEN / "one.ZOV", dir / c.argument);
        auto expected = listing(dir.path());
        // Adds the first part of the restored path. For one.DAT that is the new file; for
        // old.zov/one.DAT it is the directory old.zov, which is listed already, so the set stays
        // as it was and a file created at the top would show.
        expected.insert(fs::path(c.restored).begin()->string());
        const ProcessResult r = run(VOZ, {c.argument}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readBytes(dir / c.restored), readBytes(GOLDEN_INPUTS / "one.dat"));
        EXPECT_EQ(listing(dir.path()), expected) << "something was created beside the directory";
    }
}

TEST(VozNaming, ReplacesAnExistingFile) {
    TempDir dir;
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "prog.ZOV");
    // The older file is longer than the 1800 bytes restored over it. If the output were opened
    // without being cut to nothing, the old tail would remain and the comparison would fail.
    writeBytes(dir / "prog.H", randomBytes(20000, 9));
    const ProcessResult r = run(VOZ, {"prog.ZOV"}, dir.path());
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "prog.H"), readBytes(GOLDEN_INPUTS / "prog.h"));
}

// ---------------------------------------------------------------------------
// Date, time and attributes of the restored file.

std::uint16_t dosDate(int year, int month, int day) {
    // Seven bits of years since 1980, four of month, five of day. 17 May 1992 gives 12 << 9 | 5 <<
    // 5 | 17 = 0x18B1, the date used in many cases below. Nothing is checked, so the cases can
    // also build dates that do not exist, such as month 13 or 31 February.
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
std::uint16_t dosTime(int hour, int minute, int second) {
    // Five bits of hour, six of minute and five for seconds in steps of two, so an odd second is
    // rounded down. 14:30:20 gives 14 << 11 | 30 << 5 | 10 = 0x73CA.
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Cannot be mistaken for an expected time, since the earliest one in the table is in 1980 and so
// well above zero.
constexpr std::int64_t UNCHANGED = -1;  // the time of the restore itself

TEST(VozStamp, DateTimeAndAttributesOnTheRestoredFile) {
    // Stored stamps are local time. XST-2 is two hours ahead of UTC in the notation of TZ, hence
    // the 7200 seconds less, and 14:00 in Central European summer time is 12:00 UTC. An impossible
    // date or time is no error: the run still succeeds and the file keeps the time of its restore.
    // Writability hangs on the lowest attribute bit alone, so 0x21 and 0x27 are read-only and 0x06
    // is not.
    const struct {
        const char* what;
        std::string zone;
        std::uint16_t date, time;
        std::uint8_t attributes;  // the low byte; the flag byte stays as it is
        std::int64_t modified;
        bool writable;
    } cases[] = {
        {"stored stamp", "UTC", 0x18B1, 0x73CA, 0x20, GOLDEN_SECONDS, true},
        {"read as local time", "XST-2", 0x18B1, 0x73CA, 0x20, GOLDEN_SECONDS - 7200, true},
        {"summer time", "CET-1CEST,M3.5.0,M10.5.0/3", dosDate(2021, 7, 1), dosTime(14, 0, 0), 0x20,
         utc(2021, 7, 1, 12, 0, 0), true},
        {"read-only still gets its time", "UTC", 0x18B1, 0x73CA, 0x21, GOLDEN_SECONDS, false},
        {"read-only with hidden and system", "UTC", 0x18B1, 0x73CA, 0x27, GOLDEN_SECONDS, false},
        {"hidden and system mean nothing", "UTC", 0x18B1, 0x73CA, 0x06, GOLDEN_SECONDS, true},
        {"no attributes", "UTC", 0x18B1, 0x73CA, 0x00, GOLDEN_SECONDS, true},
        {"first moment", "UTC", dosDate(1980, 1, 1), 0, 0x20, utc(1980, 1, 1, 0, 0, 0), true},
        {"last moment", "UTC", dosDate(2107, 12, 31), dosTime(23, 59, 58), 0x20, utc(2107, 12, 31, 23, 59, 58), true},
        {"leap day", "UTC", dosDate(1992, 2, 29), dosTime(8, 15, 4), 0x20, utc(1992, 2, 29, 8, 15, 4), true},
        {"month 0", "UTC", dosDate(1992, 0, 17), 0x73CA, 0x20, UNCHANGED, true},
        {"month 13", "UTC", dosDate(1992, 13, 17), 0x73CA, 0x20, UNCHANGED, true},
        {"day 0", "UTC", dosDate(1992, 5, 0), 0x73CA, 0x20, UNCHANGED, true},
        {"31 February", "UTC", dosDate(1992, 2, 31), 0x73CA, 0x20, UNCHANGED, true},
        {"29 February 1993", "UTC", dosDate(1993, 2, 29), 0x73CA, 0x20, UNCHANGED, true},
        {"hour 24", "UTC", 0x18B1, static_cast<std::uint16_t>(24 << 11), 0x20, UNCHANGED, true},
        {"minute 60", "UTC", 0x18B1, static_cast<std::uint16_t>(60 << 5), 0x20, UNCHANGED, true},
        {"seconds field 30", "UTC", 0x18B1, 30, 0x20, UNCHANGED, true},
        {"invalid time, read-only", "UTC", 0x18B1, 31, 0x21, UNCHANGED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes image = golden("one.ZOV");
        // Date and time are stored low byte first: 0x18B1 becomes B1 at byte 6 and 18 at byte 7.
        image[6] = static_cast<std::uint8_t>(c.date & 0xFF);
        image[7] = static_cast<std::uint8_t>(c.date >> 8);
        image[8] = static_cast<std::uint8_t>(c.time & 0xFF);
        image[9] = static_cast<std::uint8_t>(c.time >> 8);
        image[10] = c.attributes;
        writeBytes(dir / "one.ZOV", image);
        ProcessOptions options;
        // Sets the zone for the decompressor through its environment; the expected times are fixed
        // in UTC and do not depend on the zone of the machine.
        options.env = {"TZ=" + c.zone};
        // The clock is read on both sides of the run, so that an unstamped file can be placed
        // between the two readings.
        const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
        const ProcessResult r = run(VOZ, {"one.ZOV"}, dir.path(), options);
        const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
        ASSERT_TRUE(r.exited()) << r.error;
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const struct stat info = statOf(dir / "one.DAT");
        if (c.modified == UNCHANGED) {
            // A second of slack on either side, as the clock behind file times and std::time need
            // not tick together.
            EXPECT_GE(info.st_mtim.tv_sec, before - 1);
            EXPECT_LE(info.st_mtim.tv_sec, after + 1);
        } else {
            EXPECT_EQ(info.st_mtim.tv_sec, c.modified);
            EXPECT_EQ(info.st_atim.tv_sec, c.modified);
        }
        // Checked for the invalid stamps too: a date that cannot be used must not keep the
        // read-only bit from being applied.
        EXPECT_EQ(hasAnyWriteBit(dir / "one.DAT"), c.writable);
        EXPECT_EQ(readBytes(dir / "one.DAT"), readBytes(GOLDEN_INPUTS / "one.dat"));
    }
}

// ---------------------------------------------------------------------------
// Damaged and extended bodies.

// The bytes restored from a cut body agree with the original but for the
// last few, which the decoder drew from bits past the cut.
bool agreesWithOriginal(const Bytes& part, const Bytes& whole) {
    constexpr std::size_t UNSURE = 64;
    // More bytes than the original can never agree with it. The test also keeps the comparison
    // below from reading past the end of whole.
    if (part.size() > whole.size()) return false;
    // Of 5000 restored bytes the first 4936 must match. With 64 or fewer nothing is compared, and
    // just the length counts.
    const std::size_t sure = part.size() > UNSURE ? part.size() - UNSURE : 0;
    return std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(sure), whole.begin());
}

TEST(VozBody, TruncatedBodyIsBadInputAndKeepsWhatWasRestored) {
    const Bytes image = golden("alice29.ZOV");
    const Bytes original = readBytes(GOLDEN_INPUTS / "alice29.txt");
    // The header with no body at all, the header with a single body byte, and two cuts well inside
    // the body.
    for (std::size_t length : {std::size_t{12}, std::size_t{13}, std::size_t{5000}, image.size() / 2}) {
        SCOPED_TRACE(length);
        TempDir dir;
        writeBytes(dir / "alice29.ZOV", Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length)));
        const ProcessResult r = run(VOZ, {"alice29.ZOV"}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, "");
        // Both texts must fit before the console is taken apart; otherwise the length computed for
        // the progress lines would wrap around.
        ASSERT_GE(r.err.size(), VOZ_BANNER.size() + BAD_INPUT.size());
        EXPECT_EQ(r.err.substr(0, VOZ_BANNER.size()), VOZ_BANNER);
        EXPECT_EQ(r.err.substr(r.err.size() - BAD_INPUT.size()), BAD_INPUT);
        // The error text follows the last CR directly, without the LF that ends a successful run,
        // so there is no extra byte to cut here. The list may be empty when the cut comes early.
        const auto lines =
            parseProgressLines(r.err.substr(VOZ_BANNER.size(), r.err.size() - VOZ_BANNER.size() - BAD_INPUT.size()));
        ASSERT_TRUE(lines) << r.err.substr(0, 300);
        // The part restored before the error stays on disk under its normal name.
        const Bytes restored = readBytes(dir / "alice29.TXT");
        EXPECT_TRUE(agreesWithOriginal(restored, original)) << restored.size();
        EXPECT_LT(restored.size(), original.size());
        // After 12 or 13 bytes there may be nothing to show yet. The two longer cuts must have
        // restored a good part and reported progress on the way.
        if (length > 1000) {
            EXPECT_GT(restored.size(), 1000u);
            EXPECT_FALSE(lines->empty());
        }
        EXPECT_NE(statOf(dir / "alice29.TXT").st_mtim.tv_sec, GOLDEN_SECONDS);  // no stamp on a failed restore
    }
}

TEST(VozBody, BytesAfterTheBodyChangeNothing) {
    for (const char* name : {"one.ZOV", "b257.ZOV", "alice29.ZOV"}) {
        // One zero byte, three bytes of ones and a long random tail: the decoder has to stop at
        // the end of the body by itself and not at the end of the file.
        for (const Bytes& tail : {Bytes(1, 0x00), Bytes(3, 0xFF), randomBytes(5000, 4)}) {
            SCOPED_TRACE(std::string(name) + " + " + std::to_string(tail.size()));
            TempDir dir;
            Bytes image = golden(name);
            image.insert(image.end(), tail.begin(), tail.end());
            writeBytes(dir / name, image);
            const ProcessResult r = run(VOZ, {name}, dir.path());
            ASSERT_TRUE(r.exited()) << r.error;
            EXPECT_EQ(r.exitCode, 0) << r.err;
            const std::string restored = restoredNameOf(dir / name);
            // The stored extension is in upper case while the golden inputs have lower-case names,
            // so one.DAT is looked up as one.dat.
            std::string input = restored;
            std::transform(input.begin(), input.end(), input.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_TRUE(readBytes(dir / restored) == readBytes(GOLDEN_INPUTS / input));
            // Tests just the form of the console; the figures are not compared here.
            EXPECT_TRUE(parseSuccess(r.err)) << r.err.substr(0, 300);
        }
    }
}

// ---------------------------------------------------------------------------
// Failures while restoring, and permissions.

TEST(VozOutput, WriteFailureIsReportedAndLeavesNothing) {
    // prog.ZOV restores a mere 1800 bytes, so with buffered output the error may not appear before
    // the final flush or close. That must be reported like one in the middle of the body.
    for (const char* name : {"prog.ZOV", "kppkn.ZOV"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        fs::copy_file(GOLDEN / name, dir / name);
        const std::string restored = restoredNameOf(dir / name);
        // Every write to /dev/full fails for lack of space, while opening it succeeds. With the
        // link under the restored name, the run gets past creating the output and fails at
        // writing.
        fs::create_symlink("/dev/full", dir / restored);
        const ProcessResult r = run(VOZ, {name}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 74);
        EXPECT_EQ(r.out, "");
        ASSERT_GE(r.err.size(), VOZ_BANNER.size() + WRITE_ERROR.size());
        EXPECT_EQ(r.err.substr(0, VOZ_BANNER.size()), VOZ_BANNER);
        EXPECT_EQ(r.err.substr(r.err.size() - WRITE_ERROR.size()), WRITE_ERROR);
        // What stands between the banner and the error must still be whole progress lines, or
        // nothing.
        EXPECT_TRUE(parseProgressLines(r.err.substr(VOZ_BANNER.size(), r.err.size() - VOZ_BANNER.size() - WRITE_ERROR.size())));
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{name, restored}));
        // The link was there before the run, so it has to survive the failure and still point to
        // the device.
        EXPECT_EQ(fs::read_symlink(dir / restored), "/dev/full");
        EXPECT_EQ(readBytes(dir / name), golden(name));
    }
}

// Run as an unprivileged user: root may open and write read-only files.
TEST(VozOutput, ReadOnlyCompressedFileIsRestored) {
    const TestUser user = unprivilegedUser();
    TempDir dir;
    // The temporary directory belongs to the user running the tests; the other user needs access
    // to it to create prog.H there.
    openUpFor(user, dir.path());
    ProcessOptions options;
    // Changes the user for the started process alone; the test itself goes on under its own.
    user.applyTo(options);
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "prog.ZOV");
    // Reading is all the decompressor may need from its input: opening it for writing as well
    // would fail here.
    fs::permissions(dir / "prog.ZOV", static_cast<fs::perms>(0444));
    const ProcessResult r = run(VOZ, {"prog.ZOV"}, dir.path(), options);
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "prog.H"), readBytes(GOLDEN_INPUTS / "prog.h"));
    EXPECT_EQ(statOf(dir / "prog.H").st_mtim.tv_sec, GOLDEN_SECONDS);
}

TEST(VozOutput, UnwritableRestoredFileAndUnreadableCompressedFile) {
    const TestUser user = unprivilegedUser();
    TempDir dir;
    openUpFor(user, dir.path());
    ProcessOptions options;
    user.applyTo(options);
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "prog.ZOV");
    writeText(dir / "prog.H", "an older file that may not be written");
    // The mode is changed after the text is written, as the test itself might not be able to write
    // to the file afterwards.
    fs::permissions(dir / "prog.H", static_cast<fs::perms>(0444));
    fs::copy_file(GOLDEN / "one.ZOV", dir / "one.ZOV");
    // Write permission without read permission, so opening the file for reading is what fails.
    fs::permissions(dir / "one.ZOV", static_cast<fs::perms>(0200));
    // Taken once the modes are set; comparing with it after both runs shows that neither touched
    // the older prog.H nor left a new file.
    const auto before = snapshot(dir.path());
    // The exit code is 73, as for an output that is the input file, so the message is what tells
    // the two apart.
    expectCleanRefusal(run(VOZ, {"prog.ZOV"}, dir.path(), options), "Cannot create prog.H\r\n", 73);
    expectCleanRefusal(run(VOZ, {"one.ZOV"}, dir.path(), options), "Cannot open one.ZOV\r\n", 66);
    EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
