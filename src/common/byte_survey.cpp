// The survey of the byte values of an input, which sets the header's flag.
#include "zov/zov.h"

namespace zov {

// The compressor surveys its whole input before it codes; eight bytes a
// round halve the loop's own instructions.
void surveyBytes(ByteSurvey& survey, const std::uint8_t* data, std::size_t size) {
    bool* const seen = survey.seen;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        seen[data[i]] = true;
        seen[data[i + 1]] = true;
        seen[data[i + 2]] = true;
        seen[data[i + 3]] = true;
        seen[data[i + 4]] = true;
        seen[data[i + 5]] = true;
        seen[data[i + 6]] = true;
        seen[data[i + 7]] = true;
    }
    for (; i < size; ++i) seen[data[i]] = true;
}

int distinctByteValues(const ByteSurvey& survey) {
    int n = 0;
    for (bool s : survey.seen) n += s ? 1 : 0;
    return n;
}

void applySurvey(const ByteSurvey& survey, FileHeader& header) {
    if (distinctByteValues(survey) <= SMALL_ALPHABET_MAX_VALUES)
        header.attributes = static_cast<std::uint16_t>(header.attributes | SMALL_ALPHABET_FLAG);
    else
        header.attributes = static_cast<std::uint16_t>(header.attributes & ~SMALL_ALPHABET_FLAG);
}

}  // namespace zov
