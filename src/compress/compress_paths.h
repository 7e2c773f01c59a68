// The compressor's ways of running, for the tests that hold them to the
// same output: compressFile with the coder handed to its own thread once
// `handOverAt` input bytes have been coded (at the next check; 0: from the
// start), or never (a negative count).
#ifndef ZOV_COMPRESS_COMPRESS_PATHS_H
#define ZOV_COMPRESS_COMPRESS_PATHS_H

#include <cstdint>

#include "zov/zov.h"

namespace zov {

CodingResult compressWithCoderThreadAfter(const FileHeader& header, ByteSource& in, ByteSink& out,
                                          ProgressListener* progress, std::int64_t handOverAt,
                                          CodingMemory* memory = nullptr);

// Whether this build and this machine can run the coder on its own thread.
bool coderThreadAvailable();

}  // namespace zov

#endif
