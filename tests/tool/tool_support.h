// Pieces of the zovtool process tests beyond those shared with the zov and
// voz tests: the program's path and a run with standard error on a terminal.
#ifndef ZOV_TESTS_TOOL_TOOL_SUPPORT_H
#define ZOV_TESTS_TOOL_TOOL_SUPPORT_H

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace zovtest {

inline const std::string ZOVTOOL = ZOVTOOL_PROGRAM;

// Runs zovtool in `dir` with TZ=UTC.
inline ProcessResult tool(const std::vector<std::string>& args, const fs::path& dir, ProcessOptions options = {}) {
    return run(ZOVTOOL, args, dir, std::move(options));
}

// zovtool's argument vector for execv, made before fork.
struct ToolArguments {
    explicit ToolArguments(const std::vector<std::string>& args) : strings{ZOVTOOL} {
        strings.insert(strings.end(), args.begin(), args.end());
        for (std::string& a : strings) pointers.push_back(a.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// All corpus files one after another: an input that takes zovtool a few
// tenths of a second.
inline Bytes wholeCorpus() {
    Bytes all;
    for (const auto& entry : fs::directory_iterator(CORPUS)) {
        const Bytes b = readBytes(entry.path());
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// The corpus `times` over: an input that lasts long enough, even on a fast
// processor, for what a test does while it is compressed (a signal, the
// progress bar's first redraw at 100 ms).
inline Bytes repeatedCorpus(int times) {
    const Bytes corpus = wholeCorpus();
    Bytes all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), corpus.begin(), corpus.end());
    return all;
}

struct TerminalResult {
    int exitCode = -1;
    std::string screen;  // everything written to the terminal
};

// Runs zovtool in `dir` with its standard input, output and error on a
// pseudo-terminal.
inline TerminalResult onTerminal(const std::vector<std::string>& args, const fs::path& dir) {
    ToolArguments argv(args);
    const std::string workDir = dir.string();
    TerminalResult result;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) _exit(126);
        execv(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the child has gone
        result.screen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// Starts zovtool in `dir`, sends it `sig` after `delay` and returns how it
// ended: the signal's number when it ended by it, else 1000 + its exit code.
inline int interrupted(const std::vector<std::string>& args, const fs::path& dir, std::chrono::milliseconds delay,
                       int sig) {
    ToolArguments argv(args);
    const std::string workDir = dir.string();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || chdir(workDir.c_str()) != 0) _exit(126);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, sig);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

// Gives the entries `names` under `dir` to `user` (when the tests run as
// root and the user is another), so that runs as that user own them.
inline void handOver(const TestUser& user, const fs::path& dir, const std::vector<std::string>& names) {
    if (user.uid == static_cast<uid_t>(-1)) return;
    for (const std::string& name : names) ASSERT_EQ(chown((dir / name).c_str(), user.uid, user.gid), 0) << name;
}

// Every input whose known compressed file lies in tests/data/golden, and
// every corpus file: the names and contents the round trips take.
struct Sample {
    std::string label;
    fs::path path;
};

inline void PrintTo(const Sample& s, std::ostream* os) { *os << s.label; }

inline std::string labelOf(const std::string& prefix, const fs::path& path) {
    std::string label = prefix;
    for (char c : path.filename().string()) label += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return label;
}

inline std::vector<Sample> samples() {
    std::vector<Sample> all;
    for (const auto& dir : {GOLDEN_INPUTS, CORPUS})
        for (const auto& entry : fs::directory_iterator(dir))
            all.push_back({labelOf(dir == CORPUS ? "corpus_" : "golden_", entry.path()), entry.path()});
    std::sort(all.begin(), all.end(), [](const Sample& a, const Sample& b) { return a.label < b.label; });
    return all;
}

}  // namespace zovtest

#endif
