// The Windows programs as child processes: known answers byte for byte,
// round trips of the corpus, attributes kept (read back with attrib), names
// outside any code page, and the refusals. Run with TZ=UTC under Wine, in
// which zone the known answers were made.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console_parse.h"
#include "windows_support.h"
#include "zov/naming.h"

namespace {

using namespace zovwin;
using zovtest::parseProgressLines;

// Matched byte for byte against what the child wrote to standard error, so the "\r\n" pairs are
// real output bytes. The first line ends with a period here and without one in the VOZ banner.
const std::string ZOV_BANNER = "ZOV file compressor.\r\nVersion 1.0 - free software, no warranty.\r\n";
const std::string VOZ_BANNER = "VOZ file decompressor\r\nVersion 1.0 - free software, no warranty.\r\n";

// `dir` becomes the child's working directory, so plain file names in `args` refer to files in the
// test's own temporary directory. run() puts the program's path in front and does the quoting.
Result zov(const std::vector<std::wstring>& args, const fs::path& dir) { return run(ZOV, args, dir); }
Result voz(const std::vector<std::wstring>& args, const fs::path& dir) { return run(VOZ, args, dir); }

// A successful console: the banner, progress lines "IN-OUT\r", the line end;
// the last line shows `first` (-1: any figure) and `second`.
bool lastFiguresAre(const std::string& err, const std::string& banner, const std::string& end, std::int64_t first,
                    std::int64_t second) {
    // The length test has to come before the comparison of the end, because err.size() -
    // end.size() would wrap around on a short text. It asks for room for both parts, so the "\r\n"
    // that closes the banner cannot also count as the line end: a bare banner is refused.
    if (err.compare(0, banner.size(), banner) != 0 || err.size() < banner.size() + end.size() ||
        err.compare(err.size() - end.size(), end.size(), end) != 0)
        return false;
    // What remains is the progress lines alone. For voz the caller passes "\n" as the end, so
    // "14-1\r\n" leaves "14-1\r" and the carriage return stays with its progress line.
    const auto lines = parseProgressLines(err.substr(banner.size(), err.size() - banner.size() - end.size()));
    if (!lines || lines->empty()) return false;
    // Earlier lines must parse but their figures are not compared. The first figure is skipped
    // when negative, the second is compared in each case.
    return (first < 0 || lines->back().first == first) && lines->back().second == second;
}

// ---------------------------------------------------------------------------
// Known answers: zov.exe writes the golden file, voz.exe restores its input
// with the stored time and attributes.

class KnownAnswer : public testing::TestWithParam<std::string> {};

// The two halves are kept apart: voz is given the golden file, not the bytes zov has just
// produced, so a difference in packing does not blur what the restoring half reports.
TEST_P(KnownAnswer, CompressedByteForByteAndRestored) {
    const std::string name = GetParam();
    const std::string compressed = zov::compressedName(name);
    // The one input that is marked read-only before packing. The others keep the attributes of a
    // newly written file, which is why "A" is expected for them at the end.
    const bool readOnly = name == "readonly.txt";
    const Bytes input = readBytes(GOLDEN / "inputs" / name);
    const Bytes expected = readBytes(GOLDEN / compressed);
    TempDir dir;
    writeBytes(dir / name, input);
    setModified(dir / name, GOLDEN_SECONDS);
    if (readOnly) {
        // Set after the contents are written, since a read-only file cannot be opened for writing.
        // The archive bit is named as well because the call replaces the whole set of attributes
        // instead of adding to it.
        ASSERT_TRUE(SetFileAttributesW((dir / name).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    }

    const Result packed = zov({fs::path(name).wstring()}, dir.path());
    ASSERT_TRUE(packed.started);
    EXPECT_EQ(packed.exitCode, 0u) << packed.err;
    EXPECT_EQ(packed.out, "");
    // The last progress line of zov must show the full input size and the full size of the golden
    // file.
    EXPECT_TRUE(lastFiguresAre(packed.err, ZOV_BANNER, "\r\n", static_cast<std::int64_t>(input.size()),
                               static_cast<std::int64_t>(expected.size())))
        << packed.err.substr(0, 200);
    const Bytes produced = readBytes(dir / compressed);
    // The sizes are compared first, so that a wrong length is reported as two numbers. The
    // contents go through a plain bool, which keeps file bytes out of the failure message.
    ASSERT_EQ(produced.size(), expected.size());
    EXPECT_TRUE(produced == expected);

    // A fresh directory: the original input is not there, so the file found later can only come
    // from voz, and it takes the stored spelling of its extension.
    TempDir restore;
    writeBytes(restore / compressed, expected);
    const Result unpacked = voz({fs::path(compressed).wstring()}, restore.path());
    ASSERT_TRUE(unpacked.started);
    EXPECT_EQ(unpacked.exitCode, 0u) << unpacked.err;
    EXPECT_EQ(unpacked.out, "");
    // The figure for bytes read is left open with -1. The figure for bytes written is at least 1
    // even for an empty input, as the console "14-1" of empty.ZOV shows in the test below.
    EXPECT_TRUE(lastFiguresAre(unpacked.err, VOZ_BANNER, "\n", -1,
                               std::max<std::int64_t>(1, static_cast<std::int64_t>(input.size()))))
        << unpacked.err.substr(0, 200);
    // The restored name: the stored extension in upper case; a name
    // without '.' comes back as it was.
    std::uint8_t extension[4];
    // Works out the expected name with the library's own rules: prog.h is packed as prog.ZOV with
    // the bytes 2E 48 00 00, which give prog.H back.
    zov::storedExtension(name, extension);
    std::string restoredName;
    ASSERT_EQ(zov::restoredName(compressed, extension, restoredName), zov::RestoredNameResult::ok);
    const fs::path restored = restore / restoredName;
    EXPECT_TRUE(readBytes(restored) == input) << restoredName;
    EXPECT_EQ(modifiedSeconds(restored), GOLDEN_SECONDS);
    EXPECT_EQ(attribLetters(restored), readOnly ? "RA" : "A");
}

// A file added to golden/inputs becomes a test by itself. It needs its compressed counterpart in
// golden, because readBytes returns no bytes for a missing file and the size comparison then
// fails.
INSTANTIATE_TEST_SUITE_P(Golden, KnownAnswer, testing::ValuesIn(filesIn(GOLDEN / "inputs")), testName);

TEST(KnownAnswerConsole, ExactBytesOfSmallRuns) {
    const struct {
        const char* file;
        std::string console;
    } cases[] = {
        {"empty.ZOV", "14-1\r\n"},
        {"one.ZOV", "15-1\r\n"},
        {"b256.ZOV", "317-255\r317-256\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeBytes(dir / c.file, readBytes(GOLDEN / c.file));
        const Result r = voz({fs::path(c.file).wstring()}, dir.path());
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_EQ(r.err, VOZ_BANNER + c.console) << c.file;
        EXPECT_EQ(r.out, "");
    }
}

// ---------------------------------------------------------------------------
// Round trips of the corpus. A file whose extension has at most three
// characters comes back as itself: with the original still in place, the
// restored file replaces it and keeps the spelling of its name.

bool sameIgnoringCase(std::string a, std::string b) {
    // Both parameters are copies, so changing them in place leaves the caller's names alone. The
    // cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    for (std::string* s : {&a, &b})
        for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return a == b;
}

class CorpusTrip : public testing::TestWithParam<std::string> {};

TEST_P(CorpusTrip, RoundTrips) {
    const std::string name = GetParam();
    const std::string compressed = zov::compressedName(name);
    const Bytes original = readBytes(CORPUS / name);
    TempDir dir;
    writeBytes(dir / name, original);
    // An even number of seconds, like GOLDEN_SECONDS. The header stores the time in MS-DOS form,
    // which counts in steps of two seconds, so an odd value would not come back equal.
    setModified(dir / name, 1234567890);
    const Result packed = zov({fs::path(name).wstring()}, dir.path());
    ASSERT_EQ(packed.exitCode, 0u) << packed.err;
    std::uint8_t extension[4];
    zov::storedExtension(name, extension);
    std::string restored;
    ASSERT_EQ(zov::restoredName(compressed, extension, restored), zov::RestoredNameResult::ok);
    // The names differ at most in case, so they mean the same file on a file system that ignores
    // case. The original is overwritten with one byte instead of being removed: voz then has to
    // replace an existing file, and the directory entry keeps its old spelling, which is why
    // `restored` becomes `name`.
    if (sameIgnoringCase(restored, name)) {
        writeBytes(dir / name, Bytes{'x'});
        restored = name;
    } else {
        // The restored file gets another name here, so the original would stay beside it and show
        // up as a third name in the listing below.
        fs::remove(dir / name);
    }
    const Result unpacked = voz({fs::path(compressed).wstring()}, dir.path());
    ASSERT_EQ(unpacked.exitCode, 0u) << unpacked.err;
    EXPECT_TRUE(readBytes(dir / restored) == original);
    EXPECT_EQ(modifiedSeconds(dir / restored), 1234567890);
    // The exact set of names checks two things: that neither program left an extra file behind,
    // and that the restored name has the expected spelling, since listing() reports names as the
    // file system holds them.
    const std::set<std::wstring> expected = {fs::path(restored).wstring(), fs::path(compressed).wstring()};
    EXPECT_EQ(listing(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTrip, testing::ValuesIn(filesIn(CORPUS)), testName);

// ---------------------------------------------------------------------------
// Attributes: stored from the file's own flags, set again after the times.

TEST(Attributes, SurviveARoundTrip) {
    const Bytes text = readBytes(GOLDEN / "inputs" / "prog.h");
    // The archive bit 0x20 is in each value, combined with hidden (0x02), system (0x04) and
    // read-only (0x01). 0x27 has all four and 0x20 stands alone.
    for (const DWORD flags : {DWORD{0x22}, DWORD{0x24}, DWORD{0x26}, DWORD{0x21}, DWORD{0x27}, DWORD{0x20}}) {
        TempDir dir;
        writeBytes(dir / "DATA.TXT", text);
        setModified(dir / "DATA.TXT", GOLDEN_SECONDS);
        ASSERT_TRUE(SetFileAttributesW((dir / "DATA.TXT").c_str(), flags));
        const Result packed = zov({L"DATA.TXT"}, dir.path());
        ASSERT_EQ(packed.exitCode, 0u) << packed.err;
        const Bytes header = readBytes(dir / "DATA.ZOV");
        // The checks below index up to byte 11. The fields read by these tests are the extension
        // in bytes 2 to 5, the date and time in 6 to 9, and the attributes in 10 and 11.
        ASSERT_GE(header.size(), 12u);
        // Bit 15 is the small-alphabet flag, clear for a read-only input,
        // which is not surveyed.
        const std::uint16_t expected = static_cast<std::uint16_t>(flags | ((flags & 0x01) ? 0 : 0x8000));
        // The low byte comes first. Flags 0x22 are expected as 0x8022, so the bytes are 22 80;
        // read-only 0x21 stays 0x0021, so they are 21 00.
        EXPECT_EQ(header[10] | (header[11] << 8), expected) << std::hex << flags;
        // GOLDEN_SECONDS as MS-DOS words, date before time and low byte first. 1992-05-17 gives 12
        // * 512 + 5 * 32 + 17 = 0x18B1, and 14:30:20 gives 14 * 2048 + 30 * 32 + 10 = 0x73CA.
        EXPECT_EQ(hex(Bytes(header.begin() + 6, header.begin() + 10)), "B1 18 CA 73");

        // Windows does not delete a read-only file, so the attributes are cleared first. With the
        // original gone, the attributes read below can only come from the header.
        SetFileAttributesW((dir / "DATA.TXT").c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove(dir / "DATA.TXT");
        const Result unpacked = voz({L"DATA.ZOV"}, dir.path());
        ASSERT_EQ(unpacked.exitCode, 0u) << unpacked.err;
        EXPECT_EQ(attribLetters(dir / "DATA.TXT"), lettersOf(static_cast<std::uint16_t>(flags))) << std::hex << flags;
        EXPECT_EQ(modifiedSeconds(dir / "DATA.TXT"), GOLDEN_SECONDS) << std::hex << flags;
        EXPECT_TRUE(readBytes(dir / "DATA.TXT") == text);
    }
}

// An existing hidden or system file is a case of its own on Windows: creating over it with
// CREATE_ALWAYS is denied unless the same attributes are asked for. voz must still replace it, and
// the old attributes must give way to the stored ones. A read-only target is refused instead, as
// VozRestoredFileIsReadOnly shows.
TEST(Attributes, HiddenSystemFileIsReplaced) {
    TempDir dir;
    writeBytes(dir / "one.ZOV", readBytes(GOLDEN / "one.ZOV"));
    writeBytes(dir / "one.DAT", Bytes{'o', 'l', 'd'});
    ASSERT_TRUE(SetFileAttributesW((dir / "one.DAT").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    const Result r = voz({L"one.ZOV"}, dir.path());
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_TRUE(readBytes(dir / "one.DAT") == readBytes(GOLDEN / "inputs" / "one.dat"));
    EXPECT_EQ(attribLetters(dir / "one.DAT"), "A");
}

// ---------------------------------------------------------------------------
// Names: UTF-8 inside, any character the file system takes; a-z is the only
// case change of the stored extension.

TEST(Names, CharactersOutsideTheCodePages) {
    const struct {
        const wchar_t* input;
        const wchar_t* compressed;
        const wchar_t* restored;
        const char* extension;  // the stored bytes, in hex
    } cases[] = {
        {L"Gr\u00FC\u00DFe.txt", L"Gr\u00FC\u00DFe.ZOV", L"Gr\u00FC\u00DFe.TXT", "2E 54 58 54"},
        {L"\u0434\u0430\u043D\u043D\u044B\u0435.txt", L"\u0434\u0430\u043D\u043D\u044B\u0435.ZOV",
         L"\u0434\u0430\u043D\u043D\u044B\u0435.TXT", "2E 54 58 54"},
        {L"\u65E5\u672C.md", L"\u65E5\u672C.ZOV", L"\u65E5\u672C.MD", "2E 4D 44 00"},
        {L"caf\u00E9.\u00E9t", L"caf\u00E9.ZOV", L"caf\u00E9.\u00E9T", "2E C3 A9 54"},  // UTF-8 of the e-acute, kept
        {L"x.a\u00E9", L"x.ZOV", L"x.A\u00E9", "2E 41 C3 A9"},  // only a-z changes case
        {L"my notes  v2 .txt", L"my notes  v2 .ZOV", L"my notes  v2 .TXT", "2E 54 58 54"},  // one argument
    };
    const Bytes text = readBytes(GOLDEN / "inputs" / "prog.h");
    for (const auto& c : cases) {
        TempDir dir;
        writeBytes(dir / c.input, text);
        const Result packed = zov({c.input}, dir.path());
        ASSERT_EQ(packed.exitCode, 0u) << packed.err;
        const Bytes compressed = readBytes(dir / c.compressed);
        ASSERT_GE(compressed.size(), 12u) << fs::path(c.compressed).string();
        // Without the original the restored file is newly created, so its name shows the case of
        // the stored extension and not the spelling of an existing entry.
        fs::remove(dir / c.input);
        const Result unpacked = voz({c.compressed}, dir.path());
        ASSERT_EQ(unpacked.exitCode, 0u) << unpacked.err;
        EXPECT_TRUE(readBytes(dir / c.restored) == text) << fs::path(c.restored).string();
        // Bytes 2 to 5 hold the dot and up to three more bytes, padded with zeros: ".md" is 2E 4D
        // 44 00. The limit counts bytes, so the two-byte e-acute leaves room for one letter.
        EXPECT_EQ(hex(Bytes(compressed.begin() + 2, compressed.begin() + 6)), c.extension);
    }
}

// Both directory names contain a dot. If the backslash did not end the directory part, a dot in
// "v1.2" or "src.d" could be taken for the start of the extension; the header has to hold ".h" as
// 2E 48 00 00.
TEST(Names, BackslashEndsTheDirectoryPart) {
    const Bytes text = readBytes(GOLDEN / "inputs" / "prog.h");
    TempDir dir;
    fs::create_directories(dir / "v1.2" / "src.d");
    writeBytes(dir / "v1.2" / "src.d" / "prog.h", text);
    const Result packed = zov({L"v1.2\\src.d\\prog.h"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0u) << packed.err;
    const Bytes compressed = readBytes(dir / "v1.2" / "src.d" / "prog.ZOV");
    ASSERT_GE(compressed.size(), 12u);
    EXPECT_EQ(hex(Bytes(compressed.begin() + 2, compressed.begin() + 6)), "2E 48 00 00");
    fs::remove(dir / "v1.2" / "src.d" / "prog.h");
    const Result unpacked = voz({L"v1.2\\src.d\\prog.ZOV"}, dir.path());
    ASSERT_EQ(unpacked.exitCode, 0u) << unpacked.err;
    EXPECT_TRUE(readBytes(dir / "v1.2" / "src.d" / "prog.H") == text);
}

TEST(Names, StoredByteOutsideUtf8IsReadInTheOemCodePage) {
    // An MS-DOS program stored the extension in its code page.
    Bytes file = readBytes(GOLDEN / "one.ZOV");
    // Byte 3 is the first character after the dot, so ".DAT" becomes 2E 8E 41 54. In UTF-8 0x8E
    // can only continue a character, and after a dot there is none to continue, so the extension
    // is not valid UTF-8.
    file[3] = 0x8E;
    TempDir dir;
    writeBytes(dir / "E.ZOV", file);
    const Result r = voz({L"E.ZOV"}, dir.path());
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    wchar_t oem = 0;
    const char byte = static_cast<char>(0x8E);
    // The OEM code page depends on the system, so the expected character is looked up at run time
    // instead of being written into the test.
    ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, &byte, 1, &oem, 1), 1);
    EXPECT_TRUE(fs::exists(dir / (std::wstring(L"E.") + oem + L"AT"))) << r.err;
}

// ---------------------------------------------------------------------------
// Refusals: the message after the banner, the exit code, nothing created.

Bytes withExtension(const char (&extension)[5]) {
    // Starts from a valid file, so the extension is the only thing a refusal can be about. The
    // array type takes literals of exactly four characters; the fifth element is the terminator
    // and is not copied.
    Bytes file = readBytes(GOLDEN / "one.ZOV");
    std::copy(extension, extension + 4, file.begin() + 2);
    return file;
}

// One refused run: `setup` fills an empty temporary directory, the program is started there with
// `args`, and `message` must be all that follows the banner. `decompress` picks voz over zov, and
// `name` becomes part of the test's name.
struct Refusal {
    const char* name;
    bool decompress;
    std::function<void(const fs::path&)> setup;
    std::vector<std::wstring> args;
    std::string message;
    DWORD code;
};

// Found by GoogleTest through the argument's namespace. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

const std::string UNSAFE = "Unsafe file name in ZOV file.\r\n";

std::vector<Refusal> refusals() {
    // The name and the bytes are captured by value because the returned function is kept in the
    // table and called long after refusals() has returned.
    const auto put = [](const char* name, Bytes bytes) {
        return [name, bytes](const fs::path& dir) { writeBytes(dir / name, bytes); };
    };
    const auto text = [put](const char* name) { return put(name, Bytes{'a', 'b', 'c'}); };
    const auto none = [](const fs::path&) {};
    const Bytes one = readBytes(GOLDEN / "one.ZOV");
    // In these cases zov exits with 5 for a refused command line and 4 for an input it cannot
    // open. voz uses 5 for the command line, 66 to 68 and 99 for an input that cannot be opened,
    // read or recognized, 65 for a forbidden character in the extension and 73 for an output it
    // cannot create.
    return {
        {"ZovNoArgument", false, none, {}, "ZOV [infile] should do it...\r\n", 5},
        {"ZovTwoArguments", false, text("A.TXT"), {L"A.TXT", L"A.TXT"}, "ZOV [infile] should do it...\r\n", 5},
        {"ZovCompressedFile", false, put("data.zov", one), {L"data.zov"}, "Not smart to re-compress ZOV file.\r\n", 5},
        {"ZovLongerExtension", false, text("DATA.ZOVX"), {L"DATA.ZOVX"}, "Not smart to re-compress ZOV file.\r\n", 5},
        {"ZovMissingInput", false, none, {L"missing.txt"}, "File open error\r\n", 4},
        {"ZovDirectory", false, [](const fs::path& d) { fs::create_directory(d / "sub"); }, {L"sub"}, "File open error\r\n", 4},
        {"ZovDevice", false, none, {L"CON"}, "File open error\r\n", 4},
        {"ZovDeviceWithExtension", false, none, {L"nul.txt"}, "File open error\r\n", 4},
        {"VozNoArgument", true, none, {}, "VOZ [infile] should do it...\r\n", 5},
        {"VozTwoArguments", true, put("E.ZOV", one), {L"E.ZOV", L"E.ZOV"}, "VOZ [infile] should do it...\r\n", 5},
        {"VozNoDot", true, put("DATA", one), {L"DATA"}, "No ZOV file specified.\r\n", 5},
        {"VozShortExtension", true, put("DATA.ZO", one), {L"DATA.ZO"}, "No ZOV file specified.\r\n", 5},
        {"VozMissing", true, none, {L"missing.zov"}, "Cannot open missing.zov\r\n", 66},
        {"VozEmptyFile", true, put("E.ZOV", {}), {L"E.ZOV"}, "Cannot read from inputfile.\r\n", 67},
        {"VozOtherMagic", true, put("E.ZOV", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}), {L"E.ZOV"},
         "This is not a valid ZOV file.\r\n", 68},
        {"VozMagicOnly", true, put("E.ZOV", {0x91, 0x4A}), {L"E.ZOV"}, "Cannot read file info.\r\n", 99},
        {"VozSlash", true, put("E.ZOV", withExtension(".A/B")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozBackslash", true, put("E.ZOV", withExtension(".\\.\\")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozDriveColon", true, put("E.ZOV", withExtension(".:\\W")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozStreamColon", true, put("E.ZOV", withExtension(".T:S")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozLess", true, put("E.ZOV", withExtension(".<AB")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozGreater", true, put("E.ZOV", withExtension(".A>B")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozQuote", true, put("E.ZOV", withExtension(".A\"B")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozBar", true, put("E.ZOV", withExtension(".AB|")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozQuestion", true, put("E.ZOV", withExtension(".?AB")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozStar", true, put("E.ZOV", withExtension(".A*B")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozControl", true, put("E.ZOV", withExtension(".Z\x01Z")), {L"E.ZOV"}, UNSAFE, 65},
        {"VozRestoresToTheFile", true, put("X.ZOV", withExtension(".ZOV")), {L"X.ZOV"}, "Output file is the input file.\r\n", 73},
        {"VozRestoresToTheFileInOtherCase", true, put("x.zov", withExtension(".ZOV")), {L"x.zov"},
         "Output file is the input file.\r\n", 73},
        {"VozRestoresToAHardLinkOfTheFile", true,
         [](const fs::path& d) {
             writeBytes(d / "one.ZOV", readBytes(GOLDEN / "one.ZOV"));
             // Two names of one file: comparing names would not show that the output is the input,
             // and creating the output would destroy the data still to be read. A failed assertion
             // here leaves only the lambda, and the test body goes on.
             ASSERT_TRUE(CreateHardLinkW((d / "one.DAT").c_str(), (d / "one.ZOV").c_str(), nullptr));
         },
         {L"one.ZOV"}, "Output file is the input file.\r\n", 73},
        {"VozRestoredFileIsReadOnly", true,
         [](const fs::path& d) {
             writeBytes(d / "one.ZOV", readBytes(GOLDEN / "one.ZOV"));
             writeBytes(d / "one.DAT", Bytes{'o', 'l', 'd'});
             ASSERT_TRUE(SetFileAttributesW((d / "one.DAT").c_str(), FILE_ATTRIBUTE_READONLY));
         },
         {L"one.ZOV"}, "Cannot create one.DAT\r\n", 73},
        {"VozDeviceAsInput", true, none, {L"NUL.ZOV"}, "Cannot open NUL.ZOV\r\n", 66},
        {"VozRestoredNameIsADirectory", true,
         [](const fs::path& d) { writeBytes(d / "one.ZOV", readBytes(GOLDEN / "one.ZOV")); fs::create_directory(d / "one.DAT"); },
         {L"one.ZOV"}, "Cannot create one.DAT\r\n", 73},
    };
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, PrintsTheMessageAndCreatesNothing) {
    const Refusal& c = GetParam();
    TempDir dir;
    c.setup(dir.path());
    // Taken after the setup, so the files that a case needs are not counted as created by the
    // program.
    const auto before = listing(dir.path());
    const Result r = c.decompress ? voz(c.args, dir.path()) : zov(c.args, dir.path());
    ASSERT_TRUE(r.started);
    // The whole text is compared, so a refusal must come before any progress figure is printed.
    EXPECT_EQ(r.err, (c.decompress ? VOZ_BANNER : ZOV_BANNER) + c.message);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(dir.path()), before);
}

// The names in the table become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Refused, testing::ValuesIn(refusals()),
                         [](const auto& p) { return std::string(p.param.name); });

// A compressed file under a device's name exists only through a literal
// path (\\?\), which Windows does not read for devices; the restored name
// beside it would be such a file, which nothing but a literal path reaches.
TEST(RefusedDevice, RestoredNameThatIsADevice) {
    // The names cover both spellings of case, a device with a number, and a blank before the dot.
    // An extension of a dot and three blanks gives the bare name "nul".
    const struct {
        const char* file;
        const char (&extension)[5];
        const char* restored;
    } cases[] = {
        {"CON.ZOV", ".TXT", "CON.TXT"},
        {"nul.zov", ".   ", "nul"},
        {"com1.ZOV", ".DAT", "com1.DAT"},
        {"Lpt9 .ZOV", ".DAT", "Lpt9 .DAT"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Windows takes a path after this prefix as it stands, without resolving relative parts,
        // so the directory must be absolute first.
        const fs::path literal = L"\\\\?\\" + fs::absolute(dir.path()).wstring();
        writeBytes(literal / c.file, withExtension(c.extension));
        const auto before = listing(literal);
        const std::string argument = (literal / c.file).string();
        const Result r = voz({fs::path(argument).wstring()}, dir.path());
        EXPECT_EQ(r.err, VOZ_BANNER + "Cannot create " + (literal / c.restored).string() + "\r\n") << c.file;
        EXPECT_EQ(r.exitCode, 73u) << c.file;
        EXPECT_EQ(listing(literal), before) << c.file;
        // Removed here through the literal path, because TempDir cleans up through the ordinary
        // one, in which such a name can mean the device.
        DeleteFileW((literal / c.file).c_str());
    }
}

}  // namespace
