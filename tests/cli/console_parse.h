// Splits the console output of a run into its progress lines.
#ifndef ZOV_TESTS_CLI_CONSOLE_PARSE_H
#define ZOV_TESTS_CLI_CONSOLE_PARSE_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zovtest {

struct ProgressFigures {
    std::int64_t first = 0;
    std::int64_t second = 0;
    bool operator==(const ProgressFigures&) const = default;
};

// Parses "A-B\rA-B\r...A-B\r" (figures in decimal, each line ending in CR).
// Returns nothing when the text has any other form.
inline std::optional<std::vector<ProgressFigures>> parseProgressLines(const std::string& text) {
    std::vector<ProgressFigures> lines;
    std::size_t pos = 0;
    auto number = [&](std::int64_t& value) {
        const std::size_t start = pos;
        value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') value = value * 10 + (text[pos++] - '0');
        return pos > start && (pos - start == 1 || text[start] != '0');
    };
    while (pos < text.size()) {
        ProgressFigures f;
        if (!number(f.first) || pos >= text.size() || text[pos++] != '-') return std::nullopt;
        if (!number(f.second) || pos >= text.size() || text[pos++] != '\r') return std::nullopt;
        lines.push_back(f);
    }
    return lines;
}

}  // namespace zovtest

#endif
