// The host layer of the two programs: the console, files, and the mapping of
// MS-DOS attributes, dates and times onto this host. The format core knows
// nothing of these; the programs join the two.
#ifndef ZOV_HOST_HOST_H
#define ZOV_HOST_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zov/zov.h"

namespace zov::host {

// ---------------------------------------------------------------------------
// Console: standard error. Standard output is never written.
//
// Text is collected in a buffer inside the process and written out
//  - when the buffer is full,
//  - by flushConsole(),
//  - by progressLinePrinted() when the last write-out is older than
//    CONSOLE_FLUSH_INTERVAL_MS, so that a progress line shows soon after it is
//    printed while a run of many lines costs few writes,
//  - before every exit that goes through exitProgram() or fatalError().
// A console that cannot be written (a closed pipe) does not stop the run.
//
// On a terminal each progress line is written over by the next one, which
// is never shorter (its figures only grow). A line still waiting in the
// buffer when the next one follows it directly would be on the screen for no
// time at all, so it is dropped there: the screen ends up the same, and a run
// of many lines sends a few of them to the terminal instead of every one.
// A file or a pipe receives every line.

constexpr std::size_t MESSAGE_LIMIT = 256;         // characters written of one text
constexpr long CONSOLE_FLUSH_INTERVAL_MS = 50;

// The command-line arguments after the program name, as the byte strings
// that names are made of. On Windows they come from the wide command line as
// UTF-8, so no character is lost to a code page.
std::vector<std::string> commandArguments(int argc, char** argv);

// Prepares the process: console writes that fail are ignored rather than
// ending the process, and whether the console is a terminal is noted. The
// break key keeps its default action. On Windows a console window is also
// set to take the terminal's control sequences (zovtool's progress bar
// clears its line with one).
void startProgram();

// The processors that this process may run on: the CPU affinity mask
// (sched_getaffinity; on Windows the process affinity mask), so that a run
// under `taskset -c 0` counts 1. At least 1.
int usableProcessors();

// True when `error` (lastError()) says that the reader of a pipe has gone:
// EPIPE; on Windows ERROR_BROKEN_PIPE or ERROR_NO_DATA.
bool isBrokenPipe(int error);
// Ends the process as a closed pipe ends a program that leaves SIGPIPE at its
// default: every output file still pending is discarded, then the process
// is ended by SIGPIPE. Windows has no such signal: the process exits with
// `code` there.
[[noreturn]] void endByBrokenPipe(int code);

// Writes the text up to its first NUL, and at most its first 256 characters.
void printMessage(std::string_view text);
void printMessage(const char* text);
// A figure of a progress line, in decimal (64-bit, so sizes past 2 GiB show
// as they are).
void printNumber(std::int64_t value);
// Called before and after each progress line.
void progressLineStarting();
void progressLinePrinted();
void flushConsole();

// Writes out the console, discards every output file still pending (see
// OutputFile) and ends the process with `code`.
[[noreturn]] void exitProgram(int code);
// printMessage("\r\n"), printMessage(tag), then exit code 255.
[[noreturn]] void fatalError(const char* tag);

// ---------------------------------------------------------------------------
// Standard streams, paths and errors, for a program that works on many files
// and on pipes (zovtool) rather than through the console above.

// The reason why the last failed call of this layer failed: errno on POSIX,
// GetLastError() on Windows, or ERROR_UNTRUSTED_LINK. clearLastError() sets
// it to 0, which stands for a failure that gave no reason.
int lastError();
void clearLastError();
// This layer's own reason: OutputFile::create() did not follow a symbolic
// link that another user made in a shared folder (see OutputFile). No system
// error has this value (Windows keeps bit 29 for codes of applications).
constexpr int ERROR_UNTRUSTED_LINK = 0x20005A4F;
// The system's text for a reason of lastError() ("No such file or
// directory"; on Windows FormatMessage's, in the user's language, without
// its closing period). 0 gives the text of an input/output error;
// ERROR_UNTRUSTED_LINK gives
// "symbolic link of another user in a shared folder, not followed".
std::string errorText(int error);

enum class StandardStream { input, output, error };

// True when the stream is a terminal (on Windows: a console, GetConsoleMode).
bool isTerminal(StandardStream stream);
// Reads standard input: the count, 0 at the end (on Windows also when the
// writer of the pipe has gone), -1 on an error.
std::ptrdiff_t readStandardInput(std::uint8_t* buffer, std::size_t capacity);
// Writes all the bytes to standard output or standard error as they are:
// on Windows straight to the handle, with no text-mode translation of LF or
// Ctrl-Z. False on an error; after startProgram() a closed pipe is an error
// of the write, not the end of the process.
bool writeStandard(StandardStream stream, const std::uint8_t* data, std::size_t size);

// Where the file name itself starts in `path`: after its last '/', on
// Windows also after a backslash or a drive's ':' (C:notes.txt).
std::size_t fileNameStart(std::string_view path);
// The separator put between a directory and a name: '/', on Windows a backslash.
char directorySeparator();

enum class PathKind { missing, regular, link, directory, other };
// What `path` names, a symbolic link at its end not followed. On Windows
// there are no links here, and a device name (isDeviceName) is `other`.
PathKind pathKind(const std::string& path);
// Removes the file. On Windows a read-only file is not removed (as `del`
// leaves it).
bool removeFile(const std::string& path);

// ---------------------------------------------------------------------------
// MS-DOS attributes, dates and times.

constexpr std::uint16_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr std::uint16_t ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint16_t DOS_ATTRIBUTES = 0x27;  // read-only, hidden, system, archive

// The attribute word of a regular file of `mode` (InputFile::mode()).
// POSIX: archive, plus read-only when the file's owner may not write it (no
// owner write permission). Windows: the file's own read-only, hidden, system
// and archive attributes.
std::uint16_t attributesOfMode(unsigned mode);
// The mode for a restored file. POSIX: read-only removes every write
// permission; hidden, system and archive have no meaning there. Windows: the
// four attributes as stored, the file's other attributes kept.
unsigned modeWithAttributes(unsigned mode, std::uint16_t attributes);

using zov::DosStamp;

// The local time of `seconds` (since the epoch) as MS-DOS date and time
// words, the seconds halved; clamped to 1980-01-01 00:00:00 .. 2107-12-31
// 23:59:58.
DosStamp dosStampOf(std::int64_t seconds);
// The moment that the words name in local time. False when they are not a
// valid date and time (month 0 or 13, 31 February, hour 24, minute 60, a
// seconds field above 29, ...).
bool secondsOfDosStamp(const DosStamp& stamp, std::int64_t& seconds);

// ---------------------------------------------------------------------------
// Files.

// A file opened for reading; the core reads it as a ByteSource.
class InputFile final : public ByteSource {
public:
    enum class OpenResult { ok, failed, notRegular };

    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() override;

    // Opens for reading only. With `regularOnly`, anything but a regular file
    // (a directory, a device, a FIFO) is refused without blocking on it.
    OpenResult open(const std::string& name, bool regularOnly);
    // Reads up to `capacity` bytes: the count, 0 at the end, -1 on an error.
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override;
    // Reads until `size` bytes have come or the data ends; `failed` tells
    // whether it stopped on an error.
    std::size_t readFully(std::uint8_t* buffer, std::size_t size, bool& failed);
    // Back to the first byte.
    bool rewind();

    // What the open found out. The mode is the permission bits on POSIX and
    // the attribute flags on Windows.
    unsigned mode() const { return mode_; }
    std::int64_t modifiedSeconds() const { return modified_; }
    // The size of a regular file (on Windows: a disk file), -1 for anything
    // else (a pipe, a device).
    std::int64_t size() const { return size_; }
    // True when `name` is this very file: the same path, or the same file
    // reached through a link (on Windows: the same volume and file index).
    bool isSameFile(const std::string& name) const;

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    unsigned mode_ = 0;
    std::int64_t modified_ = 0;
    std::int64_t size_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    friend class OutputFile;  // keepPermissionsOf
};

// An output file, written beside its target and put in place at the end.
//
// create() opens a temporary file in the target's directory; the bytes go
// there. commit() renames it over the target, so the target's name shows
// either the file it held before or the finished new one, never a part.
// Until commit(), an existing file of the target's name stays as it was:
//  - discard() removes the temporary file,
//  - an OutputFile destroyed without commit() discards,
//  - exitProgram() and fatalError() discard every output still pending,
//  - every signal that ends a process by default and that another process
//    may send (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
//    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR, SIGSTKFLT, the
//    real-time signals) removes every pending temporary file and then ends
//    the process with the signal's default action, a core dump where it
//    makes one (a signal that has another action than the default when the
//    first output is created keeps it: one ignored from the start stays
//    ignored).
// Left out: SIGKILL, which cannot be caught, after which a temporary file
// named ".TARGET.XXXXXX" can be left beside the target; SIGPIPE, whose
// action is the programs' own (startProgram()); and the signals of a fault
// of the process itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS), after which its memory cannot be trusted to name the files to
// remove, and which the sanitizers catch for their reports.
//
// What the target is decides what happens:
//  - a symbolic link is followed: the temporary file is made beside the file
//    that the link names, the new file takes that name and the link stays.
//    Not in a shared folder, though: a link in a folder that is sticky and
//    world-writable (as /tmp) whose owner is neither the user (the
//    effective uid) nor the folder's owner is not followed. create() fails
//    then with ERROR_UNTRUSTED_LINK and nothing is created. This is the rule
//    of the kernel's fs.protected_symlinks, which does not apply by itself
//    since the links are followed here. Each link is examined through its
//    folder opened once, and a name that turns into a link after it was
//    examined is not followed either (the rename replaces the name itself;
//    a device or FIFO is opened with O_NOFOLLOW and must be the file that
//    was examined);
//  - a regular file is replaced only when it could be written in place (a
//    read-only file is refused, as an open for writing would be); the new
//    file gets its permission bits, and its owner and group where the
//    process may set them (where the group cannot be kept, the new file's
//    group gets no permissions). Other hard links of the old file keep the
//    old content: the rename gives the name a new file;
//  - a device or a FIFO (/dev/null, a pipe with a reader) is written
//    directly, as there is no file to keep; discard() and a failed commit()
//    leave it alone;
//  - a directory, or a missing directory part, cannot be created.
// The target's directory must be writable, as the temporary file is made
// there. A new file gets the permission bits 0666 less the umask.
//
// Any number of outputs may be used one after another; at most
// MAX_PENDING_OUTPUTS may be pending (created, not yet committed or
// discarded) at the same time.
//
// On Windows MoveFileExW puts the temporary file over the target, which
// keeps the spelling of its name and its hidden and system attributes; there
// are no links to follow (so none is refused: ERROR_UNTRUSTED_LINK does not
// occur), no owners to keep and no devices to write.
// Ctrl-C, Ctrl-Break and closing the console window remove the temporary
// file and end the process. A device name as target (CON, NUL, COM1, ... in
// any directory, with any extension) cannot be created.
class OutputFile final : public ByteSink {
public:
    static constexpr int MAX_PENDING_OUTPUTS = 64;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override;

    // Opens the temporary file for `target`. False when the target cannot be
    // created or replaced (lastError() says why, where the system gave a
    // reason); nothing is created then.
    bool create(const std::string& target);
    // Called before create(): a regular file that could not be written in
    // place is replaced all the same, as `gzip -f` replaces it (on Windows
    // its read-only attribute is cleared just before the new file takes its
    // name).
    void replaceReadOnly() { replaceReadOnly_ = true; }
    // False once any byte could not be written; later writes do nothing.
    bool write(const std::uint8_t* data, std::size_t size) override;
    bool failed() const { return failed_; }

    // Before commit(): the stored moment as modification and access time,
    // and the permission bits for the attribute word, on the new file.
    // Failures leave the file as it is and are not reported.
    void setTimes(std::int64_t seconds);
    void setAttributes(std::uint16_t attributes);
    // Before commit(): the permission bits of `source` on the new file, and
    // its owner and group where the process may give them (where the group
    // cannot be kept, the group gets no permissions). Windows: its read-only,
    // hidden, system and archive attributes.
    void keepPermissionsOf(const InputFile& source);

    // Closes the new file and renames it over the target. True only when
    // every write, the close and the rename succeeded; otherwise the
    // temporary file is removed and the target stays as it was.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    const std::string& target() const { return target_; }

private:
    std::string target_;     // the name as given
    std::string final_;      // the file that takes the new content (links followed)
    std::string temporary_;  // empty when the target is written directly
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    int pendingSlot_ = -1;
    bool failed_ = false;
    bool replaceReadOnly_ = false;
};

// An open file as the system has it: a HANDLE on Windows, a descriptor
// elsewhere.
#if defined(_WIN32)
using NativeFile = void*;
#else
using NativeFile = int;
#endif

// A file without a name, for data that the process keeps for itself (the
// copy of a stream): on POSIX in $TMPDIR, else /tmp; on Windows in the
// directory of GetTempPathW, deleted when closed. Either way it goes with
// the process, however that ends. Failures: lastError().
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    bool create();
    bool isOpen() const;
    // Appends all the bytes, until rewind(); then reads them in order:
    // the count, 0 at the end, -1 on an error.
    bool write(const std::uint8_t* data, std::size_t size);
    bool rewind();
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity);

private:
    NativeFile file_{};
    bool open_ = false;
};

#if defined(_WIN32)
// True when Windows takes `name` for a device: its last component, up to
// the first '.' and without trailing blanks, is CON, PRN, AUX, NUL, COM1 to
// COM9 or LPT1 to LPT9 in any letter case.
bool isDeviceName(std::string_view name);
#endif

}  // namespace zov::host

#endif
