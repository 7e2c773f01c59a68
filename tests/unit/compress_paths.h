// The compressor's ways of running, for tests that hold every one of them to
// the same output: directly, with the coder on its own thread from the
// start, and handed over to it at the first check.
#ifndef ZOV_TESTS_UNIT_COMPRESS_PATHS_H
#define ZOV_TESTS_UNIT_COMPRESS_PATHS_H

#include <cstdint>
#include <ostream>
#include <string>

#include "compress/compress_paths.h"
#include "zov/zov.h"

namespace zov::test_paths {

struct CompressPath {
    const char* name;
    std::int64_t handOverAt;  // input bytes before the coder thread takes over; -1: never
};

// Test names and messages show a path by its name.
inline void PrintTo(const CompressPath& path, std::ostream* out) { *out << path.name; }

inline constexpr CompressPath COMPRESS_PATHS[] = {
    {"OneThread", -1},
    {"CoderThread", 0},
    {"HandedOver", 255},
};

inline CodingResult compressOn(const CompressPath& path, const FileHeader& header, ByteSource& in, ByteSink& out,
                               ProgressListener* progress = nullptr) {
    return compressWithCoderThreadAfter(header, in, out, progress, path.handOverAt);
}

}  // namespace zov::test_paths

#endif
