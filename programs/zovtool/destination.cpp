/*
 * Passes one output's bytes to standard output or a file and settles it at the end. toStdout or
 * toFile opens it, write fills it, and commit or discard ends it. `open_` is true only in between,
 * so the destructor drops an output that was never settled.
 */
#include "destination.h"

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
    const zov::host::PathKind kind = zov::host::pathKind(path);
    if (kind == zov::host::PathKind::directory) return Open::directory;
    if (!replace && (kind == zov::host::PathKind::regular || kind == zov::host::PathKind::link)) return Open::exists;
    zov::host::clearLastError();
    if (replace) file_.replaceReadOnly();
    if (!file_.create(path)) return Open::failed;
    open_ = true;
    return Open::ok;
}

bool Destination::write(const std::uint8_t* data, std::size_t size) {
    return stdout_ ? out_.write(data, size) : file_.write(data, size);
}

bool Destination::commit(const zov::FileHeader* stamp) {
    // Cleared first, so that the destructor does not discard again after a failed commit.
    open_ = false;
    if (stdout_) return true;
    if (stamp) {
        std::int64_t seconds = 0;
        // A stamp that names no valid moment sets no time, but its attributes still apply.
        if (zov::host::secondsOfDosStamp(zov::host::DosStamp{stamp->date, stamp->time}, seconds))
            file_.setTimes(seconds);
        file_.setAttributes(stamp->attributes);
    }
    zov::host::clearLastError();
    return file_.commit();
}

bool Destination::commit(const zov::host::InputFile& source) {
    open_ = false;
    if (stdout_) return true;
    file_.setTimes(source.modifiedSeconds());
    file_.keepPermissionsOf(source);
    // Keeps an error left by the two calls above from passing for the commit's.
    zov::host::clearLastError();
    return file_.commit();
}

void Destination::discard() {
    open_ = false;
    if (!stdout_) file_.discard();
}

}  // namespace zovtool
