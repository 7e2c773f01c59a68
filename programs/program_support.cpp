/*
 * Prints and ends runs for the two console programs through the host layer. Both refusals finish
 * in host::exitProgram, so callers write no return after them. A coding failure first settles the
 * output file, by commit or discard, and then ends the run.
 */
#include "program_support.h"

namespace zov::program {

void refuse(const char* message, int code) {
    host::printMessage(message);
    host::exitProgram(code);
}

void refuseName(const char* message, const std::string& name, int code) {
    host::printMessage(message);
    host::printMessage(name);
    host::printMessage("\r\n");
    host::exitProgram(code);
}

void printProgress(std::int64_t first, std::int64_t second) {
    host::progressLineStarting();
    host::printNumber(first);
    host::printMessage("-");
    host::printNumber(second);
    host::printMessage("\r");
    host::progressLinePrinted();
}

void ConsoleProgress::progress(std::int64_t first, std::int64_t second) { printProgress(first, shown(second)); }

void endOnCodingFailure(Status status, host::OutputFile& output) {
    switch (status) {
        case Status::outOfMemory:
            output.commit();
            host::fatalError("MAE");
        case Status::readError:
            output.discard();
            refuse(READ_ERROR, EXIT_IO_ERROR);
        case Status::writeError:
            output.discard();
            refuse(WRITE_ERROR, EXIT_IO_ERROR);
        // Bad input returns to the caller, which in voz still commits the restored bytes and ends
        // with its own exit code.
        case Status::ok:
        case Status::badInput:
            break;
    }
}

}  // namespace zov::program
