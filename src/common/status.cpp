// The names of the core's results, for messages and test output.
#include "zov/zov.h"

namespace zov {

const char* statusName(Status status) {
    switch (status) {
        case Status::ok: return "ok";
        case Status::badInput: return "bad input";
        case Status::outOfMemory: return "out of memory";
        case Status::readError: return "read error";
        case Status::writeError: return "write error";
    }
    return "unknown";
}

}  // namespace zov
