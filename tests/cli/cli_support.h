// Shared pieces of the process-level tests (those of zov and voz, the
// robustness tests and the zovtool tests): the programs' paths, a temporary
// directory per test, file helpers, the fixed console texts and a run of a
// program as a child process.
#ifndef ZOV_TESTS_CLI_CLI_SUPPORT_H
#define ZOV_TESTS_CLI_CLI_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "process_runner.h"

#include "../utc_time.h"

namespace zovtest {

namespace fs = std::filesystem;

inline const std::string ZOV = ZOV_PROGRAM;
inline const std::string VOZ = VOZ_PROGRAM;
inline const fs::path TEST_DATA = ZOV_TEST_DATA;
inline const fs::path GOLDEN = TEST_DATA / "golden";
inline const fs::path GOLDEN_INPUTS = GOLDEN / "inputs";
inline const fs::path CORPUS = TEST_DATA / "corpus";

inline const std::string ZOV_BANNER = "ZOV file compressor.\r\nVersion 1.0 - free software, no warranty.\r\n";
inline const std::string VOZ_BANNER = "VOZ file decompressor\r\nVersion 1.0 - free software, no warranty.\r\n";

// 1992-05-17 14:30:20 UTC: the time of the known answers (words B1 18, CA 73).
constexpr std::int64_t GOLDEN_SECONDS = 706113020;

using Bytes = std::vector<std::uint8_t>;

using zovtime::utc;

inline Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline void writeText(const fs::path& path, const std::string& text) {
    writeBytes(path, Bytes(text.begin(), text.end()));
}

inline Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen() >> 24);
    return bytes;
}

// `size` bytes drawn from the first `values` byte values, each of them present.
inline Bytes bytesWithDistinctValues(std::size_t size, int values, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i < static_cast<std::size_t>(values) ? i : gen() % values);
    return bytes;
}

inline void setModified(const fs::path& path, std::int64_t seconds) {
    timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_sec = static_cast<time_t>(seconds);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline struct stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

inline bool hasAnyWriteBit(const fs::path& path) {
    return (statOf(path).st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

inline std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

inline Bytes headerOf(const fs::path& compressed) {
    Bytes bytes = readBytes(compressed);
    bytes.resize(std::min<std::size_t>(bytes.size(), 12));
    return bytes;
}

// The names in a directory (not recursive), to check that nothing was created.
inline std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Everything under `dir`: each entry's relative path with its kind, mode and
// content (a link's target), to check that a run changed nothing.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        struct stat info {};
        lstat(p.c_str(), &info);
        std::string description = std::to_string(info.st_mode) + " ";
        if (S_ISLNK(info.st_mode)) {
            description += "link " + fs::read_symlink(p).string();
            it.disable_recursion_pending();
        } else if (S_ISREG(info.st_mode)) {
            const Bytes bytes = readBytes(p);
            description += "file " + std::string(bytes.begin(), bytes.end());
        }
        entries[fs::relative(p, dir).string()] = description;
    }
    return entries;
}

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zov-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Make everything removable again (a test may leave read-only parts).
        for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// A copy of `program` that any user may run, whatever the permissions of the
// directories above it (a clone in /root is private to root). One copy of
// each program per test process, in a directory of its own.
inline std::string copyForAnyUser(const std::string& program) {
    static TempDir dir;
    static std::map<std::string, std::string> copies;
    auto [it, added] = copies.try_emplace(program);
    if (added) {
        fs::permissions(dir.path(), static_cast<fs::perms>(0755));
        const fs::path copy = dir / (std::to_string(copies.size()) + "-" + fs::path(program).filename().string());
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, static_cast<fs::perms>(0755));
        it->second = copy.string();
    }
    return it->second;
}

// Runs a program in `dir` with TZ=UTC, unless the options say otherwise,
// and with sanitizer settings that make a sanitizer report end the run with
// an exit code of its own (86, 87) that no program uses. A run as another
// user runs a copy of the program that the user can reach.
inline ProcessResult run(std::string program, const std::vector<std::string>& args, const fs::path& dir,
                         ProcessOptions options = {}) {
    if (options.uid != static_cast<uid_t>(-1)) program = copyForAnyUser(program);
    options.workDir = dir.string();
    options.env.insert(options.env.begin(), {"TZ=UTC", "ASAN_OPTIONS=abort_on_error=0:exitcode=86:detect_leaks=1",
                                             "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87"});
    if (options.timeLimit.count() == 0) options.timeLimit = std::chrono::minutes(5);
    return runProcess(program, args, options);
}

// The user that permission tests run as: an unprivileged one when the tests
// run as root (root may write read-only files), else the caller.
struct TestUser {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    void applyTo(ProcessOptions& options) const {
        options.uid = uid;
        options.gid = gid;
    }
};

inline TestUser unprivilegedUser() {
    TestUser user;
    if (geteuid() == 0) {
        user.uid = 65534;  // nobody
        user.gid = 65534;
    }
    return user;
}

// Makes `dir` usable by the unprivileged user.
inline void openUpFor(const TestUser& user, const fs::path& dir) {
    if (user.uid == static_cast<uid_t>(-1)) return;
    ASSERT_EQ(chown(dir.c_str(), user.uid, user.gid), 0) << dir;
}

}  // namespace zovtest

#endif
