// zovtool's command line: listing and testing the golden files and damaged
// ones, refusals and exit codes, -f, --rm, -o, -C, standard output and the
// progress bar on a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool_support.h"
#include "zov/naming.h"
#include "zov/zov.h"

namespace {

using namespace zovtest;

// Runs the zovtool program as a separate process, mostly in a fresh temporary directory, and
// compares its exit status, output and files with exact expectations. Expected values come from
// the golden files and their inputs: goldenNames() lists the compressed files, goldenInputOf()
// finds the input of each, and fields() and lines() take printed tables apart. Two parameterized
// suites feed tables of damaged files and of refused command lines through one test body each.
// Where nothing may change, a snapshot taken before the run is compared with one taken after it.
// Runs that need a terminal or a signal go through onTerminal() and interrupted().
std::vector<std::string> goldenNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(GOLDEN))
        if (entry.is_regular_file() && entry.path().extension() == ".ZOV") names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Searches the inputs for the one whose name zov::compressedName() turns into `compressed`, so the
// pairing follows the library's own naming rule rather than a table. Returns an empty path when
// none matches; the caller asserts on that before reading the file.
fs::path goldenInputOf(const std::string& compressed) {
    for (const auto& entry : fs::directory_iterator(GOLDEN_INPUTS))
        if (zov::compressedName(entry.path().filename().string()) == compressed) return entry.path();
    return {};
}

// Splits at runs of white space, so column widths do not matter to the comparisons. A quoted value
// with blanks inside comes out as several fields, which the caller has to join again.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

// A last line without a newline still counts as a line, and empty text gives an empty vector, so
// the size is the number of lines printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// -l and -lv on every golden file: each field as the golden input and the
// way it was compressed (UTC, 1992-05-17 14:30:20, readonly.txt read-only)
// make it, the sizes from the files themselves.
TEST(ToolList, GoldenFiles) {
    const std::vector<std::string> names = goldenNames();
    ASSERT_FALSE(names.empty());
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "-lv" : "-l");
        std::vector<std::string> args{verbose ? "-lv" : "-l"};
        // Full paths are passed because the last column is expected to show the name as it was
        // given. The line is later split at blanks, so this comparison relies on paths without
        // any.
        for (const std::string& n : names) args.push_back((GOLDEN / n).string());
        const ProcessResult r = tool(args, GOLDEN);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), names.size() + 2);  // titles, one line each, totals
        EXPECT_EQ(fields(out[0])[0], "compressed");
        std::int64_t totalCompressed = 0, totalRestored = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const fs::path input = goldenInputOf(names[i]);
            ASSERT_FALSE(input.empty());
            const Bytes content = readBytes(input);
            zov::ByteSurvey survey;
            zov::surveyBytes(survey, content.data(), content.size());
            const bool readOnly = input.filename() == "readonly.txt";
            // The last field before the name depends on how many different byte values the input
            // has: 100 still gives "small", 101 gives "full". The read-only input is expected as
            // "full" whatever its bytes are.
            const bool small = !readOnly && zov::distinctByteValues(survey) <= 100;
            std::uint8_t extension[4];
            zov::storedExtension(input.filename().string(), extension);
            std::string shown = "\"";
            // The extension fills at most four bytes and has no terminator when it uses all of
            // them, so the loop stops at the fourth byte or at the first zero, whichever comes
            // first.
            for (int k = 0; k < 4 && extension[k]; ++k) shown += static_cast<char>(extension[k]);
            shown += "\"";
            const std::int64_t compressed = static_cast<std::int64_t>(fs::file_size(GOLDEN / names[i]));
            const std::int64_t restored = static_cast<std::int64_t>(content.size());

            std::vector<std::string> expected{std::to_string(compressed)};
            if (verbose) {
                expected.push_back(std::to_string(restored));
                char ratio[16];
                // The share saved: 250 bytes from 1000 give 75.0%, and a file that grew from 10 to
                // 12 bytes gives -20.0%. For an empty input the floating-point division yields no
                // usable figure, so the next line puts "--" in its place.
                std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * (1.0 - double(compressed) / double(restored)));
                expected.push_back(restored ? ratio : "--");
            }
            for (const std::string& f : {shown, std::string("1992-05-17"), std::string("14:30:20"),
                                        std::string(readOnly ? "R--A" : "---A"), std::string(small ? "small" : "full"),
                                        (GOLDEN / names[i]).string()})
                expected.push_back(f);
            // A blank extension splits into two fields here; join it back.
            std::vector<std::string> got = fields(out[i + 1]);
            // The extension is field 1 in the short listing; -lv puts the restored size and the
            // ratio before it, which moves it to field 3.
            const std::size_t at = verbose ? 3 : 1;
            // An extension of a dot and three blanks is split into a quote with the dot and a lone
            // closing quote. The three blanks lost in splitting are put back between them and the
            // surplus field is erased, so the vector lines up with `expected` again.
            if (got.size() > at + 1 && got[at] == "\".") got[at] += "   " + got[at + 1], got.erase(got.begin() + at + 1);
            EXPECT_EQ(got, expected);
            totalCompressed += compressed;
            totalRestored += restored;
        }
        // The totals line has no ratio or date to rely on here, so only its ends and, with -lv,
        // its second field are compared with the sums gathered in the loop.
        const std::vector<std::string> totals = fields(out.back());
        EXPECT_EQ(totals.front(), std::to_string(totalCompressed));
        if (verbose) {
            EXPECT_EQ(totals[1], std::to_string(totalRestored));
        }
        EXPECT_EQ(totals.back(), "(totals)");
    }
}

TEST(ToolTest, GoldenFilesAreOk) {
    std::vector<std::string> args{"-t"};
    std::string expected;
    for (const std::string& n : goldenNames()) {
        args.push_back(n);
        expected += n + ": OK\n";
    }
    // The program runs inside GOLDEN with bare file names, so each report line begins with just
    // the name. The reports belong on standard error; standard output stays empty.
    const ProcessResult r = tool(args, GOLDEN);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    // -q: only errors.
    args.insert(args.begin(), "-q");
    const ProcessResult q = tool(args, GOLDEN);
    EXPECT_EQ(q.exitCode, 0);
    EXPECT_EQ(q.err, "");
}

// Damaged and foreign files: -t, -l and -d report the file and what is
// wrong, exit 1, create nothing, and go on with the next file.
struct Damage {
    std::string label;
    // Called in the test body, so the golden files are read when a case runs and not when the
    // table of cases is built.
    std::function<Bytes()> content;
    // The message without the program name, the file name and the newline, because the same reason
    // is expected once for bad.ZOV and once for (stdin).
    std::string reason;
    bool headerIntact;  // -l can still list it
};

// GoogleTest finds this overload through the parameter's namespace and prints the label in its
// messages; without it, the parameter would be shown as raw bytes. It has to stay in the same
// namespace as Damage.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }

// The first `size` bytes of a golden file. `size` must not exceed the file's length, since
// resize() would then append zero bytes instead of cutting.
Bytes cut(const std::string& golden, std::size_t size) {
    Bytes b = readBytes(GOLDEN / golden);
    b.resize(size);
    return b;
}

class ToolDamage : public ::testing::TestWithParam<Damage> {};

// The damaged file comes first in the two-file runs, so the report on good.ZOV proves that the
// program went on after the failure. The directory is compared only after the -d -f run, which
// covers the testing and listing runs before it as well.
TEST_P(ToolDamage, IsReportedAndTheOthersGoOn) {
    const Damage& d = GetParam();
    TempDir dir;
    writeBytes(dir / "bad.ZOV", d.content());
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "good.ZOV");
    writeText(dir / "bad.TXT", "older");  // what -d -f would replace
    const auto before = snapshot(dir.path());
    const std::string message = "zovtool: bad.ZOV: " + d.reason + "\n";

    const ProcessResult t = tool({"-t", "bad.ZOV", "good.ZOV"}, dir.path());
    EXPECT_EQ(t.exitCode, 1);
    EXPECT_EQ(t.err, message + "good.ZOV: OK\n");

    const ProcessResult l = tool({"-l", "bad.ZOV", "good.ZOV"}, dir.path());
    // The plain listing gets by with the header, so a file with a cut body is listed without
    // complaint and the status is 0. Only a damaged header makes it fail.
    EXPECT_EQ(l.exitCode, d.headerIntact ? 0 : 1);
    EXPECT_EQ(l.err, d.headerIntact ? "" : message);
    // Four lines are the titles, both files and the totals. When bad.ZOV is refused, two lines are
    // left.
    EXPECT_EQ(lines(l.out).size(), d.headerIntact ? 4u : 2u);

    const ProcessResult lv = tool({"-lv", "bad.ZOV"}, dir.path());
    // Unlike -l, -lv fails for every case, also where the header is intact, and with the same
    // message as -t. As no file could be listed, not even the titles are printed.
    EXPECT_EQ(lv.exitCode, 1);
    EXPECT_EQ(lv.err, message);
    EXPECT_EQ(lv.out, "");

    const ProcessResult x = tool({"-d", "-f", "bad.ZOV"}, dir.path());
    EXPECT_EQ(x.exitCode, 1);
    EXPECT_EQ(x.err, message);
    EXPECT_EQ(snapshot(dir.path()), before);

    // The same from a pipe, named as standard input.
    ProcessOptions piped;
    piped.stdinPath = (dir / "bad.ZOV").string();
    const ProcessResult p = tool({"-d"}, dir.path(), piped);
    EXPECT_EQ(p.exitCode, 1);
    EXPECT_EQ(p.err, "zovtool: (stdin): " + d.reason + "\n");
}

// The labels become part of the test names, so they must be unique and consist of letters, digits
// and underscores. The header cases show two different reasons: with 7 bytes the file is still
// recognized and its header called cut short, while 1 byte or none is simply not a ZOV file.
INSTANTIATE_TEST_SUITE_P(Cases, ToolDamage, ::testing::Values(
    Damage{"body_cut_in_half", [] { return cut("alice29.ZOV", fs::file_size(GOLDEN / "alice29.ZOV") / 2); },
           "damaged: the data ends before its end mark", true},
    Damage{"body_cut_short", [] { return cut("paper-100k.ZOV", 200); }, "damaged: the data ends before its end mark", true},
    Damage{"header_cut_short", [] { return cut("prog.ZOV", 7); }, "not a ZOV file: the header is cut short", false},
    Damage{"one_byte", [] { return cut("prog.ZOV", 1); }, "not a ZOV file", false},
    Damage{"empty", [] { return Bytes{}; }, "not a ZOV file", false},
    Damage{"foreign", [] { return readBytes(GOLDEN_INPUTS / "prog.h"); }, "not a ZOV file", false}),
    [](const auto& p) { return p.param.label; });

// Refusals: the exit status, the message, and what is left in the
// directory (a.txt, b.txt, an older a.txt.ZOV, c.ZOV and sub/ to begin with).
struct Refusal {
    std::string label;
    std::vector<std::string> args;
    int exitCode;
    std::string message;               // the start of standard error
    std::set<std::string> created;     // files that appear
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

class ToolRefusal : public ::testing::TestWithParam<Refusal> {};

// Each case starts from the same five entries, so a row can rely on a.txt having an output in its
// way and on b.txt having none. A row with exit status 0 also fits: it then checks which file
// appears.
TEST_P(ToolRefusal, ExitStatusMessageAndFiles) {
    const Refusal& c = GetParam();
    TempDir dir;
    writeText(dir / "a.txt", "alpha alpha alpha\n");
    writeText(dir / "b.txt", "beta beta beta\n");
    writeText(dir / "a.txt.ZOV", "older");
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "c.ZOV");
    fs::create_directory(dir / "sub");
    const auto before = snapshot(dir.path());

    const ProcessResult r = tool(c.args, dir.path());
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Only the beginning is compared, so a row may leave out the end of a long message. An empty
    // message matches anything, and a standard error shorter than the message is a mismatch.
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    EXPECT_EQ(r.out, "");
    auto after = snapshot(dir.path());
    std::set<std::string> created;
    for (const auto& [name, description] : after)
        if (!before.count(name)) created.insert(name);
    EXPECT_EQ(created, c.created);
    // Entries that were there before must be unchanged. The subscript adds a missing name with an
    // empty value, so `after` cannot be const, and a deleted file is compared as that empty value.
    for (const auto& [name, description] : before) EXPECT_EQ(after[name], description) << name;
}

// Begins with a newline because it follows directly on the message of a wrong command line. Some
// rows with status 2 leave it out, as the start of the text is enough for them.
const std::string USAGE_HINT = "\nTry 'zovtool --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(Cases, ToolRefusal, ::testing::Values(
    Refusal{"existing_output", {"a.txt"}, 1, "zovtool: a.txt.ZOV: already exists (-f replaces it)\n", {}},
    Refusal{"others_go_on", {"a.txt", "b.txt"}, 1, "zovtool: a.txt.ZOV: already exists", {"b.txt.ZOV"}},
    Refusal{"missing_input", {"none.txt", "b.txt"}, 1, "zovtool: none.txt: No such file or directory\n", {"b.txt.ZOV"}},
    Refusal{"directory", {"sub"}, 1, "zovtool: sub: is a directory (-r works on the files in it)\n", {}},
    Refusal{"restore_directory", {"-d", "sub"}, 1, "zovtool: sub: is a directory (-r works on the files in it)\n", {}},
    Refusal{"already_compressed", {"c.ZOV"}, 1, "zovtool: c.ZOV: already has the .ZOV suffix\n", {}},
    Refusal{"restore_not_zov", {"-d", "a.txt"}, 1,
            "zovtool: a.txt: not a ZOV file: its name does not end in .ZOV, nor does it start as one\n", {}},
    Refusal{"test_not_zov", {"-t", "a.txt"}, 1,
            "zovtool: a.txt: not a ZOV file: its name does not end in .ZOV, nor does it start as one\n", {}},
    Refusal{"restore_by_voz_rule", {"-d", "c.ZOV"}, 0, "", {"c.H"}},
    Refusal{"restore_onto_existing", {"-d", "-o", "b.txt", "c.ZOV"}, 1, "zovtool: b.txt: already exists", {}},
    Refusal{"restore_missing", {"-d", "none.ZOV"}, 1, "zovtool: none.ZOV: No such file or directory\n", {}},
    Refusal{"output_is_input", {"-d", "-f", "-o", "c.ZOV", "c.ZOV"}, 1, "zovtool: c.ZOV: is the input file\n", {}},
    Refusal{"missing_directory", {"-C", "nowhere", "b.txt"}, 1, "zovtool: nowhere/b.txt.ZOV: No such file or directory\n", {}},
    Refusal{"unknown_option", {"-x", "b.txt"}, 2, "zovtool: unknown option -x" + USAGE_HINT, {}},
    Refusal{"unknown_long_option", {"--fastest", "b.txt"}, 2, "zovtool: unknown option --fastest" + USAGE_HINT, {}},
    Refusal{"threads_not_a_number", {"-T", "x", "b.txt"}, 2, "zovtool: -T needs a number of threads, not 'x'" + USAGE_HINT, {}},
    Refusal{"threads_negative", {"--threads=-1", "b.txt"}, 2, "zovtool: -T needs a number of threads, not '-1'", {}},
    Refusal{"missing_argument", {"b.txt", "-o"}, 2, "zovtool: option -o needs an argument" + USAGE_HINT, {}},
    Refusal{"list_and_test", {"-l", "-t", "c.ZOV"}, 2, "zovtool: -l and -t cannot be combined" + USAGE_HINT, {}},
    Refusal{"output_for_two", {"-o", "x", "a.txt", "b.txt"}, 2, "zovtool: -o takes a single input" + USAGE_HINT, {}},
    Refusal{"stdout_for_two", {"-c", "a.txt", "b.txt"}, 2, "zovtool: -c compresses a single input", {}},
    Refusal{"output_and_stdout", {"-c", "-o", "x", "b.txt"}, 2, "zovtool: -o cannot be combined with -c or -C", {}},
    Refusal{"empty_output_name", {"-o", "", "b.txt"}, 2, "zovtool: -o and -C need a name" + USAGE_HINT, {}},
    Refusal{"stdin_twice", {"-", "-"}, 2, "zovtool: standard input can be read only once" + USAGE_HINT, {}},
    Refusal{"list_writes_nothing", {"-l", "-C", "sub", "c.ZOV"}, 2, "zovtool: -l and -t write no files" + USAGE_HINT, {}}),
    [](const auto& p) { return p.param.label; });

TEST(ToolForce, ReplacesExistingOutputs) {
    TempDir dir;
    fs::copy_file(GOLDEN_INPUTS / "prog.h", dir / "prog.h");
    writeText(dir / "prog.h.ZOV", "older");
    const ProcessResult c = tool({"-f", "prog.h"}, dir.path());
    ASSERT_EQ(c.exitCode, 0) << c.err;
    // The same file as the known answer but for the date and time (now).
    Bytes packed = readBytes(dir / "prog.h.ZOV");
    const Bytes golden = readBytes(GOLDEN / "prog.ZOV");
    ASSERT_EQ(packed.size(), golden.size());
    // Bytes 6 to 9 of the header hold the date and time, which differ from run to run. They are
    // overwritten with the golden ones so that all other bytes can be compared exactly; the size
    // check before it keeps the copy within `packed`.
    std::copy(golden.begin() + 6, golden.begin() + 10, packed.begin() + 6);
    EXPECT_EQ(packed, golden);

    writeText(dir / "prog.h", "older");
    // The name comes back as prog.h in lower case because it is still there once .ZOV is taken
    // off. A file named just prog.ZOV is restored as prog.H instead.
    const ProcessResult d = tool({"-d", "-f", "prog.h.ZOV"}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(readBytes(dir / "prog.h"), readBytes(GOLDEN_INPUTS / "prog.h"));
}

// --rm removes the input only after a complete run that wrote a file.
TEST(ToolRemove, OnlyAfterACompleteRunToAFile) {
    struct Case {
        std::string label;
        std::vector<std::string> args;
        bool olderOutput;  // an a.txt.ZOV lies there already
        int exitCode;
        bool inputKept;
        bool outputFile;  // a.txt.ZOV lies there afterwards
    };
    // In the "refused" row the older output blocks the run, so both files remain. In the "stdout"
    // row the run succeeds, but no file holds the result, so removing the input would lose the
    // data.
    for (const Case& c : {Case{"compress", {"--rm", "a.txt"}, false, 0, false, true},
                          Case{"refused", {"--rm", "a.txt"}, true, 1, true, true},
                          Case{"stdout", {"--rm", "-c", "a.txt"}, false, 0, true, false},
                          Case{"keep_wins_when_last", {"--rm", "-k", "a.txt"}, false, 0, true, true}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        writeText(dir / "a.txt", "alpha alpha alpha\n");
        if (c.olderOutput) writeText(dir / "a.txt.ZOV", "older");
        const ProcessResult r = tool(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(fs::exists(dir / "a.txt"), c.inputKept);
        EXPECT_EQ(fs::exists(dir / "a.txt.ZOV"), c.outputFile);
    }
    TempDir dir;
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "prog.ZOV");
    ASSERT_EQ(tool({"-d", "--rm", "prog.ZOV"}, dir.path()).exitCode, 0);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"prog.H"}));
    // A damaged file stays.
    writeBytes(dir / "bad.ZOV", cut("alice29.ZOV", 3000));
    // The first 3000 bytes include an intact header, so restoring begins and fails at the missing
    // end. The listing then shows both that bad.ZOV was kept and that no partial output was left.
    EXPECT_EQ(tool({"-d", "--rm", "bad.ZOV"}, dir.path()).exitCode, 1);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"prog.H", "bad.ZOV"}));
}

TEST(ToolPlaces, OutputFileAndDirectory) {
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    fs::copy_file(GOLDEN_INPUTS / "prog.h", dir / "in" / "prog.h");
    fs::copy_file(GOLDEN_INPUTS / "one.dat", dir / "in" / "one.dat");
    // The modification time is stored in the compressed file. With the time of the golden inputs
    // set here, the outputs below can equal the golden files byte for byte, without the patching
    // that a current time would need.
    setModified(dir / "in" / "prog.h", GOLDEN_SECONDS);
    setModified(dir / "in" / "one.dat", GOLDEN_SECONDS);

    // With -C the directory part of the input is dropped: in/prog.h becomes out/prog.h.ZOV, not
    // out/in/prog.h.ZOV. The second listing checks that nothing was written beside the inputs.
    ASSERT_EQ(tool({"-C", "out", "in/prog.h", "in/one.dat"}, dir.path()).exitCode, 0);
    EXPECT_EQ(listing(dir / "out"), (std::set<std::string>{"prog.h.ZOV", "one.dat.ZOV"}));
    EXPECT_EQ(listing(dir / "in"), (std::set<std::string>{"prog.h", "one.dat"}));
    EXPECT_EQ(readBytes(dir / "out" / "prog.h.ZOV"), readBytes(GOLDEN / "prog.ZOV"));

    // The name given with -o is used as it is, with no .ZOV added. The restore of x.bin further
    // down therefore also shows that a compressed file is accepted by its contents when its name
    // lacks the suffix.
    ASSERT_EQ(tool({"-o", "out/x.bin", "in/one.dat"}, dir.path()).exitCode, 0);
    EXPECT_EQ(readBytes(dir / "out" / "x.bin"), readBytes(GOLDEN / "one.ZOV"));

    fs::create_directories(dir / "back");
    ASSERT_EQ(tool({"-d", "-C", "back/", "out/prog.h.ZOV", "out/one.dat.ZOV"}, dir.path()).exitCode, 0);
    EXPECT_EQ(listing(dir / "back"), (std::set<std::string>{"prog.h", "one.dat"}));
    EXPECT_EQ(readBytes(dir / "back" / "prog.h"), readBytes(GOLDEN_INPUTS / "prog.h"));
    // Restoring sets the time stored in the file rather than leaving the time of the run.
    EXPECT_EQ(statOf(dir / "back" / "prog.h").st_mtim.tv_sec, GOLDEN_SECONDS);

    ASSERT_EQ(tool({"-d", "-o", "restored", "out/x.bin"}, dir.path()).exitCode, 0);
    EXPECT_EQ(readBytes(dir / "restored"), readBytes(GOLDEN_INPUTS / "one.dat"));
    EXPECT_EQ(statOf(dir / "restored").st_mtim.tv_sec, GOLDEN_SECONDS);
}

TEST(ToolStdout, CompressAndRestore) {
    TempDir dir;
    fs::copy_file(GOLDEN_INPUTS / "prog.h", dir / "prog.h");
    setModified(dir / "prog.h", GOLDEN_SECONDS);
    const ProcessResult c = tool({"-c", "prog.h"}, dir.path());
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(Bytes(c.out.begin(), c.out.end()), readBytes(GOLDEN / "prog.ZOV"));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"prog.h"}));

    fs::copy_file(GOLDEN / "prog.ZOV", dir / "prog.ZOV");
    fs::copy_file(GOLDEN / "one.ZOV", dir / "one.ZOV");
    // Compressing to standard output takes one input, but restoring takes several: their contents
    // follow each other in the order of the arguments with nothing in between.
    const ProcessResult d = tool({"-dc", "prog.ZOV", "one.ZOV"}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    Bytes both = readBytes(GOLDEN_INPUTS / "prog.h");
    const Bytes one = readBytes(GOLDEN_INPUTS / "one.dat");
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(Bytes(d.out.begin(), d.out.end()), both);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"prog.h", "prog.ZOV", "one.ZOV"}));
}

TEST(ToolStdout, WriteErrorsAreReported) {
    TempDir dir;
    fs::copy_file(GOLDEN_INPUTS / "alice29.txt", dir / "alice29.txt");
    fs::copy_file(GOLDEN / "alice29.ZOV", dir / "alice29.ZOV");
    ProcessOptions full;
    // On Linux, every write to this device fails with "No space left on device", which gives a
    // full disk without filling one.
    full.stdoutPath = "/dev/full";
    const ProcessResult c = tool({"-c", "alice29.txt"}, dir.path(), full);
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_EQ(c.err, "zovtool: (stdout): write error: No space left on device\n");
    const ProcessResult d = tool({"-dc", "alice29.ZOV"}, dir.path(), full);
    EXPECT_EQ(d.exitCode, 1);
    EXPECT_EQ(d.err, "zovtool: (stdout): write error: No space left on device\n");
    // A listing is only a few lines long, so with buffered output the error may not show until the
    // final flush. It must still change the exit status.
    const ProcessResult l = tool({"-l", "alice29.ZOV"}, dir.path(), full);
    EXPECT_EQ(l.exitCode, 1);
    EXPECT_EQ(l.err, "zovtool: (stdout): write error: No space left on device\n");
}

TEST(ToolVerbose, ReportsEachFile) {
    TempDir dir;
    fs::copy_file(GOLDEN_INPUTS / "alice29.txt", dir / "alice29.txt");
    const ProcessResult c = tool({"-v", "alice29.txt"}, dir.path());
    ASSERT_EQ(c.exitCode, 0) << c.err;
    // Computed from the sizes on disk, so the test does not depend on a fixed compression result.
    // The same figure serves for both directions, since it relates the same two files.
    const double saved = 100.0 * (1.0 - double(fs::file_size(dir / "alice29.txt.ZOV")) / double(fs::file_size(dir / "alice29.txt")));
    char expected[128];
    std::snprintf(expected, sizeof expected, "alice29.txt: %.1f%% saved -> alice29.txt.ZOV\n", saved);
    EXPECT_EQ(c.err, expected);
    fs::remove(dir / "alice29.txt");
    const ProcessResult d = tool({"-v", "-d", "alice29.txt.ZOV"}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    std::snprintf(expected, sizeof expected, "alice29.txt.ZOV: %.1f%% saved -> alice29.txt\n", saved);
    EXPECT_EQ(d.err, expected);
}

TEST(ToolHelp, HelpAndVersion) {
    TempDir dir;
    // The operand names no existing file; --help must win over it and end with status 0.
    const ProcessResult h = tool({"--help", "ignored"}, dir.path());
    EXPECT_EQ(h.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(h.out.rfind("Usage: zovtool [OPTION]... [FILE]...\n", 0), 0u);
    for (const char* option : {"--decompress", "--list", "--test", "--stdout", "--output", "--directory", "--force",
                               "--rm", "--name", "--quiet", "--verbose", "--version", "--recursive", "--threads",
                               "--fast", "--best", "-1 ... -9"})
        EXPECT_NE(h.out.find(option), std::string::npos) << option;
    const ProcessResult v = tool({"--version"}, dir.path());
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out.rfind("zovtool ", 0), 0u);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{});
}

// A run ended by a signal leaves neither a part of its output nor a
// temporary file, and an older output as it was.
TEST(ToolInterrupted, LeavesNoPartialFile) {
    TempDir dir;
    // The input has to be large enough that compression is still going on when the signal comes
    // after 100 ms. If the program had already finished, interrupted() would return 1000 or more
    // and the check would fail rather than pass unnoticed.
    writeBytes(dir / "big.bin", repeatedCorpus(8));
    writeText(dir / "big.bin.ZOV", "older");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const auto before = snapshot(dir.path());
        // The program must end by the signal itself. Catching SIGINT and exiting with status 130
        // would come back as 1130, not as 2. Because -f is given, the older output could have been
        // replaced, which makes the snapshot below meaningful.
        EXPECT_EQ(interrupted({"-f", "big.bin"}, dir.path(), std::chrono::milliseconds(100), sig), sig);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// The bar appears on a terminal only; -q and a pipe (every other test here
// checks standard error) show none. Compressed data does not go to a
// terminal without -f.
TEST(ToolTerminal, ProgressBarAndRefusal) {
    TempDir dir;
    writeBytes(dir / "big.bin", repeatedCorpus(4));
    const TerminalResult bar = onTerminal({"big.bin"}, dir.path());
    EXPECT_EQ(bar.exitCode, 0);
    // The screen holds everything ever written, including bars that were later overwritten, so
    // searching it finds any redraw. The carriage return in front shows that the bar is drawn from
    // the start of the line.
    EXPECT_NE(bar.screen.find("\rbig.bin  "), std::string::npos) << bar.screen;
    EXPECT_NE(bar.screen.find("% "), std::string::npos);
    EXPECT_NE(bar.screen.find("/s  "), std::string::npos);
    EXPECT_NE(bar.screen.find(" left\x1b[K"), std::string::npos);
    // The last four characters are a carriage return and the three-character sequence that erases
    // to the end of the line.
    EXPECT_EQ(bar.screen.substr(bar.screen.size() - 4), "\r\x1b[K");  // and gone at the end

    const TerminalResult test = onTerminal({"-t", "big.bin.ZOV"}, dir.path());
    EXPECT_EQ(test.exitCode, 0);
    EXPECT_NE(test.screen.find("\rbig.bin.ZOV  "), std::string::npos);

    // -f is needed here because the first run left big.bin.ZOV in place; without it the screen
    // would show a refusal.
    const TerminalResult quiet = onTerminal({"-q", "-f", "big.bin"}, dir.path());
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.screen, "");

    const TerminalResult refused = onTerminal({"-c", "big.bin"}, dir.path());
    EXPECT_EQ(refused.exitCode, 1);
    // Standard output and error share the screen, so the message is searched for, not compared
    // whole. The text looked for has no newline, as a terminal normally turns that into a carriage
    // return and a newline.
    EXPECT_NE(refused.screen.find("zovtool: big.bin: compressed data not written to a terminal (-f writes it)"),
              std::string::npos)
        << refused.screen;
}

}  // namespace
