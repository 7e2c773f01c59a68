// The test data on disk: whole files, the files of a directory, and names
// of parameterised tests made from file names.
#ifndef ZOV_TESTS_UNIT_TEST_FILES_H
#define ZOV_TESTS_UNIT_TEST_FILES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zov::test_files {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline const fs::path GOLDEN = fs::path(ZOV_TEST_DATA) / "golden";
inline const fs::path CORPUS = fs::path(ZOV_TEST_DATA) / "corpus";

inline Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names of the regular files in `dir`, sorted.
inline std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file name as a test name: every character but letters and digits
// becomes '_'.
inline std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string s = info.param;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

}  // namespace zov::test_files

#endif
