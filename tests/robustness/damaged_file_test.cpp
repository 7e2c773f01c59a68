// voz on damaged and hostile compressed files: cut short, bits flipped,
// random bodies, odd header fields, a count limit the body was not made with.
// Every run must end on its own, in time, with a documented exit code and
// its text, leave the compressed file as it was, and create no file but the
// one the naming rules give (and that one only when the run says so).
#include <cstring>

#include "../utc_time.h"
#include "robust_support.h"
#include "zov/naming.h"
#include "zov/zov.h"

namespace zovrobust {
namespace {

// Top bit of the header word at offset 10. The other 15 bits are file attributes, so the tests OR
// or XOR this bit in to change the one part without disturbing the other.
constexpr std::uint16_t FLAG = 0x8000;

struct Restore {
    int code = -1;
    std::string restoredName;  // empty when the naming rules give no name
    // True only for a regular file that is not the input itself; a directory or a symbolic link at
    // that path does not count.
    bool restoredExists = false;
    Bytes restoredBytes;
    struct stat restoredInfo {};
};

// All regular files and directories under `dir`, as relative paths.
std::set<std::string> everything(const fs::path& dir) {
    // Paths are kept relative to `dir` so that a listing made before the run can be compared by
    // plain string with one made after it.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// Stores `image` as `argument` in a fresh directory, runs voz on it and
// checks everything that does not depend on the case. Returns what the run
// left for the case's own checks.
Restore restore(const Bytes& image, const std::string& argument = "prog.ZOV") {
    Restore result;
    TempDir dir;
    const fs::path input = dir / argument;
    // The argument may name a subdirectory, as in "sub/prog.ZOV", which must exist before the
    // image can be written.
    fs::create_directories(input.parent_path());
    writeBytes(input, image);
    // Taken after the input is written, so the input and its directories count as already there
    // and only what the run adds can fail the check below.
    const std::set<std::string> before = everything(dir.path());

    zov::FileHeader header;
    // The expected name is worked out here in the test process, from the same image and argument
    // that voz gets. If the header or the name is refused, restoredName stays empty and any new
    // file is a failure.
    if (zov::decodeHeader(image.data(), image.size(), header) == zov::HeaderResult::ok) {
        std::string name;
        if (zov::restoredName(argument, header.extension, name) == zov::RestoredNameResult::ok)
            result.restoredName = name;
    }
    const FileState inputBefore = fileState(input);
    const std::int64_t started = nowSeconds();

    ProcessOptions options;
    options.timeLimit = std::chrono::seconds(30);
    const ProcessResult r = run(VOZ, {argument}, dir.path(), options);
    result.code = expectDocumentedVozEnd(r, argument, result.restoredName);

    EXPECT_TRUE(fileState(input) == inputBefore) << "voz changed the compressed file";
    std::set<std::string> allowed = before;
    // The naming rules keep the argument's directory part, while everything() yields normalized
    // relative paths, so the name is normalized before the two are compared.
    if (!result.restoredName.empty()) allowed.insert(fs::path(result.restoredName).lexically_normal().string());
    for (const std::string& name : everything(dir.path()))
        EXPECT_TRUE(allowed.count(name)) << "voz created \"" << name << "\"; the naming rules give \""
                                         << result.restoredName << "\"";

    const fs::path restored = dir / result.restoredName;
    // The order matters: with an empty name `restored` is the directory itself, so that is ruled
    // out before lstat. lstat rather than stat keeps a symbolic link from passing as the restored
    // file.
    if (!result.restoredName.empty() && restored != input && ::lstat(restored.c_str(), &result.restoredInfo) == 0 &&
        S_ISREG(result.restoredInfo.st_mode)) {
        result.restoredExists = true;
        result.restoredBytes = readBytes(restored);
    }
    switch (result.code) {
        case 0:
            EXPECT_TRUE(result.restoredExists) << "voz reported success without a restored file";
            break;
        case 255:
            // The bytes decoded so far stay, but nothing marks them as the
            // finished file: no stored time, no read-only bit.
            if (result.restoredExists) {
                // Two seconds of slack, since file times can be coarser than the clock read before
                // the run. The check tells the cases apart because the golden stamp lies decades
                // in the past.
                EXPECT_GE(static_cast<std::int64_t>(result.restoredInfo.st_mtim.tv_sec), started - 2)
                    << "a partial file received the stored time";
                EXPECT_TRUE(result.restoredInfo.st_mode & S_IWUSR) << "a partial file received the read-only bit";
            }
            break;
        default:
            EXPECT_FALSE(result.restoredExists) << "exit code " << result.code << " left \"" << result.restoredName
                                                << "\" behind";
            break;
    }
    return result;
}

Bytes golden(const std::string& name) {
    // ASSERT macros need a void function, so an empty file is only recorded as a failure here and
    // the empty bytes still go back to the caller.
    Bytes bytes = readBytes(GOLDEN / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

Bytes goldenInput(const std::string& name) { return readBytes(GOLDEN / "inputs" / name); }

// Low byte first: 0x73CA written at 8 gives 0xCA at 8 and 0x73 at 9. There is no bounds check, so
// the image must reach at least to `at + 1`.
void setWord(Bytes& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<std::uint8_t>(value & 0xFF);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Counterpart of setWord. The shift binds tighter than the OR, and both bytes are promoted to int
// first, so the high byte is not lost.
std::uint16_t word(const Bytes& image, std::size_t at) {
    return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
}

TEST(DamagedFile, EveryPrefixLength) {
    const Bytes full = golden("prog.ZOV");
    const Bytes original = goldenInput("prog.h");
    // The bound is inclusive: the last pass runs the undamaged file and is the only one that must
    // restore the original bytes.
    for (std::size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        const Restore r = restore(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
        // Codes follow how far reading gets: 0 or 1 bytes cannot hold the two-byte signature, and
        // a longer prefix that still ends inside the header gives 99.
        if (length < 2) {
            EXPECT_EQ(r.code, 67);
        } else if (length < zov::HEADER_SIZE) {
            EXPECT_EQ(r.code, 99);
        } else if (length == full.size()) {
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.restoredBytes, original);
        } else {
            // Once the header is whole, a cut body may end either way; the restored bytes are not
            // compared.
            EXPECT_TRUE(r.code == 0 || r.code == 255) << "exit code " << r.code;
        }
    }
}

TEST(DamagedFile, EverySingleBitFlip) {
    const Bytes full = golden("prog.ZOV");
    // Bits are numbered through the whole file, low bit of each byte first. Bit 16 is byte 2 bit 0
    // and turns '.' (0x2E) into '/' (0x2F); bit 30 is byte 3 bit 6 and turns 'H' (0x48) into 0x08.
    // Each bit costs one voz run, so the time grows with the golden file.
    for (std::size_t bit = 0; bit < full.size() * 8; ++bit) {
        const std::size_t at = bit / 8;
        SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit % 8));
        Bytes image = full;
        image[at] = static_cast<std::uint8_t>(image[at] ^ (1u << (bit % 8)));
        const Restore r = restore(image);
        // Both signature bytes must match exactly, so each of these 16 flips is refused. Code 73
        // is not allowed for the extension bytes, since one flip cannot turn ".H" into ".ZOV".
        if (at < 2) {
            EXPECT_EQ(r.code, 68);
        } else if (at < 6) {
            // The stored extension ".H": a flip can make it unsafe ('.' to '/',
            // 'H' to a control byte) or just another name.
            EXPECT_TRUE(r.code == 0 || r.code == 65 || r.code == 255) << "exit code " << r.code;
        } else {
            // Date, time and attribute words are never a reason to refuse a file, so flips there
            // and in the body lead to success or to a decoding failure.
            EXPECT_TRUE(r.code == 0 || r.code == 255) << "exit code " << r.code;
        }
    }
}

TEST(DamagedFile, RandomBodiesBehindAValidHeader) {
    const Bytes header = [] {
        Bytes h = golden("prog.ZOV");
        // Cuts the golden body off, leaving a header that is accepted and to which each random
        // body is appended.
        h.resize(zov::HEADER_SIZE);
        return h;
    }();
    const std::size_t sizes[] = {0, 1, 2, 3, 7, 64, 255, 256, 257, 1000, 4096, 30000};
    // Goes up by one for each body, so the 24 combinations of flag and size use seeds 1 to 24 and
    // no two share one.
    std::uint32_t seed = 1;
    for (const bool flag : {true, false}) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(std::to_string(size) + " random bytes, flag " + (flag ? "set" : "clear"));
            Bytes image = header;
            // Replaces the whole word, so the two values differ in FLAG alone. Bit 0 is clear in
            // both, which keeps the restored file writable.
            setWord(image, 10, static_cast<std::uint16_t>(flag ? 0x8020 : 0x0020));
            const Bytes body = randomBytes(size, seed++);
            image.insert(image.end(), body.begin(), body.end());
            const Restore r = restore(image);
            EXPECT_TRUE(r.code == 0 || r.code == 255) << "exit code " << r.code;
        }
    }
}

// The stored extension and the argument: what the restored name becomes, or
// why nothing is restored.
TEST(DamagedFile, StoredExtensionOddities) {
    struct Case {
        const char* what;
        // Raw header bytes, not a C string: all four count, and there is no terminator.
        std::uint8_t extension[4];
        const char* argument;
        int code;
        const char* restored;  // for code 0
    };
    // In the accepted rows the extension ends at its first NUL, trailing blanks are dropped, and a
    // lone dot counts as no extension, while ".." stays. A slash or control byte before the NUL
    // gives 65; after it, a slash is ignored. Code 73 covers names that are safe in themselves but
    // unusable: the input, an empty name, ".." or a directory. The ".zov" row needs a
    // case-sensitive file system, as it differs from the input by case only.
    const Case cases[] = {
        {"as stored", {'.', 'H', 0, 0}, "prog.ZOV", 0, "prog.H"},
        {"NUL in the middle", {'.', 0, 'H', 0}, "prog.ZOV", 0, "prog"},
        {"NUL first", {0, 'H', 'H', 'H'}, "prog.ZOV", 0, "prog"},
        {"all NUL", {0, 0, 0, 0}, "prog.ZOV", 0, "prog"},
        {"dot and blanks", {'.', ' ', ' ', ' '}, "prog.ZOV", 0, "prog"},
        {"blank inside", {'.', ' ', 'H', ' '}, "prog.ZOV", 0, "prog. H"},
        {"blanks only", {' ', ' ', ' ', ' '}, "prog.ZOV", 0, "prog"},
        {"no dot", {'A', 'B', 'C', 'D'}, "prog.ZOV", 0, "progABCD"},
        {"two dots", {'.', '.', 0, 0}, "prog.ZOV", 0, "prog.."},
        {"backslash", {'.', '\\', 'H', 0}, "prog.ZOV", 0, "prog.\\H"},
        {"0xFF bytes", {0xFF, 0xFF, 0xFF, 0xFF}, "prog.ZOV", 0, "prog\xFF\xFF\xFF\xFF"},
        {"dot and 0xFF bytes", {'.', 0xFF, 0xFE, 0x80}, "prog.ZOV", 0, "prog.\xFF\xFE\x80"},
        {"slash after the NUL", {'.', 'H', 0, '/'}, "prog.ZOV", 0, "prog.H"},
        {"lower case .zov", {'.', 'z', 'o', 'v'}, "prog.ZOV", 0, "prog.zov"},
        {"slash", {'.', '/', 'H', 0}, "prog.ZOV", 65, nullptr},
        {"slash first", {'/', 'e', 't', 'c'}, "prog.ZOV", 65, nullptr},
        {"parent directory", {'/', '.', '.', '/'}, "sub/prog.ZOV", 65, nullptr},
        {"control byte 0x01", {'.', 0x01, 'H', 0}, "prog.ZOV", 65, nullptr},
        {"line feed", {'.', '\n', 0, 0}, "prog.ZOV", 65, nullptr},
        {"control byte 0x1F", {'.', 'H', 0x1F, 0}, "prog.ZOV", 65, nullptr},
        {"DEL", {'.', 0x7F, 0, 0}, "prog.ZOV", 65, nullptr},
        {"the compressed file itself", {'.', 'Z', 'O', 'V'}, "prog.ZOV", 73, nullptr},
        {"empty restored name", {0, 0, 0, 0}, ".ZOV", 73, nullptr},
        {"restored name ..", {'.', '.', 0, 0}, ".ZOV", 73, nullptr},
        {"restored name is a directory", {'.', ' ', ' ', ' '}, "sub/.ZOV", 73, nullptr},
    };
    const Bytes base = golden("prog.ZOV");
    const Bytes original = goldenInput("prog.h");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = base;
        // Overwrites the field at offsets 2 to 5 in place. A string copy would stop at a NUL and
        // leave old bytes behind it.
        std::memcpy(image.data() + 2, c.extension, 4);
        const Restore r = restore(image, c.argument);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            // Must stay under the code 0 check, because `restored` is null in the other rows.
            EXPECT_EQ(r.restoredName, c.restored);
            EXPECT_EQ(r.restoredBytes, original);
        }
    }
}

TEST(DamagedFile, AttributeWordBits) {
    const Bytes base = golden("prog.ZOV");
    const Bytes original = goldenInput("prog.h");
    std::vector<std::uint16_t> words = {0x0000, 0x7FFF};
    // Stops at bit 14, since bit 15 is FLAG. With 0 and 0x7FFF that makes 17 words.
    for (int bit = 0; bit < 15; ++bit) words.push_back(static_cast<std::uint16_t>(1u << bit));
    for (const std::uint16_t attributes : words) {
        SCOPED_TRACE("attribute word " + std::to_string(attributes));
        Bytes image = base;
        setWord(image, 10, static_cast<std::uint16_t>(attributes | FLAG));  // prog's body was made with 15
        const Restore r = restore(image);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.restoredBytes, original);
        // Bit 0 alone decides: 0x7FFF must leave no write permission for anybody, while 0x0002
        // must leave at least one.
        const bool writable = (r.restoredInfo.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
        EXPECT_EQ(writable, (attributes & 0x01) == 0) << "mode " << std::oct << r.restoredInfo.st_mode;
        // The stored time has to arrive on read-only files as well.
        EXPECT_EQ(r.restoredInfo.st_mtim.tv_sec, GOLDEN_SECONDS);
    }
}

using zovtime::utc;

TEST(DamagedFile, DateAndTimeWords) {
    struct Case {
        const char* what;
        // Date is years since 1980 << 9, month << 5, day; time is hour << 11, minute << 5, seconds
        // halved. 0x18B1 splits into 12, 5 and 17, which is 17 May 1992, and 0x73CA into 14, 30
        // and 10, which is 14:30:20.
        std::uint16_t date, time;
        std::int64_t expected;  // -1: not a valid stamp, the time is left as it is
    };
    // The invalid rows break one field at a time where they can. Seconds field 29 means 58 and is
    // the highest allowed, so 30 is out of range. Year field 120 is 2100, which is divisible by
    // 100 but not by 400 and so has no 29 February.
    const Case cases[] = {
        {"as stored", 0x18B1, 0x73CA, GOLDEN_SECONDS},
        {"first moment", (0 << 9) | (1 << 5) | 1, 0, utc(1980, 1, 1, 0, 0, 0)},
        {"last moment", (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, utc(2107, 12, 31, 23, 59, 58)},
        {"29 February of a leap year", (20 << 9) | (2 << 5) | 29, 0, utc(2000, 2, 29, 0, 0, 0)},
        {"both words 0", 0, 0, -1},
        {"month 13", (12 << 9) | (13 << 5) | 1, 0, -1},
        {"day 0", (12 << 9) | (5 << 5) | 0, 0, -1},
        {"31 February", (12 << 9) | (2 << 5) | 31, 0, -1},
        {"29 February of 2100", (120 << 9) | (2 << 5) | 29, 0, -1},
        {"hour 24", 0x18B1, 24 << 11, -1},
        {"minute 60", 0x18B1, 60 << 5, -1},
        {"seconds field 30", 0x18B1, 30, -1},
        {"all bits set", 0xFFFF, 0xFFFF, -1},
    };
    const Bytes base = golden("prog.ZOV");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = base;
        setWord(image, 6, c.date);
        setWord(image, 8, c.time);
        // Read before the run, so that a file left with its natural time cannot be older than
        // this, apart from the slack below.
        const std::int64_t started = nowSeconds();
        const Restore r = restore(image);
        // An invalid stamp is no error: the file is still restored in full and only its time is
        // skipped.
        ASSERT_EQ(r.code, 0);
        if (c.expected >= 0) {
            EXPECT_EQ(r.restoredInfo.st_mtim.tv_sec, c.expected);
        } else {
            EXPECT_GE(static_cast<std::int64_t>(r.restoredInfo.st_mtim.tv_sec), started - 2);
        }
    }
}

// The flag picks the count limit; a body decoded with the other limit is
// garbage to the decoder, which must still end.
TEST(DamagedFile, CountLimitOtherThanTheBodyWasMadeWith) {
    for (const char* name : {"b256.ZOV", "all256.ZOV", "d101.ZOV", "fireworks.ZOV", "prog.ZOV", "d100.ZOV",
                             "alice29.ZOV", "zeros.ZOV"}) {
        SCOPED_TRACE(name);
        Bytes image = golden(name);
        // XOR turns the flag over whichever way the golden file has it and keeps the attribute
        // bits, so files made with either limit get the wrong one.
        setWord(image, 10, static_cast<std::uint16_t>(word(image, 10) ^ FLAG));
        const Restore r = restore(image);
        EXPECT_TRUE(r.code == 0 || r.code == 255) << "exit code " << r.code;
    }
}

}  // namespace
}  // namespace zovrobust
