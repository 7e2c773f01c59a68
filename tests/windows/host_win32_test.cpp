// The Windows host layer in process: device names, attribute flags, the
// local-time conversions (run with TZ=Europe/Berlin, which has daylight
// saving time) and the file calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "host.h"

namespace {

namespace fs = std::filesystem;
using zov::host::DosStamp;

// Seconds since 1970 of a UTC date and time.
std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    FILETIME f;
    EXPECT_TRUE(SystemTimeToFileTime(&t, &f));
    const std::uint64_t ticks = (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks from 1601, so the ticks up to 1970 come off and ten
    // million make one second. The signed cast comes first because earlier dates, such as the one
    // in 1601 used below, give negative results.
    return (static_cast<std::int64_t>(ticks) - 116444736000000000) / 10000000;
}

// The MS-DOS words of a local date and time.
DosStamp words(int year, int month, int day, int hour, int minute, int second) {
    // The date word holds years since 1980 from bit 9, the month from bit 5 and the day below; the
    // time word holds hours, minutes and two-second steps. 17 May 1992, 14:30:20 gives 0x18B1 and
    // 0x73CA. Fields are not checked, so month 13 or hour 24 passes through unchanged, which the
    // test of invalid words depends on.
    return DosStamp{static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                    static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

bool inBerlin() {
    TIME_ZONE_INFORMATION zone;
    // Bias is the number of minutes to add to local time to get UTC, so UTC+1 is -60 and summer
    // time adds another -60. Other zones with these two values pass as well.
    return GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && zone.Bias == -60 && zone.DaylightBias == -60;
}

TEST(WindowsHost, DeviceNames) {
    // The last path component decides, in upper or lower case, without its extension or the spaces
    // before it, and a drive prefix does not matter. Port digits run from 1 to 9, so COM0 and
    // COM10 are ordinary names, and CON as a directory does not make the file in it a device.
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"CON", true},        {"con", true},          {"Nul.TXT", true},     {"AUX.ZOV", true},
        {"PRN", true},        {"COM1", true},         {"lpt9.dat", true},    {"NUL  .txt", true},
        {"dir\\CON.TXT", true}, {"dir/com3", true},   {"C:AUX", true},       {"CONIN$", true},
        {"COM0", false},      {"COM10", false},       {"LPT", false},        {"CONX", false},
        {"XCON.TXT", false},  {"NULL", false},        {"CON\\file.txt", false}, {"readme", false},
        {"a.CON", false},     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zov::host::isDeviceName(c.name), c.device) << c.name;
}

TEST(WindowsHost, AttributeFlags) {
    // The attribute word keeps the four MS-DOS bits of the file's flags.
    EXPECT_EQ(zov::host::attributesOfMode(FILE_ATTRIBUTE_NORMAL), 0x00);
    // The four bits are read-only 0x01, hidden 0x02, system 0x04 and archive 0x20, together 0x27;
    // archive with read-only makes 0x21.
    EXPECT_EQ(zov::host::attributesOfMode(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY), 0x21);
    EXPECT_EQ(zov::host::attributesOfMode(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_COMPRESSED), 0x06);
    EXPECT_EQ(zov::host::attributesOfMode(0x27 | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SPARSE_FILE), 0x27);
    // Setting them keeps the file's other flags; a bare file is "normal".
    const struct {
        // mode holds the flags the file has, attributes the word to apply. The four bits are
        // replaced, not merged: archive and read-only with a word of 0 leave no flag, which
        // Windows expresses as FILE_ATTRIBUTE_NORMAL, valid only on its own.
        unsigned mode;
        std::uint16_t attributes;
        unsigned expected;
    } cases[] = {
        {FILE_ATTRIBUTE_NORMAL, 0x02, FILE_ATTRIBUTE_HIDDEN},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0x00, FILE_ATTRIBUTE_NORMAL},
        {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE, 0x06, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | 0x06},
        {FILE_ATTRIBUTE_NORMAL, 0x27, 0x27},
        {FILE_ATTRIBUTE_NORMAL, 0x08 | 0x10 | 0x40, FILE_ATTRIBUTE_NORMAL},  // volume label, directory, device
    };
    for (const auto& c : cases)
        EXPECT_EQ(zov::host::modeWithAttributes(c.mode, c.attributes), c.expected) << std::hex << c.mode << " " << c.attributes;
}

TEST(WindowsHost, LocalTimeFollowsDaylightSavingTimeOfTheDate) {
    ASSERT_TRUE(inBerlin()) << "the test expects TZ=Europe/Berlin";
    const struct {
        std::int64_t seconds;
        DosStamp stamp;
    } cases[] = {
        {utc(1992, 5, 17, 12, 30, 20), words(1992, 5, 17, 14, 30, 20)},   // summer: UTC+2
        {utc(1992, 1, 17, 13, 30, 20), words(1992, 1, 17, 14, 30, 20)},   // winter: UTC+1
        {utc(2021, 7, 1, 22, 0, 1), words(2021, 7, 2, 0, 0, 0)},          // the next day; odd seconds go down
        {utc(1979, 12, 31, 23, 0, 0), words(1980, 1, 1, 0, 0, 0)},         // 1980 already in local time
        {utc(2107, 12, 31, 22, 59, 58), words(2107, 12, 31, 23, 59, 58)},  // the last stamp
    };
    // Each moment goes to a stamp and back. Stamps have two-second steps, so 22:00:01 UTC comes
    // back as 22:00:00, one second less.
    for (const auto& c : cases) {
        const DosStamp stamp = zov::host::dosStampOf(c.seconds);
        EXPECT_EQ(stamp.date, c.stamp.date) << c.seconds;
        EXPECT_EQ(stamp.time, c.stamp.time) << c.seconds;
        std::int64_t back = 0;
        ASSERT_TRUE(zov::host::secondsOfDosStamp(stamp, back)) << c.seconds;
        EXPECT_EQ(back, c.seconds - c.seconds % 2) << c.seconds;
    }
}

TEST(WindowsHost, StampsOutsideTheRangeAreClamped) {
    const DosStamp first = words(1980, 1, 1, 0, 0, 0), last = words(2107, 12, 31, 23, 59, 58);
    // 0 is 1970, before the first stamp; -20000000000 lies even before 1601, where FILETIME starts
    // counting.
    for (const std::int64_t seconds : {std::int64_t{0}, utc(1601, 1, 2, 0, 0, 0), std::int64_t{-20000000000}}) {
        EXPECT_EQ(zov::host::dosStampOf(seconds).date, first.date) << seconds;
        EXPECT_EQ(zov::host::dosStampOf(seconds).time, first.time) << seconds;
    }
    // 2^50 seconds are about 1.1e22 ticks, more than 64 bits hold, so the range has to be checked
    // before any conversion to ticks.
    for (const std::int64_t seconds : {utc(2108, 1, 1, 12, 0, 0), utc(9999, 1, 1, 0, 0, 0), std::int64_t{1} << 50}) {
        EXPECT_EQ(zov::host::dosStampOf(seconds).date, last.date) << seconds;
        EXPECT_EQ(zov::host::dosStampOf(seconds).time, last.time) << seconds;
    }
}

TEST(WindowsHost, InvalidWordsNameNoMoment) {
    // 12 << 9 is the year 1992, a leap year, so 29 February is valid there but not in 1993. A time
    // word of 30 means second 60; the highest valid step is 29.
    const struct {
        DosStamp stamp;
        bool valid;
    } cases[] = {
        {words(1992, 2, 29, 12, 0, 0), true},
        {words(1993, 2, 29, 12, 0, 0), false},
        {words(1992, 4, 31, 12, 0, 0), false},
        {words(1992, 13, 1, 12, 0, 0), false},
        {DosStamp{static_cast<std::uint16_t>((12 << 9) | 1), 0}, false},  // month 0
        {DosStamp{static_cast<std::uint16_t>((12 << 9) | (1 << 5)), 0}, false},  // day 0
        {words(1992, 5, 17, 24, 0, 0), false},
        {words(1992, 5, 17, 23, 60, 0), false},
        {DosStamp{words(1992, 5, 17, 0, 0, 0).date, 30}, false},  // second 60
        {words(2107, 12, 31, 23, 59, 58), true},
    };
    for (const auto& c : cases) {
        std::int64_t seconds = 0;
        EXPECT_EQ(zov::host::secondsOfDosStamp(c.stamp, seconds), c.valid) << std::hex << c.stamp.date << " " << c.stamp.time;
    }
}

class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs that run side by side; tests within one process
        // reuse the name, and TearDown removes the directory between them.
        dir_ = fs::temp_directory_path() / ("zov-host-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Some tests leave read-only files, which Windows refuses to delete, so the flags are
        // cleared before remove_all.
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(dir_);
    }
    std::string name(const char* file) const { return (dir_ / file).string(); }
    // The temporary stream closes at the end of the statement, so the file is complete and its
    // handle released when the test goes on.
    void put(const char* file, const std::string& text) const { std::ofstream(dir_ / file, std::ios::binary) << text; }
    std::string content(const char* file) const {
        std::ifstream in(dir_ / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Names are compared exactly, so a listing shows both a changed spelling and a leftover
    // temporary file.
    std::set<std::wstring> listing() const {
        std::set<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().wstring());
        return names;
    }
    fs::path dir_;
};

TEST_F(WindowsFiles, SameFileByVolumeAndIndex) {
    // Equal content in both files rules out a comparison of bytes; the other spelling and the
    // detour through the parent directory rule out a comparison of path text.
    put("data.txt", "data");
    put("other.txt", "data");
    zov::host::InputFile input;
    ASSERT_EQ(input.open(name("data.txt"), true), zov::host::InputFile::OpenResult::ok);
    EXPECT_TRUE(input.isSameFile(name("data.txt")));
    EXPECT_TRUE(input.isSameFile(name("DATA.TXT")));
    EXPECT_TRUE(input.isSameFile((dir_ / ".." / dir_.filename() / "data.txt").string()));
    EXPECT_FALSE(input.isSameFile(name("other.txt")));
    EXPECT_FALSE(input.isSameFile(name("missing.txt")));
}

TEST_F(WindowsFiles, OnlyFilesAreInputs) {
    // One InputFile serves all four calls, so a refused open must leave it usable. Device names
    // and directories give notRegular, a missing name gives failed.
    zov::host::InputFile input;
    EXPECT_EQ(input.open("NUL", true), zov::host::InputFile::OpenResult::notRegular);
    EXPECT_EQ(input.open(name("CON.txt"), true), zov::host::InputFile::OpenResult::notRegular);
    EXPECT_EQ(input.open(dir_.string(), true), zov::host::InputFile::OpenResult::notRegular);  // as on POSIX
    EXPECT_EQ(input.open(name("missing"), true), zov::host::InputFile::OpenResult::failed);
}

TEST_F(WindowsFiles, NewFileGetsTimesAndAttributesBeforeItTakesTheName) {
    const std::int64_t moment = utc(1992, 5, 17, 12, 30, 20);
    {
        zov::host::OutputFile output;
        ASSERT_TRUE(output.create(name("out.txt")));
        const std::uint8_t bytes[] = {'a', 'b'};
        EXPECT_TRUE(output.write(bytes, sizeof bytes));
        // The final name must stay unused until commit, so the file appears there with its times
        // and attributes already set.
        EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
        output.setTimes(moment);
        output.setAttributes(0x27);
        EXPECT_TRUE(output.commit());
    }
    EXPECT_EQ(listing(), std::set<std::wstring>{L"out.txt"});
    EXPECT_EQ(GetFileAttributesW((dir_ / "out.txt").c_str()) & 0x27, 0x27u);
    zov::host::InputFile input;
    ASSERT_EQ(input.open(name("out.txt"), true), zov::host::InputFile::OpenResult::ok);
    EXPECT_EQ(input.modifiedSeconds(), moment);
    EXPECT_EQ(zov::host::attributesOfMode(input.mode()), 0x27);
}

TEST_F(WindowsFiles, ReplacedFileKeepsItsSpellingAndHiddenSystem) {
    put("data.txt", "old");
    ASSERT_TRUE(SetFileAttributesW((dir_ / "data.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    zov::host::OutputFile output;
    // Names the existing file in other letters. Nothing here calls setAttributes, so the hidden
    // and system flags found at the end can only come from the replaced file.
    ASSERT_TRUE(output.create(name("DATA.TXT")));
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    EXPECT_TRUE(output.write(bytes, sizeof bytes));
    EXPECT_EQ(content("data.txt"), "old");
    EXPECT_TRUE(output.commit());
    EXPECT_EQ(content("data.txt"), "new");
    EXPECT_EQ(listing(), std::set<std::wstring>{L"data.txt"});
    EXPECT_EQ(GetFileAttributesW((dir_ / "data.txt").c_str()) & 0x06, 0x06u);
}

TEST_F(WindowsFiles, DiscardedOrRefusedOutputLeavesTheTarget) {
    put("keep.txt", "old");
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    {
        // discard and destruction without commit must end alike, with the old content in place and
        // no temporary file in the listing.
        zov::host::OutputFile output;
        ASSERT_TRUE(output.create(name("keep.txt")));
        EXPECT_TRUE(output.write(bytes, sizeof bytes));
        output.discard();
    }
    {
        zov::host::OutputFile output;  // destroyed without commit
        ASSERT_TRUE(output.create(name("keep.txt")));
        EXPECT_TRUE(output.write(bytes, sizeof bytes));
    }
    EXPECT_EQ(content("keep.txt"), "old");
    EXPECT_EQ(listing(), std::set<std::wstring>{L"keep.txt"});

    // Set only now, because a read-only target makes create fail and the two blocks above need it
    // to succeed.
    ASSERT_TRUE(SetFileAttributesW((dir_ / "keep.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    fs::create_directory(dir_ / "sub");
    // The targets are a read-only file, a directory, a file under a missing directory, two device
    // names and a path without a file name. The final listing shows that refused calls leave
    // nothing behind.
    zov::host::OutputFile refused;
    for (const char* target : {"keep.txt", "sub", "missing\\x.txt", "NUL.TXT", "com1", "sub\\"})
        EXPECT_FALSE(refused.create(name(target))) << target;
    EXPECT_EQ(content("keep.txt"), "old");
    EXPECT_EQ(listing(), (std::set<std::wstring>{L"keep.txt", L"sub"}));
}

}  // namespace
