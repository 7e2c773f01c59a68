// zovtool's name rules, listing fields and progress text, in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "listing.h"
#include "progress_bar.h"
#include "tool_naming.h"

namespace {

using namespace zovtool;

// One row of the table below. The extension must have four readable bytes, zero bytes included,
// because the test copies that many; a short one is written out as ".H\0\0".
struct Restore {
    const char* base;
    const char* extension;  // four bytes
    RestoredBase result;
    const char* name;       // when ok
};

// GoogleTest finds this by argument type, so it must stay in the namespace of Restore. Without it
// a failing row would be shown as raw bytes, pointers among them.
void PrintTo(const Restore& r, std::ostream* os) { *os << r.base; }

class RestoredNameTest : public ::testing::TestWithParam<Restore> {};

TEST_P(RestoredNameTest, FollowsTheWholeNameOrVozRule) {
    const Restore& r = GetParam();
    std::uint8_t extension[4];
    // memcpy and not a string copy, which would stop at the first zero byte and leave the rest of
    // the array unset.
    std::memcpy(extension, r.extension, 4);
    // A marker to show that a refused name leaves the output argument untouched; on unsafe or
    // empty the row's own name is not compared.
    std::string name = "unchanged";
    EXPECT_EQ(restoredBaseName(r.base, extension, name), r.result);
    EXPECT_EQ(name, r.result == RestoredBase::ok ? r.name : "unchanged");
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoredNameTest, ::testing::Values(
    // The stored extension agrees with the name before .ZOV: that name.
    Restore{"archive.tar.gz.ZOV", ".TAR", RestoredBase::ok, "archive.tar.gz"},
    Restore{"alice29.txt.ZOV", ".TXT", RestoredBase::ok, "alice29.txt"},
    Restore{"notes.txt.zov", ".TXT", RestoredBase::ok, "notes.txt"},
    Restore{"prog.h.ZOV", ".H\0\0", RestoredBase::ok, "prog.h"},
    Restore{"readme.ZOV", ".   ", RestoredBase::ok, "readme"},
    // A stream stored without a name: the name it was given back.
    Restore{"dir.tar.ZOV", ".   ", RestoredBase::ok, "dir.tar"},
    Restore{"NOTES..ZOV", ".\0\0\0", RestoredBase::ok, "NOTES."},
    // A name voz takes keeps voz's result.
    Restore{"x.zov.txt.ZOV", ".ZOV", RestoredBase::ok, "x.ZOV"},
    // It does not (zov's files, renamed files): voz's rule.
    Restore{"DATA.ZOV", ".TXT", RestoredBase::ok, "DATA.TXT"},
    Restore{"prog.ZOV", ".H\0\0", RestoredBase::ok, "prog.H"},
    Restore{"archive.tar.gz.ZOV", ".TXT", RestoredBase::ok, "archive.TXT"},
    Restore{"notes.txt.ZOV", ".DOC", RestoredBase::ok, "notes.DOC"},
    Restore{"DATA.ZOVX", ".TXT", RestoredBase::ok, "DATA.TXT"},
    // A stored extension that leads elsewhere, or no name at all.
    Restore{"x.ZOV", "./\0\0", RestoredBase::unsafe, ""},
    Restore{"x.ZOV", ".\x01\0\0", RestoredBase::unsafe, ""},
    Restore{".ZOV", ".   ", RestoredBase::empty, ""},
    Restore{".ZOV", ".\0\0\0", RestoredBase::empty, ""}));

TEST(ToolNaming, SuffixAndWhatRestores) {
    struct Case {
        const char* base;
        bool suffix, restorable;
    };
    // The two answers differ for .ZOV, which has nothing before the suffix, and for DATA.ZOVX,
    // where further letters follow; both can still be restored. In a.tar.ZOVX another extension
    // comes first, so it cannot.
    for (const Case& c : {Case{"a.ZOV", true, true}, Case{"a.b.zov", true, true}, Case{"a.ZoV", true, true},
                          Case{".ZOV", false, true}, Case{"DATA.ZOVX", false, true}, Case{"a.ZO", false, false},
                          Case{"aZOV", false, false}, Case{"a.tar.ZOVX", false, false}, Case{"ZOV", false, false}}) {
        EXPECT_EQ(hasCompressedSuffix(c.base), c.suffix) << c.base;
        EXPECT_EQ(isRestorable(c.base), c.restorable) << c.base;
    }
}

TEST(ToolNaming, PathsSplitAtTheLastSlash) {
    struct Case {
        const char* path;
        const char* directory;
        const char* base;
    };
    // The directory keeps its slash, so directory plus base gives the path back, even for
    // "/notes". The dot in dir.1 must not be taken for part of the file name.
    for (const Case& c : {Case{"dir.1/sub/notes.txt", "dir.1/sub/", "notes.txt"}, Case{"notes", "", "notes"},
                          Case{"/notes", "/", "notes"}, Case{"../a.b", "../", "a.b"}}) {
        const SplitPath split = splitPath(c.path);
        EXPECT_EQ(split.directory, c.directory) << c.path;
        EXPECT_EQ(split.base, c.base) << c.path;
    }
    // An empty first argument means the input's own directory; a given one replaces it and gets a
    // slash unless it already ends in one.
    EXPECT_EQ(outputDirectory("", splitPath("in/x")), "in/");
    EXPECT_EQ(outputDirectory("out", splitPath("in/x")), "out/");
    EXPECT_EQ(outputDirectory("out/", splitPath("x")), "out/");
}

TEST(ToolListing, ExtensionStampAndAttributes) {
    const std::uint8_t txt[4] = {'.', 'T', 'X', 'T'}, blanks[4] = {'.', ' ', ' ', ' '}, h[4] = {'.', 'H', 0, 0},
                       odd[4] = {'.', 0x01, '"', 0xE9};
    EXPECT_EQ(displayedExtension(txt), "\".TXT\"");
    EXPECT_EQ(displayedExtension(blanks), "\".   \"");
    EXPECT_EQ(displayedExtension(h), "\".H\"");
    // Control characters, bytes above ASCII and the quote itself appear as \xNN, so a stored quote
    // cannot seem to end the field.
    EXPECT_EQ(displayedExtension(odd), "\".\\x01\\x22\\xE9\"");

    // Date and time are packed as in FAT. 0x18B1 holds year 12 from 1980, month 5, day 17; 0x73CA
    // holds hour 14, minute 30 and 10 steps of two seconds, thus 20.
    EXPECT_EQ(stampText(0x18B1, 0x73CA), "1992-05-17 14:30:20");
    // Month 0 and day 0 are no real date, yet they are printed as stored and not refused.
    EXPECT_EQ(stampText(0x0000, 0x0000), "1980-00-00 00:00:00");
    EXPECT_EQ(stampText(0xFF9F, 0xBF7D), "2107-12-31 23:59:58");

    EXPECT_EQ(attributeText(0x0020), "---A");
    EXPECT_EQ(attributeText(0x8021), "R--A");
    EXPECT_EQ(attributeText(0x0027), "RHSA");
    EXPECT_EQ(attributeText(0x0000), "----");
    // Bits without a letter follow in hex: 0x0130 less 0x0020 for A leaves 0x0110. Bit 15 is left
    // out of this, as 0x8021 above shows; the listing has its own column for it.
    EXPECT_EQ(attributeText(0x0130), "---A+0110");
}

TEST(ToolListing, LinesCarryEveryField) {
    ListEntry entry;
    entry.name = "notes.txt.ZOV";
    // Byte 0 is not set here, although the dot is expected in the output: a new header already
    // carries it.
    entry.header.extension[1] = 'T';
    entry.header.extension[2] = 'X';
    entry.header.extension[3] = 'T';
    entry.header.date = 0x18B1;
    entry.header.time = 0x73CA;
    entry.header.attributes = 0x8021;
    entry.compressed = 250;
    // The percentage is the share saved: 250 of 1000 bytes remain, so 75.0%.
    entry.restored = 1000;
    EXPECT_EQ(listLine(entry, false),
              "         250  \".TXT\"     1992-05-17 14:30:20  R--A  small     notes.txt.ZOV\n");
    EXPECT_EQ(listLine(entry, true),
              "         250         1000   75.0%  \".TXT\"     1992-05-17 14:30:20  R--A  small     notes.txt.ZOV\n");
    entry.header.attributes = 0x0020;
    // With nothing restored there is no ratio to compute, and the column shows "--". Clearing bit
    // 15 above turns "small" into "full".
    entry.restored = 0;
    EXPECT_EQ(listLine(entry, true),
              "         250            0      --  \".TXT\"     1992-05-17 14:30:20  ---A  full      notes.txt.ZOV\n");
    EXPECT_EQ(listTotals(300, 1200, true), "         300         1200   75.0%  (totals)\n");
}

TEST(ToolProgress, PercentRateAndTimeLeft) {
    EXPECT_EQ(progressText("a.txt", 50, 100, 1.0), "a.txt   50%  50.0 B/s  0:01 left");
    // 3 MiB in 2 seconds is 1.5 MiB/s, and the 9 MiB still to come take 6 seconds at that rate.
    EXPECT_EQ(progressText("a.txt", 3 << 20, 12 << 20, 2.0), "a.txt   25%  1.5 MiB/s  0:06 left");
    // 28,792,800 bytes remain at 7200 a second, which is 3999 seconds; from an hour on, the time
    // gets an hours field.
    EXPECT_EQ(progressText("a", 7200, 7200 * 4000, 1.0), "a    0%  7.0 KiB/s  1:06:39 left");
    // Unknown total: no percentage, no time left.
    EXPECT_EQ(progressText("(stdin)", 2048, -1, 2.0), "(stdin)  1.0 KiB/s");
    // Past the expected end (a file that grew): 100 %, nothing left.
    EXPECT_EQ(progressText("a", 150, 100, 1.0), "a  100%  150.0 B/s  0:00 left");
    // A label of 60 characters is cut to 40, three dots and 37 of its own. With no time elapsed
    // the rate is 0.0 and the time left is dropped, so nothing is divided by zero.
    const std::string longLabel(60, 'x');
    EXPECT_EQ(progressText(longLabel, 0, 10, 0.0), "..." + std::string(37, 'x') + "    0%  0.0 B/s");
}

}  // namespace
