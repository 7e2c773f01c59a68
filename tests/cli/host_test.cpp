// The host mapping of MS-DOS attributes, dates and times, and the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../utc_time.h"
#include "cli_support.h"
#include "host.h"

namespace {

using zov::host::DosStamp;

// Sets TZ for the test and puts the old value back afterwards.
class ZoneGuard {
public:
    // TZ belongs to the whole process, so a guard must outlive each conversion made under its
    // zone, and guards in one scope must not overlap with work in another zone. The tzset() after
    // each change makes the C library take up the new value.
    explicit ZoneGuard(const char* zone) {
        // The old value is copied into a string before setenv, because the pointer from getenv may
        // no longer be valid after it. The comma puts both assignments under the one condition.
        if (const char* old = std::getenv("TZ")) saved_ = old, hadValue_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        // A TZ that was not set is removed again rather than set to an empty string, which the C
        // library treats differently.
        if (hadValue_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadValue_ = false;
};

using zovtime::utc;

// Packs the years since 1980 from bit 9, the month from bit 5 and the day from bit 0: 17 May 1992
// gives 12 << 9 | 5 << 5 | 17 = 6144 + 160 + 17 = 0x18B1. Nothing is range-checked, so the tests
// of invalid words can build month 13 or day 0 with it.
std::uint16_t dosDate(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs the hour from bit 11, the minute from bit 5 and half the seconds from bit 0: 14:30:20
// gives 28672 + 960 + 10 = 0x73CA. The division drops an odd second, so 14:30:21 gives the same
// word.
std::uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(DosStamp, LocalTimePackedAndClamped) {
    struct Case {
        const char* zone;
        std::int64_t seconds;
        std::uint16_t date, time;
    };
    // In these TZ strings the sign counts westward: XST-2 is two hours ahead of UTC, so 14:30:20
    // becomes 16:30:20, and XST+5 is five behind, so 02:00 on the 17th becomes 21:00 on the 16th.
    // Seven bits of year end at 1980 + 127 = 2107; moments outside that span take the nearest end,
    // and INT64_MAX checks that a year too large for the C library's calendar does too.
    const Case cases[] = {
        {"UTC", utc(1992, 5, 17, 14, 30, 20), 0x18B1, 0x73CA},
        {"UTC", utc(1992, 5, 17, 14, 30, 21), 0x18B1, 0x73CA},  // 2-second resolution
        {"XST-2", utc(1992, 5, 17, 14, 30, 20), 0x18B1, dosTime(16, 30, 20)},
        {"XST+5", utc(1992, 5, 17, 2, 0, 0), dosDate(1992, 5, 16), dosTime(21, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2021, 7, 1, 12, 0, 0), dosDate(2021, 7, 1), dosTime(14, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2021, 1, 15, 12, 0, 0), dosDate(2021, 1, 15), dosTime(13, 0, 0)},
        {"UTC", utc(1980, 1, 1, 0, 0, 0), dosDate(1980, 1, 1), 0},
        {"UTC", utc(1979, 12, 31, 23, 59, 59), dosDate(1980, 1, 1), 0},
        {"UTC", 0, dosDate(1980, 1, 1), 0},
        {"UTC", -1000000000, dosDate(1980, 1, 1), 0},
        {"UTC", utc(2107, 12, 31, 23, 59, 59), dosDate(2107, 12, 31), dosTime(23, 59, 58)},
        {"UTC", utc(2108, 1, 1, 0, 0, 0), dosDate(2107, 12, 31), dosTime(23, 59, 58)},
        {"UTC", utc(2200, 6, 1, 0, 0, 0), dosDate(2107, 12, 31), dosTime(23, 59, 58)},
        {"UTC", INT64_MAX, dosDate(2107, 12, 31), dosTime(23, 59, 58)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
        // Made anew in each round, so the zone of one case is undone before the next begins.
        ZoneGuard zone(c.zone);
        const DosStamp stamp = zov::host::dosStampOf(c.seconds);
        EXPECT_EQ(stamp.date, c.date);
        EXPECT_EQ(stamp.time, c.time);
    }
}

// The opposite direction: the words are read as local time in the zone, so the same pair 0x18B1,
// 0x73CA means 14:30:20 UTC under UTC but 12:30:20 UTC under XST-2. Both ends of the range and two
// leap days must be accepted.
TEST(DosStamp, ValidWordsNameTheirLocalMoment) {
    struct Case {
        const char* zone;
        DosStamp stamp;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"UTC", {0x18B1, 0x73CA}, utc(1992, 5, 17, 14, 30, 20)},
        {"XST-2", {0x18B1, 0x73CA}, utc(1992, 5, 17, 12, 30, 20)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {dosDate(2021, 7, 1), dosTime(14, 0, 0)}, utc(2021, 7, 1, 12, 0, 0)},
        {"UTC", {dosDate(1980, 1, 1), 0}, utc(1980, 1, 1, 0, 0, 0)},
        {"UTC", {dosDate(2107, 12, 31), dosTime(23, 59, 58)}, utc(2107, 12, 31, 23, 59, 58)},
        {"UTC", {dosDate(1992, 2, 29), dosTime(12, 0, 0)}, utc(1992, 2, 29, 12, 0, 0)},
        {"UTC", {dosDate(2000, 2, 29), 0}, utc(2000, 2, 29, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        // No case expects -1, so a call that returned true without storing a result would fail the
        // comparison.
        std::int64_t seconds = -1;
        ASSERT_TRUE(zov::host::secondsOfDosStamp(c.stamp, seconds)) << c.stamp.date << " " << c.stamp.time;
        EXPECT_EQ(seconds, c.seconds);
    }
}

TEST(DosStamp, InvalidWordsAreRefused) {
    ZoneGuard zone("UTC");
    // Each word fits its bit fields yet names no real moment: four bits hold months up to 15, five
    // hold hours up to 31, six hold minutes up to 63, and a seconds field of 30 or 31 means 60 or
    // 62. The all-zero stamp fails through its month 0 and day 0.
    const DosStamp cases[] = {
        {dosDate(1992, 0, 17), 0},                          // month 0
        {dosDate(1992, 13, 17), 0},                         // month 13
        {static_cast<std::uint16_t>(dosDate(1992, 15, 1)), 0},
        {dosDate(1992, 5, 0), 0},                           // day 0
        {dosDate(1992, 2, 30), 0},                          // 30 February in a leap year
        {dosDate(1993, 2, 29), 0},                          // 29 February in a common year
        {dosDate(2100, 2, 29), 0},                          // 2100 is not a leap year
        {dosDate(1992, 2, 31), 0},
        {dosDate(1992, 4, 31), 0},
        {dosDate(1992, 5, 17), static_cast<std::uint16_t>(24 << 11)},   // hour 24
        {dosDate(1992, 5, 17), static_cast<std::uint16_t>(31 << 11)},
        {dosDate(1992, 5, 17), static_cast<std::uint16_t>(60 << 5)},    // minute 60
        {dosDate(1992, 5, 17), static_cast<std::uint16_t>(30)},          // 60 seconds
        {dosDate(1992, 5, 17), static_cast<std::uint16_t>(31)},
        {0, 0},
    };
    for (const DosStamp& stamp : cases) {
        // An arbitrary start value shows that a refusal leaves the caller's variable untouched.
        std::int64_t seconds = 12345;
        EXPECT_FALSE(zov::host::secondsOfDosStamp(stamp, seconds)) << stamp.date << " " << stamp.time;
        EXPECT_EQ(seconds, 12345);
    }
}

TEST(DosStamp, EvenSecondsSurviveTheRoundTrip) {
    // The range starts and stops about a day inside the representable years, so no zone's offset
    // pushes a moment into the clamped part. Midnight UTC on 2 January 1980 is still 19:00 on 1
    // January in EST5EDT; a day earlier would already be in 1979.
    for (const char* name : {"UTC", "XST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
        ZoneGuard zone(name);
        // Every 7 hours and 2 seconds over more than a century.
        for (std::int64_t t = utc(1980, 1, 2, 0, 0, 0); t < utc(2107, 12, 30, 0, 0, 0); t += 7 * 3600 + 2) {
            std::int64_t back = 0;
            ASSERT_TRUE(zov::host::secondsOfDosStamp(zov::host::dosStampOf(t), back)) << name << " " << t;
            const std::int64_t even = t - (t & 1);
            // The hour repeated when the clocks go back is ambiguous in local time.
            if (back != even) {
                // In the CET zone on 31 October 2021, 00:30 UTC and 01:30 UTC are both 02:30
                // local, and the stamp has no bit to tell them apart. Either answer is accepted,
                // so the result may be off by exactly one hour but by no other amount.
                ASSERT_EQ(std::abs(back - even), 3600) << name << " " << t;
            }
        }
    }
}

TEST(DosAttributes, ModeToWordAndBack) {
    // The archive bit 0x20 is expected for each of these regular files, and 0x01 (read-only) is
    // added when the owner's write bit is missing. Mode 0466 is therefore read-only although group
    // and others may write, and 0200 is not.
    EXPECT_EQ(zov::host::attributesOfMode(S_IFREG | 0644), 0x20);
    EXPECT_EQ(zov::host::attributesOfMode(S_IFREG | 0600), 0x20);
    EXPECT_EQ(zov::host::attributesOfMode(S_IFREG | 0444), 0x21);
    EXPECT_EQ(zov::host::attributesOfMode(S_IFREG | 0466), 0x21);  // only the owner's permission counts
    EXPECT_EQ(zov::host::attributesOfMode(S_IFREG | 0200), 0x20);

    // Attribute 0x01 takes the write bits away from owner, group and others alike, so 0666 becomes
    // 0444 and 0755 becomes 0555. Its absence grants nothing: 0444 with 0x20 stays 0444.
    const struct {
        unsigned mode;
        std::uint16_t attributes;
        unsigned expected;
    } cases[] = {
        {0644, 0x20, 0644}, {0644, 0x00, 0644}, {0644, 0x21, 0444}, {0666, 0x01, 0444}, {0755, 0x01, 0555},
        {0644, 0x06, 0644},  // hidden and system mean nothing here
        {0600, 0x27, 0400}, {0444, 0x20, 0444},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zov::host::modeWithAttributes(c.mode, c.attributes), c.expected) << std::oct << c.mode << " " << c.attributes;
}

// ---------------------------------------------------------------------------
// Output files: the target shows the old file or the finished new one.

TEST(OutputFileLifecycle, TargetChangesOnlyOnCommit) {
    using zovtest::listing;
    using zovtest::readBytes;
    using zovtest::writeText;
    const std::string fresh = "new bytes";
    const auto write = [&](zov::host::OutputFile& out) {
        return out.write(reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size());
    };
    const struct {
        const char* what;
        bool oldFileExists;
        int ending;  // 0 commit, 1 discard, 2 destroyed without either
        bool replaced;
    } cases[] = {
        {"commit over an old file", true, 0, true},   {"commit as a new file", false, 0, true},
        {"discard over an old file", true, 1, false}, {"discard as a new file", false, 1, false},
        {"destroyed over an old file", true, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zovtest::TempDir dir;
        const std::string target = (dir / "out.DAT").string();
        if (c.oldFileExists) writeText(target, "old");
        {
            // The inner block ends the object's life before the directory is listed below; the
            // "destroyed" case relies on the destructor alone to remove the temporary file.
            zov::host::OutputFile out;
            ASSERT_TRUE(out.create(target));
            ASSERT_TRUE(write(out));
            EXPECT_EQ(listing(dir.path()).size(), c.oldFileExists ? 2u : 1u) << "the temporary file is beside the target";
            if (c.oldFileExists) {
                EXPECT_EQ(readBytes(target), (zovtest::Bytes{'o', 'l', 'd'})) << "changed before the commit";
            }
            if (c.ending == 0) {
                EXPECT_TRUE(out.commit());
            }
            if (c.ending == 1) out.discard();
        }
        // One name must remain if the output was committed or an old file was there, and none
        // after a discard as a new file. A leftover temporary file would show up as an extra name.
        const bool exists = c.replaced || c.oldFileExists;
        EXPECT_EQ(listing(dir.path()), exists ? std::set<std::string>{"out.DAT"} : std::set<std::string>{});
        if (exists) {
            const zovtest::Bytes bytes = readBytes(target);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.replaced ? fresh : "old");
        }
    }
}

// One output after another, and two at once, in the same process.
TEST(OutputFileLifecycle, SeveralOutputs) {
    zovtest::TempDir dir;
    const std::uint8_t byte = 'x';
    // Runs for more rounds than there are pending slots, so a slot not given back after a commit
    // or a discard would in time make create() fail here. From the second round on, the commit of
    // "a" replaces the file of the round before.
    for (int round = 0; round < zov::host::OutputFile::MAX_PENDING_OUTPUTS + 2; ++round) {
        zov::host::OutputFile a, b;
        ASSERT_TRUE(a.create((dir / "a").string()));
        ASSERT_TRUE(b.create((dir / "b").string()));
        EXPECT_TRUE(a.write(&byte, 1) && b.write(&byte, 1));
        EXPECT_TRUE(a.commit());
        b.discard();
        EXPECT_EQ(zovtest::listing(dir.path()), std::set<std::string>{"a"});
    }
    // More pending at once than there are slots: the extra one is refused.
    std::vector<std::unique_ptr<zov::host::OutputFile>> pending;
    // Fills all the slots; this works only because the outputs of the loop above have ended and
    // hold none.
    for (int i = 0; i < zov::host::OutputFile::MAX_PENDING_OUTPUTS; ++i) {
        pending.push_back(std::make_unique<zov::host::OutputFile>());
        EXPECT_TRUE(pending.back()->create((dir / ("p" + std::to_string(i))).string()));
    }
    zov::host::OutputFile extra;
    EXPECT_FALSE(extra.create((dir / "extra").string()));
    // Destroying the uncommitted outputs must remove their temporary files, which leaves only the
    // "a" committed in the loop.
    pending.clear();
    EXPECT_EQ(zovtest::listing(dir.path()), std::set<std::string>{"a"});
}

// A target that cannot be replaced is refused before anything is created.
TEST(OutputFileLifecycle, TargetsThatCannotBeCreated) {
    zovtest::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    // This link points into a folder that does not exist, and the next one points to itself, so
    // neither leads to a place where a file could be made.
    std::filesystem::create_symlink("missing/x", dir / "dangling");
    std::filesystem::create_symlink("loop", dir / "loop");
    for (const std::string name : {"", "sub", "sub/", "missing/x", "dangling", "loop"}) {
        SCOPED_TRACE(name);
        zov::host::OutputFile out;
        // The empty name is passed as it is, since joining it to the directory would name the
        // directory instead.
        EXPECT_FALSE(out.create(name.empty() ? name : (dir / name).string()));
        EXPECT_EQ(zovtest::listing(dir.path()), (std::set<std::string>{"sub", "dangling", "loop"}));
        EXPECT_TRUE(zovtest::listing(dir / "sub").empty());
    }
}

// Each link of a chain is examined in the folder where it lies: one that
// another user made in a shared folder (sticky, world-writable) is not
// followed, however the name reaches it. create() gives the reason and
// makes nothing; the programs turn it into their refusal.
TEST(OutputFileLinks, EveryLinkOfAChainIsExamined) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link another owner (lchown) needs root";
    namespace fs = std::filesystem;
    // The second link always belongs to the other user; what decides is the folder it lies in. In
    // the first case the name starts in the private folder, but the chain still passes through the
    // shared one and is refused. In the last the shared folder holds only root's own link, so the
    // chain is followed.
    const struct {
        const char* first;   // root's link, to `second`
        const char* second;  // nobody's link, to ../target/file
        bool followed;
    } cases[] = {
        {"private/a", "shared/b", false},
        {"shared/a", "shared/b", false},
        {"shared/a", "private/b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " -> " + c.second);
        zovtest::TempDir dir;
        for (const char* folder : {"private", "shared", "target"}) fs::create_directory(dir / folder);
        // Set with chmod because the mode given at creation is cut by the umask, which could take
        // away the world-writable bits that make the folder shared.
        ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
        zovtest::writeText(dir / "target/file", "old");
        // A relative target is resolved from the folder where the link lies, so the same text
        // reaches target/file from "private" and from "shared".
        fs::create_symlink("../target/file", dir / c.second);
        // lchown changes the owner of the link itself; chown would follow it and change
        // target/file.
        ASSERT_EQ(lchown((dir / c.second).c_str(), 65534, 65534), 0);
        fs::create_symlink(dir / c.second, dir / c.first);
        const auto before = zovtest::snapshot(dir.path());

        zov::host::OutputFile out;
        // Clears any earlier error, so that the reason checked below comes from this create().
        zov::host::clearLastError();
        ASSERT_EQ(out.create((dir / c.first).string()), c.followed);
        if (!c.followed) {
            EXPECT_EQ(zov::host::lastError(), zov::host::ERROR_UNTRUSTED_LINK);
            EXPECT_EQ(zov::host::errorText(zov::host::lastError()),
                      "symbolic link of another user in a shared folder, not followed");
            EXPECT_EQ(zovtest::snapshot(dir.path()), before);
            continue;
        }
        const std::uint8_t fresh[] = {'n', 'e', 'w'};
        EXPECT_TRUE(out.write(fresh, sizeof fresh) && out.commit());
        EXPECT_EQ(zovtest::readBytes(dir / "target/file"), (zovtest::Bytes{'n', 'e', 'w'}));
        // The commit must replace the file at the end of the chain; a rename onto the name as
        // given would have put a regular file in place of the first link.
        EXPECT_TRUE(fs::is_symlink(dir / c.first) && fs::is_symlink(dir / c.second));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The console on a terminal.

namespace {

// What a terminal shows after `text`: a carriage return goes back to the
// start of the line, a line feed to the next line, other characters overwrite.
std::vector<std::string> screenOf(const std::string& text) {
    // Begins with one empty line, so text that ends in a line feed yields a last empty string.
    // Overwriting keeps the tail of a longer line: "abc\rX" shows "Xbc".
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) line[column] = c;
            else line.push_back(c);
            ++column;
        }
    }
    return lines;
}

// Runs `print` with the standard error on a pseudo-terminal and returns what
// the terminal received.
std::string onTerminal(const std::function<void()>& print) {
    // O_NOCTTY, here and on the other end, keeps the pseudo-terminal from becoming the controlling
    // terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    std::string received;
    // Read while the text is written: a terminal holds only a few KiB.
    std::thread reader([&] {
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    // Keeps the real standard error for later. startProgram() is called after each redirection,
    // once for the terminal and once for the restored descriptor, so the console starts afresh on
    // whichever is in place.
    const int saved = dup(STDERR_FILENO);
    dup2(terminal, STDERR_FILENO);
    zov::host::startProgram();
    print();
    // Must come before descriptor 2 is switched back, or text still held by the console would miss
    // the terminal.
    zov::host::flushConsole();
    // This also drops one of the two descriptors open on the terminal. The reader's loop ends only
    // when both are closed, so the join must come after the close of the other; `received` is not
    // read here before that join.
    dup2(saved, STDERR_FILENO);
    close(saved);
    zov::host::startProgram();
    close(terminal);  // the reader then sees the end (EIO)
    reader.join();
    close(master);
    return received;
}

}  // namespace

TEST(Console, TerminalShowsTheLastProgressLineWithoutEveryOneBefore) {
    std::string everyLine;
    const std::string received = onTerminal([&] {
        for (std::int64_t k = 1; k <= 5000; ++k) {
            zov::host::progressLineStarting();
            zov::host::printNumber(k * 256);
            zov::host::printMessage("-");
            zov::host::printNumber(12 + k * 70);
            zov::host::printMessage("\r");
            zov::host::progressLinePrinted();
            // Collects what the terminal would get if no progress line were left out, as the
            // measure for both the screen and the amount of output.
            everyLine += std::to_string(k * 256) + "-" + std::to_string(12 + k * 70) + "\r";
            if (k == 2500) {
                // Other text after a line keeps that line on the screen.
                zov::host::printMessage("\r\nhalf way\r\n");
                everyLine += "\r\nhalf way\r\n";
            }
        }
        zov::host::printMessage("\r\n");
        everyLine += "\r\n";
    });
    // Compares the screens rather than the bytes, since skipped lines would have been overwritten
    // anyway. A carriage return that the terminal adds before a line feed makes no difference
    // either.
    EXPECT_EQ(screenOf(received), screenOf(everyLine));
    // The line at k = 2500 must be complete when other text follows it: 2500 * 256 = 640000 and 12
    // + 2500 * 70 = 175012. The last line, k = 5000, gives 1280000 and 350012 in the same way.
    EXPECT_EQ(screenOf(received), (std::vector<std::string>{"640000-175012", "half way", "1280000-350012", ""}));
    // Most lines never reached the terminal.
    EXPECT_LT(received.size(), everyLine.size() / 10);
}
