// zovtool: where one output goes, standard output or a file. A file is
// written through the host's OutputFile: beside its name under a temporary
// name and renamed over it at the end, so that an interrupted, failed or
// refused run leaves no part of a file and an older file as it was.
#ifndef ZOVTOOL_DESTINATION_H
#define ZOVTOOL_DESTINATION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host.h"
#include "streams.h"
#include "zov/zov.h"

namespace zovtool {

class Destination final : public zov::ByteSink {
public:
    enum class Open { ok, exists, directory, failed };  // failed: host::lastError() says why

    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    ~Destination() override;

    void toStdout();
    // Without `replace`, an existing file or symbolic link of that name is
    // left alone and reported as `exists`; with it, a read-only file is
    // replaced too. A device or a FIFO is written directly, -f or not.
    Open toFile(const std::string& path, bool replace);

    bool write(const std::uint8_t* data, std::size_t size) override;
    // Makes the output final, a restored file with the date, time and
    // read-only bit of `stamp` (its attribute word without the flag). False
    // (host::lastError() set) when it could not be; nothing of it remains then.
    bool commit(const zov::FileHeader* stamp = nullptr);
    // Makes a compressed file final with the modification time and the
    // permission bits of its input (owner and group where they can be kept).
    bool commit(const zov::host::InputFile& source);
    // Drops an output that is not final; nothing of it remains.
    void discard();

    bool isFile() const { return !stdout_; }
    const std::string& name() const { return name_; }

private:
    bool stdout_ = true;
    bool open_ = false;
    std::string name_ = "(stdout)";
    StandardOutput out_;
    zov::host::OutputFile file_;
};

}  // namespace zovtool

#endif
