// What the tests of the Windows programs share: files, times, temporary
// directories, and the programs run as child processes with their outputs
// captured.
#ifndef ZOV_TESTS_WINDOWS_WINDOWS_SUPPORT_H
#define ZOV_TESTS_WINDOWS_WINDOWS_SUPPORT_H

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zovwin {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Made absolute at start, while the working directory is the build's.
inline const fs::path ZOV = fs::absolute(ZOV_PROGRAM);
inline const fs::path VOZ = fs::absolute(VOZ_PROGRAM);
inline const fs::path ZOVTOOL = fs::absolute(ZOVTOOL_PROGRAM);
inline const fs::path TEST_DATA = fs::absolute(ZOV_TEST_DATA);
// Built from TEST_DATA, so it must stay below it: these variables are initialized in the order in
// which they are defined.
inline const fs::path GOLDEN = TEST_DATA / "golden";
inline const fs::path CORPUS = TEST_DATA / "corpus";

// 1992-05-17 14:30:20 UTC, the moment of the known answers.
inline constexpr std::int64_t GOLDEN_SECONDS = 706113020;
// The 100-nanosecond ticks between 1601-01-01, where FILETIME starts, and 1970-01-01: 11644473600
// seconds times 10000000.
inline constexpr std::int64_t EPOCH_TICKS = 116444736000000000;

// A file that cannot be opened gives an empty result and no error, so a caller that expects
// contents has to check the size or compare.
inline Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns void because ASSERT_TRUE needs it. A failure is recorded and ends this function only;
// the calling test continues.
inline void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline void setModified(const fs::path& path, std::int64_t seconds) {
    // The right to write attributes is enough for SetFileTime; the contents are not opened for
    // writing.
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    // For GOLDEN_SECONDS this is 116444736000000000 + 7061130200000000 = 123505866200000000.
    // FILETIME takes it as two 32-bit halves, low half first.
    const auto ticks = static_cast<std::uint64_t>(EPOCH_TICKS + seconds * 10000000);
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // The null pointer leaves the creation time as it is; the access and write times both get the
    // new value.
    EXPECT_TRUE(SetFileTime(file, nullptr, &time, &time)) << path;
    CloseHandle(file);
}

inline std::int64_t modifiedSeconds(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A missing file gives -1, which matches none of the times the tests set.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - EPOCH_TICKS) / 10000000;
}

// The names in a directory as the file system spells them.
inline std::set<std::wstring> listing(const fs::path& dir) {
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().wstring());
    return names;
}

// Owns a new directory for the life of the object and removes it with its contents at the end. The
// process number keeps parallel test processes apart, the serial number the directories within one
// process.
class TempDir {
public:
    TempDir() {
        static int serial = 0;
        path_ = fs::temp_directory_path() /
                ("zov-win-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // Read-only files would stop the removal, so the attributes are cleared first. Errors are
        // ignored because a destructor must not throw.
        for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(path_, ignored);
    }
    // A copy would name the same directory, and the first of the two to be destroyed would remove
    // it under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

// ---------------------------------------------------------------------------
// Child processes.

struct Result {
    // Check this first: when the program did not start, exitCode is still 0 and both texts are
    // empty, which looks like a quiet success.
    bool started = false;
    DWORD exitCode = 0;
    std::string out, err;
};

// One argument quoted for CommandLineToArgvW: backslashes are literal
// except in front of a quote.
inline std::wstring quoted(const std::wstring& argument) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the backslashes are doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // the count stays as it is.
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

// Returns once the pipe is empty and its last write handle is closed, when ReadFile fails. A write
// handle left open in this process would make it wait forever.
inline std::string drain(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

// Runs `program` (a path, or a command found on the search path when empty
// of a directory) in `dir`, both outputs captured. Standard input is NUL,
// or a pipe that carries `stdinBytes` when they are given.
inline Result run(const fs::path& program, const std::vector<std::wstring>& args, const fs::path& dir,
                  const Bytes* stdinBytes = nullptr) {
    Result result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite, inRead = nullptr, inWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return result;
    // The pipes are created inheritable for the child's ends. The ends kept here must not be
    // inherited; a child holding the write end of its own input would never see that input end.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (stdinBytes != nullptr) {
        if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return result;
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    }
    const HANDLE input = stdinBytes != nullptr ? inRead
                                               : CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                             &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::wstring commandLine = quoted(program.wstring());
    for (const std::wstring& a : args) commandLine += L" " + quoted(a);
    PROCESS_INFORMATION process{};
    // A bare command such as attrib.exe passes no application name, so Windows searches for the
    // first word of the command line. The command line must be a writable buffer, as
    // CreateProcessW may change it.
    result.started = CreateProcessW(program.has_parent_path() ? program.c_str() : nullptr, commandLine.data(), nullptr,
                                    nullptr, TRUE, 0, nullptr, dir.c_str(), &startup, &process) != 0;
    // The child has its own copies by now. These must be closed before drain() is called, or the
    // pipes would never report their end.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(input);
    // A thread of its own, because a child can fill its output pipe before it has read all its
    // input; writing everything first would then block both sides.
    std::thread feeder([&] {
        // Written in pieces, as a program at the other end of a pipe would.
        for (std::size_t at = 0; result.started && stdinBytes != nullptr && at < stdinBytes->size();) {
            DWORD written = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(stdinBytes->size() - at, 4096));
            if (!WriteFile(inWrite, stdinBytes->data() + at, piece, &written, nullptr)) break;
            at += written;
        }
        // Closing the write end is what tells the child that its input is finished.
        if (inWrite != nullptr) CloseHandle(inWrite);
    });
    if (result.started) {
        // Both outputs are read at the same time. Reading one after the other could hang: the
        // child would block on a full error pipe while this side waits for its standard output.
        std::thread errors([&] { result.err = drain(errRead); });
        result.out = drain(outRead);
        errors.join();
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // The thread uses local variables by reference, so it must end before they go out of scope.
    feeder.join();
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

// The attribute letters that attrib shows for a file, in the order RHSA:
// its line holds the letters, then the full path from its drive letter.
inline std::string attribLetters(const fs::path& file) {
    const Result r = run(L"attrib.exe", {file.wstring()}, file.parent_path());
    EXPECT_TRUE(r.started);
    const std::size_t drive = r.out.find(":\\");
    EXPECT_NE(drive, std::string::npos) << r.out;
    // `drive` is the position of the colon, so the text kept ends before the drive letter.
    // Otherwise letters of the path itself, such as the R, S and A in C:\USERS\A, would count as
    // attributes.
    const std::string flags = r.out.substr(0, drive == std::string::npos || drive == 0 ? 0 : drive - 1);
    std::string letters;
    for (const char letter : std::string("RHSA"))
        if (flags.find(letter) != std::string::npos) letters += letter;
    return letters;
}

// The counterpart of attribLetters for a stored value: 0x27 gives "RHSA" and 0x21 gives "RA".
// Other bits are ignored.
inline std::string lettersOf(std::uint16_t attributes) {
    std::string letters;
    if (attributes & 0x01) letters += 'R';
    if (attributes & 0x02) letters += 'H';
    if (attributes & 0x04) letters += 'S';
    if (attributes & 0x20) letters += 'A';
    return letters;
}

inline std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    // The order of a directory iterator is unspecified; sorting keeps the order of the generated
    // tests stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Test names may hold only letters, digits and underscores, so prog.h becomes prog_h. Two files
// whose names differ only in the replaced characters would get the same test name, which
// GoogleTest rejects.
inline std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace zovwin

#endif
