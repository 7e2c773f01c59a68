#include "destination.h"

#include <sys/stat.h>

#include <cerrno>

namespace zovtool {

Destination::~Destination() {
    if (open_) discard();
}

void Destination::toStdout() {
    stdout_ = true;
    name_ = "(stdout)";
    open_ = true;
}

Destination::Open Destination::toFile(const std::string& path, bool replace) {
    stdout_ = false;
    name_ = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return Open::failed;
        }
        if (!replace && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) return Open::exists;
    }
    errno = 0;
    if (!file_.create(path)) {
        if (errno == 0) errno = EIO;
        return Open::failed;
    }
    open_ = true;
    return Open::ok;
}

bool Destination::write(const std::uint8_t* data, std::size_t size) {
    return stdout_ ? out_.write(data, size) : file_.write(data, size);
}

bool Destination::commit(const zov::FileHeader* stamp) {
    open_ = false;
    if (stdout_) return true;
    if (stamp) {
        std::int64_t seconds = 0;
        if (zov::host::secondsOfDosStamp(zov::host::DosStamp{stamp->date, stamp->time}, seconds))
            file_.setTimes(seconds);
        file_.setAttributes(stamp->attributes);
    }
    errno = 0;
    if (file_.commit()) return true;
    if (errno == 0) errno = EIO;
    return false;
}

void Destination::discard() {
    open_ = false;
    if (!stdout_) file_.discard();
}

}  // namespace zovtool
