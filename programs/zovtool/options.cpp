/*
 * Turns the words after the program name into an Options and holds the help text. getopt_long
 * splits the words; each option then sets a field or ends parsing at once with help, version or a
 * usage error. Rules about a single option, and the clash of -l with -t, are applied as the
 * options come; the other combinations are judged at the end, when the inputs are known.
 * getopt_long keeps its position in globals, so two parses must not run at the same time.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>

namespace zovtool {

// Nothing ties this text to LONG_OPTIONS or the short option string, so a new option has to be
// entered in each. --uncompress and --to-stdout are accepted without being listed here.
const char* const USAGE_TEXT =
    "Usage: zovtool [OPTION]... [FILE]...\n"
    "Compress each FILE into FILE.ZOV, or restore, list or test ZOV files.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -d, --decompress    restore the files held in the ZOV files (a file not named\n"
    "                      .ZOV is taken when it starts as a ZOV file)\n"
    "  -l, --list          list what each ZOV file holds (-v: restored size, ratio)\n"
    "  -t, --test          check each ZOV file as -d would (its name, its data up to\n"
    "                      the end mark): OK or the fault; -v says what was checked\n"
    "  -c, --stdout        write to standard output, keep the input\n"
    "  -o, --output=FILE   write the one output to FILE\n"
    "  -C, --directory=DIR write the outputs into DIR\n"
    "  -r, --recursive     work on the files in directories: compress every regular\n"
    "                      file not named .ZOV; -d, -t, -l take the files named .ZOV\n"
    "  -T, --threads=N     work on N files at once (0: one per usable processor;\n"
    "                      default 1); outputs and messages as one at a time\n"
    "  -f, --force         replace existing outputs, read-only ones too; write\n"
    "                      compressed data to a terminal\n"
    "  -k, --keep          keep the input (the default)\n"
    "      --rm            remove the input after it has been processed completely\n"
    "      --name=NAME     store the extension of NAME for data from standard input\n"
    "  -1 ... -9, --fast, --best\n"
    "                      accepted as gzip takes them; the format has one way to\n"
    "                      compress, so the output is the same bytes\n"
    "  -q, --quiet         no progress bar, no reports other than errors\n"
    "  -v, --verbose       report every file; -l: decode for the restored size\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "A compressed file gets the time and permissions of its input; a restored file\n"
    "the date, time and read-only bit stored in the ZOV file.\n"
    "Exit status: 0 all went well (-t: also with bytes after the end mark, which\n"
    "it reports), 1 a file failed, 2 usage error. A closed output pipe ends the\n"
    "run quietly, by SIGPIPE.\n";

namespace {

// The values start above any character code, so they cannot collide with the letters that
// getopt_long returns for short options.
enum LongOnly { OPTION_RM = 256, OPTION_NAME, OPTION_FAST, OPTION_BEST };

// A long name with a short twin returns the twin's letter, so one case serves both. getopt_long
// also takes unambiguous abbreviations, so a new name can make a prefix ambiguous that worked
// before. The entry of nulls ends the table.
const option LONG_OPTIONS[] = {
    {"decompress", no_argument, nullptr, 'd'},
    {"uncompress", no_argument, nullptr, 'd'},
    {"list", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"stdout", no_argument, nullptr, 'c'},
    {"to-stdout", no_argument, nullptr, 'c'},
    {"output", required_argument, nullptr, 'o'},
    {"directory", required_argument, nullptr, 'C'},
    {"force", no_argument, nullptr, 'f'},
    {"keep", no_argument, nullptr, 'k'},
    {"rm", no_argument, nullptr, OPTION_RM},
    {"name", required_argument, nullptr, OPTION_NAME},
    {"recursive", no_argument, nullptr, 'r'},
    {"threads", required_argument, nullptr, 'T'},
    {"fast", no_argument, nullptr, OPTION_FAST},
    {"best", no_argument, nullptr, OPTION_BEST},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// -l and -t are modes of their own; -d goes with either (both decode).
bool setMode(Options& options, Mode mode, std::string& problem) {
    const Mode old = options.mode;
    // -d only moves away from the default, so "-d -l" and "-l -d" both end as list.
    if (mode == Mode::decompress) {
        if (old == Mode::compress) options.mode = mode;
        return true;
    }
    if ((old == Mode::list || old == Mode::test) && old != mode) {
        problem = "-l and -t cannot be combined";
        return false;
    }
    options.mode = mode;
    return true;
}

// A count of threads: digits only, at most MAX_THREADS.
bool parseThreads(const char* text, int& threads) {
    constexpr int MAX_THREADS = 4096;
    // Without this, an empty argument would skip the loop and count as 0, which asks for every
    // processor.
    if (*text == '\0') return false;
    int value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        // Tested after each digit, so value is at most 4096 before a step and 40969 after it: no
        // length of input overflows the int.
        if (value > MAX_THREADS) return false;
    }
    threads = value;
    return true;
}

// The first rule that fails gives the message. `problem` must be empty on entry, because the
// result is read from it. The sizes count arguments as typed, so a directory counts as one.
bool checkCombination(const Options& options, std::string& problem) {
    const bool reading = options.mode == Mode::list || options.mode == Mode::test;
    // An empty name must mean that the option was not given. For -o "" the name is empty and
    // outputGiven is true, so the test compares true with false and reports it.
    if (options.outputFile.empty() != !options.outputGiven || options.outputDir.empty() != !options.dirGiven)
        problem = "-o and -C need a name";
    else if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
        problem = "standard input can be read only once";
    else if (!options.outputFile.empty() && (options.toStdout || !options.outputDir.empty()))
        problem = "-o cannot be combined with -c or -C";
    else if (!options.outputFile.empty() && options.inputs.size() > 1)
        problem = "-o takes a single input";
    else if (options.toStdout && !options.outputDir.empty())
        problem = "-c cannot be combined with -C";
    else if (options.mode == Mode::compress && options.toStdout && options.inputs.size() > 1)
        problem = "-c compresses a single input: one ZOV file holds one file";
    else if (reading && (options.toStdout || !options.outputFile.empty() || !options.outputDir.empty()))
        problem = "-l and -t write no files";
    return problem.empty();
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& arguments, Options& options, std::string& problem) {
    // getopt_long takes an argument vector as main() has it, program name first.
    std::vector<std::string> strings{"zovtool"};
    // The vector must be complete before pointers into it are taken: growing it later could move
    // the strings and leave argv dangling.
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& a : strings) argv.push_back(a.data());
    // Like main's vector, this ends in a null pointer that argc does not count.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(strings.size());
    // Silences getopt_long's own messages; errors reach the user through `problem`.
    opterr = 0;
    // The scan position outlives a call, so it is set back for each parse.
    optind = 1;
    int c;
    // The leading ':' makes a missing argument come back as ':' rather than '?', which gives it a
    // message of its own.
    while ((c = getopt_long(argc, argv.data(), ":dltco:C:frT:kqvhV123456789", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
            // The result can be ignored because setMode does not refuse decompress.
            case 'd': setMode(options, Mode::decompress, problem); break;
            case 'l': if (!setMode(options, Mode::list, problem)) return ParseResult::usageError; break;
            case 't': if (!setMode(options, Mode::test, problem)) return ParseResult::usageError; break;
            case 'c': options.toStdout = true; break;
            // optarg points into the local strings, so the field has to take a copy. When -o is
            // repeated, the last one counts.
            case 'o': options.outputFile = optarg; options.outputGiven = true; break;
            case 'C': options.outputDir = optarg; options.dirGiven = true; break;
            case 'f': options.force = true; break;
            // -k and --rm set the same flag, so the later one wins; -q and -v share verbosity in
            // the same way.
            case 'k': options.removeInput = false; break;
            case OPTION_RM: options.removeInput = true; break;
            case OPTION_NAME: options.streamName = optarg; break;
            case 'r': options.recursive = true; break;
            case 'T':
                // A required argument is the next word even if it starts with a dash: "-T -1"
                // arrives here as "-1" and is refused at the dash.
                if (!parseThreads(optarg, options.threads)) {
                    problem = std::string("-T needs a number of threads, not '") + optarg + "'";
                    return ParseResult::usageError;
                }
                break;
            // One way to compress: the levels change nothing.
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            case OPTION_FAST:
            case OPTION_BEST: break;
            case 'q': options.verbosity = 0; break;
            case 'v': options.verbosity = 2; break;
            // Returns at once, so mistakes in later words go unreported, while one in an earlier
            // option has already ended the parse.
            case 'h': return ParseResult::help;
            case 'V': return ParseResult::version;
            case ':':
                // optind has already passed the word that lacks its argument, so the word before
                // it is quoted as typed, "-do" for instance.
                problem = std::string("option ") + argv[optind - 1] + " needs an argument";
                return ParseResult::usageError;
            default:
                // An unknown letter is left in optopt, so "-cx" is reported as -x; for an unknown
                // long name optopt is 0 and the whole word is quoted.
                problem = optopt ? std::string("unknown option -") + static_cast<char>(optopt)
                                 : std::string("unknown option ") + argv[optind - 1];
                return ParseResult::usageError;
        }
    }
    for (int i = optind; i < argc; ++i) options.inputs.emplace_back(argv[i]);
    // Added before the check, so the input count there is at least one and an explicit "-" is
    // treated like the default.
    if (options.inputs.empty()) options.inputs.emplace_back("-");
    return checkCombination(options, problem) ? ParseResult::run : ParseResult::usageError;
}

}  // namespace zovtool
