// The names of the core's results and the messages of the programs, for
// messages, front ends and test output.
#include "zov/zov.h"

namespace zov {

// Every listed case returns from inside the switch, so the line after it is reached only by a
// value outside those cases, such as one cast from an integer. The results are string literals:
// they live as long as the program, and the caller must not free them.
const char* statusName(Status status) {
    switch (status) {
        case Status::ok: return "ok";
        case Status::badInput: return "bad input";
        case Status::outOfMemory: return "out of memory";
        case Status::readError: return "read error";
        case Status::writeError: return "write error";
    }
    return "unknown";
}

namespace {

// `message` repeats the row's own position so that the order can be checked at compile time; the
// lookups read only the two strings.
struct MessageEntry {
    Message message;
    const char* name;
    const char* text;
};

// In the order of the enum, which the lookups below check.
constexpr MessageEntry MESSAGES[] = {
    {Message::zovUsage, "zovUsage", "ZOV [infile] should do it..."},
    {Message::recompress, "recompress", "Not smart to re-compress ZOV file."},
    {Message::fileOpenError, "fileOpenError", "File open error"},
    {Message::vozUsage, "vozUsage", "VOZ [infile] should do it..."},
    {Message::noZovFile, "noZovFile", "No ZOV file specified."},
    {Message::cannotOpen, "cannotOpen", "Cannot open "},
    {Message::cannotReadInput, "cannotReadInput", "Cannot read from inputfile."},
    {Message::notZovFile, "notZovFile", "This is not a valid ZOV file."},
    {Message::cannotReadInfo, "cannotReadInfo", "Cannot read file info."},
    {Message::unsafeName, "unsafeName", "Unsafe file name in ZOV file."},
    {Message::sameFile, "sameFile", "Output file is the input file."},
    {Message::cannotCreate, "cannotCreate", "Cannot create "},
    {Message::badInputFile, "badInputFile", "Bad input file"},
    {Message::outOfMemory, "outOfMemory", "MAE"},
    {Message::readError, "readError", "Read error on input file."},
    {Message::writeError, "writeError", "Write error on output file."},
};
// The array takes its length from its rows, so an enumerator added without a row, or the reverse,
// stops the build here.
static_assert(sizeof MESSAGES / sizeof MESSAGES[0] == MESSAGE_COUNT);

// Swapping rows 1 and 2, for example, would put value 2 at i = 1 and return false.
constexpr bool inEnumOrder() {
    for (int i = 0; i < MESSAGE_COUNT; ++i)
        if (static_cast<int>(MESSAGES[i].message) != i) return false;
    return true;
}
static_assert(inEnumOrder(), "MESSAGES follows the order of Message");

// The value is the index, with no search; a negative or too large one gives null.
const MessageEntry* entryOf(Message message) {
    const int index = static_cast<int>(message);
    return index >= 0 && index < MESSAGE_COUNT ? &MESSAGES[index] : nullptr;
}

}  // namespace

// An unknown message gives an empty string, never null.
const char* messageText(Message message) {
    const MessageEntry* entry = entryOf(message);
    return entry ? entry->text : "";
}

const char* messageName(Message message) {
    const MessageEntry* entry = entryOf(message);
    return entry ? entry->name : "";
}

}  // namespace zov
