/*
 * Defaults both members here, where Kept is a complete type.
 */
#include "common/coding_memory.h"

namespace zov {

CodingMemory::CodingMemory() noexcept = default;
CodingMemory::~CodingMemory() = default;

}  // namespace zov
