// The survey of the byte values of an input, which sets the header's flag.
#include "zov/zov.h"

namespace zov {

void surveyBytes(ByteSurvey& survey, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) survey.seen[data[i]] = true;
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
