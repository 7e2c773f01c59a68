// voz: restores the file held in a ZOV file.
//
//   voz FILE.ZOV
//
// The restored file is FILE followed by the extension stored in the ZOV
// file, with the stored date, time and read-only attribute. It is written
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

}  // namespace

int main(int argc, char** argv) {
    host::startProgram();
    printMessage("VOZ file decompressor\r\n");
    printMessage("Version 1.0 - free software, no warranty.\r\n");
    host::flushConsole();

    const std::vector<std::string> arguments = host::commandArguments(argc, argv);
    if (arguments.size() != 1) refuse("VOZ [infile] should do it...\r\n", EXIT_USAGE);
    const std::string& inputName = arguments[0];
    if (!isCompressedFileName(inputName)) refuse("No ZOV file specified.\r\n", EXIT_USAGE);

    host::InputFile input;
    if (input.open(inputName, false) != host::InputFile::OpenResult::ok)
        refuseName("Cannot open ", inputName, EXIT_CANNOT_OPEN);

    std::uint8_t headerBytes[HEADER_SIZE];
    bool readFailed = false;
    const std::size_t got = input.readFully(headerBytes, HEADER_SIZE, readFailed);
    FileHeader header;
    switch (decodeHeader(headerBytes, got, header)) {
        case HeaderResult::shortMagic: refuse("Cannot read from inputfile.\r\n", EXIT_CANNOT_READ);
        case HeaderResult::badMagic: refuse("This is not a valid ZOV file.\r\n", EXIT_NOT_ZOV);
        case HeaderResult::shortInfo: refuse("Cannot read file info.\r\n", EXIT_SHORT_HEADER);
        case HeaderResult::ok: break;
    }
    const std::uint16_t countLimit = countLimitOf(header);
    header.attributes = static_cast<std::uint16_t>(header.attributes & ~SMALL_ALPHABET_FLAG);

    std::string outputName;
    if (restoredName(inputName, header.extension, outputName) != RestoredNameResult::ok)
        refuse("Unsafe file name in ZOV file.\r\n", EXIT_UNSAFE_NAME);
    if (input.isSameFile(outputName)) refuse("Output file is the input file.\r\n", EXIT_SAME_FILE);
    host::OutputFile output;
    if (!output.create(outputName)) {
        if (host::lastError() == host::ERROR_UNTRUSTED_LINK) refuseName(UNTRUSTED_LINK, outputName, EXIT_UNTRUSTED_LINK);
        refuseName("Cannot create ", outputName, EXIT_CANNOT_CREATE);
    }

    // Position in the compressed file, bytes restored (0 shows as 1).
    ConsoleProgress progress(true);
    const CodingResult result = decompressBody(input, countLimit, output, &progress);
    endOnCodingFailure(result.status, output);
    if (result.status == Status::badInput) {
        // The bytes restored so far stay.
        output.commit();
        refuse("Bad input file\r\n", EXIT_BAD_BODY);
    }
    std::int64_t seconds = 0;
    if (host::secondsOfDosStamp(host::DosStamp{header.date, header.time}, seconds)) output.setTimes(seconds);
    output.setAttributes(header.attributes);
    if (!output.commit()) refuse(WRITE_ERROR, EXIT_IO_ERROR);
    printProgress(result.compressedBytes, progress.shown(result.plainBytes));
    printMessage("\n");
    host::exitProgram(EXIT_DONE);
}
