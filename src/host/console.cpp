// What the hosts share: the console buffer with its rules (host.h), the
// exits, and reading a file until a count of bytes has come.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "host_internal.h"

namespace zov::host {

namespace {

constexpr std::size_t CONSOLE_BUFFER_SIZE = 1 << 14;

char consoleBuffer[CONSOLE_BUFFER_SIZE];
std::size_t consoleUsed = 0;
std::int64_t lastConsoleFlushMs = -1;

// Progress lines in the buffer, for a console that is a terminal: where the
// line being printed starts, and where the last complete one starts and ends
// (NO_LINE when it has been written out already or there is none).
constexpr std::size_t NO_LINE = static_cast<std::size_t>(-1);
std::size_t printingLineStart = NO_LINE;
std::size_t waitingLineStart = NO_LINE;
std::size_t waitingLineEnd = NO_LINE;

}  // namespace

namespace detail {
bool consoleIsTerminal = false;
}

using detail::consoleIsTerminal;
using detail::monotonicMs;
using detail::writeConsole;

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
    detail::removePendingOutputs();
    std::exit(code);
}

void fatalError(const char* tag) {
    printMessage("\r\n");
    printMessage(tag);
    exitProgram(255);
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

}  // namespace zov::host
