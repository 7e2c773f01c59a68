// What each host file provides to the parts the hosts share (console.cpp).
#ifndef ZOV_HOST_HOST_INTERNAL_H
#define ZOV_HOST_HOST_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace zov::host::detail {

// Set by startProgram(): the console is a terminal (a console window).
extern bool consoleIsTerminal;

// Milliseconds of a clock that only goes forward.
std::int64_t monotonicMs();
// Writes the bytes to the console as they are; what it cannot take is lost.
void writeConsole(const char* data, std::size_t size);
// Removes every temporary output file still pending.
void removePendingOutputs();

}  // namespace zov::host::detail

#endif
