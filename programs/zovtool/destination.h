// zovtool: where one output goes, standard output or a file.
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
    enum class Open { ok, exists, failed };  // failed: errno says why

    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    ~Destination() override;

    void toStdout();
    // Without `replace`, an existing file (or anything else) of that name is
    // left alone and reported as `exists`.
    Open toFile(const std::string& path, bool replace);

    bool write(const std::uint8_t* data, std::size_t size) override;
    // Makes the output final. False (errno set) when it could not be.
    bool commit();
    // Drops an output that is not final; nothing of it remains.
    void discard();
    // After commit(): the stored date, time and read-only bit on the file.
    void applyStamp(std::uint16_t date, std::uint16_t time, std::uint16_t attributes);

    bool isFile() const { return !stdout_; }
    const std::string& name() const { return name_; }

private:
    bool stdout_ = true;
    bool open_ = false;
    std::string name_ = "(stdout)";
    DescriptorSink out_{1};
    zov::host::OutputFile file_;
};

}  // namespace zovtool

#endif
