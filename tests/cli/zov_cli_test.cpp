// The compressor as a process: its refusals, names, header, console and
// failures, and the known answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "console_parse.h"
#include "zov/naming.h"

namespace {

using namespace zovtest;

// Compared byte for byte after ZOV_BANNER, CR LF included. Usage and re-compression exit with 5,
// an open error with 4, an output that is the input with 73, and read and write errors with 74.
const std::string USAGE = "ZOV [infile] should do it...\r\n";
const std::string RECOMPRESS = "Not smart to re-compress ZOV file.\r\n";
const std::string OPEN_ERROR = "File open error\r\n";
const std::string SAME_FILE = "Output file is the input file.\r\n";
const std::string WRITE_ERROR = "Write error on output file.\r\n";
const std::string READ_ERROR = "Read error on input file.\r\n";

// With 46 bytes it cannot reach 100 different values, so the header of a writable file holding it
// ends in the flag byte 80.
const std::string SMALL_TEXT = "The quick brown fox jumps over the lazy dog.\r\n";


// A successful run's console: banner, progress lines, the last line, CR LF.
struct SuccessConsole {
    // In each pair, first counts bytes read from the input and second counts bytes of the
    // compressed file. The closing line is kept apart in last.
    std::vector<ProgressFigures> progress;
    ProgressFigures last;
};

// Gives nullopt unless the console is the banner, well-formed lines and a final CR LF. The last
// line has a CR of its own as well: "1-15\r\r\n" loses its CR LF and leaves "1-15\r" for the line
// parser.
std::optional<SuccessConsole> parseSuccess(const std::string& err) {
    const std::string tail = "\r\n";
    // The tests run from left to right, so the size is known to cover banner and tail before the
    // position err.size() - tail.size() and the length below are computed.
    if (err.compare(0, ZOV_BANNER.size(), ZOV_BANNER) != 0 || err.size() < ZOV_BANNER.size() + tail.size() ||
        err.compare(err.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    auto lines = parseProgressLines(err.substr(ZOV_BANNER.size(), err.size() - ZOV_BANNER.size() - tail.size()));
    // The closing figures are printed even for an empty input, so no line at all means a malformed
    // console.
    if (!lines || lines->empty()) return std::nullopt;
    SuccessConsole console;
    // Copied before pop_back destroys the element; what remains are the checks made during the
    // run.
    console.last = lines->back();
    lines->pop_back();
    console.progress = std::move(*lines);
    return console;
}

// The progress lines of a compression of `size` bytes into `compressed`: one
// per 256 passes, the input figure 255 at the first and then up by 256, or by
// 255 after a flush; the output figure never falls and never passes the end.
// Returns the number of flushes seen.
int checkProgress(const SuccessConsole& console, std::int64_t size, std::int64_t compressed) {
    // The closing line must show the full sizes exactly. The checks here are EXPECTs, so the
    // function always reaches its return value.
    EXPECT_EQ(console.last, (ProgressFigures{size, compressed}));
    // From -1 the first figure, 255, is a step of 256 like the others. The output figure starts at
    // 12, the length of the header.
    std::int64_t in = -1, out = 12;
    int flushes = 0;
    for (const ProgressFigures& line : console.progress) {
        // A flush uses up one of the 256 passes without reading a byte. The figures 255, 511, 766
        // have steps of 256, 256 and 255, which makes one flush. A step of 254 would mean two
        // flushes within one group and is not accepted.
        const std::int64_t step = line.first - in;
        EXPECT_TRUE(step == 256 || step == 255) << line.first << " after " << in;
        // The first step is left out, as it starts from the made-up figure -1.
        if (in >= 0 && step == 255) ++flushes;
        EXPECT_GE(line.second, out);
        EXPECT_LE(line.second, compressed);
        in = line.first;
        out = line.second;
    }
    if (!console.progress.empty()) {
        // Stricter than the loop, which would also let 254 pass as the first figure.
        EXPECT_EQ(console.progress.front().first, 255);
    }
    // One check every 256 passes; a pass for each byte, each flush and the end.
    EXPECT_EQ(static_cast<std::int64_t>(console.progress.size()), (size + flushes + 1) / 256);
    // Flushes after the last progress line leave no trace in the figures and are not part of this
    // count.
    return flushes;
}

// The ASSERT ends this helper only, so a test that calls it still compares its snapshots after a
// crash or a timeout.
void expectCleanRefusal(const ProcessResult& r, const std::string& message, int code) {
    ASSERT_TRUE(r.exited()) << r.error << " signal " << r.signal << (r.timedOut ? " (timed out)" : "");
    EXPECT_EQ(r.err, ZOV_BANNER + message);
    EXPECT_EQ(r.exitCode, code);
    EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// Refusals: exact console bytes and exit code, nothing created or changed.

struct Refusal {
    // Ends up in the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    // Prepares the work directory before the first snapshot, so its files count as the state to be
    // kept.
    std::function<void(const fs::path& work)> setup;
    std::vector<std::string> args;
    std::string message;
    int code;
};

void file(const fs::path& p, const std::string& text = SMALL_TEXT) { writeText(p, text); }

// The re-compression cases hold plain text, so the refusal rests on the name: an extension that
// begins with zov in either case. The missing input comes with an old DATA.ZOV, which shows that
// the output is left alone until the input has been opened.
const std::vector<Refusal>& refusals() {
    // The two link cases make DATA.TXT and its output name DATA.ZOV the same file, which a
    // comparison of names could not tell; writing the output would overwrite the input. The
    // ASSERT_EQ in the Fifo case is allowed because the lambda returns void, and a failure there
    // leaves the lambda only.
    static const std::vector<Refusal> cases = {
        {"NoArgument", [](const fs::path& w) { file(w / "DATA.TXT"); }, {}, USAGE, 5},
        {"TwoArguments", [](const fs::path& w) { file(w / "a.txt"); file(w / "b.txt"); }, {"a.txt", "b.txt"}, USAGE, 5},
        {"LowerCaseZov", [](const fs::path& w) { file(w / "data.zov"); }, {"data.zov"}, RECOMPRESS, 5},
        {"UpperCaseZov", [](const fs::path& w) { file(w / "DATA.ZOV"); }, {"DATA.ZOV"}, RECOMPRESS, 5},
        {"ZovAndMore", [](const fs::path& w) { file(w / "DATA.ZOVX"); }, {"DATA.ZOVX"}, RECOMPRESS, 5},
        {"ZovAfterADirectoryPart",
         [](const fs::path& w) { fs::create_directory(w / "v1.2"); file(w / "v1.2" / "data.zov"); },
         {"v1.2/data.zov"}, RECOMPRESS, 5},
        {"MissingInputLeavesOutputAlone", [](const fs::path& w) { file(w / "DATA.ZOV", "keep me"); },
         {"DATA.TXT"}, OPEN_ERROR, 4},
        {"Directory", [](const fs::path& w) { fs::create_directory(w / "docs"); }, {"docs"}, OPEN_ERROR, 4},
        {"DirectoryWithDot", [](const fs::path& w) { fs::create_directory(w / "docs.d"); }, {"docs.d"}, OPEN_ERROR, 4},
        {"Fifo", [](const fs::path& w) { ASSERT_EQ(mkfifo((w / "pipe").c_str(), 0644), 0); }, {"pipe"}, OPEN_ERROR, 4},
        {"Device", [](const fs::path& w) { fs::create_symlink("/dev/null", w / "null"); }, {"null"}, OPEN_ERROR, 4},
        {"NameTheHostRejects", [](const fs::path&) {}, {std::string(300, 'n') + ".txt"}, OPEN_ERROR, 4},
        {"OutputIsADirectory",
         [](const fs::path& w) { file(w / "DATA.TXT"); fs::create_directory(w / "DATA.ZOV"); },
         {"DATA.TXT"}, OPEN_ERROR, 4},
        {"OutputInAMissingDirectory",
         [](const fs::path& w) { file(w / "DATA.TXT"); fs::create_symlink("missing/DATA.ZOV", w / "DATA.ZOV"); },
         {"DATA.TXT"}, OPEN_ERROR, 4},
        {"OutputIsTheInputThroughASymlink",
         [](const fs::path& w) { file(w / "DATA.ZOV"); fs::create_symlink("DATA.ZOV", w / "DATA.TXT"); },
         {"DATA.TXT"}, SAME_FILE, 73},
        {"OutputIsTheInputThroughAHardLink",
         [](const fs::path& w) { file(w / "DATA.ZOV"); fs::create_hard_link(w / "DATA.ZOV", w / "DATA.TXT"); },
         {"DATA.TXT"}, SAME_FILE, 73},
        {"ZovFileNameAfterADot", [](const fs::path& w) { file(w / ".ZOV"); }, {"./.ZOV"}, RECOMPRESS, 5},
    };
    return cases;
}

// Lets GoogleTest show the case name in a failure and not the raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class ZovRefusal : public ::testing::TestWithParam<Refusal> {};

// The snapshots cover the parent of the working directory, so a file created beside it is noticed
// too.
TEST_P(ZovRefusal, PrintsTheMessageAndCreatesNothing) {
    const Refusal& c = GetParam();
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    c.setup(work);
    const auto before = snapshot(dir.path());
    ProcessOptions options;
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does. The
    // limit turns such a hang into a failed case.
    options.timeLimit = std::chrono::seconds(20);
    const ProcessResult r = run(ZOV, c.args, work, options);
    expectCleanRefusal(r, c.message, c.code);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The case name closes the full test name, as in
// Cases/ZovRefusal.PrintsTheMessageAndCreatesNothing/Fifo.
INSTANTIATE_TEST_SUITE_P(Cases, ZovRefusal, ::testing::ValuesIn(refusals()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Names: the output beside the input's base, the stored extension.

struct NamingCase {
    std::string argument;
    std::string output;  // relative to the working directory
    // The four bytes expected at offsets 2 to 5 of the header.
    Bytes extension;
};

// The name is split at the first dot after the directory part: data.tar.gz gives data.ZOV and
// stores .TAR. At most three characters are stored, ASCII letters in upper case and other bytes as
// they are, with zeros behind a short extension. A name with no dot stores three spaces, while
// DATA. stores zeros, so the two can be told apart.
TEST(ZovNaming, OutputNameAndStoredExtension) {
    const NamingCase cases[] = {
        {"DATA.TXT", "DATA.ZOV", {0x2E, 0x54, 0x58, 0x54}},
        {"readme", "readme.ZOV", {0x2E, 0x20, 0x20, 0x20}},
        {"prog.h", "prog.ZOV", {0x2E, 0x48, 0x00, 0x00}},
        {"DATA.ZO", "DATA.ZOV", {0x2E, 0x5A, 0x4F, 0x00}},
        {"DATA.", "DATA.ZOV", {0x2E, 0x00, 0x00, 0x00}},
        // The directory part keeps its dots.
        {"../DATA.TXT", "../DATA.ZOV", {0x2E, 0x54, 0x58, 0x54}},
        {"./notes.txt", "./notes.ZOV", {0x2E, 0x54, 0x58, 0x54}},
        {"dir.1/NOTES", "dir.1/NOTES.ZOV", {0x2E, 0x20, 0x20, 0x20}},
        {"v1.2/readme", "v1.2/readme.ZOV", {0x2E, 0x20, 0x20, 0x20}},
        {"old.zov/DATA", "old.zov/DATA.ZOV", {0x2E, 0x20, 0x20, 0x20}},
        {"sub/notes.md", "sub/notes.ZOV", {0x2E, 0x4D, 0x44, 0x00}},
        {"data.tar.gz", "data.ZOV", {0x2E, 0x54, 0x41, 0x52}},
        {"x.\xC3\xA9t", "x.ZOV", {0x2E, 0xC3, 0xA9, 0x54}},
        // Names past the 80 characters of the MS-DOS buffers.
        {std::string(200, 'L'), std::string(200, 'L') + ".ZOV", {0x2E, 0x20, 0x20, 0x20}},
        {std::string(120, 'd') + "/" + std::string(120, 'f') + ".txt", std::string(120, 'd') + "/" + std::string(120, 'f') + ".ZOV",
         {0x2E, 0x54, 0x58, 0x54}},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.argument);
        TempDir dir;
        // One level down, so that the case ../DATA.TXT still stays inside the temporary directory.
        const fs::path work = dir / "work";
        fs::create_directories(work);
        const fs::path input = work / c.argument;
        // Creates the directory part of arguments such as dir.1/NOTES; for a plain name it is the
        // work directory, which exists already.
        fs::create_directories(input.parent_path());
        writeText(input, SMALL_TEXT);
        const ProcessResult r = run(ZOV, {c.argument}, work);
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(parseSuccess(r.err)) << r.err;
        const Bytes header = headerOf(work / c.output);
        // Must hold before the iterator ranges below are formed, so it ends the test on a short
        // header.
        ASSERT_EQ(header.size(), 12u);
        EXPECT_EQ(hex(Bytes(header.begin(), header.begin() + 2)), "91 4A");
        EXPECT_EQ(hex(Bytes(header.begin() + 2, header.begin() + 6)), hex(c.extension));
        EXPECT_EQ(readBytes(input), Bytes(SMALL_TEXT.begin(), SMALL_TEXT.end()));  // the input stays
    }
}

// ---------------------------------------------------------------------------
// The header: extension, date and time in local time, attributes, flag.

struct HeaderCase {
    const char* what;
    // A POSIX zone string for the TZ variable of the child, with the sign counting westwards:
    // XST-2 is two hours east of UTC.
    std::string zone;
    // Seconds since 1970 in UTC, given to the input file before the run.
    std::int64_t modified;
    Bytes content;
    unsigned mode;
    // All 12 bytes in hex: magic 2, extension 4, date 2, time 2, attributes 1, flag 1. Date and
    // time are stored low byte first.
    std::string header;
};

// B1 18 is 0x18B1, or 17 May 1992, and CA 73 is 0x73CA, or 14:30:20. Two hours east the hour
// becomes 16 and the time 0x83CA; fifteen hours west it is 23:30:20 on the 16th, stored as B0 18
// CA BB. Seconds are halved, so 20 and 21 both store 10. Times outside 1980 to 2107 are held at
// the nearest end of that range.
TEST(ZovHeader, DateTimeAttributesAndFlag) {
    const Bytes small(SMALL_TEXT.begin(), SMALL_TEXT.end());
    const Bytes every = bytesWithDistinctValues(4000, 256, 1);
    // The flag is 80 for up to 100 different byte values and 00 from 101 on, and a read-only input
    // gets 00 whatever it holds. Attribute 21 depends on the owner's write bit alone: mode 0466
    // gives it although group and others may write.
    const HeaderCase cases[] = {
        {"the DATA.TXT example", "UTC", GOLDEN_SECONDS, small, 0644, "91 4A 2E 54 58 54 B1 18 CA 73 20 80"},
        {"more than 100 values", "UTC", GOLDEN_SECONDS, every, 0644, "91 4A 2E 54 58 54 B1 18 CA 73 20 00"},
        {"exactly 100 values", "UTC", GOLDEN_SECONDS, bytesWithDistinctValues(20000, 100, 2), 0644,
         "91 4A 2E 54 58 54 B1 18 CA 73 20 80"},
        {"exactly 101 values", "UTC", GOLDEN_SECONDS, bytesWithDistinctValues(20000, 101, 3), 0644,
         "91 4A 2E 54 58 54 B1 18 CA 73 20 00"},
        {"empty", "UTC", GOLDEN_SECONDS, {}, 0644, "91 4A 2E 54 58 54 B1 18 CA 73 20 80"},
        {"read-only: flag clear", "UTC", GOLDEN_SECONDS, small, 0444, "91 4A 2E 54 58 54 B1 18 CA 73 21 00"},
        {"read-only for the owner only", "UTC", GOLDEN_SECONDS, small, 0466, "91 4A 2E 54 58 54 B1 18 CA 73 21 00"},
        {"odd second", "UTC", GOLDEN_SECONDS + 1, small, 0644, "91 4A 2E 54 58 54 B1 18 CA 73 20 80"},
        {"local time two hours east", "XST-2", GOLDEN_SECONDS, small, 0644, "91 4A 2E 54 58 54 B1 18 CA 83 20 80"},
        {"local time west, the day before", "XST+15", GOLDEN_SECONDS, small, 0644,
         "91 4A 2E 54 58 54 B0 18 CA BB 20 80"},
        {"summer time", "CET-1CEST,M3.5.0,M10.5.0/3", GOLDEN_SECONDS, small, 0644,
         "91 4A 2E 54 58 54 B1 18 CA 83 20 80"},
        {"first moment", "UTC", utc(1980, 1, 1, 0, 0, 0), small, 0644, "91 4A 2E 54 58 54 21 00 00 00 20 80"},
        {"before 1980", "UTC", utc(1975, 6, 1, 12, 0, 0), small, 0644, "91 4A 2E 54 58 54 21 00 00 00 20 80"},
        {"last moment", "UTC", utc(2107, 12, 31, 23, 59, 59), small, 0644, "91 4A 2E 54 58 54 9F FF 7D BF 20 80"},
        {"after 2107", "UTC", utc(2200, 1, 1, 0, 0, 0), small, 0644, "91 4A 2E 54 58 54 9F FF 7D BF 20 80"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path input = dir / "DATA.TXT";
        writeBytes(input, c.content);
        // The order matters: writing the content would move a time set earlier, and once the mode
        // is 0444 an ordinary user could no longer write the file.
        setModified(input, c.modified);
        fs::permissions(input, static_cast<fs::perms>(c.mode));
        ProcessOptions options;
        options.env = {"TZ=" + c.zone};
        const ProcessResult r = run(ZOV, {"DATA.TXT"}, dir.path(), options);
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(hex(headerOf(dir / "DATA.ZOV")), c.header);
        EXPECT_EQ(readBytes(input), c.content);
        EXPECT_EQ(statOf(input).st_mtim.tv_sec, c.modified);  // the input keeps its time
    }
}

// ---------------------------------------------------------------------------
// Known answers: every golden input compresses to the golden file, with the
// console of a successful run.

struct GoldenPair {
    std::string input;       // file name in inputs/
    std::string compressed;  // file name beside it
};

// Pairs each input with the golden file named after it and leaves out inputs that have none.
// EveryKnownAnswerHasItsInput guards the other direction, a golden file that no input leads to.
std::vector<GoldenPair> goldenPairs() {
    std::vector<GoldenPair> pairs;
    for (const auto& entry : fs::directory_iterator(GOLDEN_INPUTS)) {
        const std::string name = entry.path().filename().string();
        const std::string compressed = zov::compressedName(name);
        if (fs::exists(GOLDEN / compressed)) pairs.push_back({name, compressed});
    }
    // Directory order is not defined, so the sort keeps the order of the tests the same on each
    // host.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.input < b.input; });
    return pairs;
}

// Turns a file name into a valid parameter name: paper-100k.pdf becomes paper_100k_pdf. The cast
// keeps bytes above 0x7F from reaching isalnum as negative values.
std::string testName(const std::string& file) {
    std::string name;
    for (char c : file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

void PrintTo(const GoldenPair& g, std::ostream* os) { *os << g.input; }

class ZovGolden : public ::testing::TestWithParam<GoldenPair> {};

// The whole file must match, header included, so the input's time and mode have to be the ones
// stored in the golden file before the program runs.
TEST_P(ZovGolden, ReproducesTheKnownAnswer) {
    const GoldenPair& g = GetParam();
    TempDir dir;
    const fs::path input = dir / g.input;
    fs::copy_file(GOLDEN_INPUTS / g.input, input);
    // The copy takes over the mode of its source, which can differ between checkouts. The header
    // stores the read-only attribute, so the mode is set explicitly.
    fs::permissions(input, static_cast<fs::perms>(g.input == "readonly.txt" ? 0444 : 0644));
    // A fresh copy has the time of the copying, which would change the date and time bytes of the
    // header.
    setModified(input, GOLDEN_SECONDS);
    const ProcessResult r = run(ZOV, {g.input}, dir.path());
    ASSERT_TRUE(r.exited()) << r.error;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const Bytes expected = readBytes(GOLDEN / g.compressed);
    const Bytes produced = readBytes(dir / g.compressed);
    // Equal sizes are needed before the mismatch below, which walks expected for as long as
    // produced lasts.
    ASSERT_EQ(produced.size(), expected.size());
    // Reports the offset of the first difference; EXPECT_EQ on the two vectors would print their
    // contents.
    EXPECT_TRUE(produced == expected) << "first difference at byte "
                                      << (std::mismatch(produced.begin(), produced.end(), expected.begin()).first -
                                          produced.begin());
    const auto console = parseSuccess(r.err);
    ASSERT_TRUE(console) << r.err.substr(0, 300);
    const int flushes = checkProgress(*console, static_cast<std::int64_t>(fs::file_size(input)),
                                      static_cast<std::int64_t>(expected.size()));
    // checkProgress accepts steps with and without a flush, so these bounds make sure that the
    // inputs really cover both kinds.
    if (g.input == "fireworks.jpeg" || g.input == "paper-100k.pdf") {
        EXPECT_GT(flushes, 100);
    }
    if (g.input == "zeros.dat" || g.input == "alice29.txt") {
        EXPECT_EQ(flushes, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ZovGolden, ::testing::ValuesIn(goldenPairs()),
                         [](const auto& p) { return testName(p.param.input); });

// goldenPairs skips what it cannot pair, so a golden file whose input is gone would drop out of
// the tests unnoticed. The counts then differ and this test fails.
TEST(ZovGoldenData, EveryKnownAnswerHasItsInput) {
    std::size_t compressed = 0;
    for (const auto& entry : fs::directory_iterator(GOLDEN))
        if (entry.path().extension() == ".ZOV") ++compressed;
    EXPECT_EQ(goldenPairs().size(), compressed);
    // Without this an empty golden directory would pass, with 0 on both sides.
    EXPECT_GT(compressed, 0u);
}

// ---------------------------------------------------------------------------
// Console of small runs.

TEST(ZovConsole, ExactBytesOfTheShortestRuns) {
    // An empty input makes 14 bytes, the 12 of the header and 2 of body, and a single byte makes
    // 15. The first CR ends the line of figures and the CR LF ends the run.
    const struct {
        Bytes content;
        std::string console;
    } cases[] = {
        {{}, "0-14\r\r\n"},     // no progress line before the finish
        {{'A'}, "1-15\r\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeBytes(dir / "in.dat", c.content);
        const ProcessResult r = run(ZOV, {"in.dat"}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, ZOV_BANNER + c.console);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fs::file_size(dir / "in.ZOV"), c.content.size() + 14);
    }
}

TEST(ZovConsole, FirstCheckAroundPass256) {
    // A run makes one pass for each byte and one for the end. 254 bytes make 255 passes and no
    // check, 255 bytes make 256 and the first check; without a flush, 511 bytes make 512 and the
    // second.
    for (std::size_t size : {254u, 255u, 256u, 257u, 511u, 512u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        writeBytes(dir / "in.bin", randomBytes(size, static_cast<std::uint32_t>(size)));
        const ProcessResult r = run(ZOV, {"in.bin"}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        ASSERT_EQ(r.exitCode, 0);
        const auto console = parseSuccess(r.err);
        ASSERT_TRUE(console) << r.err;
        // Called for its checks; the number of flushes does not matter here.
        checkProgress(*console, static_cast<std::int64_t>(size),
                      static_cast<std::int64_t>(fs::file_size(dir / "in.ZOV")));
        // The check of pass 256 comes before that pass reads: it shows 255.
        if (size >= 255) {
            // Asserted before the first element is read.
            ASSERT_FALSE(console->progress.empty());
            EXPECT_EQ(console->progress[0].first, 255);
        } else {
            EXPECT_TRUE(console->progress.empty());
        }
    }
}

TEST(ZovConsole, StandardOutputRedirectedToAFileStaysEmpty) {
    TempDir dir;
    writeBytes(dir / "in.bin", randomBytes(3000, 7));
    ProcessOptions options;
    // Standard output goes to a file here, so its emptiness is judged by the file's size, while
    // the console must still come whole on standard error.
    options.stdoutPath = (dir / "stdout.txt").string();
    const ProcessResult r = run(ZOV, {"in.bin"}, dir.path(), options);
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(fs::file_size(dir / "stdout.txt"), 0u);
    EXPECT_TRUE(parseSuccess(r.err)) << r.err;
}

// Progress lines reach the console while the run goes on, not only at its end.
TEST(ZovConsole, ProgressShowsDuringTheRun) {
    using Clock = std::chrono::steady_clock;
    // Random bytes, as many as it takes for a run long enough to watch.
    for (std::size_t size = 1 << 20; size <= (16u << 20); size *= 4) {
        // Tries 1, 4 and 16 MiB in turn, each in a directory of its own, and stops at the first
        // run that lasts long enough.
        TempDir dir;
        writeBytes(dir / "in.bin", randomBytes(size, 11));
        const auto start = Clock::now();
        std::vector<Clock::time_point> arrivals;
        ProcessOptions options;
        // Notes the time of each piece of console text as it comes in. The vector is captured by
        // reference and outlives the call to run.
        options.onStderr = [&](std::string_view) { arrivals.push_back(Clock::now()); };
        const ProcessResult r = run(ZOV, {"in.bin"}, dir.path(), options);
        const auto end = Clock::now();
        ASSERT_TRUE(r.exited()) << r.error;
        ASSERT_EQ(r.exitCode, 0);
        const auto console = parseSuccess(r.err);
        ASSERT_TRUE(console);
        // 1 MiB alone takes more than 4096 passes of 256 bytes, so fewer than a thousand lines
        // would mean that checks are missing.
        ASSERT_GT(console->progress.size(), 1000u);
        // In a run this short, text held back to the end could not be told from text sent on the
        // way, so the next size is tried.
        if (end - start < std::chrono::milliseconds(400)) continue;
        // Several pieces, the middle one long before the end of the run.
        ASSERT_GE(arrivals.size(), 3u);
        // If everything arrived in one burst at the end, the middle piece would lie close to the
        // end as well.
        EXPECT_GT(end - arrivals[arrivals.size() / 2], std::chrono::milliseconds(100));
        // Far fewer writes than lines: the console is buffered.
        EXPECT_LT(arrivals.size(), console->progress.size() / 4);
        // One run that could be judged is enough; the skip below is reached only when all sizes
        // finished too quickly.
        return;
    }
    GTEST_SKIP() << "every run was too short to watch";
}

// ---------------------------------------------------------------------------
// Output handling.

TEST(ZovOutput, ReplacesAnExistingFile) {
    TempDir dir;
    fs::copy_file(GOLDEN_INPUTS / "prog.h", dir / "prog.h");
    // The stamp goes into the header, so the comparison with the golden file needs the same time.
    setModified(dir / "prog.h", GOLDEN_SECONDS);
    // Far longer than the new output, so old bytes left behind it would make the comparison fail.
    writeBytes(dir / "prog.ZOV", randomBytes(50000, 5));
    const ProcessResult r = run(ZOV, {"prog.h"}, dir.path());
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "prog.ZOV"), readBytes(GOLDEN / "prog.ZOV"));
}

// The output is a link to a full device: every write fails, and the link
// stays as it was.
TEST(ZovOutput, WriteFailureIsReportedAndLeavesNothing) {
    // The small input may fail only when buffered output is written out at the end, the large one
    // while the work is still going on.
    for (std::size_t size : {100u, 400000u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const Bytes content = randomBytes(size, 3);
        writeBytes(dir / "DATA.BIN", content);
        fs::create_symlink("/dev/full", dir / "DATA.ZOV");
        const ProcessResult r = run(ZOV, {"DATA.BIN"}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 74);
        EXPECT_EQ(r.out, "");
        // Keeps the unsigned lengths below from wrapping on a console that is too short.
        ASSERT_GE(r.err.size(), ZOV_BANNER.size() + WRITE_ERROR.size());
        EXPECT_EQ(r.err.substr(0, ZOV_BANNER.size()), ZOV_BANNER);
        EXPECT_TRUE(parseProgressLines(r.err.substr(ZOV_BANNER.size(), r.err.size() - ZOV_BANNER.size() - WRITE_ERROR.size())))
            << r.err.substr(0, 300);
        EXPECT_EQ(r.err.substr(r.err.size() - WRITE_ERROR.size()), WRITE_ERROR);
        // 100 bytes are too few for the first check at pass 256, so nothing may stand between the
        // banner and the message.
        if (size == 100) {
            EXPECT_EQ(r.err, ZOV_BANNER + WRITE_ERROR);
        }
        // The failed output is a link that was there before, so it must not be deleted during
        // clean-up, nor replaced by a regular file.
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"DATA.BIN", "DATA.ZOV"}));
        EXPECT_EQ(fs::read_symlink(dir / "DATA.ZOV"), "/dev/full");
        EXPECT_EQ(readBytes(dir / "DATA.BIN"), content);
    }
}

// /proc/self/mem is a regular file whose first bytes cannot be read.
TEST(ZovOutput, ReadErrorIsReportedAndLeavesNothing) {
    TempDir dir;
    // /proc/self is resolved by the process that opens it, so the program reads its own memory.
    // The open succeeds where the host allows it, and the failure comes at the first read.
    fs::create_symlink("/proc/self/mem", dir / "mem");
    const ProcessResult r = run(ZOV, {"mem"}, dir.path());
    ASSERT_TRUE(r.exited()) << r.error;
    // Where the host refuses the open, the read error cannot be reached and the test is skipped.
    if (r.err == ZOV_BANNER + OPEN_ERROR) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    EXPECT_EQ(r.err, ZOV_BANNER + READ_ERROR);
    EXPECT_EQ(r.exitCode, 74);
    // No mem.ZOV may remain once the read has failed.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"mem"}));
}

// Permissions, run as an unprivileged user (root could write anyway).
TEST(ZovOutput, UnwritableOutputAndUnreadableInputAreOpenErrors) {
    const TestUser user = unprivilegedUser();
    TempDir dir;
    // Lets the other user into the temporary directory, so that the modes set on the files below
    // are what stops the program.
    openUpFor(user, dir.path());
    ProcessOptions options;
    user.applyTo(options);

    writeText(dir / "DATA.TXT", SMALL_TEXT);
    writeText(dir / "DATA.ZOV", "read-only old output");
    // DATA.TXT can be read, so its run fails at the output; SECRET.TXT has mode 0200, so its run
    // fails at the input. The message and the code are the same for both.
    fs::permissions(dir / "DATA.ZOV", static_cast<fs::perms>(0444));
    writeText(dir / "SECRET.TXT", SMALL_TEXT);
    fs::permissions(dir / "SECRET.TXT", static_cast<fs::perms>(0200));
    // Taken after the modes are set and compared once after both runs, so the old DATA.ZOV has to
    // survive and no SECRET.ZOV may appear.
    const auto before = snapshot(dir.path());

    expectCleanRefusal(run(ZOV, {"DATA.TXT"}, dir.path(), options), OPEN_ERROR, 4);
    expectCleanRefusal(run(ZOV, {"SECRET.TXT"}, dir.path(), options), OPEN_ERROR, 4);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// A run as the unprivileged user reaches the program even where the build
// lies in a directory that only root may enter (a clone in /root).
TEST(UnprivilegedRun, ReachesAProgramInAPrivateDirectory) {
    const TestUser user = unprivilegedUser();
    // Without root there is no other user to switch to, and the uid is then -1.
    if (user.uid == static_cast<uid_t>(-1)) GTEST_SKIP() << "only root runs the programs as another user";
    TempDir privateDir;  // mode 0700, owned by root
    // The copy keeps the mode of the program, so it can still be executed. Its directory is not
    // opened up for the user, which is the point of the test.
    fs::copy_file(ZOV, privateDir / "zov");
    TempDir work;
    openUpFor(user, work.path());
    ProcessOptions options;
    user.applyTo(options);
    // Run without an argument, the program answers with its usage text, which proves that it was
    // started and needs no input file.
    expectCleanRefusal(run((privateDir / "zov").string(), {}, work.path(), options), USAGE, 5);
}

TEST(ZovOutput, ReadOnlyInputIsCompressed) {
    const TestUser user = unprivilegedUser();
    TempDir dir;
    openUpFor(user, dir.path());
    ProcessOptions options;
    user.applyTo(options);
    fs::copy_file(GOLDEN_INPUTS / "readonly.txt", dir / "readonly.txt");
    // The time is set first and the mode last; both end up in the header, which the comparison
    // with the golden file checks along with the body.
    setModified(dir / "readonly.txt", GOLDEN_SECONDS);
    fs::permissions(dir / "readonly.txt", static_cast<fs::perms>(0444));
    const ProcessResult r = run(ZOV, {"readonly.txt"}, dir.path(), options);
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "readonly.ZOV"), readBytes(GOLDEN / "readonly.ZOV"));
}

}  // namespace
