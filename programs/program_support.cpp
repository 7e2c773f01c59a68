/*
 * Ends runs and prints progress for both programs through the host layer. Refusals, fatal errors
 * and answered options do not return, so the output file must be committed or discarded before
 * them. The coding loops reach printProgress through ConsoleProgress, and each main calls it
 * directly once more after its commit.
 */
#include "program_support.h"

#include <string_view>

namespace zov::program {

void refuse(Message message, int code) {
    host::printMessage(messageText(message));
    host::printMessage("\r\n");
    host::exitProgram(code);
}

void refuseName(Message message, const std::string& name, int code) {
    host::printMessage(messageText(message));
    host::printMessage(name);
    host::printMessage("\r\n");
    host::exitProgram(code);
}

void answerHelpOrVersion(const std::vector<std::string>& arguments, const ProgramTexts& texts) {
    if (arguments.size() != 1) return;
    const std::string& argument = arguments[0];
    const char* text = argument == "--help" ? texts.help : argument == "--version" ? texts.version : nullptr;
    // The path is looked up only after an exact match, so ordinary file names skip it.
    if (text == nullptr || host::pathKind(argument) != host::PathKind::missing) return;
    const std::string_view answer(text);
    if (!host::writeStandard(host::StandardStream::output, reinterpret_cast<const std::uint8_t*>(answer.data()),
                             answer.size()))
        refuse(Message::writeError, EXIT_IO_ERROR);
    host::exitProgram(EXIT_DONE);
}

void printProgress(std::int64_t first, std::int64_t second) {
    host::progressLineStarting();
    host::printNumber(first);
    host::printMessage("-");
    host::printNumber(second);
    host::printMessage("\r");
    host::progressLinePrinted();
}

// With the flag set, figures 12 and 0 print as "12-1"; otherwise as "12-0".
void ConsoleProgress::progress(std::int64_t first, std::int64_t second) { printProgress(first, shown(second)); }

void endOnCodingFailure(Status status, host::OutputFile& output) {
    switch (status) {
        case Status::outOfMemory:
            // Must precede fatalError, which ends the run and so needs no break.
            output.commit();
            host::fatalError(messageText(Message::outOfMemory));
        case Status::readError:
            output.discard();
            refuse(Message::readError, EXIT_IO_ERROR);
        case Status::writeError:
            output.discard();
            refuse(Message::writeError, EXIT_IO_ERROR);
        // voz handles badInput itself after this returns; zov maps it to readError beforehand.
        case Status::ok:
        case Status::badInput:
            break;
    }
}

}  // namespace zov::program
