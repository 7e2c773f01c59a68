// What zov and voz share beyond the host layer: the exit codes both use,
// refusals, the progress line, and the end of a run whose coding failed.
#ifndef ZOV_PROGRAMS_PROGRAM_SUPPORT_H
#define ZOV_PROGRAMS_PROGRAM_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "zov/zov.h"

namespace zov::program {

// Exit codes of both programs; each program adds its own refusals.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_USAGE = 5;
constexpr int EXIT_SAME_FILE = 73;
constexpr int EXIT_IO_ERROR = 74;

// Prints the message (messageText) and CR LF right after what came before
// and ends the run.
[[noreturn]] void refuse(Message message, int code);
// The same for a message with a name in it: message, name, CR LF.
[[noreturn]] void refuseName(Message message, const std::string& name, int code);

// What a program says to --help and --version.
struct ProgramTexts {
    const char* help;     // the usage and what the program does
    const char* version;  // "zov 1.0.0\n"
};

// When the only argument is --help or --version and no file of that name
// exists, writes the text to standard output, as gzip does, and ends the run
// with exit code 0 (74 when standard output refuses it). Returns for any
// other arguments, and for a file named so, which is taken as a file.
void answerHelpOrVersion(const std::vector<std::string>& arguments, const ProgramTexts& texts);

// "FIRST-SECOND\r": a progress line, which the next one overwrites.
void printProgress(std::int64_t first, std::int64_t second);

// The coding loop's progress lines on the console. The decompressor shows
// a restored count of 0 as 1.
class ConsoleProgress final : public ProgressListener {
public:
    explicit ConsoleProgress(bool secondZeroShowsAsOne) : secondZeroShowsAsOne_(secondZeroShowsAsOne) {}
    void progress(std::int64_t first, std::int64_t second) override;
    std::int64_t shown(std::int64_t second) const { return secondZeroShowsAsOne_ && second == 0 ? 1 : second; }

private:
    bool secondZeroShowsAsOne_;
};

// Ends a run on a failure of the coding loop: a read or a write error
// removes the partial output (an older file of its name stays) and is
// reported with exit code 74; a memory shortage keeps what was written, as
// far as it got, and ends through fatalError ("MAE"). Returns for any other
// status.
void endOnCodingFailure(Status status, host::OutputFile& output);

}  // namespace zov::program

#endif
