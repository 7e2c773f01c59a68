// The header of a file to compress: its name's extension, the facts the
// front end gives, and the flag from a survey of its bytes.
#include <memory>
#include <new>

#include "zov/naming.h"
#include "zov/zov.h"

namespace zov {

namespace {

// The survey reads in blocks of this size; the block comes from the heap,
// as a front end's stack may be small (a browser's is 64 KiB).
constexpr std::size_t SURVEY_BLOCK_SIZE = std::size_t{1} << 16;

}  // namespace

Status fillHeader(std::string_view name, const FileFacts& facts, ByteSource* bytes, FileHeader& header) {
    FileHeader filled;
    storedExtension(name, filled.extension);
    filled.date = facts.stamp.date;
    filled.time = facts.stamp.time;
    filled.attributes = static_cast<std::uint16_t>(facts.attributes & ~SMALL_ALPHABET_FLAG);
    header = filled;
    if (bytes == nullptr) return Status::ok;

    const std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[SURVEY_BLOCK_SIZE]);
    if (!block) return Status::outOfMemory;
    ByteSurvey survey;
    for (;;) {
        const std::ptrdiff_t n = bytes->read(block.get(), SURVEY_BLOCK_SIZE);
        if (n < 0) return Status::readError;
        if (n == 0) break;
        surveyBytes(survey, block.get(), static_cast<std::size_t>(n));
    }
    applySurvey(survey, header);
    return Status::ok;
}

}  // namespace zov
