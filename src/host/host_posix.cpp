// The host layer on a POSIX system.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ctime>

#include "host.h"
#include "host_internal.h"

namespace zov::host {

std::vector<std::string> commandArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// ---------------------------------------------------------------------------
// Console.

namespace {
constexpr int CONSOLE_FD = STDERR_FILENO;
}

std::int64_t detail::monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void detail::writeConsole(const char* data, std::size_t size) {
    // A console that cannot take text loses it.
    (void)writeStandard(StandardStream::error, reinterpret_cast<const std::uint8_t*>(data), size);
}

void startProgram() {
    // A closed console pipe must not end a run that is writing a file.
    (void)signal(SIGPIPE, SIG_IGN);
    // Nor a file size limit (ulimit -f): its signal would end the process
    // with the temporary output left behind. Ignored, the limit makes the
    // write fail, and the run ends as on a full disk.
    (void)signal(SIGXFSZ, SIG_IGN);
    detail::consoleIsTerminal = isatty(CONSOLE_FD) == 1;
}

int usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<int>(online) : 1;
}

bool isBrokenPipe(int error) { return error == EPIPE; }

void endByBrokenPipe(int) {
    detail::removePendingOutputs();
    (void)signal(SIGPIPE, SIG_DFL);
    (void)raise(SIGPIPE);
    _exit(128 + SIGPIPE);  // where the signal is blocked
}

// ---------------------------------------------------------------------------
// Standard streams, paths and errors.

namespace {

int descriptorOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::input: return STDIN_FILENO;
        case StandardStream::output: return STDOUT_FILENO;
        case StandardStream::error: break;
    }
    return STDERR_FILENO;
}

std::ptrdiff_t readDescriptor(int fd, std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, capacity);
        if (n >= 0) return static_cast<std::ptrdiff_t>(n);
        if (errno != EINTR) return -1;
    }
}

bool writeDescriptor(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int lastError() { return errno; }
void clearLastError() { errno = 0; }
std::string errorText(int error) { return std::strerror(error != 0 ? error : EIO); }

bool isTerminal(StandardStream stream) { return isatty(descriptorOf(stream)) == 1; }

std::ptrdiff_t readStandardInput(std::uint8_t* buffer, std::size_t capacity) {
    return readDescriptor(STDIN_FILENO, buffer, capacity);
}

bool writeStandard(StandardStream stream, const std::uint8_t* data, std::size_t size) {
    return writeDescriptor(descriptorOf(stream), data, size);
}

std::size_t fileNameStart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

char directorySeparator() { return '/'; }

PathKind pathKind(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return PathKind::missing;
    if (S_ISREG(info.st_mode)) return PathKind::regular;
    if (S_ISLNK(info.st_mode)) return PathKind::link;
    return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::other;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

TemporaryFile::~TemporaryFile() {
    if (open_) ::close(file_);
}

bool TemporaryFile::create() {
    const char* dir = std::getenv("TMPDIR");
    const std::string directory = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without O_TMPFILE: a named file, removed at once.
        std::string pattern = directory + "/zovtool-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(pattern.c_str());
    }
    // cppcheck also reads this file as if for Windows, where NativeFile is a HANDLE.
    // cppcheck-suppress AssignmentIntegerToAddress
    file_ = fd;
    open_ = fd >= 0;
    return open_;
}

bool TemporaryFile::isOpen() const { return open_; }

bool TemporaryFile::write(const std::uint8_t* data, std::size_t size) {
    return writeDescriptor(file_, data, size);
}

bool TemporaryFile::rewind() { return lseek(file_, 0, SEEK_SET) == 0; }

std::ptrdiff_t TemporaryFile::read(std::uint8_t* buffer, std::size_t capacity) {
    return readDescriptor(file_, buffer, capacity);
}

// ---------------------------------------------------------------------------
// Attributes, dates and times.

std::uint16_t attributesOfMode(unsigned mode) {
    std::uint16_t attributes = ATTRIBUTE_ARCHIVE;
    if ((mode & S_IWUSR) == 0) attributes |= ATTRIBUTE_READ_ONLY;
    return attributes;
}

unsigned modeWithAttributes(unsigned mode, std::uint16_t attributes) {
    if (attributes & ATTRIBUTE_READ_ONLY) mode &= ~static_cast<unsigned>(S_IWUSR | S_IWGRP | S_IWOTH);
    return mode;
}

// The words are packed and checked by the core; what is left here is the
// local time of this host.

DosStamp dosStampOf(std::int64_t seconds) {
    const std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return seconds < 0 ? DOS_FIRST_STAMP : DOS_LAST_STAMP;
    return clampedDosStamp(
        {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
}

bool secondsOfDosStamp(const DosStamp& stamp, std::int64_t& seconds) {
    if (!isValidDosStamp(stamp)) return false;
    const DosDateTime fields = unpackDosStamp(stamp);
    std::tm local{};
    local.tm_year = fields.year - 1900;
    local.tm_mon = fields.month - 1;
    local.tm_mday = fields.day;
    local.tm_hour = fields.hour;
    local.tm_min = fields.minute;
    local.tm_sec = fields.second;
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1)) return false;
    seconds = static_cast<std::int64_t>(moment);
    return true;
}

// ---------------------------------------------------------------------------
// Files.

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

InputFile::OpenResult InputFile::open(const std::string& name, bool regularOnly) {
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularOnly ? O_NONBLOCK : 0);
    int fd;
    do fd = ::open(name.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return OpenResult::failed;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        ::close(fd);
        return OpenResult::failed;
    }
    if (regularOnly && !S_ISREG(info.st_mode)) {
        ::close(fd);
        return OpenResult::notRegular;
    }
    if (regularOnly) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    mode_ = static_cast<unsigned>(info.st_mode);
    modified_ = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    size_ = S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : -1;
    device_ = static_cast<std::uint64_t>(info.st_dev);
    inode_ = static_cast<std::uint64_t>(info.st_ino);
    return OpenResult::ok;
}

std::ptrdiff_t InputFile::read(std::uint8_t* buffer, std::size_t capacity) {
    return readDescriptor(fd_, buffer, capacity);
}

bool InputFile::rewind() {
    return lseek(fd_, 0, SEEK_SET) == 0;
}

bool InputFile::isSameFile(const std::string& name) const {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return false;
    return static_cast<std::uint64_t>(info.st_dev) == device_ && static_cast<std::uint64_t>(info.st_ino) == inode_;
}

// ---------------------------------------------------------------------------
// Output files.

namespace {

// The temporary files not yet committed or discarded. A slot holds a pointer
// to the path of an OutputFile (which neither moves nor changes it while the
// slot is set), so a signal handler can remove the file without allocating.
std::atomic<const char*> pendingPaths[OutputFile::MAX_PENDING_OUTPUTS];
static_assert(std::atomic<const char*>::is_always_lock_free, "the signal handler reads the slots");

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removePendingAndReraise(int sig) {
    const int savedErrno = errno;
    detail::removePendingOutputs();
    // The handler was installed with SA_RESETHAND, so the signal's default
    // action is back; it is blocked while the handler runs and takes effect
    // as soon as the handler returns.
    (void)raise(sig);
    errno = savedErrno;
}

// Installs the handler once, for each signal not ignored from the start.
void installCleanupHandlers() {
    static std::mutex once;  // outputs may be created on several threads at once
    const std::lock_guard<std::mutex> guard(once);
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int sig : CLEANUP_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removePendingAndReraise;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (const int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

// Keeps the cleanup signals away while a temporary file and its slot change
// together, so that the handler never sees one without the other.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : CLEANUP_SIGNALS) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~CleanupSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

int takePendingSlot(const char* path) {
    for (int i = 0; i < OutputFile::MAX_PENDING_OUTPUTS; ++i) {
        const char* expected = nullptr;
        if (pendingPaths[i].compare_exchange_strong(expected, path)) return i;
    }
    return -1;
}

void releasePendingSlot(int& slot) {
    if (slot >= 0) pendingPaths[slot].store(nullptr);
    slot = -1;
}

// The file a name leads to: symbolic links of the last component followed
// (the directories on the way are the kernel's business). False for a loop
// of links.
bool followLinks(const std::string& name, std::string& resolved) {
    constexpr int MAX_LINKS = 40;
    resolved = name;
    for (int i = 0; i < MAX_LINKS; ++i) {
        struct stat info {};
        if (lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t n = readlink(resolved.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(n));
        // A relative link names a file in the link's own directory.
        const std::size_t slash = resolved.rfind('/');
        if (target.front() == '/' || slash == std::string::npos) {
            resolved = std::move(target);
        } else {
            resolved.resize(slash + 1);
            resolved += target;
        }
    }
    return false;
}

// ".NAME.XXXXXX" in the directory of `path`, with six random characters;
// NAME is cut short enough for the whole to stay a valid file name.
std::string temporaryNameFor(const std::string& path, std::uint64_t& seed) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t MAX_BASE = 240;
    const std::size_t slash = path.rfind('/');
    const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(0, baseStart) + "." + path.substr(baseStart, MAX_BASE) + ".";
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        name += letters[(seed >> 33) % (sizeof letters - 1)];
    }
    return name;
}

int openNew(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Gives the new file `fd` the owner, group and permission bits of the file
// it replaces, as far as the process may. chown comes first, as it may clear
// permission bits. Where the group cannot be kept, the group's permissions
// are not given to the other group either.
void keepOwnerAndPermissions(int fd, const struct stat& replaced) {
    if (replaced.st_uid != geteuid() || replaced.st_gid != getegid())
        if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
            // Neither could be kept: the new file stays ours, checked below.
        }
    struct stat now {};
    mode_t mode = replaced.st_mode & 0777;
    if (fstat(fd, &now) == 0 && now.st_gid != replaced.st_gid) mode &= static_cast<mode_t>(~S_IRWXG);
    (void)fchmod(fd, mode);
}

}  // namespace

void detail::removePendingOutputs() {
    for (auto& slot : pendingPaths) {
        const char* path = slot.exchange(nullptr);
        if (path != nullptr) ::unlink(path);
    }
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& target) {
    discard();
    installCleanupHandlers();
    failed_ = false;
    target_ = target;
    if (!followLinks(target, final_) || final_.empty() || final_.back() == '/') return false;

    struct stat existing {};
    const bool exists = ::stat(final_.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && S_ISDIR(existing.st_mode)) return false;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a FIFO: written directly. O_NONBLOCK: a FIFO without a
        // reader fails here instead of waiting.
        int fd;
        do fd = ::open(final_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        fd_ = fd;
        return true;
    }
    // A file that could not be written in place is not replaced either.
    if (exists && !replaceReadOnly_ && faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0) return false;

    std::uint64_t seed = (static_cast<std::uint64_t>(getpid()) << 32) ^ static_cast<std::uint64_t>(detail::monotonicMs()) ^
                         reinterpret_cast<std::uintptr_t>(this);
    const CleanupSignalsBlocked blocked;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = temporaryNameFor(final_, seed);
        fd_ = openNew(temporary_);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        temporary_.clear();
        return false;
    }
    pendingSlot_ = takePendingSlot(temporary_.c_str());
    if (pendingSlot_ < 0) {
        discard();
        return false;
    }
    if (exists) keepOwnerAndPermissions(fd_, existing);
    return true;
}

bool OutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (!failed_ && (fd_ < 0 || !writeDescriptor(fd_, data, size))) failed_ = true;
    return !failed_;
}

void OutputFile::setTimes(std::int64_t seconds) {
    if (fd_ < 0 || temporary_.empty()) return;
    timespec times[2] = {};
    times[0].tv_sec = static_cast<std::time_t>(seconds);
    times[1].tv_sec = static_cast<std::time_t>(seconds);
    (void)futimens(fd_, times);
}

void OutputFile::setAttributes(std::uint16_t attributes) {
    if (fd_ < 0 || temporary_.empty()) return;
    struct stat info {};
    if (fstat(fd_, &info) != 0) return;
    const unsigned mode = static_cast<unsigned>(info.st_mode) & 07777;
    const unsigned wanted = modeWithAttributes(mode, attributes);
    if (wanted != mode) (void)fchmod(fd_, static_cast<mode_t>(wanted));
}

void OutputFile::keepPermissionsOf(const InputFile& source) {
    struct stat info {};
    if (fd_ < 0 || temporary_.empty() || fstat(source.fd_, &info) != 0) return;
    keepOwnerAndPermissions(fd_, info);
}

bool OutputFile::commit() {
    if (fd_ < 0) return false;
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    if (temporary_.empty()) return !failed_;
    if (failed_) {
        discard();
        return false;
    }
    const CleanupSignalsBlocked blocked;
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
        failed_ = true;
        discard();
        return false;
    }
    releasePendingSlot(pendingSlot_);
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temporary_.empty()) return;
    const CleanupSignalsBlocked blocked;
    ::unlink(temporary_.c_str());
    releasePendingSlot(pendingSlot_);
    temporary_.clear();
}

}  // namespace zov::host
