// Runs a program as a child process, without a shell, and collects what it
// did: its standard output and standard error (separately, byte for byte),
// its exit code or the signal that ended it, and whether it ran out of time.
//
//   ProcessResult r = runProcess(ZOV_PROGRAM, {"DATA.TXT"}, {.workDir = dir});
//   EXPECT_EQ(r.exitCode, 0);
//
// Header-only, POSIX (fork/exec/poll). Everything the child needs is
// prepared before fork, so the child only calls async-signal-safe functions.
#ifndef ZOV_TESTS_CLI_PROCESS_RUNNER_H
#define ZOV_TESTS_CLI_PROCESS_RUNNER_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace zovtest {

struct ProcessOptions {
    std::string workDir;                       // empty: the caller's directory
    std::vector<std::string> env;              // "NAME=value": set or replace; "NAME": remove
    std::string stdinPath = "/dev/null";       // standard input comes from this file
    std::string stdoutPath;                    // non-empty: standard output goes to this file instead of being captured
    std::chrono::milliseconds timeLimit{0};    // 0: none; else the child is killed (SIGKILL) when it is exceeded
    std::vector<std::pair<int, rlim_t>> limits;  // setrlimit(resource, {value, value}) in the child
    std::vector<int> ignoredSignals;           // set to SIG_IGN in the child (kept across exec)
    std::vector<int> cpus;                     // non-empty: the child may run on these processors only
    uid_t uid = static_cast<uid_t>(-1);        // run as this user and group (when run as root)
    gid_t gid = static_cast<gid_t>(-1);
    // Called with each piece of standard error as it arrives, e.g. to time it.
    std::function<void(std::string_view)> onStderr;
};

struct ProcessResult {
    bool started = false;   // false: fork, exec or a set-up step failed (see `error`)
    std::string error;
    int exitCode = -1;      // when the child exited
    int signal = 0;         // the signal that ended the child, 0 when it exited
    bool timedOut = false;
    std::string out;        // standard output (empty when redirected to stdoutPath)
    std::string err;        // standard error
    bool exited() const { return started && signal == 0; }
};

namespace detail {

inline std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::size_t eq = change.find('=');
        const std::string key = change.substr(0, eq);
        std::erase_if(env, [&](const std::string& entry) {
            return entry.compare(0, key.size(), key) == 0 && entry.size() > key.size() && entry[key.size()] == '=';
        });
        if (eq != std::string::npos) env.push_back(change);
    }
    return env;
}

// In the child: report the failing step and errno through the pipe, then exit.
[[noreturn]] inline void childFail(int reportFd, int step) {
    const int report[2] = {step, errno};
    ssize_t ignored = ::write(reportFd, report, sizeof report);
    (void)ignored;
    _exit(127);
}

}  // namespace detail

inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                                const ProcessOptions& options = {}) {
    ProcessResult result;
    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = detail::mergedEnvironment(options.env);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, reportPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(reportPipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], reportPipe[0], reportPipe[1]})
            if (fd >= 0) ::close(fd);
        return result;
    }
    const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();
    const char* stdinPath = options.stdinPath.c_str();
    const char* stdoutPath = options.stdoutPath.empty() ? nullptr : options.stdoutPath.c_str();

    const pid_t pid = fork();
    if (pid < 0) {
        result.error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], reportPipe[0], reportPipe[1]}) ::close(fd);
        return result;
    }
    if (pid == 0) {
        const int report = reportPipe[1];
        const int in = ::open(stdinPath, O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0) detail::childFail(report, 1);
        if (stdoutPath) {
            const int out = ::open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) detail::childFail(report, 2);
        } else if (dup2(outPipe[1], STDOUT_FILENO) < 0) {
            detail::childFail(report, 2);
        }
        if (dup2(errPipe[1], STDERR_FILENO) < 0) detail::childFail(report, 3);
        for (const auto& [resource, value] : options.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0) detail::childFail(report, 4);
        }
        if (!options.cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : options.cpus) CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) detail::childFail(report, 8);
        }
        for (int sig : options.ignoredSignals) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(sig, &ignore, nullptr);
        }
        if (options.gid != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0))
            detail::childFail(report, 5);
        if (options.uid != static_cast<uid_t>(-1) && setuid(options.uid) != 0) detail::childFail(report, 5);
        if (workDir && chdir(workDir) != 0) detail::childFail(report, 6);
        execve(argv[0], argv.data(), envp.data());
        detail::childFail(report, 7);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(reportPipe[1]);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + options.timeLimit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[1 << 16];
    while (open > 0) {
        int timeout = -1;
        if (options.timeLimit.count() > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                kill(pid, SIGKILL);
                result.timedOut = true;
                break;
            }
            timeout = static_cast<int>(left);
        }
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
            if (i == 1 && options.onStderr) options.onStderr(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int report[2] = {0, 0};
    const ssize_t got = ::read(reportPipe[0], report, sizeof report);
    ::close(reportPipe[0]);
    if (got == static_cast<ssize_t>(sizeof report)) {
        static const char* const steps[] = {"", "stdin", "stdout", "stderr", "setrlimit", "set user", "chdir", "exec", "set processors"};
        result.error = std::string(steps[report[0]]) + ": " + std::strerror(report[1]);
        return result;
    }
    result.started = true;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace zovtest

#endif
