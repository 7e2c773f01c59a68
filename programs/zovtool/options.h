// zovtool: the command line.
#ifndef ZOVTOOL_OPTIONS_H
#define ZOVTOOL_OPTIONS_H

#include <string>
#include <vector>

namespace zovtool {

enum class Mode { compress, decompress, list, test };

struct Options {
    Mode mode = Mode::compress;
    bool toStdout = false;       // -c
    bool force = false;          // -f
    bool removeInput = false;    // --rm
    int verbosity = 1;           // 0 with -q, 2 with -v
    std::string outputFile;      // -o FILE
    std::string outputDir;       // -C DIR
    bool outputGiven = false;    // -o was given (an empty FILE is a usage error)
    bool dirGiven = false;
    std::string streamName;      // --name NAME: the name whose extension a stream stores
    bool recursive = false;      // -r: the files in directories
    int threads = 1;             // -T N: files worked on at once; 0 = every usable processor
    std::vector<std::string> inputs;  // "-" is standard input; none means "-"
};

enum class ParseResult { run, help, version, usageError };

// Parses the arguments after the program name. On usageError, `problem`
// says what is wrong.
ParseResult parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& problem);

extern const char* const USAGE_TEXT;

}  // namespace zovtool

#endif
