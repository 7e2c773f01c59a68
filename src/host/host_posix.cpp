// The host layer on a POSIX system.
#include <fcntl.h>
#include <sched.h>
#include <pthread.h>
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
std::string errorText(int error) {
    if (error == ERROR_UNTRUSTED_LINK) return "symbolic link of another user in a shared folder, not followed";
    return std::strerror(error != 0 ? error : EIO);
}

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

// The signals that remove the pending temporary files before they end the
// process: those whose default action ends it and that come from outside
// (host.h says which are left out and why). Built once, before any handler
// is installed.
struct CleanupSignals {
    std::vector<int> list;
    sigset_t set;
};

const CleanupSignals& cleanupSignals() {
    static const CleanupSignals signals = [] {
        CleanupSignals s;
        s.list = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
#if defined(__linux__)
        // Elsewhere SIGIO and SIGPWR are ignored by default, where they exist.
        s.list.insert(s.list.end(), {SIGPOLL, SIGPWR});
#endif
#if defined(SIGSTKFLT)
        s.list.push_back(SIGSTKFLT);
#endif
#if defined(SIGEMT)
        s.list.push_back(SIGEMT);
#endif
#if defined(SIGLOST)
        s.list.push_back(SIGLOST);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) s.list.push_back(sig);
#endif
        sigemptyset(&s.set);
        for (const int sig : s.list) sigaddset(&s.set, sig);
        return s;
    }();
    return signals;
}

extern "C" void removePendingAndReraise(int sig) {
    const int savedErrno = errno;
    detail::removePendingOutputs();
    // The handler was installed with SA_RESETHAND, so the signal's default
    // action is back; it is blocked while the handler runs and takes effect
    // as soon as the handler returns.
    (void)raise(sig);
    errno = savedErrno;
}

// Installs the handler once, for each cleanup signal whose action is still
// the default: one ignored from the start stays ignored, and a handler of
// someone else (a profiler's SIGPROF) stays in place.
void installCleanupHandlers() {
    static std::mutex once;  // outputs may be created on several threads at once
    const std::lock_guard<std::mutex> guard(once);
    static bool installed = false;
    if (installed) return;
    installed = true;
    const CleanupSignals& signals = cleanupSignals();
    for (const int sig : signals.list) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = removePendingAndReraise;
        action.sa_flags = SA_RESETHAND;
        action.sa_mask = signals.set;
        sigaction(sig, &action, nullptr);
    }
}

// Keeps the cleanup signals away while a temporary file and its slot change
// together, so that the handler never sees one without the other.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked() { pthread_sigmask(SIG_BLOCK, &cleanupSignals().set, &saved_); }
    ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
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

// A folder opened to look at one name in it; closing keeps errno.
#if defined(O_PATH)
constexpr int FOLDER_OPEN_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

class OpenFolder {
public:
    explicit OpenFolder(const std::string& path) : fd_(::open(path.c_str(), FOLDER_OPEN_FLAGS)) {}
    ~OpenFolder() {
        const int saved = errno;
        if (fd_ >= 0) ::close(fd_);
        errno = saved;
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// True when the link `link`, found in the folder `folder`, may be followed:
// anywhere but in a sticky world-writable folder, and there when it belongs
// to the user or to the folder's owner (the rule of fs.protected_symlinks).
bool mayFollow(const struct stat& folder, const struct stat& link) {
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// What the name of an output leads to: the file that takes the new content,
// and what it is (not followed), when it exists.
struct OutputPlace {
    std::string path;
    bool exists = false;
    struct stat info {};
};

// Follows the symbolic links at the end of `name` (the folders on the way
// are the kernel's business). Each link is read through its folder, opened
// once: the folder whose owner and mode decide whether the link is followed
// is the one it was read from. False with errno set when the name leads
// nowhere that can be written: a loop of links (ELOOP), a name that ends in
// '/', a folder that cannot be opened, a link that may not be followed
// (ERROR_UNTRUSTED_LINK).
bool findOutputPlace(const std::string& name, OutputPlace& place) {
    constexpr int MAX_LINKS = 40;
    std::string path = name;
    for (int links = 0;; ++links) {
        const std::size_t slash = path.rfind('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        if (base.empty()) {
            errno = EISDIR;
            return false;
        }
        const OpenFolder folder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
        if (folder.fd() < 0) return false;
        struct stat info {};
        if (fstatat(folder.fd(), base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return false;
            place = {path, false, {}};
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            place = {path, true, info};
            return true;
        }
        if (links == MAX_LINKS) {
            errno = ELOOP;
            return false;
        }
        struct stat folderInfo {};
        if (fstat(folder.fd(), &folderInfo) != 0) return false;
        if (!mayFollow(folderInfo, info)) {
            errno = ERROR_UNTRUSTED_LINK;
            return false;
        }
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t n = readlinkat(folder.fd(), base.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            // Changed since it was examined: the link is not followed.
            if (n >= 0) errno = ELOOP;
            return false;
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative link names a file in the link's own folder.
        if (target.front() == '/' || slash == std::string::npos) {
            path = std::move(target);
        } else {
            path.resize(slash + 1);
            path += target;
        }
    }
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
    final_.clear();

    OutputPlace place;
    // A device or a FIFO is opened as the file that was examined; should a
    // link have taken its name in between, the name is examined again.
    for (int attempt = 0;; ++attempt) {
        if (!findOutputPlace(target, place)) return false;
        final_ = place.path;
        if (!place.exists || S_ISREG(place.info.st_mode)) break;
        if (S_ISDIR(place.info.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // Written directly. O_NONBLOCK: a FIFO without a reader fails here
        // instead of waiting.
        int fd;
        do fd = ::open(final_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && (errno != ELOOP || attempt == 2)) return false;
        if (fd < 0) continue;
        struct stat opened {};
        if (fstat(fd, &opened) == 0 && opened.st_dev == place.info.st_dev && opened.st_ino == place.info.st_ino) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            fd_ = fd;
            return true;
        }
        ::close(fd);
        if (attempt == 2) {
            errno = ELOOP;
            return false;
        }
    }
    // A file that could not be written in place is not replaced either.
    if (place.exists && !replaceReadOnly_ && faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0) return false;

    // The temporary file is made with O_EXCL, which follows no link, and the
    // rename replaces the name itself, whatever it has become.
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
    if (place.exists) keepOwnerAndPermissions(fd_, place.info);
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
