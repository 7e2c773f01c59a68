// voz: restores the file held in a ZOV file.
//
//   voz FILE.ZOV
//   voz --help | --version
//
// The restored file is FILE followed by the extension stored in the ZOV
// file, with the stored date, time and read-only attribute. A name that
// ends in .ZOV as zovtool writes it (notes.txt.ZOV) gives back the name
// before .ZOV when the stored extension is the one that name stores. It is written
// beside its name and takes it only once it is complete (or, for a body
// that runs out or a memory shortage, as far as it got). All console output
// goes to standard error; the exit code tells the outcome.
#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "program_support.h"
#include "zov/naming.h"
#include "zov/zov.h"

namespace {

using namespace zov;
using namespace zov::program;
using host::printMessage;

// Exit codes of voz's own refusals.
constexpr int EXIT_UNSAFE_NAME = 65;
constexpr int EXIT_CANNOT_OPEN = 66;
constexpr int EXIT_CANNOT_READ = 67;
constexpr int EXIT_NOT_ZOV = 68;
constexpr int EXIT_CANNOT_CREATE = 73;
constexpr int EXIT_SHORT_HEADER = 99;
constexpr int EXIT_BAD_BODY = 255;

constexpr ProgramTexts TEXTS{
    "Usage: voz FILE.ZOV\n"
    "Restore the file held in a ZOV file beside it, with its stored date, time\n"
    "and attributes. DATA.ZOV (a name whose extension from its first '.' is\n"
    ".ZOV, in any case) gives DATA followed by the stored extension, such as\n"
    "DATA.TXT. A name that ends in .ZOV, as zovtool writes it, gives the name\n"
    "before .ZOV when that name has the stored extension (notes.txt.ZOV gives\n"
    "notes.txt), else the same rule. The ZOV file stays; an older file of the\n"
    "restored name is replaced.\n"
    "\n"
    "  voz --help      show this help and exit\n"
    "  voz --version   show the version and exit\n"
    "\n"
    "Messages and exit codes: voz(1). For many files, pipes, listing, testing\n"
    "and gzip's options, use zovtool (zovtool --help).\n",
    "voz " ZOV_VERSION_STRING "\n",
};

}  // namespace

int main(int argc, char** argv) {
    host::startProgram();
    printMessage("VOZ file decompressor\r\n");
    printMessage("Version 1.0 - free software, no warranty.\r\n");
    host::flushConsole();

    const std::vector<std::string> arguments = host::commandArguments(argc, argv);
    answerHelpOrVersion(arguments, TEXTS);
    if (arguments.size() != 1) refuse(Message::vozUsage, EXIT_USAGE);
    const std::string& inputName = arguments[0];
    if (!isRestorableName(inputName)) refuse(Message::noZovFile, EXIT_USAGE);

    host::InputFile input;
    if (input.open(inputName, false) != host::InputFile::OpenResult::ok)
        refuseName(Message::cannotOpen, inputName, EXIT_CANNOT_OPEN);

    std::uint8_t headerBytes[HEADER_SIZE];
    bool readFailed = false;
    const std::size_t got = input.readFully(headerBytes, HEADER_SIZE, readFailed);
    FileHeader header;
    switch (decodeHeader(headerBytes, got, header)) {
        case HeaderResult::shortMagic: refuse(Message::cannotReadInput, EXIT_CANNOT_READ);
        case HeaderResult::badMagic: refuse(Message::notZovFile, EXIT_NOT_ZOV);
        case HeaderResult::shortInfo: refuse(Message::cannotReadInfo, EXIT_SHORT_HEADER);
        case HeaderResult::ok: break;
    }
    const std::uint16_t countLimit = countLimitOf(header);

    std::string outputName;
    if (restoredFileName(inputName, header.extension, outputName) != RestoredNameResult::ok)
        refuse(Message::unsafeName, EXIT_UNSAFE_NAME);
    if (input.isSameFile(outputName)) refuse(Message::sameFile, EXIT_SAME_FILE);
    host::OutputFile output;
    if (!output.create(outputName)) refuseName(Message::cannotCreate, outputName, EXIT_CANNOT_CREATE);

    // Position in the compressed file, bytes restored (0 shows as 1).
    ConsoleProgress progress(true);
    const CodingResult result = decompressBody(input, countLimit, output, &progress);
    endOnCodingFailure(result.status, output);
    if (result.status == Status::badInput) {
        // The bytes restored so far stay.
        output.commit();
        refuse(Message::badInputFile, EXIT_BAD_BODY);
    }
    std::int64_t seconds = 0;
    if (host::secondsOfDosStamp(host::DosStamp{header.date, header.time}, seconds)) output.setTimes(seconds);
    output.setAttributes(fileAttributes(header));
    if (!output.commit()) refuse(Message::writeError, EXIT_IO_ERROR);
    printProgress(result.compressedBytes, progress.shown(result.plainBytes));
    printMessage("\n");
    host::exitProgram(EXIT_DONE);
}
