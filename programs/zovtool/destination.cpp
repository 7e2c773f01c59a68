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
    if (!replace && ::lstat(path.c_str(), &info) == 0) return Open::exists;
    if (!file_.create(path)) return Open::failed;
    open_ = true;
    return Open::ok;
}

bool Destination::write(const std::uint8_t* data, std::size_t size) {
    return stdout_ ? out_.write(data, size) : file_.write(data, size);
}

bool Destination::commit() {
    open_ = false;
    if (stdout_) return true;
    errno = 0;
    if (file_.close()) return true;
    if (errno == 0) errno = EIO;
    const int error = errno;
    file_.remove();
    errno = error;
    return false;
}

void Destination::discard() {
    open_ = false;
    if (!stdout_) file_.remove();
}

void Destination::applyStamp(std::uint16_t date, std::uint16_t time, std::uint16_t attributes) {
    if (stdout_) return;
    std::int64_t seconds = 0;
    if (zov::host::secondsOfDosStamp(zov::host::DosStamp{date, time}, seconds)) file_.setTimes(seconds);
    file_.setAttributes(attributes);
}

}  // namespace zovtool
