// The naming rules of both programs, on the pure functions.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli_support.h"
#include "zov/naming.h"

namespace {

using zovtest::Bytes;
using zovtest::hex;

// Table-driven checks of four naming functions, with no files touched and no program started. One
// table pairs an argument with either a refusal or an output name plus four stored extension
// bytes. Another goes the opposite way, from a compressed name and those four bytes to a restored
// name or an "unsafe" verdict. The last test chains both directions, feeding what storedExtension
// and compressedName produce straight into restoredName, so a change to one side that the other
// does not follow shows up there.
struct CompressorNaming {
    std::string argument;
    bool refused;
    std::string output;     // when accepted
    Bytes extension;        // when accepted
};

// The name is cut at its first dot and the stored extension is that dot plus the next three bytes,
// so "data.tar.gz" gives "data.ZOV" and ".TAR". Short extensions are filled with zeros, but a name
// without a dot gets a dot and three blanks, which keeps "readme" distinct from "DATA.". Refusal
// looks at three letters after the first dot in either case: "DATA.ZOVX" is refused, "DATA.ZO" is
// not.
const CompressorNaming COMPRESSOR_CASES[] = {
    {"DATA.TXT", false, "DATA.ZOV", {0x2E, 'T', 'X', 'T'}},
    {"readme", false, "readme.ZOV", {0x2E, 0x20, 0x20, 0x20}},
    {"prog.h", false, "prog.ZOV", {0x2E, 'H', 0, 0}},
    {"DATA.ZO", false, "DATA.ZOV", {0x2E, 'Z', 'O', 0}},
    {"DATA.", false, "DATA.ZOV", {0x2E, 0, 0, 0}},
    // Only the file name, after the last '/', is looked at.
    {"../DATA.TXT", false, "../DATA.ZOV", {0x2E, 'T', 'X', 'T'}},
    {"./notes.txt", false, "./notes.ZOV", {0x2E, 'T', 'X', 'T'}},
    {"dir.1/NOTES", false, "dir.1/NOTES.ZOV", {0x2E, 0x20, 0x20, 0x20}},
    {"v1.2/readme", false, "v1.2/readme.ZOV", {0x2E, 0x20, 0x20, 0x20}},
    {"old.zov/DATA", false, "old.zov/DATA.ZOV", {0x2E, 0x20, 0x20, 0x20}},
    {"a.b/c.d/x.tar.gz", false, "a.b/c.d/x.ZOV", {0x2E, 'T', 'A', 'R'}},
    {"/abs.1/.profile", false, "/abs.1/.ZOV", {0x2E, 'P', 'R', 'O'}},
    {"data.tar.gz", false, "data.ZOV", {0x2E, 'T', 'A', 'R'}},
    {"x.a-z", false, "x.ZOV", {0x2E, 'A', '-', 'Z'}},
    {"x.\xC3\xA9t", false, "x.ZOV", {0x2E, 0xC3, 0xA9, 'T'}},  // only a to z change case
    {"data.zov", true, "", {}},
    {"DATA.ZOV", true, "", {}},
    {"DATA.ZOVX", true, "", {}},
    {"Data.Zov.txt", true, "", {}},
    {".zov", true, "", {}},
    {"./.ZOV", true, "", {}},
    {"v1.2/data.zov", true, "", {}},
};

TEST(CompressorNaming, OutputNameStoredExtensionAndRefusal) {
    for (const CompressorNaming& c : COMPRESSOR_CASES) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(zov::isCompressedFileName(c.argument), c.refused);
        // Refused rows hold empty placeholders for the name and extension, so there is nothing to
        // compare.
        if (c.refused) continue;
        EXPECT_EQ(zov::compressedName(c.argument), c.output);
        // Filled with a value no row expects, so a byte that storedExtension fails to write shows
        // up. Zeros would hide that for "DATA.", whose last three bytes are zero.
        std::uint8_t extension[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        zov::storedExtension(c.argument, extension);
        EXPECT_EQ(hex(Bytes(extension, extension + 4)), hex(c.extension));
    }
}

// The same predicate as in the compressor test, read the other way: true here means accepted.
// "A.B.ZOV" fails because the first dot decides, not the last.
TEST(DecompressorNaming, ArgumentCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"DATA.ZOV", true},  {"data.zov", true}, {"Data.zOv", true}, {"DATA.ZOVX", true},
        {"dir/x.ZOV", true}, {"DATA", false},    {"DATA.ZO", false}, {"DATA.Z", false},
        {"DATA.", false},    {"A.B.ZOV", false}, {"", false},
        // Only the file name, after the last '/', is looked at.
        {"./x.ZOV", true}, {"../d/x.ZOV", true}, {"v1.2/x.zov", true}, {"a.b/c.d/x.ZOVX", true},
        {"x.ZOV/DATA", false}, {"v1.2/A.B.ZOV", false}, {"dir.ZOV/", false},
    };
    for (const auto& [argument, accepted] : cases) EXPECT_EQ(zov::isCompressedFileName(argument), accepted) << argument;
}

struct RestoreCase {
    std::string argument;
    Bytes extension;
    bool unsafe;
    std::string restored;
};

// The extension ends at its first NUL, then trailing blanks go, then a dot left alone: {'.', 'A',
// ' ', ' '} gives "x.A", while the inner blank of {'.', ' ', 'A', ' '} stays. A '/' or a control
// byte before the NUL makes the name unsafe.
const RestoreCase RESTORE_CASES[] = {
    {"DATA.ZOV", {'.', 'T', 'X', 'T'}, false, "DATA.TXT"},
    {"B/TEXT.ZOV", {'.', 'D', 'O', 'C'}, false, "B/TEXT.DOC"},
    {"SRC.ZOV", {'.', 'H', 0, 0}, false, "SRC.H"},
    {"readme.ZOV", {'.', ' ', ' ', ' '}, false, "readme"},      // a dot and blanks: no extension
    {"x.ZOV", {'.', 0, 0, 0}, false, "x"},                      // a lone dot
    {"x.ZOV", {'.', 'A', ' ', ' '}, false, "x.A"},              // trailing blanks
    {"x.ZOV", {'.', ' ', 'A', ' '}, false, "x. A"},
    {"x.ZOV", {'.', '.', 0, 0}, false, "x.."},
    {"x.ZOV", {0, 'A', 'B', 'C'}, false, "x"},                  // nothing before the NUL
    {"x.ZOV", {'.', 'A', 0, '/'}, false, "x.A"},                // bytes after the NUL do not count
    {"x.ZOVX", {'.', 'Z', 'O', 'V'}, false, "x.ZOV"},
    {"dir.1/x.ZOV", {'.', 'T', 'X', 'T'}, false, "dir.1/x.TXT"},  // the directory part stays as given
    {"./notes.ZOV", {'.', 'T', 'X', 'T'}, false, "./notes.TXT"},
    {"../d/x.zov", {'.', 'H', 0, 0}, false, "../d/x.H"},
    {"x.ZOV", {'.', 0xC3, 0xA9, 0}, false, "x.\xC3\xA9"},
    {"x.ZOV", {'.', '/', 'E', 'T'}, true, ""},
    {"x.ZOV", {'/', 'e', 't', 'c'}, true, ""},
    {"x.ZOV", {'.', 0x01, 0, 0}, true, ""},
    {"x.ZOV", {'.', 'A', 0x1F, 0}, true, ""},
    {"x.ZOV", {'.', '\n', 0, 0}, true, ""},
    {"x.ZOV", {'.', 0x7F, 0, 0}, true, ""},
};

TEST(DecompressorNaming, RestoredName) {
    for (const RestoreCase& c : RESTORE_CASES) {
        SCOPED_TRACE(c.argument + " " + hex(c.extension));
        // A marker value, so that the unsafe rows can prove the caller's string is left untouched.
        std::string name = "unchanged";
        const zov::RestoredNameResult result = zov::restoredName(c.argument, c.extension.data(), name);
        if (c.unsafe) {
            EXPECT_EQ(result, zov::RestoredNameResult::unsafe);
            EXPECT_EQ(name, "unchanged");
        } else {
            EXPECT_EQ(result, zov::RestoredNameResult::ok);
            EXPECT_EQ(name, c.restored);
        }
    }
}

// What the compressor stores, the decompressor turns back into a name in the
// same directory with the same base.
TEST(Naming, CompressedNameRestoresUnderItsBase) {
    for (const std::string argument : {"DATA.TXT", "readme", "prog.h", "a.b.c", "DATA.", "./notes.txt", "v1.2/readme",
                                       "../d.d/x.y.z"}) {
        std::uint8_t extension[4];
        zov::storedExtension(argument, extension);
        const std::string compressed = zov::compressedName(argument);
        ASSERT_TRUE(zov::isCompressedFileName(compressed)) << compressed;
        std::string restored;
        ASSERT_EQ(zov::restoredName(compressed, extension, restored), zov::RestoredNameResult::ok);
        const std::size_t slash = argument.rfind('/');
        // The search starts after the last '/', so "../d.d/x.y.z" has the base "../d.d/x".
        // Starting at 0 would find the leading dot and give an empty base, which matches anything.
        // Without a dot, find returns npos and substr keeps the whole argument.
        const std::string base = argument.substr(0, argument.find('.', slash == std::string::npos ? 0 : slash + 1));
        // Just the base is compared, since the extension may come back changed: "prog.h" returns
        // as "prog.H".
        EXPECT_EQ(restored.substr(0, base.size()), base) << argument;
    }
}

// ---------------------------------------------------------------------------
// The rule every front end restores by: names that end in .ZOV as well.

TEST(RestoreRule, WhichNamesAreTaken) {
    const struct {
        const char* argument;
        bool endsInSuffix, restorable;
    } cases[] = {
        {"notes.txt.ZOV", true, true}, {"a.zov", true, true},     {"A.B.ZOV", true, true},
        {"x.Zov", true, true},         {"dir.1/a.b.zOv", true, true},
        {".ZOV", false, true},         // only the suffix: a compressed file name all the same
        {"DATA.ZOVX", false, true},    {"x.ZOV.txt", false, true},
        {"dataZOV", false, false},     {"A.B.ZOVX", false, false}, {"x.ZOV/DATA", false, false},
        {"x.ZOV/", false, false},      {"dir/.ZO", false, false},  {"", false, false},
        {"notes.txt.ZO V", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(zov::endsInCompressedExtension(c.argument), c.endsInSuffix);
        EXPECT_EQ(zov::isRestorableName(c.argument), c.restorable);
    }
}

const RestoreCase RESTORE_RULE_CASES[] = {
    // The header holds what the name before .ZOV stores: that name.
    {"notes.txt.ZOV", {'.', 'T', 'X', 'T'}, false, "notes.txt"},
    {"notes.txt.zov", {'.', 'T', 'X', 'T'}, false, "notes.txt"},
    {"archive.tar.gz.ZOV", {'.', 'T', 'A', 'R'}, false, "archive.tar.gz"},
    {"prog.h.ZOV", {'.', 'H', 0, 0}, false, "prog.h"},
    {"NOTES..ZOV", {'.', 0, 0, 0}, false, "NOTES."},
    {"a.b.zov.ZOV", {'.', 'B', '.', 'Z'}, false, "a.b.zov"},
    {"v1.2/n.txt.ZOV", {'.', 'T', 'X', 'T'}, false, "v1.2/n.txt"},
    // Nothing of that name comes from the header, so a byte refused in a
    // stored extension does not refuse it.
    {"a.\tb.ZOV", {'.', '\t', 'B', 0}, false, "a.\tb"},
    // Any other header: the first '.' and the stored extension.
    {"notes.txt.ZOV", {'.', 'D', 'O', 'C'}, false, "notes.DOC"},
    {"archive.tar.gz.ZOV", {'.', 'T', 'X', 'T'}, false, "archive.TXT"},
    {"A.B.ZOV", {'.', 'D', 'A', 'T'}, false, "A.DAT"},
    {"notes.txt.ZOV", {'.', 't', 'x', 't'}, false, "notes.txt"},  // not what the name stores, but the same name
    {"notes.txt.ZOV", {'.', '/', 'E', 'T'}, true, ""},
    {"notes.txt.ZOV", {'.', 'T', 'X', '\n'}, true, ""},
    // A compressed file name keeps the decompressor's result.
    {"DATA.ZOV", {'.', 'T', 'X', 'T'}, false, "DATA.TXT"},
    {"x.zov.ZOV", {'.', 'Z', 'O', 'V'}, false, "x.ZOV"},
    {"readme.ZOV", {'.', ' ', ' ', ' '}, false, "readme"},
    {"DATA.ZOV.ZOV", {'.', 'T', 'X', 'T'}, false, "DATA.TXT"},
    {"x.ZOV", {'.', '/', 'E', 'T'}, true, ""},
};

TEST(RestoreRule, RestoredFileName) {
    for (const RestoreCase& c : RESTORE_RULE_CASES) {
        SCOPED_TRACE(c.argument + " " + hex(c.extension));
        std::string name = "unchanged";
        const zov::RestoredNameResult result = zov::restoredFileName(c.argument, c.extension.data(), name);
        EXPECT_EQ(result, c.unsafe ? zov::RestoredNameResult::unsafe : zov::RestoredNameResult::ok);
        EXPECT_EQ(name, c.unsafe ? "unchanged" : c.restored);
    }
}

// Over many names made of the pieces that the rules look at: a name the
// decompressor took before gets the result it got before, with any header;
// and every name the compressor takes comes back from the name zovtool
// gives it (the name and .ZOV) with the extension stored for it.
TEST(RestoreRule, KeepsTheOldResultsAndUndoesTheToolsName) {
    const char* const pieces[] = {"x", ".", "/", ".zov", ".ZOV", ".Zo", "v", "V", " ", "\t", ".txt", "..", "A"};
    std::mt19937 gen(20270102u);
    const Bytes extensions[] = {
        {'.', 'T', 'X', 'T'}, {'.', 'Z', 'O', 'V'}, {'.', ' ', ' ', ' '}, {'.', 0, 0, 0},
        {'.', 'X', '.', 'Z'}, {'.', '/', 'X', 0},   {'.', '\t', 0, 0},    {0, 0, 0, 0},
    };
    int compressedNames = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string name;
        for (auto n = gen() % 6; n > 0; --n) name += pieces[gen() % std::size(pieces)];
        if (zov::isCompressedFileName(name)) {
            ++compressedNames;
            for (const Bytes& extension : extensions) {
                std::string before = "unchanged", now = "unchanged";
                const zov::RestoredNameResult old = zov::restoredName(name, extension.data(), before);
                ASSERT_EQ(zov::restoredFileName(name, extension.data(), now), old) << name << " " << hex(extension);
                ASSERT_EQ(now, before) << name << " " << hex(extension);
            }
            continue;
        }
        std::uint8_t stored[4];
        zov::storedExtension(name, stored);
        const std::string written = name + ".ZOV";
        ASSERT_TRUE(zov::isRestorableName(written)) << written;
        std::string restored;
        ASSERT_EQ(zov::restoredFileName(written, stored, restored), zov::RestoredNameResult::ok) << written;
        ASSERT_EQ(restored, name) << written;
    }
    EXPECT_GT(compressedNames, 1000) << "the names hardly ever hold .ZOV after their first '.'";
}

}  // namespace
