#include "common/coding_memory.h"

namespace zov {

CodingMemory::CodingMemory() = default;
CodingMemory::~CodingMemory() = default;

}  // namespace zov
