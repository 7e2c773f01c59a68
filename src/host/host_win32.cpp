// The host layer on Windows.
//
// Names are UTF-8 byte strings inside the programs: the arguments come from
// the wide command line, and every file call takes the name back to UTF-16,
// so any name the file system accepts works. The file system keeps the
// MS-DOS attributes and the last-write time, so both come back exactly.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <mutex>

#include "host.h"
#include "host_internal.h"

namespace zov::host {

// ---------------------------------------------------------------------------
// Names.

namespace {

// A byte that is not part of a valid UTF-8 sequence (an extension stored by
// the MS-DOS programs) is read in the OEM code page those programs saw.
wchar_t oemCharacter(std::uint8_t byte) {
    wchar_t wide = 0;
    const char narrow = static_cast<char>(byte);
    if (MultiByteToWideChar(CP_OEMCP, 0, &narrow, 1, &wide, 1) != 1) return L'?';
    return wide;
}

// The length of the valid UTF-8 sequence at `text`, 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || length > text.size()) return 0;
    if (length > 1) {
        wchar_t ignored[2];
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(length), ignored, 2) <= 0)
            return 0;
    }
    return length;
}

std::wstring wideName(std::string_view name) {
    std::wstring wide;
    wide.reserve(name.size());
    while (!name.empty()) {
        const std::size_t length = utf8SequenceLength(name);
        if (length == 0) {
            wide += oemCharacter(static_cast<std::uint8_t>(name[0]));
            name.remove_prefix(1);
            continue;
        }
        wchar_t units[2];
        const int count = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(length), units, 2);
        wide.append(units, static_cast<std::size_t>(count));
        name.remove_prefix(length);
    }
    return wide;
}

std::string utf8Name(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string name(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), size, nullptr, nullptr);
    name.resize(static_cast<std::size_t>(size - 1));
    return name;
}

// The base name of the last component, up to its first '.', without
// trailing blanks: what Windows compares with its device names.
std::string_view deviceStem(std::string_view name) {
    name.remove_prefix(fileNameStart(name));
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

bool isDeviceName(std::string_view name) {
    const std::string_view stem = deviceStem(name);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equalsIgnoringCase(stem, device)) return true;
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
        return equalsIgnoringCase(stem.substr(0, 3), "COM") || equalsIgnoringCase(stem.substr(0, 3), "LPT");
    return false;
}

std::vector<std::string> commandArguments(int, char**) {
    // The C runtime's argv holds the names in the ANSI code page, which loses
    // every character outside it; the wide command line has them all.
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8Name(wide[i]));
    LocalFree(wide);
    return arguments;
}

// ---------------------------------------------------------------------------
// Console.

std::int64_t detail::monotonicMs() {
    return static_cast<std::int64_t>(GetTickCount64());
}

// WriteFile on the standard error handle: the bytes as they are, with no
// text-mode translation of the C runtime in between.
void detail::writeConsole(const char* data, std::size_t size) {
    // A console that cannot take text loses it.
    (void)writeStandard(StandardStream::error, reinterpret_cast<const std::uint8_t*>(data), size);
}

void startProgram() {
    // No error boxes for a missing drive or a drive without a medium: the
    // open fails and the program reports it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    detail::consoleIsTerminal = isTerminal(StandardStream::error);
    // A console window also takes the terminal's control sequences, which
    // zovtool's progress bar uses to clear its line.
    DWORD mode = 0;
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    if (detail::consoleIsTerminal && GetConsoleMode(console, &mode))
        SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int usableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

bool isBrokenPipe(int error) { return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA; }

void endByBrokenPipe(int code) { exitProgram(code); }

// ---------------------------------------------------------------------------
// Standard streams, paths and errors.

namespace {

HANDLE handleOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::input: return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::output: return GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::error: break;
    }
    return GetStdHandle(STD_ERROR_HANDLE);
}

// ReadFile and WriteFile take at most 4 GiB - 1 at a time; a piece of 1 GiB
// keeps a pipe's writes and a disk's reads well within that.
constexpr std::size_t PIECE = std::size_t{1} << 30;

// The end of a pipe is an error code of its own on Windows.
std::ptrdiff_t readHandle(HANDLE handle, std::uint8_t* buffer, std::size_t capacity) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(capacity < PIECE ? capacity : PIECE), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<std::ptrdiff_t>(got);
}

bool writeHandle(HANDLE handle, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(size < PIECE ? size : PIECE), &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

int lastError() { return static_cast<int>(GetLastError()); }
void clearLastError() { SetLastError(ERROR_SUCCESS); }

std::string errorText(int error) {
    if (error == ERROR_UNTRUSTED_LINK) return "symbolic link of another user in a shared folder, not followed";
    const DWORD code = error != 0 ? static_cast<DWORD>(error) : ERROR_IO_DEVICE;
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length != 0 ? utf8Name(text) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == ' ' || message.back() == '.' || message.back() == '\r' ||
                                message.back() == '\n'))
        message.pop_back();
    return message;
}

bool isTerminal(StandardStream stream) {
    DWORD mode = 0;
    const HANDLE handle = handleOf(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::ptrdiff_t readStandardInput(std::uint8_t* buffer, std::size_t capacity) {
    return readHandle(handleOf(StandardStream::input), buffer, capacity);
}

bool writeStandard(StandardStream stream, const std::uint8_t* data, std::size_t size) {
    const HANDLE handle = handleOf(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return writeHandle(handle, data, size);
}

std::size_t fileNameStart(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/:");
    return separator == std::string_view::npos ? 0 : separator + 1;
}

char directorySeparator() { return '\\'; }

PathKind pathKind(const std::string& path) {
    if (isDeviceName(path)) return PathKind::other;
    const DWORD attributes = GetFileAttributesW(wideName(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::directory : PathKind::regular;
}

bool removeFile(const std::string& path) { return DeleteFileW(wideName(path).c_str()) != 0; }

TemporaryFile::~TemporaryFile() {
    if (open_) CloseHandle(file_);
}

bool TemporaryFile::create() {
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(directory, L"zov", 0, name) == 0) return false;
    // GetTempFileNameW made the file to claim its name; this handle takes it
    // over and deletes it when it is closed.
    const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileW(name);
        SetLastError(error);
        return false;
    }
    file_ = file;
    open_ = true;
    return true;
}

bool TemporaryFile::isOpen() const { return open_; }

bool TemporaryFile::write(const std::uint8_t* data, std::size_t size) { return writeHandle(file_, data, size); }

bool TemporaryFile::rewind() {
    LARGE_INTEGER start{};
    return SetFilePointerEx(file_, start, nullptr, FILE_BEGIN) != 0;
}

std::ptrdiff_t TemporaryFile::read(std::uint8_t* buffer, std::size_t capacity) {
    return readHandle(file_, buffer, capacity);
}

// ---------------------------------------------------------------------------
// Attributes, dates and times.

std::uint16_t attributesOfMode(unsigned mode) {
    return static_cast<std::uint16_t>(mode & DOS_ATTRIBUTES);
}

unsigned modeWithAttributes(unsigned mode, std::uint16_t attributes) {
    // "Normal" stands only for a file without any other attribute.
    const unsigned others = mode & ~unsigned{DOS_ATTRIBUTES | FILE_ATTRIBUTE_NORMAL};
    const unsigned wanted = others | (attributes & DOS_ATTRIBUTES);
    return wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
}

namespace {

// FILETIME counts 100 ns steps from 1601-01-01 UTC.
constexpr std::int64_t TICKS_PER_SECOND = 10000000;
constexpr std::int64_t EPOCH_TICKS = 116444736000000000;  // 1970-01-01

FILETIME fileTimeOf(std::int64_t seconds) {
    const auto ticks = static_cast<std::uint64_t>(EPOCH_TICKS + seconds * TICKS_PER_SECOND);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

std::int64_t secondsOf(const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - EPOCH_TICKS) / TICKS_PER_SECOND;
}

// Moments before 1601 or past the year 30827 have no FILETIME.
constexpr std::int64_t FIRST_SECONDS = -EPOCH_TICKS / TICKS_PER_SECOND;
constexpr std::int64_t LAST_SECONDS = 910692730085;

}  // namespace

// Local time is the time zone's offset at that moment, daylight saving time
// included, as Explorer shows it; FileTimeToLocalFileTime would apply
// today's offset and move a winter date by an hour in summer.
DosStamp dosStampOf(std::int64_t seconds) {
    if (seconds < FIRST_SECONDS) return DOS_FIRST_STAMP;
    if (seconds > LAST_SECONDS) return DOS_LAST_STAMP;
    const FILETIME universal = fileTimeOf(seconds);
    SYSTEMTIME utcTime, localTime;
    if (!FileTimeToSystemTime(&universal, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime))
        return seconds < 0 ? DOS_FIRST_STAMP : DOS_LAST_STAMP;
    return clampedDosStamp({localTime.wYear, localTime.wMonth, localTime.wDay, localTime.wHour, localTime.wMinute,
                            localTime.wSecond});
}

bool secondsOfDosStamp(const DosStamp& stamp, std::int64_t& seconds) {
    if (!isValidDosStamp(stamp)) return false;
    const DosDateTime fields = unpackDosStamp(stamp);
    SYSTEMTIME localTime{};
    localTime.wYear = static_cast<WORD>(fields.year);
    localTime.wMonth = static_cast<WORD>(fields.month);
    localTime.wDay = static_cast<WORD>(fields.day);
    localTime.wHour = static_cast<WORD>(fields.hour);
    localTime.wMinute = static_cast<WORD>(fields.minute);
    localTime.wSecond = static_cast<WORD>(fields.second);
    SYSTEMTIME utcTime;
    FILETIME universal;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utcTime) || !SystemTimeToFileTime(&utcTime, &universal))
        return false;
    seconds = secondsOf(universal);
    return true;
}

// ---------------------------------------------------------------------------
// Files.

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openExisting(const std::string& name, DWORD access, DWORD flags) {
    return CreateFileW(wideName(name).c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool identityOf(const std::string& name, std::uint64_t& volume, std::uint64_t& index) {
    // Backup semantics open a directory as well, and no access is asked for,
    // so a file in use by another program is found all the same.
    const HANDLE file = openExisting(name, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!ok) return false;
    volume = info.dwVolumeSerialNumber;
    index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

InputFile::~InputFile() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

InputFile::OpenResult InputFile::open(const std::string& name, bool regularOnly) {
    // A device name is not opened at all: the console would wait for typing.
    if (regularOnly && isDeviceName(name)) return OpenResult::notRegular;
    const HANDLE file = openExisting(name, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (file == INVALID_HANDLE_VALUE) {
        // A directory cannot be opened as a file at all (access denied).
        const DWORD error = GetLastError();
        if (regularOnly && pathKind(name) == PathKind::directory) return OpenResult::notRegular;
        SetLastError(error);
        return OpenResult::failed;
    }
    // Only disk files and pipes are read; a character device (NUL, a
    // serial port) holds no compressed file.
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    if (!disk && (regularOnly || type != FILE_TYPE_PIPE)) {
        CloseHandle(file);
        return regularOnly ? OpenResult::notRegular : OpenResult::failed;
    }
    handle_ = file;
    mode_ = info.dwFileAttributes;
    modified_ = secondsOf(info.ftLastWriteTime);
    size_ = disk ? static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) : -1;
    device_ = info.dwVolumeSerialNumber;
    inode_ = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return OpenResult::ok;
}

std::ptrdiff_t InputFile::read(std::uint8_t* buffer, std::size_t capacity) {
    return readHandle(handle_, buffer, capacity);
}

bool InputFile::rewind() {
    LARGE_INTEGER start{};
    return SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) != 0;
}

bool InputFile::isSameFile(const std::string& name) const {
    std::uint64_t volume = 0, index = 0;
    return identityOf(name, volume, index) && volume == device_ && index == inode_;
}

// ---------------------------------------------------------------------------
// Output files.

namespace {

// The temporary files not yet committed or discarded, for the console
// control handler, which Windows runs on a thread of its own: the lock keeps
// it from removing a file while the main thread renames or removes it.
SRWLOCK pendingLock = SRWLOCK_INIT;
std::wstring pendingPaths[OutputFile::MAX_PENDING_OUTPUTS];

class PendingLocked {
public:
    PendingLocked() { AcquireSRWLockExclusive(&pendingLock); }
    ~PendingLocked() { ReleaseSRWLockExclusive(&pendingLock); }
    PendingLocked(const PendingLocked&) = delete;
    PendingLocked& operator=(const PendingLocked&) = delete;
};

// A temporary file that was made read-only on the way is removed all the same.
void removeTemporary(const std::wstring& path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

void removePendingOutputsLocked() {
    for (std::wstring& path : pendingPaths) {
        if (!path.empty()) removeTemporary(path);
        path.clear();
    }
}

// Ctrl-C, Ctrl-Break, the console window closed, logoff, shutdown: the
// pending temporary files go, then the process ends as the default handler
// would end it. The lock stays held, so nothing is renamed after this.
BOOL WINAPI removePendingAndExit(DWORD) {
    AcquireSRWLockExclusive(&pendingLock);
    removePendingOutputsLocked();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void installCleanupHandler() {
    static std::mutex once;  // outputs may be created on several threads at once
    const std::lock_guard<std::mutex> guard(once);
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetConsoleCtrlHandler(removePendingAndExit, TRUE);
}

int takePendingSlot(const std::wstring& path) {
    const PendingLocked locked;
    for (int i = 0; i < OutputFile::MAX_PENDING_OUTPUTS; ++i) {
        if (!pendingPaths[i].empty()) continue;
        pendingPaths[i] = path;
        return i;
    }
    return -1;
}

// ".NAME.XXXXXX" in the directory of `path`, with six random characters.
std::string temporaryNameFor(const std::string& path, std::uint64_t& seed) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t MAX_BASE = 200;
    const std::size_t baseStart = fileNameStart(path);
    std::string name = path.substr(0, baseStart) + "." + path.substr(baseStart, MAX_BASE) + ".";
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        name += letters[(seed >> 33) % (sizeof letters - 1)];
    }
    return name;
}

// The name of an existing file as the directory spells it, so that a file
// replaced under another letter case keeps its name.
std::string spelledAsStored(const std::string& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wideName(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return path;
    FindClose(search);
    return path.substr(0, fileNameStart(path)) + utf8Name(found.cFileName);
}

}  // namespace

void detail::removePendingOutputs() {
    const PendingLocked locked;
    removePendingOutputsLocked();
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& target) {
    discard();
    installCleanupHandler();
    failed_ = false;
    target_ = target;
    final_ = target;
    // Windows would hand a device name (NUL, CON, COM1 ...) to the device,
    // in any directory and with any extension.
    if (target.empty() || isDeviceName(target) || fileNameStart(target) == target.size()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const DWORD existing = GetFileAttributesW(wideName(target).c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        // A directory is not replaced, nor a file that could not be written
        // in place: the reason an open for writing would give.
        if ((existing & FILE_ATTRIBUTE_DIRECTORY) || ((existing & FILE_ATTRIBUTE_READONLY) && !replaceReadOnly_)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        final_ = spelledAsStored(target);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }

    std::uint64_t seed = (std::uint64_t{GetCurrentProcessId()} << 32) ^ GetTickCount64() ^
                         reinterpret_cast<std::uintptr_t>(this);
    // The replaced file's hidden and system attributes stay with its name.
    const DWORD attributes = existing == INVALID_FILE_ATTRIBUTES
                                 ? FILE_ATTRIBUTE_NORMAL
                                 : (existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) | FILE_ATTRIBUTE_NORMAL;
    for (int attempt = 0; attempt < 100 && handle_ == nullptr; ++attempt) {
        temporary_ = temporaryNameFor(final_, seed);
        // Shared for deletion, so the control handler can remove it while
        // the handle is open.
        const HANDLE file = CreateFileW(wideName(temporary_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, attributes, nullptr);
        if (file != INVALID_HANDLE_VALUE) handle_ = file;
        else if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle_ == nullptr) {
        temporary_.clear();
        return false;
    }
    pendingSlot_ = takePendingSlot(wideName(temporary_));
    if (pendingSlot_ < 0) {
        discard();
        return false;
    }
    return true;
}

bool OutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (!failed_ && (handle_ == nullptr || !writeHandle(handle_, data, size))) failed_ = true;
    return !failed_;
}

void OutputFile::setTimes(std::int64_t seconds) {
    if (handle_ == nullptr) return;
    const FILETIME time = fileTimeOf(seconds);
    SetFileTime(handle_, nullptr, &time, &time);
}

void OutputFile::setAttributes(std::uint16_t attributes) {
    if (handle_ == nullptr) return;
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &info, sizeof info)) return;
    info.FileAttributes = modeWithAttributes(info.FileAttributes, attributes);
    // Zero times are left as they are.
    info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
    SetFileInformationByHandle(handle_, FileBasicInfo, &info, sizeof info);
}

void OutputFile::keepPermissionsOf(const InputFile& source) {
    setAttributes(static_cast<std::uint16_t>(source.mode() & DOS_ATTRIBUTES));
}

bool OutputFile::commit() {
    if (handle_ == nullptr) return false;
    if (!CloseHandle(handle_)) failed_ = true;
    handle_ = nullptr;
    if (failed_) {
        discard();
        return false;
    }
    {
        const PendingLocked locked;
        const DWORD replaced = replaceReadOnly_ ? GetFileAttributesW(wideName(final_).c_str()) : INVALID_FILE_ATTRIBUTES;
        if (replaced != INVALID_FILE_ATTRIBUTES && (replaced & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(wideName(final_).c_str(), replaced & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        if (!MoveFileExW(wideName(temporary_).c_str(), wideName(final_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            failed_ = true;
        } else {
            pendingPaths[pendingSlot_].clear();
            pendingSlot_ = -1;
            temporary_.clear();
        }
    }
    if (failed_) {
        // The reason of the failure, not of the removal after it.
        const DWORD error = GetLastError();
        discard();
        SetLastError(error);
    }
    return !failed_;
}

void OutputFile::discard() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
    if (temporary_.empty()) return;
    const PendingLocked locked;
    removeTemporary(wideName(temporary_));
    if (pendingSlot_ >= 0) pendingPaths[pendingSlot_].clear();
    pendingSlot_ = -1;
    temporary_.clear();
}

}  // namespace zov::host
