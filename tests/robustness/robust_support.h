// Pieces of the robustness tests beyond those shared with the other process
// tests: what a file was before a run, and judging how each run ended.
#ifndef ZOV_TESTS_ROBUSTNESS_ROBUST_SUPPORT_H
#define ZOV_TESTS_ROBUSTNESS_ROBUST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <string>

#include "../cli/cli_support.h"

// Built with AddressSanitizer: such a binary reserves terabytes of address
// space for its shadow memory and cannot start under a small RLIMIT_AS.
#if defined(__SANITIZE_ADDRESS__)
#define ZOV_ROBUST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOV_ROBUST_ASAN 1
#endif
#endif
#if defined(ZOV_SANITIZED_PROGRAMS) && !defined(ZOV_ROBUST_ASAN)
#define ZOV_ROBUST_ASAN 1
#endif

namespace zovrobust {

using namespace zovtest;

inline bool sanitizedPrograms() {
#ifdef ZOV_ROBUST_ASAN
    return true;
#else
    return false;
#endif
}

inline std::int64_t statOfSeconds(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

inline std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// What a file was before a run: its bytes, mode and modification time.
struct FileState {
    bool exists = false;
    Bytes bytes;
    mode_t mode = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileState&) const = default;
};

inline FileState fileState(const fs::path& path) {
    FileState state;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return state;
    state.exists = true;
    state.mode = info.st_mode;
    state.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode)) state.bytes = readBytes(path);
    return state;
}

// The refusal of an output whose name is a symbolic link that another user
// made in a shared folder (exit code 77), followed by that name.
inline const std::string UNTRUSTED_LINK_TEXT = "Symbolic link of another user in a shared folder, not followed: ";

inline bool hasSanitizerReport(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

// The console of a run after its banner and its progress lines ("A-B\r").
inline std::string closingText(const std::string& err, const std::string& banner, bool& sawProgress) {
    sawProgress = false;
    if (err.compare(0, banner.size(), banner) != 0) return "<no banner> " + err;
    std::size_t pos = banner.size();
    for (;;) {
        std::size_t p = pos, digits = 0;
        while (p < err.size() && err[p] >= '0' && err[p] <= '9') ++p, ++digits;
        if (digits == 0 || p >= err.size() || err[p] != '-') break;
        ++p;
        digits = 0;
        while (p < err.size() && err[p] >= '0' && err[p] <= '9') ++p, ++digits;
        if (digits == 0 || p >= err.size() || err[p] != '\r') break;
        pos = p + 1;
        sawProgress = true;
    }
    return err.substr(pos);
}

// Checks that a run of voz ended on its own, in time, without a sanitizer
// report, with a documented exit code and the text that belongs to it.
// Returns the exit code, or -1 when the run did not end that way.
inline int expectDocumentedVozEnd(const ProcessResult& r, const std::string& argument, const std::string& restored) {
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timedOut) << "voz did not end within the time limit";
    EXPECT_EQ(r.signal, 0) << "voz was ended by signal " << r.signal;
    EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
    if (!r.exited() || r.timedOut || hasSanitizerReport(r.err)) return -1;
    bool progress = false;
    const std::string closing = closingText(r.err, VOZ_BANNER, progress);
    std::set<std::string> allowed;
    bool progressAllowed = false;
    switch (r.exitCode) {
        case 0: allowed = {"\n"}; progressAllowed = true; break;
        case 65: allowed = {"Unsafe file name in ZOV file.\r\n"}; break;
        case 66: allowed = {"Cannot open " + argument + "\r\n"}; break;
        case 67: allowed = {"Cannot read from inputfile.\r\n"}; break;
        case 68: allowed = {"This is not a valid ZOV file.\r\n"}; break;
        case 73: allowed = {"Output file is the input file.\r\n", "Cannot create " + restored + "\r\n"}; break;
        case 77: allowed = {UNTRUSTED_LINK_TEXT + restored + "\r\n"}; break;
        case 74:
            allowed = {"Read error on input file.\r\n", "Write error on output file.\r\n"};
            progressAllowed = true;
            break;
        case 99: allowed = {"Cannot read file info.\r\n"}; break;
        case 255: allowed = {"Bad input file\r\n", "\r\nMAE"}; progressAllowed = true; break;
        default: ADD_FAILURE() << "undocumented exit code " << r.exitCode << "; console: " << r.err; return -1;
    }
    EXPECT_TRUE(allowed.count(closing)) << "exit code " << r.exitCode << " ended with the text \"" << closing << "\"";
    if (!progressAllowed) {
        EXPECT_FALSE(progress) << "a refusal came after progress lines: " << r.err;
    }
    return r.exitCode;
}

// `output`: the name of the compressed file, which a refusal may name.
inline int expectDocumentedZovEnd(const ProcessResult& r, const std::string& output = "") {
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timedOut) << "zov did not end within the time limit";
    EXPECT_EQ(r.signal, 0) << "zov was ended by signal " << r.signal;
    EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
    if (!r.exited() || r.timedOut || hasSanitizerReport(r.err)) return -1;
    bool progress = false;
    const std::string closing = closingText(r.err, ZOV_BANNER, progress);
    std::set<std::string> allowed;
    bool progressAllowed = false;
    switch (r.exitCode) {
        case 0: allowed = {"\r\n"}; progressAllowed = true; break;
        case 4: allowed = {"File open error\r\n"}; break;
        case 5: allowed = {"ZOV [infile] should do it...\r\n", "Not smart to re-compress ZOV file.\r\n"}; break;
        case 73: allowed = {"Output file is the input file.\r\n"}; break;
        case 77: allowed = {UNTRUSTED_LINK_TEXT + output + "\r\n"}; break;
        case 74:
            allowed = {"Read error on input file.\r\n", "Write error on output file.\r\n"};
            progressAllowed = true;
            break;
        case 255: allowed = {"\r\nMAE"}; progressAllowed = true; break;
        default: ADD_FAILURE() << "undocumented exit code " << r.exitCode << "; console: " << r.err; return -1;
    }
    EXPECT_TRUE(allowed.count(closing)) << "exit code " << r.exitCode << " ended with the text \"" << closing << "\"";
    if (!progressAllowed) {
        EXPECT_FALSE(progress) << "a refusal came after progress lines: " << r.err;
    }
    return r.exitCode;
}

}  // namespace zovrobust

#endif
