// The programs under faults of their surroundings: a full disk, an
// unwritable directory, too little memory, Ctrl-C and the other signals
// that end a process, a link planted in a shared folder. In every case the
// input stays as it was and no output is left that looks complete.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "robust_support.h"

namespace zovrobust {
namespace {

const std::string ZOVTOOL = ZOVTOOL_PROGRAM;

// ---------------------------------------------------------------------------
// Helpers.

// A compressed file and the data it holds, made by zov in a scratch
// directory, stamped with GOLDEN_SECONDS: data.ZOV restores data.BIN.
struct Compressed {
    Bytes data;
    Bytes image;
};

Compressed compress(const Bytes& data) {
    TempDir scratch;
    writeBytes(scratch / "data.bin", data);
    setModified(scratch / "data.bin", GOLDEN_SECONDS);
    const ProcessResult r = run(ZOV, {"data.bin"}, scratch.path(), {});
    EXPECT_EQ(expectDocumentedZovEnd(r), 0);
    return {data, readBytes(scratch / "data.ZOV")};
}

// Runs voz on a copy of a compressed file in a directory of its own; the
// exit code tells whether the file was complete.
int restoreCopy(const Bytes& image) {
    TempDir other;
    writeBytes(other / "copy.ZOV", image);
    const ProcessResult r = run(VOZ, {"copy.ZOV"}, other.path(), {});
    return expectDocumentedVozEnd(r, "copy.ZOV", "copy.BIN");
}

// The mount namespace of this test process, made private, so that the
// mounts of a test are seen by it and its children only and vanish with it.
// Empty when mounting is possible, else the reason it is not.
std::string privateMounts() {
    static const std::string reason = []() -> std::string {
        if (unshare(CLONE_NEWNS) != 0) return std::string("cannot unshare the mount namespace: ") + std::strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return "";
    }();
    return reason;
}

// A tmpfs of `size` bytes at `where`, unmounted at the end of the scope.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& where, std::size_t size) : where_(where) {
        fs::create_directories(where);
        reason_ = privateMounts();
        if (!reason_.empty()) return;
        const std::string options = "size=" + std::to_string(size) + ",mode=0755";
        if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    // Empty when mounted.
    const std::string& reason() const { return reason_; }
    bool makeReadOnly() {
        return mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path where_;
    bool mounted_ = false;
    std::string reason_;
};

#define SKIP_UNLESS_MOUNTED(filesystem)                                          \
    do {                                                                         \
        if (!(filesystem).reason().empty()) GTEST_SKIP() << (filesystem).reason(); \
    } while (0)

// The children of this process (the program that a test runs).
std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == self)
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

// The threads of a process.
int threadsOf(pid_t pid) {
    int threads = 0;
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks) return 0;
    while (const dirent* entry = readdir(tasks)) threads += entry->d_name[0] != '.';
    closedir(tasks);
    return threads;
}

// The two ways zov runs on a large input: with its coder on a thread of its
// own where it may use two processors, and all on one thread where it may
// use one. `threads`: what zov runs on, past its first 256 KiB.
struct Processors {
    std::string what;
    std::vector<int> cpus;  // empty: those of this test
    int threads;
};

std::vector<Processors> processorSets() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {{"the processors of the test", {}, 0}};
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    return {{"the processors of the test", {}, CPU_COUNT(&set) >= 2 ? 2 : 1}, {"one processor", {first}, 1}};
}

// Options that send `sig` (SIGINT: as Ctrl-C on its terminal would) to the
// program once it has printed `lines` progress lines; `threads` receives
// the threads it ran at that moment.
ProcessOptions interruptAfterProgress(std::atomic<bool>& sent, int lines, int sig = SIGINT,
                                      std::shared_ptr<int> threads = nullptr) {
    ProcessOptions options;
    options.timeLimit = std::chrono::minutes(5);
    auto seen = std::make_shared<int>(0);
    options.onStderr = [&sent, seen, lines, sig, threads](std::string_view text) {
        for (const char c : text) *seen += c == '\r';
        if (sent || *seen < lines) return;
        for (const pid_t pid : children()) {
            if (threads) *threads = threadsOf(pid);
            kill(pid, sig);
        }
        sent = true;
    };
    return options;
}

// Progress lines past the first 256 KiB of input, where zov's coder thread
// has started.
constexpr int LINES_PAST_THE_CODER_THREAD = 2000;

// Data large enough for many progress lines: random bytes make a new
// context for almost every byte.
const Bytes& largeRandomData() {
    static const Bytes data = randomBytes(4u << 20, 2024);
    return data;
}

// A run of one program on large data whose output name already holds an
// older file: data.bin becomes data.ZOV, data.ZOV becomes data.BIN.
struct OverOldOutput {
    std::string program;
    std::string argument;
    std::string output;
};

const OverOldOutput OVER_OLD_OUTPUT[] = {
    {ZOV, "data.bin", "data.ZOV"},
    {VOZ, "data.ZOV", "data.BIN"},
};

// Puts the input of `c` and an older file of its output name into `dir`.
void prepareOverOldOutput(const OverOldOutput& c, const fs::path& dir);

// The input figure of the last progress line before the closing text, or -1
// when the console has none.
std::int64_t lastInputFigure(const std::string& err, const std::string& banner, const std::string& closing) {
    if (err.size() < banner.size() + closing.size()) return -1;
    const std::string lines = err.substr(banner.size(), err.size() - banner.size() - closing.size());
    if (lines.size() < 4 || lines.back() != '\r') return -1;
    const std::size_t before = lines.rfind('\r', lines.size() - 2);
    const std::string last = lines.substr(before == std::string::npos ? 0 : before + 1);
    return std::atoll(last.substr(0, last.find('-')).c_str());
}

void prepareOverOldOutput(const OverOldOutput& c, const fs::path& dir) {
    static const Bytes image = compress(largeRandomData()).image;
    writeBytes(dir / c.argument, c.program == ZOV ? largeRandomData() : image);
    writeBytes(dir / c.output, Bytes{'o', 'l', 'd'});
    setModified(dir / c.output, GOLDEN_SECONDS);
}

// ---------------------------------------------------------------------------
// A full disk.

TEST(FullDisk, ZovOutputOnDevFull) {
    TempDir dir;
    writeBytes(dir / "data.txt", randomBytes(100000, 1));
    fs::create_symlink("/dev/full", dir / "data.ZOV");
    const FileState input = fileState(dir / "data.txt");
    const ProcessResult r = run(ZOV, {"data.txt"}, dir.path());
    EXPECT_EQ(expectDocumentedZovEnd(r), 74);
    EXPECT_EQ(r.err, ZOV_BANNER + "Write error on output file.\r\n");
    EXPECT_TRUE(fileState(dir / "data.txt") == input);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"data.txt", "data.ZOV"}));
    EXPECT_EQ(fs::read_symlink(dir / "data.ZOV"), "/dev/full") << "the output's link did not stay as it was";
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(FullDisk, VozOutputOnDevFull) {
    TempDir dir;
    writeBytes(dir / "prog.ZOV", readBytes(GOLDEN / "prog.ZOV"));
    fs::create_symlink("/dev/full", dir / "prog.H");
    const FileState input = fileState(dir / "prog.ZOV");
    const ProcessResult r = run(VOZ, {"prog.ZOV"}, dir.path());
    EXPECT_EQ(expectDocumentedVozEnd(r, "prog.ZOV", "prog.H"), 74);
    EXPECT_EQ(r.err.substr(r.err.size() - 29), "Write error on output file.\r\n");
    EXPECT_TRUE(fileState(dir / "prog.ZOV") == input);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"prog.ZOV", "prog.H"}));
    EXPECT_EQ(fs::read_symlink(dir / "prog.H"), "/dev/full") << "the output's link did not stay as it was";
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// The compressed file does not fit: the input (a link to a file elsewhere)
// takes no room on the small file system, its random bytes do not
// compress. The disk fills early in the input, or past the point where
// the coder thread starts, on one processor or more.
TEST(FullDisk, ZovOnASmallFileSystem) {
    struct Case {
        std::size_t room;
        std::size_t input;
    };
    const Case cases[] = {{64 * 1024, 1 << 20}, {2 << 20, 4 << 20}};
    for (const Case& c : cases) {
        for (const Processors& processors : processorSets()) {
            SCOPED_TRACE(testing::Message() << c.room << " bytes of room, " << processors.what);
            TempDir dir;
            SmallFileSystem small(dir / "small", c.room);
            SKIP_UNLESS_MOUNTED(small);
            writeBytes(dir / "data.bin", randomBytes(c.input, 2));
            fs::create_symlink("../data.bin", dir / "small" / "data.txt");
            const FileState input = fileState(dir / "data.bin");
            ProcessOptions options;
            options.cpus = processors.cpus;
            const ProcessResult r = run(ZOV, {"data.txt"}, dir / "small", options);
            EXPECT_EQ(expectDocumentedZovEnd(r), 74);
            EXPECT_EQ(r.err.substr(r.err.size() - 29), "Write error on output file.\r\n");
            EXPECT_TRUE(fileState(dir / "data.bin") == input);
            EXPECT_EQ(listing(dir / "small"), std::set<std::string>{"data.txt"}) << "the failed output was not removed";
        }
    }
}

// 16 KiB of compressed zeros restore to 1 MiB, which does not fit.
TEST(FullDisk, VozOnASmallFileSystem) {
    TempDir dir;
    SmallFileSystem small(dir / "small", 64 * 1024);
    SKIP_UNLESS_MOUNTED(small);
    writeBytes(dir / "small" / "zeros.ZOV", readBytes(GOLDEN / "zeros.ZOV"));
    const FileState input = fileState(dir / "small" / "zeros.ZOV");
    const ProcessResult r = run(VOZ, {"zeros.ZOV"}, dir / "small");
    EXPECT_EQ(expectDocumentedVozEnd(r, "zeros.ZOV", "zeros.dat"), 74);
    EXPECT_EQ(r.err.substr(r.err.size() - 29), "Write error on output file.\r\n");
    EXPECT_TRUE(fileState(dir / "small" / "zeros.ZOV") == input);
    EXPECT_EQ(listing(dir / "small"), std::set<std::string>{"zeros.ZOV"}) << "the failed output was not removed";
}

// A file size limit, as a shell's ulimit -f sets it (its signal at the
// default action), makes the second write of the output fail. The run stops
// there rather than reading and coding the rest of its input, the older file
// of the output name stays as it was, and no temporary file is left.
//
// zov's output also fails past the point where its coder thread starts, on
// one processor or more: the same console either way.
TEST(FailedWrite, StopsAtOnceAndLeavesTheOlderOutput) {
    const std::string closing = "Write error on output file.\r\n";
    struct Case {
        OverOldOutput run;
        rlim_t limit;
        Processors processors;
    };
    std::vector<Case> cases;
    for (const OverOldOutput& c : OVER_OLD_OUTPUT) cases.push_back({c, 64 * 1024, {"", {}, 0}});
    for (const Processors& processors : processorSets()) cases.push_back({OVER_OLD_OUTPUT[0], 2 << 20, processors});
    std::string consoleOfLateFailure;
    for (const Case& k : cases) {
        const OverOldOutput& c = k.run;
        SCOPED_TRACE(testing::Message() << c.argument << ", " << k.limit << " bytes at most, " << k.processors.what);
        TempDir dir;
        prepareOverOldOutput(c, dir.path());
        const FileState input = fileState(dir / c.argument);
        const FileState older = fileState(dir / c.output);
        ProcessOptions options;
        options.limits = {{RLIMIT_FSIZE, k.limit}};
        options.cpus = k.processors.cpus;
        const ProcessResult r = run(c.program, {c.argument}, dir.path(), options);
        const bool zov = c.program == ZOV;
        EXPECT_EQ(zov ? expectDocumentedZovEnd(r) : expectDocumentedVozEnd(r, c.argument, c.output), 74);
        ASSERT_GE(r.err.size(), closing.size());
        EXPECT_EQ(r.err.substr(r.err.size() - closing.size()), closing);
        const std::int64_t reached = lastInputFigure(r.err, zov ? ZOV_BANNER : VOZ_BANNER, closing);
        EXPECT_GT(reached, 0) << "no progress line before the error";
        EXPECT_LT(reached, static_cast<std::int64_t>(k.limit) + (1 << 20))
            << "the run went on long after its output failed";
        EXPECT_TRUE(fileState(dir / c.argument) == input);
        EXPECT_TRUE(fileState(dir / c.output) == older) << "the older output was changed";
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{c.argument, c.output}));
        if (k.limit == 64 * 1024) continue;
        if (consoleOfLateFailure.empty()) {
            consoleOfLateFailure = r.err;
        } else {
            EXPECT_EQ(r.err, consoleOfLateFailure) << "the console differs from the other run's";
        }
    }
}

// ---------------------------------------------------------------------------
// An output directory that cannot be written.

// A read-only file system stops root as well.
TEST(UnwritableDirectory, ReadOnlyFileSystem) {
    TempDir dir;
    SmallFileSystem ro(dir / "ro", 256 * 1024);
    SKIP_UNLESS_MOUNTED(ro);
    writeBytes(dir / "ro" / "data.txt", randomBytes(5000, 3));
    writeBytes(dir / "ro" / "prog.ZOV", readBytes(GOLDEN / "prog.ZOV"));
    ASSERT_TRUE(ro.makeReadOnly()) << std::strerror(errno);
    const FileState text = fileState(dir / "ro" / "data.txt");
    const FileState compressed = fileState(dir / "ro" / "prog.ZOV");

    const ProcessResult z = run(ZOV, {"data.txt"}, dir / "ro");
    EXPECT_EQ(expectDocumentedZovEnd(z), 4);
    EXPECT_EQ(z.err, ZOV_BANNER + "File open error\r\n");
    const ProcessResult v = run(VOZ, {"prog.ZOV"}, dir / "ro");
    EXPECT_EQ(expectDocumentedVozEnd(v, "prog.ZOV", "prog.H"), 73);
    EXPECT_EQ(v.err, VOZ_BANNER + "Cannot create prog.H\r\n");

    EXPECT_TRUE(fileState(dir / "ro" / "data.txt") == text);
    EXPECT_TRUE(fileState(dir / "ro" / "prog.ZOV") == compressed);
    EXPECT_EQ(listing(dir / "ro"), (std::set<std::string>{"data.txt", "prog.ZOV"}));
}

// A directory without write permission, for a user that permissions bind
// (an unprivileged one when the tests run as root).
TEST(UnwritableDirectory, NoWritePermission) {
    TempDir dir;
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    writeBytes(locked / "data.txt", randomBytes(5000, 4));
    writeBytes(locked / "prog.ZOV", readBytes(GOLDEN / "prog.ZOV"));
    ProcessOptions options;
    unprivilegedUser().applyTo(options);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const char* name : {"data.txt", "prog.ZOV"}) ASSERT_EQ(chmod((locked / name).c_str(), 0644), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const FileState text = fileState(locked / "data.txt");
    const FileState compressed = fileState(locked / "prog.ZOV");

    const ProcessResult z = run(ZOV, {"data.txt"}, locked, options);
    EXPECT_EQ(expectDocumentedZovEnd(z), 4);
    EXPECT_EQ(z.err, ZOV_BANNER + "File open error\r\n");
    const ProcessResult v = run(VOZ, {"prog.ZOV"}, locked, options);
    EXPECT_EQ(expectDocumentedVozEnd(v, "prog.ZOV", "prog.H"), 73);
    EXPECT_EQ(v.err, VOZ_BANNER + "Cannot create prog.H\r\n");

    EXPECT_TRUE(fileState(locked / "data.txt") == text);
    EXPECT_TRUE(fileState(locked / "prog.ZOV") == compressed);
    EXPECT_EQ(listing(locked), (std::set<std::string>{"data.txt", "prog.ZOV"}));
    chmod(locked.c_str(), 0755);
}

// ---------------------------------------------------------------------------
// Too little memory: the model cannot grow. The run ends with "MAE" and exit
// code 255, and what was written so far stays, by design.

// The model reserves the largest power of two the system grants: here
// 128 MiB, beside up to 64 MiB of the program's other mappings. Random bytes
// fill that within 4 MiB (their order-3 pages alone take 64 MiB once nearly
// every pair of bytes has been seen), but not within the first 256 KiB.
constexpr rlim_t SMALL_ADDRESS_SPACE = 192u << 20;

// Random bytes that outgrow it, with room to spare.
const Bytes& exhaustingData() {
    static const Bytes data = randomBytes(8u << 20, 2024);
    return data;
}

ProcessOptions withSmallAddressSpace() {
    ProcessOptions options;
    options.limits = {{RLIMIT_AS, SMALL_ADDRESS_SPACE}};
    options.timeLimit = std::chrono::minutes(5);
    return options;
}

// Past the first 256 KiB, with the coder on its own thread where two
// processors are free, and on one processor.
TEST(MemoryExhaustion, Zov) {
    if (sanitizedPrograms()) GTEST_SKIP() << "AddressSanitizer cannot run under a small address space limit";
    for (const Processors& processors : processorSets()) {
        SCOPED_TRACE(processors.what);
        TempDir dir;
        writeBytes(dir / "data.bin", exhaustingData());
        const FileState input = fileState(dir / "data.bin");
        ProcessOptions options = withSmallAddressSpace();
        options.cpus = processors.cpus;
        const ProcessResult r = run(ZOV, {"data.bin"}, dir.path(), options);
        ASSERT_EQ(expectDocumentedZovEnd(r), 255) << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
        EXPECT_EQ(r.err.substr(r.err.size() - 5), "\r\nMAE");
        EXPECT_GT(lastInputFigure(r.err, ZOV_BANNER, "\r\nMAE"), 1 << 18) << "the memory ran out early";
        EXPECT_TRUE(fileState(dir / "data.bin") == input);
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"data.bin", "data.ZOV"}));
        // The partial compressed file does not pass for a whole one.
        const Bytes partial = readBytes(dir / "data.ZOV");
        EXPECT_EQ(restoreCopy(partial), 255);
    }
}

TEST(MemoryExhaustion, Voz) {
    if (sanitizedPrograms()) GTEST_SKIP() << "AddressSanitizer cannot run under a small address space limit";
    const Compressed c = compress(exhaustingData());
    TempDir dir;
    writeBytes(dir / "data.ZOV", c.image);
    const FileState input = fileState(dir / "data.ZOV");
    const ProcessResult r = run(VOZ, {"data.ZOV"}, dir.path(), withSmallAddressSpace());
    ASSERT_EQ(expectDocumentedVozEnd(r, "data.ZOV", "data.BIN"), 255)
        << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
    EXPECT_EQ(r.err.substr(r.err.size() - 5), "\r\nMAE");
    EXPECT_TRUE(fileState(dir / "data.ZOV") == input);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"data.ZOV", "data.BIN"}));
    // The partial file: shorter than the data, a prefix of it, and without
    // the stored time.
    const Bytes partial = readBytes(dir / "data.BIN");
    EXPECT_LT(partial.size(), c.data.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), c.data.begin()));
    EXPECT_NE(statOfSeconds(dir / "data.BIN"), GOLDEN_SECONDS);
}

// ---------------------------------------------------------------------------
// Ctrl-C in the middle of a run.

// Early in the input, and past the start of the coder thread, on one
// processor or more; the thread is seen running where it must.
TEST(Interrupt, ZovLeavesTheInputAndNoCompleteOutput) {
    for (const int lines : {200, LINES_PAST_THE_CODER_THREAD}) {
        for (const Processors& processors : processorSets()) {
            SCOPED_TRACE(testing::Message() << lines << " progress lines, " << processors.what);
            TempDir dir;
            writeBytes(dir / "data.bin", largeRandomData());
            setModified(dir / "data.bin", GOLDEN_SECONDS);
            const FileState input = fileState(dir / "data.bin");
            std::atomic<bool> sent{false};
            auto threads = std::make_shared<int>(0);
            ProcessOptions options = interruptAfterProgress(sent, lines, SIGINT, threads);
            options.cpus = processors.cpus;
            const ProcessResult r = run(ZOV, {"data.bin"}, dir.path(), options);
            ASSERT_TRUE(sent) << "the run ended before it could be interrupted: " << r.err.substr(0, 200);
            EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
            EXPECT_EQ(r.signal, SIGINT) << "exit code " << r.exitCode;
            // The console reaches the test in batches of many lines, so early in
            // the input the run may already have passed the start of its coder
            // thread; on one processor it never starts one, and far past that
            // start it must be running.
            if (lines == 200)
                EXPECT_LE(*threads, processors.threads) << "threads of zov when interrupted";
            else
                EXPECT_EQ(*threads, processors.threads) << "threads of zov when interrupted";
            EXPECT_TRUE(fileState(dir / "data.bin") == input) << "the interrupted run changed its input";
            for (const std::string& name : listing(dir.path()))
                EXPECT_TRUE(name == "data.bin" || name == "data.ZOV") << "left behind: " << name;
            // Whatever reached the disk must not pass for a whole compressed file.
            if (fs::exists(dir / "data.ZOV")) {
                EXPECT_NE(restoreCopy(readBytes(dir / "data.ZOV")), 0);
            }
        }
    }
}

// Every signal that ends a process by default and that another process may
// send, but SIGKILL, which nothing catches, and SIGPIPE and SIGXFSZ, which
// the programs ignore.
const std::vector<int>& fatalSignals() {
    static const std::vector<int> signals = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                             SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
                                             SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
    return signals;
}

// No core file in the test's directory after SIGQUIT or SIGXCPU.
constexpr std::pair<int, rlim_t> NO_CORE_FILE{RLIMIT_CORE, 0};

// The signals' default actions in this process while it lasts, so that the
// programs start with them: a test started in the background of a shell
// has SIGINT and SIGQUIT ignored, which the programs would keep.
class DefaultActions {
public:
    DefaultActions() {
        for (const int sig : fatalSignals()) {
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            sigaction(sig, &action, &saved_.emplace_back());
        }
    }
    ~DefaultActions() {
        for (std::size_t i = 0; i < saved_.size(); ++i) sigaction(fatalSignals()[i], &saved_[i], nullptr);
    }
    DefaultActions(const DefaultActions&) = delete;
    DefaultActions& operator=(const DefaultActions&) = delete;

private:
    std::vector<struct sigaction> saved_;
};

// Ended by a signal while an older file of the output name exists: that
// file stays as it was, and no temporary file remains.
TEST(Interrupt, OlderOutputStaysAndNothingIsLeftBehind) {
    const DefaultActions defaults;
    for (const OverOldOutput& c : OVER_OLD_OUTPUT) {
        for (const int sig : fatalSignals()) {
            SCOPED_TRACE(c.argument + " " + strsignal(sig));
            TempDir dir;
            prepareOverOldOutput(c, dir.path());
            const FileState input = fileState(dir / c.argument);
            const FileState older = fileState(dir / c.output);
            std::atomic<bool> sent{false};
            ProcessOptions options = interruptAfterProgress(sent, LINES_PAST_THE_CODER_THREAD, sig);
            options.limits.push_back(NO_CORE_FILE);
            const ProcessResult r = run(c.program, {c.argument}, dir.path(), options);
            ASSERT_TRUE(sent) << "the run ended before it could be interrupted: " << r.err.substr(0, 200);
            EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
            EXPECT_EQ(r.signal, sig) << "exit code " << r.exitCode;
            EXPECT_TRUE(fileState(dir / c.argument) == input);
            EXPECT_TRUE(fileState(dir / c.output) == older) << "the older output was changed";
            EXPECT_EQ(listing(dir.path()), (std::set<std::string>{c.argument, c.output}));
        }
    }
}

// Writes `bytes` into the FIFO `pipe` once a reader has opened it, then
// sends `sig` to the children of this process as soon as a name beginning
// with `prefix` shows in `dir`, and closes the FIFO only after that: the
// reader is still waiting for input when the signal comes. Returns what
// went wrong, empty when nothing did.
std::string signalOnceTemporaryFileShows(const fs::path& pipe, const Bytes& bytes, const fs::path& dir,
                                         const std::string& prefix, int sig) {
    // A reader that is gone makes the write fail instead of ending the test.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    int fd;
    while ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || late()) return std::string("cannot open the FIFO: ") + std::strerror(errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string problem;
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) problem = "cannot write into the FIFO";
    bool shown = false;
    while (problem.empty() && !shown) {
        for (const std::string& name : listing(dir)) shown = shown || name.rfind(prefix, 0) == 0;
        if (shown) break;
        if (children().empty() || late()) problem = "no temporary file showed while the program ran";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (shown) {
        for (const pid_t pid : children()) kill(pid, sig);
    }
    ::close(fd);
    return problem;
}

// zovtool restoring from a pipe over an older file: the signal comes while
// the temporary file is there and zovtool waits for the rest of its input.
TEST(Interrupt, ZovtoolLeavesTheOlderOutputAndNothingElse) {
    Bytes start = compress(randomBytes(1 << 16, 31)).image;
    start.resize(4096);  // the header and some of the body, far from its end
    const DefaultActions defaults;
    for (const int sig : fatalSignals()) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        const fs::path pipe = dir / "in.ZOV";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
        writeText(dir / "out.BIN", "old");
        const FileState older = fileState(dir / "out.BIN");
        std::string problem;
        std::thread feeder([&] { problem = signalOnceTemporaryFileShows(pipe, start, dir.path(), ".out.BIN.", sig); });
        ProcessOptions options;
        options.stdinPath = pipe.string();
        options.timeLimit = std::chrono::minutes(2);
        options.limits.push_back(NO_CORE_FILE);
        const ProcessResult r = run(ZOVTOOL, {"-d", "-f", "-o", "out.BIN", "-"}, dir.path(), options);
        feeder.join();
        ASSERT_EQ(problem, "") << r.err;
        EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
        EXPECT_EQ(r.signal, sig) << "exit code " << r.exitCode << ": " << r.err;
        EXPECT_TRUE(fileState(dir / "out.BIN") == older) << "the older output was changed";
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.ZOV", "out.BIN"}));
    }
}

TEST(Interrupt, VozLeavesTheInputAndNoCompleteOutput) {
    const Compressed c = compress(largeRandomData());
    TempDir dir;
    writeBytes(dir / "data.ZOV", c.image);
    const FileState input = fileState(dir / "data.ZOV");
    std::atomic<bool> sent{false};
    const ProcessResult r = run(VOZ, {"data.ZOV"}, dir.path(), interruptAfterProgress(sent, 200));
    ASSERT_TRUE(sent) << "the run ended before it could be interrupted: " << r.err.substr(0, 200);
    EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
    EXPECT_EQ(r.signal, SIGINT) << "exit code " << r.exitCode;
    EXPECT_TRUE(fileState(dir / "data.ZOV") == input) << "the interrupted run changed its input";
    for (const std::string& name : listing(dir.path()))
        EXPECT_TRUE(name == "data.ZOV" || name == "data.BIN") << "left behind: " << name;
    if (fs::exists(dir / "data.BIN")) {
        const Bytes partial = readBytes(dir / "data.BIN");
        EXPECT_LT(partial.size(), c.data.size()) << "the interrupted run restored everything";
        EXPECT_TRUE(std::equal(partial.begin(), partial.end(), c.data.begin()));
        EXPECT_NE(statOfSeconds(dir / "data.BIN"), GOLDEN_SECONDS);
    }
}

// ---------------------------------------------------------------------------
// A symbolic link in a shared folder, where anyone may create a name.

// Who owns a folder or a link: the user who runs the program, another user,
// or root.
enum class Owner { user, other, root };

struct SharedFolderCase {
    const char* what;
    mode_t folderMode;
    Owner folderOwner;
    Owner linkOwner;
    bool asNobody;  // the program runs as nobody (the test runs as root)
    bool followed;
};

// The rule of fs.protected_symlinks: in a sticky world-writable folder a link
// is followed only when it belongs to the user or to the folder's owner.
const SharedFolderCase SHARED_FOLDER_CASES[] = {
    {"another user's link in a sticky world-writable folder", 01777, Owner::root, Owner::other, false, false},
    {"the same, met by an ordinary user", 01777, Owner::root, Owner::other, true, false},
    {"the user's own link there", 01777, Owner::root, Owner::user, false, true},
    {"a link of the folder's owner there", 01777, Owner::root, Owner::root, true, true},
    {"a link of the folder's owner, who is another user", 01777, Owner::other, Owner::other, false, true},
    {"another user's link in a world-writable folder that is not sticky", 0777, Owner::root, Owner::other, false, true},
    {"another user's link in a sticky folder that is not world-writable", 01770, Owner::root, Owner::other, false, true},
    {"the user's link in the user's own sticky world-writable folder", 01777, Owner::user, Owner::user, false, true},
};

// One program writing its output where a link stands: `input` is data.bin or
// data.ZOV, made beside the link; the output takes the name `output`.
struct LinkedOutput {
    const char* what;
    const std::string& program;
    std::vector<std::string> args;
    std::string input;
    std::string output;
};

const LinkedOutput LINKED_OUTPUTS[] = {
    {"zov", ZOV, {"data.bin"}, "data.bin", "data.ZOV"},
    {"voz", VOZ, {"data.ZOV"}, "data.ZOV", "data.BIN"},
    {"zovtool", ZOVTOOL, {"-f", "-o", "out", "data.bin"}, "data.bin", "out"},
    {"zovtool -d", ZOVTOOL, {"-d", "-f", "-o", "out", "data.ZOV"}, "data.ZOV", "out"},
};

// Runs every program of LINKED_OUTPUTS in every case that `take` accepts:
// in dir/shared (the case's folder) the output name is a link to
// dir/system/file, a file that anyone may write.
void runSharedFolderCases(bool (*take)(const SharedFolderCase&)) {
    static const Compressed data = compress(Bytes(300, 'z'));
    const bool root = geteuid() == 0;
    for (const SharedFolderCase& c : SHARED_FOLDER_CASES) {
        if (!take(c)) continue;
        const uid_t user = c.asNobody ? 65534 : geteuid();
        const uid_t other = user == 65534 ? 65533 : 65534;
        const auto uidOf = [&](Owner owner) { return owner == Owner::user ? user : owner == Owner::other ? other : 0; };
        for (const LinkedOutput& p : LINKED_OUTPUTS) {
            SCOPED_TRACE(std::string(c.what) + ", " + p.what);
            TempDir dir;
            fs::permissions(dir.path(), static_cast<fs::perms>(0755));
            const fs::path shared = dir / "shared", system = dir / "system";
            fs::create_directory(shared);
            fs::create_directory(system);
            fs::permissions(system, static_cast<fs::perms>(0777));
            writeText(system / "file", "a file of the system\n");
            fs::permissions(system / "file", static_cast<fs::perms>(0666));
            if (p.input == "data.bin") {
                writeBytes(shared / p.input, data.data);
                setModified(shared / p.input, GOLDEN_SECONDS);
            } else {
                writeBytes(shared / p.input, data.image);
            }
            fs::create_symlink(system / "file", shared / p.output);
            if (root) {
                ASSERT_EQ(lchown((shared / p.output).c_str(), uidOf(c.linkOwner), uidOf(c.linkOwner)), 0);
                ASSERT_EQ(chown(shared.c_str(), uidOf(c.folderOwner), uidOf(c.folderOwner)), 0);
            }
            ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
            const auto before = snapshot(dir.path());

            ProcessOptions options;
            if (c.asNobody) options.uid = options.gid = 65534;
            const ProcessResult r = run(p.program, p.args, shared, options);
            ASSERT_TRUE(r.exited()) << r.error << " signal " << r.signal;
            EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
            EXPECT_TRUE(fs::is_symlink(shared / p.output)) << "the link is gone";
            if (c.followed) {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_TRUE(readBytes(system / "file") == (p.input == "data.bin" ? data.image : data.data))
                    << "the file that the link names does not hold the output";
                EXPECT_EQ(listing(system), std::set<std::string>{"file"});
                EXPECT_EQ(listing(shared), (std::set<std::string>{p.input, p.output}));
                continue;
            }
            if (p.program == ZOV) {
                EXPECT_EQ(expectDocumentedZovEnd(r, p.output), 77);
            } else if (p.program == VOZ) {
                EXPECT_EQ(expectDocumentedVozEnd(r, p.input, p.output), 77);
            } else {
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(r.err, "zovtool: " + p.output + ": symbolic link of another user in a shared folder, not followed\n");
            }
            EXPECT_EQ(snapshot(dir.path()), before) << "something was written";
        }
    }
}

// Nothing is written through the link: the run is refused with its own exit
// code and a message, and where the rule allows the link, it is followed.
TEST(SharedFolderLink, OnlyLinksOfTheUserOrTheFolderOwnerAreFollowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link another owner (lchown) and running as nobody need root; "
                        "SharedFolderLink.TheUsersOwnLinkIsFollowed runs for any user";
    runSharedFolderCases([](const SharedFolderCase& c) {
        return !(c.folderOwner == Owner::user && c.linkOwner == Owner::user);
    });
}

// What any user can make: a shared folder of one's own, one's own link in it.
TEST(SharedFolderLink, TheUsersOwnLinkIsFollowed) {
    runSharedFolderCases([](const SharedFolderCase& c) {
        return c.folderOwner == Owner::user && c.linkOwner == Owner::user && !c.asNobody;
    });
}

}  // namespace
}  // namespace zovrobust
