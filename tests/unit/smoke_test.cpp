/*
 * Compresses a repetitive text in memory, expands it again and checks both the content and the
 * gain.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "zov/zov.h"

TEST(Smoke, RoundTrip) {
    std::string text = "hello hello hello world, the quick brown fox jumps over the lazy dog";
    // Six doublings make 64 copies, 68 * 64 = 4352 bytes, so the image must stay below 1088.
    for (int i = 0; i < 6; ++i) text += text;
    zov::FileHeader header;
    std::vector<std::uint8_t> image, back;
    ASSERT_EQ(zov::compressBuffer(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), header, image),
              zov::Status::ok);
    ASSERT_EQ(zov::decompressBuffer(image.data(), image.size(), back), zov::Status::ok);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
    EXPECT_LT(image.size(), text.size() / 4);
}
