// zovtool's habits from gzip and friends: a ZOV file taken by its content,
// the name a stream restores under, -1 ... -9, -f over a read-only output,
// the time and permissions of a compressed file, a closed output pipe, and
// what -t checks and reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tool_support.h"

namespace {

using namespace zovtest;

// prog.ZOV (which holds prog.h, stored extension ".H") with another stored
// extension.
Bytes progWithExtension(const char extension[4]) {
    Bytes image = readBytes(GOLDEN / "prog.ZOV");
    std::memcpy(image.data() + 2, extension, 4);
    return image;
}

// -t checks what -d checks, the name included, and says it in the same
// words; -d takes a ZOV file by its content, whatever its name.
struct Stored {
    std::string label;
    std::string file;
    const char* extension;  // four bytes
    std::string fault;      // "" when it restores
    std::string restored;   // the file -d makes
};

void PrintTo(const Stored& s, std::ostream* os) { *os << s.label; }

class ToolStoredName : public ::testing::TestWithParam<Stored> {};

TEST_P(ToolStoredName, TestSaysWhatRestoringDoes) {
    const Stored& c = GetParam();
    TempDir dir;
    writeBytes(dir / c.file, progWithExtension(c.extension));
    const auto before = snapshot(dir.path());

    const ProcessResult t = tool({"-t", c.file}, dir.path());
    EXPECT_EQ(t.exitCode, c.fault.empty() ? 0 : 1);
    EXPECT_EQ(t.err, c.fault.empty() ? c.file + ": OK\n" : c.fault);

    const ProcessResult d = tool({"-d", c.file}, dir.path());
    EXPECT_EQ(d.exitCode, c.fault.empty() ? 0 : 1);
    EXPECT_EQ(d.err, c.fault);
    if (c.fault.empty()) {
        EXPECT_EQ(readBytes(dir / c.restored), readBytes(GOLDEN_INPUTS / "prog.h"));
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{c.file, c.restored}));
    } else {
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    // Written elsewhere, the stored name does not matter.
    const ProcessResult o = tool({"-d", "-o", "out", c.file}, dir.path());
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(readBytes(dir / "out"), readBytes(GOLDEN_INPUTS / "prog.h"));
    const ProcessResult p = tool({"-dc", c.file}, dir.path());
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_EQ(Bytes(p.out.begin(), p.out.end()), readBytes(GOLDEN_INPUTS / "prog.h"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolStoredName, ::testing::Values(
    Stored{"zov_name", "prog.ZOV", ".H\0\0", "", "prog.H"},
    Stored{"by_content", "prog.bin", ".H\0\0", "", "prog.H"},
    Stored{"by_content_without_dot", "notes", ".TXT", "", "notes.TXT"},
    Stored{"unsafe", "x.ZOV", "./\0\0", "zovtool: x.ZOV: the stored extension would make an unsafe name\n", ""},
    Stored{"control_byte", "x.ZOV", ".\x01\0\0", "zovtool: x.ZOV: the stored extension would make an unsafe name\n", ""},
    Stored{"unsafe_by_content", "data.bin", "./\0\0", "zovtool: data.bin: the stored extension would make an unsafe name\n", ""},
    Stored{"restores_onto_itself", "x.ZOV", ".ZOV", "zovtool: x.ZOV: is the input file\n", ""},
    Stored{"by_content_onto_itself", "program", ".   ", "zovtool: program: is the input file\n", ""},
    Stored{"no_name", ".ZOV", ".   ", "zovtool: .ZOV: restoring it would give no file name\n", ""}),
    [](const auto& p) { return p.param.label; });

// A stream compressed without --name stores '.' and three blanks; its file
// NAME.ZOV restores as NAME, not as the part of NAME before its first '.'
// (where "dir.tar.ZOV" gave "dir", a directory).
TEST(ToolStreamName, RestoresAsTheNameBeforeZov) {
    struct Case {
        std::string file;
        std::string restored;
    };
    for (const Case& c : {Case{"dir.tar.ZOV", "dir.tar"}, Case{"notes.txt.zov", "notes.txt"},
                          Case{"a.b.c.ZOV", "a.b.c"}, Case{"README.ZOV", "README"}}) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        fs::create_directory(dir / "dir");
        ProcessOptions stream;
        stream.stdinPath = (GOLDEN_INPUTS / "alice29.txt").string();
        stream.stdoutPath = (dir / c.file).string();
        ASSERT_EQ(tool({}, dir.path(), stream).exitCode, 0);
        const Bytes header = headerOf(dir / c.file);
        EXPECT_EQ(hex(Bytes(header.begin() + 2, header.begin() + 6)), "2E 20 20 20");
        const ProcessResult d = tool({"-d", c.file}, dir.path());
        ASSERT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(readBytes(dir / c.restored), readBytes(GOLDEN_INPUTS / "alice29.txt"));
    }
}

// The format has one way to compress: every level gives the same bytes.
TEST(ToolLevels, AreAcceptedAndChangeNothing) {
    TempDir dir;
    fs::copy_file(GOLDEN_INPUTS / "alice29.txt", dir / "alice29.txt");
    setModified(dir / "alice29.txt", GOLDEN_SECONDS);
    const Bytes golden = readBytes(GOLDEN / "alice29.ZOV");
    for (const char* level : {"-1", "-2", "-5", "-9", "--fast", "--best", "-9c"}) {
        SCOPED_TRACE(level);
        std::vector<std::string> args{level, "alice29.txt"};
        if (std::string(level) != "-9c") args.insert(args.begin(), "-c");
        const ProcessResult r = tool(args, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == golden);
    }
}

// -f replaces a read-only output, as gzip -f does; without -f it stays.
// Run as an ordinary user, for whom the file is truly read-only.
TEST(ToolForce, ReplacesAReadOnlyOutput) {
    const TestUser user = unprivilegedUser();
    ProcessOptions as;
    user.applyTo(as);
    TempDir dir;
    openUpFor(user, dir.path());
    fs::copy_file(GOLDEN_INPUTS / "prog.h", dir / "prog.h");
    writeText(dir / "prog.h.ZOV", "older");
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "prog.ZOV");
    writeText(dir / "prog.H", "older");
    handOver(user, dir.path(), {"prog.h", "prog.h.ZOV", "prog.ZOV", "prog.H"});
    for (const char* name : {"prog.h.ZOV", "prog.ZOV", "prog.H"}) fs::permissions(dir / name, static_cast<fs::perms>(0444));
    const ProcessResult kept = tool({"prog.h"}, dir.path(), as);
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_EQ(kept.err, "zovtool: prog.h.ZOV: already exists (-f replaces it)\n");
    EXPECT_EQ(readBytes(dir / "prog.h.ZOV"), Bytes({'o', 'l', 'd', 'e', 'r'}));

    const ProcessResult c = tool({"-f", "prog.h"}, dir.path(), as);
    EXPECT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(readBytes(dir / "prog.h.ZOV").size(), readBytes(GOLDEN / "prog.ZOV").size());
    EXPECT_EQ(statOf(dir / "prog.h.ZOV").st_mode & 0777, statOf(dir / "prog.h").st_mode & 0777);  // its input's
    const ProcessResult d = tool({"-d", "-f", "prog.ZOV"}, dir.path(), as);
    EXPECT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(readBytes(dir / "prog.H"), readBytes(GOLDEN_INPUTS / "prog.h"));
}

// The compressed file has its input's modification time (to the second)
// and permission bits; the restored one its stored time, as before.
TEST(ToolStamp, CompressedFileKeepsTimeAndPermissions) {
    TempDir dir;
    for (const unsigned mode : {0600u, 0640u, 0644u, 0755u, 0444u}) {
        SCOPED_TRACE(mode);
        const fs::path input = dir / ("in" + std::to_string(mode) + ".txt");
        fs::copy_file(GOLDEN_INPUTS / "prog.h", input);
        fs::permissions(input, static_cast<fs::perms>(mode));
        setModified(input, GOLDEN_SECONDS + 1);  // odd: the stored time keeps only even seconds
        const ProcessResult r = tool({input.filename().string()}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const fs::path output = input.string() + ".ZOV";
        EXPECT_EQ(statOf(output).st_mtim.tv_sec, GOLDEN_SECONDS + 1);
        EXPECT_EQ(statOf(output).st_mode & 07777, mode);

        fs::remove(input);
        const ProcessResult d = tool({"-d", output.filename().string()}, dir.path());
        ASSERT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(statOf(input).st_mtim.tv_sec, GOLDEN_SECONDS);
        EXPECT_EQ(hasAnyWriteBit(input), mode != 0444u);
    }
}

// A reader of standard output that goes away ends the run quietly, by
// SIGPIPE as a shell's `zovtool -dc x | head` expects, leaving no file.
TEST(ToolClosedPipe, EndsQuietlyBySigpipe) {
    struct Case {
        std::string label;
        std::vector<std::string> args;
        std::size_t readFirst;  // bytes the reader takes before it goes
    };
    TempDir dir;
    writeBytes(dir / "big.bin", wholeCorpus());
    ASSERT_EQ(tool({"big.bin"}, dir.path()).exitCode, 0);
    fs::copy_file(GOLDEN / "prog.ZOV", dir / "prog.ZOV");
    // Each run writes more than a pipe holds, so it meets the closed end.
    std::vector<std::string> list{"-l"};
    for (int i = 0; i < 2000; ++i) list.push_back("prog.ZOV");
    for (const Case& c : {Case{"restore", {"-dc", "big.bin.ZOV"}, 100}, Case{"compress", {"-c", "-f", "big.bin"}, 100},
                          Case{"restore_many", {"-dc", "prog.ZOV", "big.bin.ZOV", "prog.ZOV"}, 3000},
                          Case{"list", list, 0}}) {
        SCOPED_TRACE(c.label);
        const fs::path fifo = dir / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const auto before = snapshot(dir.path());
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            std::vector<char> buffer(c.readFirst + 1);
            std::size_t got = 0;
            while (fd >= 0 && got < c.readFirst) {
                const ssize_t n = ::read(fd, buffer.data(), c.readFirst - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (fd >= 0) ::close(fd);
        });
        ProcessOptions options;
        options.stdoutPath = fifo.string();
        const ProcessResult r = tool(c.args, dir.path(), options);
        reader.join();
        EXPECT_EQ(r.signal, SIGPIPE) << r.exitCode << " " << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(dir.path()), before);
        fs::remove(fifo);
    }
}

// -t: OK, and the bytes after the end mark when there are any (the status
// stays 0: -d restores the same file); -v says what was checked.
TEST(ToolTestReport, BytesAfterTheEndMarkAndWhatWasChecked) {
    struct Case {
        std::string label;
        Bytes tail;
        std::vector<std::string> options;
        std::string report;
    };
    const std::string checked =
        "; checked: the header, the name it restores under (prog.H), the data decoding to its end mark (1800 bytes); "
        "a ZOV file holds no checksum\n";
    for (const Case& c : {Case{"none", {}, {}, "prog.ZOV: OK\n"},
                          Case{"one", {0}, {}, "prog.ZOV: OK, 1 byte after the end mark\n"},
                          Case{"five", {1, 2, 3, 4, 5}, {}, "prog.ZOV: OK, 5 bytes after the end mark\n"},
                          Case{"another_file", readBytes(GOLDEN / "one.ZOV"), {},
                               "prog.ZOV: OK, " + std::to_string(fs::file_size(GOLDEN / "one.ZOV")) +
                                   " bytes after the end mark\n"},
                          Case{"quiet", {1, 2, 3}, {"-q"}, ""},
                          Case{"verbose", {}, {"-v"}, "prog.ZOV: OK" + checked},
                          Case{"verbose_with_tail", {9, 9}, {"-v"}, "prog.ZOV: OK, 2 bytes after the end mark" + checked}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Bytes image = readBytes(GOLDEN / "prog.ZOV");
        image.insert(image.end(), c.tail.begin(), c.tail.end());
        writeBytes(dir / "prog.ZOV", image);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-t", "prog.ZOV"});
        const ProcessResult r = tool(args, dir.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.report);
        // -d restores the file all the same.
        ASSERT_EQ(tool({"-d", "prog.ZOV"}, dir.path()).exitCode, 0);
        EXPECT_EQ(readBytes(dir / "prog.H"), readBytes(GOLDEN_INPUTS / "prog.h"));
    }
    // From a pipe, there is no name to check.
    ProcessOptions piped;
    piped.stdinPath = (GOLDEN / "prog.ZOV").string();
    TempDir dir;
    const ProcessResult p = tool({"-tv"}, dir.path(), piped);
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.err, "(stdin): OK; checked: the header, the data decoding to its end mark (1800 bytes); a ZOV file "
                     "holds no checksum\n");
}

}  // namespace
