// zov: compresses one file into a ZOV file beside it.
//
//   zov FILE
//
// The compressed file is FILE up to its first '.' followed by ".ZOV". It is
// written beside its name and takes it only once it is complete (or, after
// a memory shortage, as far as it got). All console output goes to standard
// error; the exit code tells the outcome.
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

// Exit code of zov's own refusal.
constexpr int EXIT_OPEN_ERROR = 4;

// Fills the flag of the header from the byte values of the file, then goes
// back to its start. A read error leaves the flag clear (count limit 255);
// the coding pass then meets the error itself.
bool surveyInput(host::InputFile& input, FileHeader& header) {
    static std::uint8_t block[1 << 16];
    ByteSurvey survey;
    bool readFailed = false;
    for (;;) {
        const std::ptrdiff_t n = input.read(block, sizeof block);
        if (n < 0) {
            readFailed = true;
            break;
        }
        if (n == 0) break;
        surveyBytes(survey, block, static_cast<std::size_t>(n));
    }
    if (!readFailed) applySurvey(survey, header);
    return input.rewind();
}

}  // namespace

int main(int argc, char** argv) {
    host::startProgram();
    printMessage("ZOV file compressor.\r\n");
    printMessage("Version 1.0 - free software, no warranty.\r\n");
    host::flushConsole();

    const std::vector<std::string> arguments = host::commandArguments(argc, argv);
    if (arguments.size() != 1) refuse("ZOV [infile] should do it...\r\n", EXIT_USAGE);
    const std::string& inputName = arguments[0];
    if (isCompressedFileName(inputName)) refuse("Not smart to re-compress ZOV file.\r\n", EXIT_USAGE);
    const std::string outputName = compressedName(inputName);

    FileHeader header;
    storedExtension(inputName, header.extension);

    host::InputFile input;
    if (input.open(inputName, true) != host::InputFile::OpenResult::ok)
        refuse("File open error\r\n", EXIT_OPEN_ERROR);

    // Attributes, date and time of the input; the byte survey unless the
    // file is read-only, which keeps the flag clear.
    header.attributes = host::attributesOfMode(input.mode());
    const host::DosStamp stamp = host::dosStampOf(input.modifiedSeconds());
    header.date = stamp.date;
    header.time = stamp.time;
    if (!(header.attributes & host::ATTRIBUTE_READ_ONLY) && !surveyInput(input, header))
        refuse(READ_ERROR, EXIT_IO_ERROR);

    if (input.isSameFile(outputName)) refuse("Output file is the input file.\r\n", EXIT_SAME_FILE);
    host::OutputFile output;
    if (!output.create(outputName)) {
        if (host::lastError() == host::ERROR_UNTRUSTED_LINK) refuseName(UNTRUSTED_LINK, outputName, EXIT_UNTRUSTED_LINK);
        refuse("File open error\r\n", EXIT_OPEN_ERROR);
    }

    // Input bytes consumed, compressed bytes produced.
    ConsoleProgress progress(false);
    // The coder's own thread pays only where a second processor is free for it.
    CompressOptions options;
    options.coderThread = host::usableProcessors() >= 2;
    const CodingResult result = compressFile(header, input, output, &progress, options);
    // The compressor reports no bad input (that is a body's failure); should
    // it, the input could not be read as it should.
    endOnCodingFailure(result.status == Status::badInput ? Status::readError : result.status, output);
    if (!output.commit()) refuse(WRITE_ERROR, EXIT_IO_ERROR);
    printProgress(result.plainBytes, result.compressedBytes);
    printMessage("\r\n");
    host::exitProgram(EXIT_DONE);
}
