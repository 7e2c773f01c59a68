// zovtool.exe as a child process: the same bytes as zov.exe through files
// and through pipes, restoring with date, time and attributes, listing and
// testing the golden files, and the refusals with the system's reasons.
// Run with TZ=UTC under Wine, in which zone the known answers were made.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tool_naming.h"
#include "windows_support.h"
#include "zov/naming.h"

namespace {

using namespace zovwin;

Result tool(const std::vector<std::wstring>& args, const fs::path& dir, const Bytes* stdinBytes = nullptr) {
    return run(ZOVTOOL, args, dir, stdinBytes);
}

// The conversion goes through fs::path, so a narrow name is read in that class's own narrow
// encoding and not widened byte by byte.
std::wstring wide(const std::string& text) { return fs::path(text).wstring(); }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The system's text for `error`, as zovtool shows it: without the closing
// period and line end.
std::string systemText(DWORD error) {
    char buffer[512];
    // With no argument list passed, IGNORE_INSERTS keeps FormatMessageA from looking for values
    // for sequences such as %1. MAX_WIDTH_MASK turns the message's soft line breaks into spaces,
    // so the text stays on one line. The result n leaves out the terminating null and is 0 on
    // failure, which makes the text empty.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, error, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    // The four characters can follow one another in any mix, so the loop strips them one at a
    // time: a text ending in a period and a space loses both. The empty test comes first because
    // back() needs at least one character.
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// Now as MS-DOS date and time words (date high), in local time.
std::uint32_t stampNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The year counted from 1980 sits above four bits of month and five of day. For 1992-05-17
    // that is 12 << 9 | 5 << 5 | 17 = 6144 + 160 + 17 = 6321, or 18B1 hex.
    const std::uint32_t date = static_cast<std::uint32_t>(((now.wYear - 1980) << 9) | (now.wMonth << 5) | now.wDay);
    // Seconds are halved to fit five bits, so an odd second rounds down. 14:30:20 gives 14 << 11 |
    // 30 << 5 | 10 = 28672 + 960 + 10 = 29642, or 73CA hex.
    const std::uint32_t time = static_cast<std::uint32_t>((now.wHour << 11) | (now.wMinute << 5) | (now.wSecond / 2));
    // With the date in the high half, comparing two stamps as plain integers compares the moments
    // they stand for.
    return date << 16 | time;
}

// Reads the stamp out of a compressed image in the same form as stampNow. The date word is at
// bytes 6 and 7 and the time word at 8 and 9, low byte first, so the image must hold at least 10
// bytes; the caller checks the size beforehand.
std::uint32_t stampOf(const Bytes& image) {
    return static_cast<std::uint32_t>(image[6] | image[7] << 8) << 16 | static_cast<std::uint32_t>(image[8] | image[9] << 8);
}

// Every golden input, each run through zov.exe and zovtool.exe.
class ToolSameAsZov : public testing::TestWithParam<std::string> {
protected:
    // The input in `dir` as the golden runs had it: that time, and
    // read-only for readonly.txt.
    void place(const fs::path& dir) const {
        // The order matters: contents, then time, then the read-only attribute, because Windows
        // refuses to open a read-only file for writing. ASSERT_TRUE can be used here because the
        // function returns void.
        writeBytes(dir / GetParam(), readBytes(GOLDEN / "inputs" / GetParam()));
        setModified(dir / GetParam(), GOLDEN_SECONDS);
        if (readOnly()) {
            ASSERT_TRUE(SetFileAttributesW((dir / GetParam()).c_str(), FILE_ATTRIBUTE_READONLY));
        }
    }
    bool readOnly() const { return GetParam() == "readonly.txt"; }
};

// What zovtool says of data that grew when compressed, and only of that.
std::string grewNote(const std::string& name, std::uint64_t packed, std::uint64_t original) {
    if (packed <= original) return "";
    const std::uint64_t grown = packed - original;
    return "zovtool: " + name + ": the compressed data is " + std::to_string(grown) + (grown == 1 ? " byte" : " bytes") +
           " larger than the input\n";
}

TEST_P(ToolSameAsZov, ThroughFiles) {
    const std::string name = GetParam();
    TempDir dir, zovDir;
    place(dir.path());
    place(zovDir.path());
    const Result t = tool({wide(name)}, dir.path());
    ASSERT_EQ(t.exitCode, 0u) << t.err;
    ASSERT_EQ(run(ZOV, {wide(name)}, zovDir.path()).exitCode, 0u);
    const Bytes packed = readBytes(dir / (name + ".ZOV"));
    // Nothing on a pipe but, for data that grew, its one line.
    EXPECT_EQ(t.out + t.err, grewNote(name, packed.size(), fs::file_size(dir / name)));
    EXPECT_TRUE(packed == readBytes(zovDir / zov::compressedName(name)));
    EXPECT_TRUE(packed == readBytes(GOLDEN / zov::compressedName(name)));

    SetFileAttributesW((dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(dir / name);
    const Result d = tool({L"-d", wide(name + ".ZOV")}, dir.path());
    ASSERT_EQ(d.exitCode, 0u) << d.err;
    EXPECT_TRUE(readBytes(dir / name) == readBytes(GOLDEN / "inputs" / name));
    EXPECT_EQ(modifiedSeconds(dir / name), GOLDEN_SECONDS);
    EXPECT_EQ(attribLetters(dir / name), readOnly() ? "RA" : "A");
}

// Standard input and output carry every byte as it is (CR, LF, Ctrl-Z), and
// a stream larger than the spool's memory goes through its temporary file.
TEST_P(ToolSameAsZov, ThroughPipes) {
    if (readOnly()) GTEST_SKIP() << "a stream has no read-only attribute";
    const std::string name = GetParam();
    TempDir dir;
    place(dir.path());
    ASSERT_EQ(run(ZOV, {wide(name)}, dir.path()).exitCode, 0u);
    const Bytes fromZov = readBytes(dir / zov::compressedName(name));
    const Bytes input = readBytes(GOLDEN / "inputs" / name);
    for (const wchar_t* memory : {L"", L"4096"}) {
        SCOPED_TRACE(*memory ? "spool memory 4096" : "spool memory default");
        SetEnvironmentVariableW(L"ZOVTOOL_SPOOL_MEMORY", *memory ? memory : nullptr);
        const std::uint32_t before = stampNow();
        const Result t = tool({L"--name", wide(name)}, dir.path(), &input);
        const std::uint32_t after = stampNow();
        SetEnvironmentVariableW(L"ZOVTOOL_SPOOL_MEMORY", nullptr);
        ASSERT_EQ(t.exitCode, 0u) << t.err;
        Bytes streamed = bytesOf(t.out);
        EXPECT_EQ(t.err, grewNote("(stdin)", streamed.size(), input.size()));
        ASSERT_EQ(streamed.size(), fromZov.size());
        EXPECT_GE(stampOf(streamed), before);
        EXPECT_LE(stampOf(streamed), after);
        std::copy(fromZov.begin() + 6, fromZov.begin() + 10, streamed.begin() + 6);
        EXPECT_TRUE(streamed == fromZov);

        const Result d = tool({L"-d"}, dir.path(), &streamed);
        ASSERT_EQ(d.exitCode, 0u) << d.err;
        EXPECT_TRUE(bytesOf(d.out) == input);
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, ToolSameAsZov, testing::ValuesIn(filesIn(GOLDEN / "inputs")), testName);

// The whole name comes back, in another directory and through backslash
// paths, with the time and the four attributes as they were.
TEST(ToolRestore, NameTimeAndAttributes) {
    const Bytes text = readBytes(GOLDEN / "inputs" / "prog.h");
    // The values are archive alone (20 hex), archive with read-only (21), archive with hidden and
    // system (26), and all four together (27).
    for (const DWORD flags : {DWORD{0x20}, DWORD{0x21}, DWORD{0x26}, DWORD{0x27}}) {
        SCOPED_TRACE(flags);
        TempDir dir;
        fs::create_directories(dir / "v1.2");
        fs::create_directories(dir / "out");
        // The directory has a dot in its name and the file has two, so a search for the extension
        // that strayed into the directory part, or began at the last dot, would show in the stored
        // bytes.
        const fs::path input = dir / "v1.2" / "data.tar.gz";
        writeBytes(input, text);
        setModified(input, GOLDEN_SECONDS);
        ASSERT_TRUE(SetFileAttributesW(input.c_str(), flags));
        const Result c = tool({L"v1.2\\data.tar.gz"}, dir.path());
        ASSERT_EQ(c.exitCode, 0u) << c.err;
        const Bytes packed = readBytes(dir / "v1.2" / "data.tar.gz.ZOV");
        ASSERT_GE(packed.size(), 12u);
        // Bytes 2 to 5 hold the extension, here .TAR: it starts at the first dot of data.tar.gz,
        // in capitals, and stops after three letters. The date 18B1 and the time 73CA follow, each
        // low byte first, and then the attribute word.
        EXPECT_EQ(hex(Bytes(packed.begin() + 2, packed.begin() + 12)),
                  "2E 54 41 52 B1 18 CA 73 " + hex(Bytes{static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>((flags & 1) ? 0x00 : 0x80)}));

        // The input still exists in v1.2, so restoring into out avoids a clash. The name
        // data.tar.gz must come from the compressed file's name, as the header keeps just .TAR.
        const Result d = tool({L"-d", L"-C", L"out", L"v1.2\\data.tar.gz.ZOV"}, dir.path());
        ASSERT_EQ(d.exitCode, 0u) << d.err;
        const fs::path restored = dir / "out" / "data.tar.gz";
        EXPECT_TRUE(readBytes(restored) == text);
        EXPECT_EQ(modifiedSeconds(restored), GOLDEN_SECONDS);
        EXPECT_EQ(attribLetters(restored), lettersOf(static_cast<std::uint16_t>(flags)));
        SetFileAttributesW(input.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(ToolNaming, BackslashAndDriveEndTheDirectoryPart) {
    // The directory part keeps its closing separator or colon, so directory and base joined give
    // the path back. Slash and backslash may be mixed, and the last one decides: C:\x/y\z.b splits
    // before z.b.
    const struct {
        const char* path;
        const char* directory;
        const char* base;
    } splits[] = {{"v1.2\\src.d\\a.txt", "v1.2\\src.d\\", "a.txt"}, {"C:a.txt", "C:", "a.txt"},
                  {"C:\\x/y\\z.b", "C:\\x/y\\", "z.b"}, {"a.b", "", "a.b"}};
    for (const auto& c : splits) {
        const zovtool::SplitPath split = zovtool::splitPath(c.path);
        EXPECT_EQ(split.directory, c.directory) << c.path;
        EXPECT_EQ(split.base, c.base) << c.path;
    }
    const struct {
        const char* requested;
        const char* directory;
    } outputs[] = {{"out", "out\\"}, {"out\\", "out\\"}, {"out/", "out/"}, {"C:", "C:"}, {"", "in\\"}};
    for (const auto& c : outputs)
        EXPECT_EQ(zovtool::outputDirectory(c.requested, zovtool::splitPath("in\\x")), c.directory) << c.requested;
}

// ---------------------------------------------------------------------------
// Listing and testing.

std::vector<std::string> goldenFiles() {
    std::vector<std::string> names;
    for (const std::string& name : filesIn(GOLDEN))
        if (fs::path(name).extension() == ".ZOV") names.push_back(name);
    return names;
}

TEST(ToolListAndTest, GoldenFiles) {
    const std::vector<std::string> names = goldenFiles();
    ASSERT_FALSE(names.empty());
    // The option stays in slot 0 so that the second run can swap it and pass the same files in the
    // same order. The verdicts expected from that run are gathered in the same loop.
    std::vector<std::wstring> args{L"-l"};
    std::string tested;
    for (const std::string& n : names) {
        args.push_back(wide(n));
        tested += n + ": OK\n";
    }
    const Result l = tool(args, GOLDEN);
    ASSERT_EQ(l.exitCode, 0u) << l.err;
    EXPECT_EQ(l.err, "");
    // Titles, one line per file, totals; LF alone ends each line.
    std::vector<std::string> lines;
    // A piece is stored only when a line feed closes it, so an unfinished last line would be
    // missing and the count below would fail.
    for (std::size_t at = 0, end; (end = l.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(l.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), names.size() + 2);
    EXPECT_EQ(l.out.find('\r'), std::string::npos);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& line = lines[i + 1];
        const std::string size = std::to_string(fs::file_size(GOLDEN / names[i]));
        // The size is right-aligned in 12 columns: a file of 345 bytes must begin with nine spaces
        // and then 345.
        EXPECT_EQ(line.substr(0, 12), std::string(12 - size.size(), ' ') + size) << line;
        EXPECT_NE(line.find("  1992-05-17 14:30:20  "), std::string::npos) << line;
        EXPECT_NE(line.find(names[i] == "readonly.ZOV" ? "  R--A  " : "  ---A  "), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - names[i].size()), names[i]);
    }

    args[0] = L"-t";
    const Result t = tool(args, GOLDEN);
    EXPECT_EQ(t.exitCode, 0u);
    // The verdicts of -t go to standard error, and standard output stays empty.
    EXPECT_EQ(t.err, tested);
    EXPECT_EQ(t.out, "");
}

// ---------------------------------------------------------------------------
// Refusals: the exit status, the message with the system's reason, and the
// directory as it was (a.txt, b.txt, an older a.txt.ZOV, c.ZOV, a read-only
// r.txt and sub\ to begin with), but for the files a run still makes.

struct Refusal {
    // The name also becomes the last part of the test's name, so it may hold only letters, digits
    // and underscores.
    const char* name;
    std::vector<std::wstring> args;
    DWORD exitCode;
    std::string message;
    // These names are added to the listing taken before the run; anything else that appears or
    // vanishes fails the case.
    std::set<std::wstring> created;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

std::vector<Refusal> refusals() {
    return {
        {"ExistingOutput", {L"a.txt", L"b.txt"}, 1, "zovtool: a.txt.ZOV: already exists (-f replaces it)\n", {L"b.txt.ZOV"}},
        {"MissingInput", {L"none.txt"}, 1, "zovtool: none.txt: " + systemText(ERROR_FILE_NOT_FOUND) + "\n", {}},
        {"DirectoryInput", {L"sub"}, 1, "zovtool: sub: is a directory (-r works on the files in it)\n", {}},
        {"DeviceInput", {L"CON"}, 1, "zovtool: CON: not a regular file\n", {}},
        {"DirectoryOutput", {L"-o", L"sub", L"b.txt"}, 1, "zovtool: sub: is a directory\n", {}},
        {"DeviceOutput", {L"-f", L"-o", L"NUL", L"b.txt"}, 1, "zovtool: NUL: " + systemText(ERROR_INVALID_NAME) + "\n", {}},
        {"ReadOnlyInputKept", {L"--rm", L"r.txt"}, 1,
         "zovtool: r.txt: cannot be removed: " + systemText(ERROR_ACCESS_DENIED) + "\n", {L"r.txt.ZOV"}},
        {"RestoreNotZov", {L"-d", L"a.txt"}, 1,
         "zovtool: a.txt: not a ZOV file: its name does not end in .ZOV, nor does it start as one\n", {}},
        {"UnsafeExtension", {L"-d", L"c.ZOV"}, 1, "zovtool: c.ZOV: the stored extension would make an unsafe name\n", {}},
        {"Usage", {L"-l", L"-t", L"c.ZOV"}, 2, "zovtool: -l and -t cannot be combined\nTry 'zovtool --help' for more information.\n", {}},
    };
}

class ToolRefusal : public testing::TestWithParam<Refusal> {};

// Text that compresses, so that no run adds a note of data that grew.
Bytes lines(const std::string& line) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += line + "\r\n";
    return bytesOf(text);
}

TEST_P(ToolRefusal, ExitStatusMessageAndFiles) {
    const Refusal& c = GetParam();
    TempDir dir;
    writeBytes(dir / "a.txt", lines("alpha alpha alpha"));
    writeBytes(dir / "b.txt", lines("beta beta beta"));
    writeBytes(dir / "a.txt.ZOV", bytesOf("older"));
    writeBytes(dir / "r.txt", lines("read-only"));
    ASSERT_TRUE(SetFileAttributesW((dir / "r.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    Bytes unsafe = readBytes(GOLDEN / "one.ZOV");
    std::copy_n(".A\\B", 4, unsafe.begin() + 2);
    writeBytes(dir / "c.ZOV", unsafe);
    fs::create_directory(dir / "sub");
    std::set<std::wstring> expected = listing(dir.path());
    expected.insert(c.created.begin(), c.created.end());
    const Bytes older = readBytes(dir / "a.txt.ZOV");

    const Result r = tool(c.args, dir.path());
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(dir.path()), expected);
    EXPECT_TRUE(readBytes(dir / "a.txt.ZOV") == older);
    EXPECT_EQ(attribLetters(dir / "r.txt"), "RA");
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRefusal, testing::ValuesIn(refusals()),
                         [](const auto& p) { return std::string(p.param.name); });

// -f replaces a read-only output, as gzip does; the new file has the
// input's attributes.
TEST(ToolForce, ReplacesAReadOnlyOutput) {
    TempDir dir;
    writeBytes(dir / "b.txt", lines("beta beta beta"));
    writeBytes(dir / "r.txt", bytesOf("read-only\r\n"));
    ASSERT_TRUE(SetFileAttributesW((dir / "r.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    const Result without = tool({L"-o", L"r.txt", L"b.txt"}, dir.path());
    EXPECT_EQ(without.exitCode, 1u);
    EXPECT_EQ(without.err, "zovtool: r.txt: already exists (-f replaces it)\n");
    const Result c = tool({L"-f", L"-o", L"r.txt", L"b.txt"}, dir.path());
    ASSERT_EQ(c.exitCode, 0u) << c.err;
    EXPECT_EQ(c.err, "");
    const Result d = tool({L"-dc", L"r.txt"}, dir.path());
    ASSERT_EQ(d.exitCode, 0u) << d.err;
    EXPECT_TRUE(bytesOf(d.out) == lines("beta beta beta"));
    EXPECT_EQ(attribLetters(dir / "r.txt"), "A");
}

// -f replaces an existing output, keeping the spelling of its name.
TEST(ToolForce, ReplacesAnExistingOutput) {
    TempDir dir;
    writeBytes(dir / "prog.h", readBytes(GOLDEN / "inputs" / "prog.h"));
    setModified(dir / "prog.h", GOLDEN_SECONDS);
    // Windows matches names without regard to case, so this file already occupies the name
    // prog.h.ZOV that the run will write.
    writeBytes(dir / "PROG.H.zov", bytesOf("older"));
    const Result c = tool({L"-f", L"prog.h"}, dir.path());
    ASSERT_EQ(c.exitCode, 0u) << c.err;
    EXPECT_TRUE(readBytes(dir / "PROG.H.zov") == readBytes(GOLDEN / "prog.ZOV"));
    EXPECT_EQ(listing(dir.path()), (std::set<std::wstring>{L"prog.h", L"PROG.H.zov"}));
}

// --rm removes the input while zovtool still holds it open, which Windows
// allows for a file opened to be shared for deletion.
TEST(ToolRemove, InputGoesAfterACompleteRun) {
    TempDir dir;
    const Bytes text = readBytes(GOLDEN / "inputs" / "prog.h");
    writeBytes(dir / "prog.h", text);
    const Result c = tool({L"--rm", L"prog.h"}, dir.path());
    ASSERT_EQ(c.exitCode, 0u) << c.err;
    EXPECT_EQ(listing(dir.path()), (std::set<std::wstring>{L"prog.h.ZOV"}));
    // The original is gone by now, so -d needs no -f, and the text compared below can come only
    // from the compressed file.
    const Result d = tool({L"-d", L"--rm", L"prog.h.ZOV"}, dir.path());
    ASSERT_EQ(d.exitCode, 0u) << d.err;
    EXPECT_EQ(listing(dir.path()), (std::set<std::wstring>{L"prog.h"}));
    EXPECT_TRUE(readBytes(dir / "prog.h") == text);
}

}  // namespace
