// Many files: -r over directories, -T with several files at once (the same
// outputs, messages in the order of the files, the others go on after a
// failure), and the runner that hands the files out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "tool_support.h"

namespace {

using namespace zovtest;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// The part of each line before its first ':' (the file a report is about).
std::vector<std::string> subjects(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : lines(text)) {
        const std::string rest = line.rfind("zovtool: ", 0) == 0 ? line.substr(9) : line;
        out.push_back(rest.substr(0, rest.find(':')));
    }
    return out;
}

// top/ holds a.txt, b.txt.ZOV (a ZOV file already), sub/c.txt,
// sub/deeper/d.bin, a link to a.txt, a link to sub and a FIFO.
void makeTree(const fs::path& top) {
    fs::create_directories(top / "sub" / "deeper");
    fs::copy_file(GOLDEN_INPUTS / "prog.h", top / "a.txt");
    fs::copy_file(GOLDEN / "prog.ZOV", top / "b.txt.ZOV");
    fs::copy_file(GOLDEN_INPUTS / "alice29.txt", top / "sub" / "c.txt");
    fs::copy_file(GOLDEN_INPUTS / "one.dat", top / "sub" / "deeper" / "d.bin");
    fs::create_symlink("a.txt", top / "link.txt");
    fs::create_directory_symlink("sub", top / "linkdir");
    ASSERT_EQ(mkfifo((top / "fifo").c_str(), 0600), 0);
}

TEST(ToolRecursive, BothWaysOverATree) {
    TempDir dir;
    makeTree(dir / "top");
    const auto before = snapshot(dir.path());

    // One output for the files found is refused as for the files named.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-rc", "top"},
                                                 std::vector<std::string>{"-r", "-o", "x.ZOV", "top"}}) {
        const ProcessResult r = tool(args, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  std::string("zovtool: ") + (args.size() == 2 ? "-c compresses a single input" : "-o takes a single input") +
                      ": -r found 3 files");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }

    // Without -r a directory is an error of its own.
    const ProcessResult plain = tool({"top"}, dir.path());
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.err, "zovtool: top: is a directory (-r works on the files in it)\n");
    EXPECT_EQ(snapshot(dir.path()), before);

    // Every regular file not named .ZOV, in the order of the names; links
    // and the FIFO are passed over.
    const ProcessResult c = tool({"-rv", "top"}, dir.path());
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_EQ(subjects(c.err), (std::vector<std::string>{"top/a.txt", "top/sub/c.txt", "top/sub/deeper/d.bin",
                                                         "top/sub/deeper/d.bin"}));  // d.bin grew: a note
    for (const char* name : {"top/a.txt.ZOV", "top/sub/c.txt.ZOV", "top/sub/deeper/d.bin.ZOV"})
        EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / "top/link.txt.ZOV"));
    EXPECT_FALSE(fs::exists(dir / "top/b.txt.ZOV.ZOV"));
    EXPECT_EQ(listing(dir / "top" / "sub"), (std::set<std::string>{"c.txt", "c.txt.ZOV", "deeper"}));

    // -t, -l and -d take the files named .ZOV, b.txt.ZOV among them.
    const ProcessResult t = tool({"-rt", "top"}, dir.path());
    ASSERT_EQ(t.exitCode, 0) << t.err;
    EXPECT_EQ(t.err, "top/a.txt.ZOV: OK\ntop/b.txt.ZOV: OK\ntop/sub/c.txt.ZOV: OK\ntop/sub/deeper/d.bin.ZOV: OK\n");
    const ProcessResult l = tool({"-r", "--list", "top/sub"}, dir.path());
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_EQ(lines(l.out).size(), 4u);  // titles, two files, totals

    fs::remove(dir / "top/a.txt");
    fs::remove(dir / "top/sub/c.txt");
    fs::remove(dir / "top/sub/deeper/d.bin");
    const ProcessResult d = tool({"--recursive", "-d", "--rm", "top"}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(readBytes(dir / "top/a.txt"), readBytes(GOLDEN_INPUTS / "prog.h"));
    EXPECT_EQ(readBytes(dir / "top/b.H"), readBytes(GOLDEN_INPUTS / "prog.h"));
    EXPECT_EQ(readBytes(dir / "top/sub/c.txt"), readBytes(GOLDEN_INPUTS / "alice29.txt"));
    EXPECT_EQ(readBytes(dir / "top/sub/deeper/d.bin"), readBytes(GOLDEN_INPUTS / "one.dat"));
    EXPECT_EQ(listing(dir / "top"), (std::set<std::string>{"a.txt", "b.H", "sub", "link.txt", "linkdir", "fifo"}));
}

TEST(ToolRecursive, AnUnreadableDirectoryIsReportedInItsPlace) {
    const TestUser user = unprivilegedUser();
    ProcessOptions as;
    user.applyTo(as);
    TempDir dir;
    openUpFor(user, dir.path());
    fs::create_directories(dir / "top" / "closed");
    fs::create_directories(dir / "top" / "open");
    writeText(dir / "top" / "a.txt", "alpha");
    writeText(dir / "top" / "open" / "z.txt", "zulu");
    handOver(user, dir.path(), {"top", "top/closed", "top/open", "top/a.txt", "top/open/z.txt"});
    fs::permissions(dir / "top" / "closed", fs::perms::none);
    const ProcessResult r = tool({"-rq", "top"}, dir.path(), as);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "zovtool: top/closed: cannot be read: Permission denied\n");
    EXPECT_TRUE(fs::exists(dir / "top/a.txt.ZOV"));
    EXPECT_TRUE(fs::exists(dir / "top/open/z.txt.ZOV"));
}

// Puts the golden inputs and the corpus into `dir` with one time.
std::vector<std::string> placeSet(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::path& from : {GOLDEN_INPUTS, CORPUS})
        for (const auto& entry : fs::directory_iterator(from)) {
            const std::string name = entry.path().filename().string();
            if (fs::exists(dir / name)) continue;
            fs::copy_file(entry.path(), dir / name);
            fs::permissions(dir / name, static_cast<fs::perms>(0644));
            setModified(dir / name, GOLDEN_SECONDS);
            names.push_back(name);
        }
    std::sort(names.begin(), names.end());
    return names;
}

// Several files at once give the files one at a time gives, both ways, and
// -t and -l say the same.
TEST(ToolThreads, SameOutputsAsOneAtATime) {
    TempDir one, four;
    const std::vector<std::string> names = placeSet(one.path());
    ASSERT_EQ(placeSet(four.path()), names);
    ASSERT_GT(names.size(), 20u);
    std::vector<std::string> args1{"-T1"}, args4{"-T4"};
    args1.insert(args1.end(), names.begin(), names.end());
    args4.insert(args4.end(), names.begin(), names.end());
    const ProcessResult c1 = tool(args1, one.path());
    const ProcessResult c4 = tool(args4, four.path());
    ASSERT_EQ(c1.exitCode, 0) << c1.err;
    ASSERT_EQ(c4.exitCode, 0) << c4.err;
    EXPECT_EQ(c4.err, c1.err);  // the notes of the files that grew, in order
    std::vector<std::string> packed;
    for (const std::string& n : names) {
        EXPECT_TRUE(readBytes(one / (n + ".ZOV")) == readBytes(four / (n + ".ZOV"))) << n;
        packed.push_back(n + ".ZOV");
        fs::remove(four / n);
    }
    for (const char* mode : {"-t", "-lv"}) {
        std::vector<std::string> a1{mode, "-T1"}, a4{mode, "--threads=0"};
        a1.insert(a1.end(), packed.begin(), packed.end());
        a4.insert(a4.end(), packed.begin(), packed.end());
        const ProcessResult r1 = tool(a1, four.path());
        const ProcessResult r4 = tool(a4, four.path());
        EXPECT_EQ(r4.exitCode, 0) << mode;
        EXPECT_EQ(r4.err, r1.err) << mode;
        EXPECT_EQ(r4.out, r1.out) << mode;
    }
    std::vector<std::string> back{"-d", "-T4"};
    back.insert(back.end(), packed.begin(), packed.end());
    const ProcessResult d = tool(back, four.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    for (const std::string& n : names) {
        EXPECT_TRUE(readBytes(four / n) == readBytes(one / n)) << n;
        EXPECT_EQ(statOf(four / n).st_mtim.tv_sec, GOLDEN_SECONDS) << n;
    }
}

// A large file first, a missing and a damaged one in the middle: every -v
// report and error comes in the order of the arguments, the files after
// the failures are done, and the status is 1.
TEST(ToolThreads, MessagesInArgumentOrderAndFailuresStopNothing) {
    TempDir dir;
    writeBytes(dir / "big.bin", wholeCorpus());
    std::vector<std::string> args{"-v", "-T4", "big.bin"};
    std::vector<std::string> expected{"big.bin"};
    for (int i = 0; i < 10; ++i) {
        const std::string name = "small" + std::to_string(i) + ".txt";
        writeText(dir / name, std::string(1000 + 37 * i, static_cast<char>('a' + i)));
        args.push_back(name);
        expected.push_back(name);
        if (i == 4) {
            args.push_back("missing.txt");
            expected.push_back("missing.txt");
        }
    }
    const ProcessResult c = tool(args, dir.path());
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_EQ(subjects(c.err), expected) << c.err;
    EXPECT_NE(c.err.find("zovtool: missing.txt: No such file or directory\n"), std::string::npos);
    for (std::size_t i = 1; i < expected.size(); ++i)
        EXPECT_EQ(fs::exists(dir / (expected[i] + ".ZOV")), expected[i] != "missing.txt") << expected[i];

    // Restoring, with a damaged file in the middle, which leaves nothing.
    Bytes cut = readBytes(dir / "big.bin.ZOV");
    cut.resize(5000);
    writeBytes(dir / "bad.ZOV", cut);
    std::vector<std::string> back{"-d", "-v", "-f", "-T3", "big.bin.ZOV", "small0.txt.ZOV", "bad.ZOV", "small1.txt.ZOV"};
    const ProcessResult d = tool(back, dir.path());
    EXPECT_EQ(d.exitCode, 1);
    EXPECT_EQ(subjects(d.err), (std::vector<std::string>{"big.bin.ZOV", "small0.txt.ZOV", "bad.ZOV", "small1.txt.ZOV"}))
        << d.err;
    EXPECT_NE(d.err.find("zovtool: bad.ZOV: damaged: the data ends before its end mark\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "bad.BIN"));
    EXPECT_TRUE(readBytes(dir / "big.bin") == wholeCorpus());
}

// Files that would meet (one output for two inputs) are worked on one after
// another, so the second is refused as it would be with -T1.
TEST(ToolThreads, FilesThatMeetGoOneAtATime) {
    TempDir dir;
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    fs::create_directories(dir / "out");
    writeBytes(dir / "x" / "a.txt", wholeCorpus());
    writeText(dir / "y" / "a.txt", "short");
    const ProcessResult r = tool({"-T2", "-C", "out", "x/a.txt", "y/a.txt"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "zovtool: out/a.txt.ZOV: already exists (-f replaces it)\n");
    fs::remove(dir / "x" / "a.txt");
    ASSERT_EQ(tool({"-d", "-C", "x", "out/a.txt.ZOV"}, dir.path()).exitCode, 0);
    EXPECT_TRUE(readBytes(dir / "x" / "a.txt") == wholeCorpus());
}

// On a terminal, one bar for the whole batch.
TEST(ToolThreads, OneProgressBarForTheBatch) {
    TempDir dir;
    writeBytes(dir / "one.bin", wholeCorpus());
    writeBytes(dir / "two.bin", wholeCorpus());
    const TerminalResult bar = onTerminal({"-T2", "one.bin", "two.bin"}, dir.path());
    EXPECT_EQ(bar.exitCode, 0);
    EXPECT_NE(bar.screen.find("\r2 files  "), std::string::npos) << bar.screen;
    EXPECT_EQ(bar.screen.find("\rone.bin"), std::string::npos);
}

// The runner: the work goes to `threads` threads at once, the deliveries
// come in order on the calling thread, and a stop skips the rest.
TEST(RunInOrder, WorksAtOnceAndDeliversInOrder) {
    constexpr std::size_t COUNT = 12;
    std::atomic<int> running{0}, most{0};
    std::mutex lock;
    std::vector<std::size_t> delivered;
    std::vector<int> workers;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> stop{false};
    zovtool::runInOrder(
        COUNT, 4,
        [&](std::size_t i, int worker) {
            const int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // The first piece of work takes longest: the others finish before it.
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 300 : 20));
            const std::lock_guard<std::mutex> guard(lock);
            workers.push_back(worker);
            --running;
        },
        [&](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            delivered.push_back(i);
        },
        [] {}, stop);
    std::vector<std::size_t> order(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) order[i] = i;
    EXPECT_EQ(delivered, order);
    EXPECT_EQ(most.load(), 4);
    for (int w : workers) EXPECT_TRUE(w >= 0 && w < 4) << w;

    // A stop during the third piece of work: it is delivered, nothing after it.
    delivered.clear();
    zovtool::runInOrder(
        COUNT, 1, [&](std::size_t i, int) { if (i == 2) stop = true; }, [&](std::size_t i) { delivered.push_back(i); },
        [] {}, stop);
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
