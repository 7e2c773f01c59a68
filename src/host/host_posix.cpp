// The host layer on a POSIX system.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host.h"

namespace zov::host {

std::vector<std::string> commandArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// ---------------------------------------------------------------------------
// Console.

namespace {

constexpr int CONSOLE_FD = STDERR_FILENO;
constexpr std::size_t CONSOLE_BUFFER_SIZE = 1 << 14;

char consoleBuffer[CONSOLE_BUFFER_SIZE];
std::size_t consoleUsed = 0;
std::int64_t lastConsoleFlushMs = -1;

// Progress lines in the buffer, for a console that is a terminal: where the
// line being printed starts, and where the last complete one starts and ends
// (NO_LINE when it has been written out already or there is none).
constexpr std::size_t NO_LINE = static_cast<std::size_t>(-1);
bool consoleIsTerminal = false;
std::size_t printingLineStart = NO_LINE;
std::size_t waitingLineStart = NO_LINE;
std::size_t waitingLineEnd = NO_LINE;

std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void writeConsole(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(CONSOLE_FD, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a console that cannot take text loses it
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void startProgram() {
    // A closed console pipe must not end a run that is writing a file.
    (void)signal(SIGPIPE, SIG_IGN);
    consoleIsTerminal = isatty(CONSOLE_FD) == 1;
}

void flushConsole() {
    writeConsole(consoleBuffer, consoleUsed);
    consoleUsed = 0;
    lastConsoleFlushMs = monotonicMs();
    printingLineStart = waitingLineStart = waitingLineEnd = NO_LINE;
}

void printMessage(std::string_view text) {
    if (text.size() > MESSAGE_LIMIT) text = text.substr(0, MESSAGE_LIMIT);
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (consoleUsed + text.size() > CONSOLE_BUFFER_SIZE) flushConsole();
    std::memcpy(consoleBuffer + consoleUsed, text.data(), text.size());
    consoleUsed += text.size();
}

void printMessage(const char* text) {
    printMessage(std::string_view(text, strnlen(text, MESSAGE_LIMIT)));
}

void printNumber(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    printMessage(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void progressLineStarting() { printingLineStart = consoleUsed; }

void progressLinePrinted() {
    if (consoleIsTerminal && printingLineStart != NO_LINE) {
        if (waitingLineEnd == printingLineStart) {
            // The waiting line is followed directly by this one: this one
            // takes its place.
            const std::size_t length = consoleUsed - printingLineStart;
            std::memmove(consoleBuffer + waitingLineStart, consoleBuffer + printingLineStart, length);
            consoleUsed = waitingLineStart + length;
            printingLineStart = waitingLineStart;
        }
        waitingLineStart = printingLineStart;
        waitingLineEnd = consoleUsed;
    }
    printingLineStart = NO_LINE;
    if (lastConsoleFlushMs < 0 || monotonicMs() - lastConsoleFlushMs >= CONSOLE_FLUSH_INTERVAL_MS) flushConsole();
}

void exitProgram(int code) {
    flushConsole();
    std::exit(code);
}

void fatalError(const char* tag) {
    printMessage("\r\n");
    printMessage(tag);
    exitProgram(255);
}

// ---------------------------------------------------------------------------
// Attributes, dates and times.

std::uint16_t attributesOfMode(unsigned mode) {
    std::uint16_t attributes = ATTRIBUTE_ARCHIVE;
    if ((mode & S_IWUSR) == 0) attributes |= ATTRIBUTE_READ_ONLY;
    return attributes;
}

unsigned modeWithAttributes(unsigned mode, std::uint16_t attributes) {
    if (attributes & ATTRIBUTE_READ_ONLY) mode &= ~static_cast<unsigned>(S_IWUSR | S_IWGRP | S_IWOTH);
    return mode;
}

namespace {

constexpr int FIRST_YEAR = 1980;
constexpr int LAST_YEAR = 1980 + 127;
constexpr DosStamp FIRST_STAMP{(1 << 5) | 1, 0};
constexpr DosStamp LAST_STAMP{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

DosStamp dosStampOf(std::int64_t seconds) {
    const std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return seconds < 0 ? FIRST_STAMP : LAST_STAMP;
    const int year = local.tm_year + 1900;
    if (year < FIRST_YEAR) return FIRST_STAMP;
    if (year > LAST_YEAR) return LAST_STAMP;
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    DosStamp stamp;
    stamp.date = static_cast<std::uint16_t>(((year - FIRST_YEAR) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    stamp.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
    return stamp;
}

bool secondsOfDosStamp(const DosStamp& stamp, std::int64_t& seconds) {
    const int year = FIRST_YEAR + (stamp.date >> 9);
    const int month = (stamp.date >> 5) & 0x0F;
    const int day = stamp.date & 0x1F;
    const int hour = stamp.time >> 11;
    const int minute = (stamp.time >> 5) & 0x3F;
    const int second = (stamp.time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1)) return false;
    seconds = static_cast<std::int64_t>(moment);
    return true;
}

// ---------------------------------------------------------------------------
// Files.

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

InputFile::OpenResult InputFile::open(const std::string& name, bool regularOnly) {
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularOnly ? O_NONBLOCK : 0);
    int fd;
    do fd = ::open(name.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return OpenResult::failed;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        ::close(fd);
        return OpenResult::failed;
    }
    if (regularOnly && !S_ISREG(info.st_mode)) {
        ::close(fd);
        return OpenResult::notRegular;
    }
    if (regularOnly) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    mode_ = static_cast<unsigned>(info.st_mode);
    modified_ = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    device_ = static_cast<std::uint64_t>(info.st_dev);
    inode_ = static_cast<std::uint64_t>(info.st_ino);
    return OpenResult::ok;
}

std::ptrdiff_t InputFile::read(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<std::ptrdiff_t>(n);
        if (errno != EINTR) return -1;
    }
}

std::size_t InputFile::readFully(std::uint8_t* buffer, std::size_t size, bool& failed) {
    failed = false;
    std::size_t got = 0;
    while (got < size) {
        const std::ptrdiff_t n = read(buffer + got, size - got);
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool InputFile::rewind() {
    return lseek(fd_, 0, SEEK_SET) == 0;
}

bool InputFile::isSameFile(const std::string& name) const {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return false;
    return static_cast<std::uint64_t>(info.st_dev) == device_ && static_cast<std::uint64_t>(info.st_ino) == inode_;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::create(const std::string& name) {
    // O_NONBLOCK: a FIFO without a reader fails here instead of waiting.
    int fd;
    do fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    name_ = name;
    fd_ = fd;
    failed_ = false;
    return true;
}

bool OutputFile::write(const std::uint8_t* data, std::size_t size) {
    while (!failed_ && size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return !failed_;
}

bool OutputFile::close() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0) failed_ = true;
        fd_ = -1;
    }
    return !failed_;
}

void OutputFile::remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!name_.empty()) ::unlink(name_.c_str());
}

void OutputFile::setTimes(std::int64_t seconds) {
    timespec times[2] = {};
    times[0].tv_sec = static_cast<std::time_t>(seconds);
    times[1].tv_sec = static_cast<std::time_t>(seconds);
    utimensat(AT_FDCWD, name_.c_str(), times, 0);
}

void OutputFile::setAttributes(std::uint16_t attributes) {
    struct stat info {};
    if (stat(name_.c_str(), &info) != 0) return;
    const unsigned mode = static_cast<unsigned>(info.st_mode) & 07777;
    const unsigned wanted = modeWithAttributes(mode, attributes);
    if (wanted != mode) chmod(name_.c_str(), static_cast<mode_t>(wanted));
}

}  // namespace zov::host
