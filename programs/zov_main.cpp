// zov: compresses one file into a ZOV file beside it.
//
//   zov FILE
//   zov --help | --version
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

constexpr ProgramTexts TEXTS{
    "Usage: zov FILE\n"
    "Compress FILE into a ZOV file beside it, named FILE up to its first '.'\n"
    "followed by .ZOV (notes.txt gives notes.ZOV). The ZOV file keeps the\n"
    "extension from that '.' (at most three characters, in upper case) and the\n"
    "file's date, time and attributes, from which voz restores it. FILE stays;\n"
    "an older file of the compressed name is replaced.\n"
    "\n"
    "  zov --help      show this help and exit\n"
    "  zov --version   show the version and exit\n"
    "\n"
    "Messages and exit codes: zov(1). For many files, pipes, names kept whole\n"
    "(notes.txt gives notes.txt.ZOV) and gzip's options, use zovtool\n"
    "(zovtool --help).\n",
    "zov " ZOV_VERSION_STRING "\n",
};

}  // namespace

int main(int argc, char** argv) {
    host::startProgram();
    printMessage("ZOV file compressor.\r\n");
    printMessage("Version 1.0 - free software, no warranty.\r\n");
    host::flushConsole();

    const std::vector<std::string> arguments = host::commandArguments(argc, argv);
    answerHelpOrVersion(arguments, TEXTS);
    if (arguments.size() != 1) refuse(Message::zovUsage, EXIT_USAGE);
    const std::string& inputName = arguments[0];
    if (isCompressedFileName(inputName)) refuse(Message::recompress, EXIT_USAGE);
    const std::string outputName = compressedName(inputName);

    host::InputFile input;
    if (input.open(inputName, true) != host::InputFile::OpenResult::ok)
        refuse(Message::fileOpenError, EXIT_OPEN_ERROR);

    // Attributes, date and time of the input, and the byte survey unless
    // the file is read-only, which keeps the flag clear. A failed survey
    // (a read error, no memory for its block) leaves the flag clear too;
    // the coding pass then meets a read error itself.
    FileFacts facts;
    facts.attributes = host::attributesOfMode(input.mode());
    facts.stamp = host::dosStampOf(input.modifiedSeconds());
    const bool readOnly = (facts.attributes & host::ATTRIBUTE_READ_ONLY) != 0;
    FileHeader header;
    fillHeader(inputName, facts, readOnly ? nullptr : &input, header);
    if (!readOnly && !input.rewind()) refuse(Message::readError, EXIT_IO_ERROR);

    if (input.isSameFile(outputName)) refuse(Message::sameFile, EXIT_SAME_FILE);
    host::OutputFile output;
    if (!output.create(outputName)) refuse(Message::fileOpenError, EXIT_OPEN_ERROR);

    // Input bytes consumed, compressed bytes produced.
    ConsoleProgress progress(false);
    // The coder's own thread pays only where a second processor is free for it.
    CompressOptions options;
    options.coderThread = host::usableProcessors() >= 2;
    const CodingResult result = compressFile(header, input, output, &progress, options);
    // The compressor reports no bad input (that is a body's failure); should
    // it, the input could not be read as it should.
    endOnCodingFailure(result.status == Status::badInput ? Status::readError : result.status, output);
    if (!output.commit()) refuse(Message::writeError, EXIT_IO_ERROR);
    printProgress(result.plainBytes, result.compressedBytes);
    printMessage("\r\n");
    host::exitProgram(EXIT_DONE);
}
