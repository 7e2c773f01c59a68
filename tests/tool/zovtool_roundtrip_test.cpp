// zovtool against zov: every golden input and corpus file compresses to the
// same bytes as zov writes for that name (and as the known answer, where
// there is one), through a file and through a pipe, and comes back whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "tool_support.h"
#include "zov/naming.h"

namespace {

using namespace zovtest;

bool isReadOnlySample(const Sample& s) { return s.path.filename() == "readonly.txt"; }

// Puts the sample into `dir` as zov's golden runs had it: that time, and
// read-only for readonly.txt.
fs::path placeSample(const Sample& s, const fs::path& dir) {
    const fs::path path = dir / s.path.filename();
    fs::copy_file(s.path, path);
    fs::permissions(path, static_cast<fs::perms>(isReadOnlySample(s) ? 0444 : 0644));
    setModified(path, GOLDEN_SECONDS);
    return path;
}

std::uint32_t stampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    const std::uint32_t date = static_cast<std::uint32_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return date << 16 | time;
}

std::uint32_t stampOf(const Bytes& image) {
    return static_cast<std::uint32_t>(image[6] | image[7] << 8) << 16 | static_cast<std::uint32_t>(image[8] | image[9] << 8);
}

class ToolSameAsZov : public ::testing::TestWithParam<Sample> {};

TEST_P(ToolSameAsZov, ThroughFiles) {
    const Sample& s = GetParam();
    const std::string name = s.path.filename().string();
    TempDir dir, zovDir;
    const fs::path input = placeSample(s, dir.path());
    placeSample(s, zovDir.path());

    const ProcessResult t = tool({name}, dir.path());
    ASSERT_TRUE(t.exited()) << t.error;
    ASSERT_EQ(t.exitCode, 0) << t.err;
    const ProcessResult z = run(ZOV, {name}, zovDir.path());
    ASSERT_EQ(z.exitCode, 0) << z.err;
    const Bytes packed = readBytes(dir / (name + ".ZOV"));
    // Nothing on a pipe, no bar, no report; data that grew gets one line.
    const std::int64_t grown = static_cast<std::int64_t>(packed.size()) - static_cast<std::int64_t>(fs::file_size(input));
    EXPECT_EQ(t.out + t.err, grown <= 0 ? "" : "zovtool: " + name + ": the compressed data is " + std::to_string(grown) +
                                                   (grown == 1 ? " byte" : " bytes") + " larger than the input\n");
    EXPECT_TRUE(packed == readBytes(zovDir / zov::compressedName(name)));
    const fs::path golden = GOLDEN / zov::compressedName(name);
    if (s.path.parent_path() == GOLDEN_INPUTS) {
        EXPECT_TRUE(packed == readBytes(golden)) << golden;
    }
    EXPECT_TRUE(fs::exists(input));  // kept

    fs::remove(input);
    const ProcessResult d = tool({"-d", name + ".ZOV"}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(d.out + d.err, "");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{name, name + ".ZOV"}));
    const struct stat info = statOf(input);
    EXPECT_EQ(info.st_mtim.tv_sec, GOLDEN_SECONDS);
    EXPECT_EQ(hasAnyWriteBit(input), !isReadOnlySample(s));
    EXPECT_TRUE(readBytes(input) == readBytes(s.path));
}

// A stream has no name, time or mode: the header takes the extension of
// --name, the current time and the archive attribute; the survey covers the
// whole stream, held in memory or, past the limit, in a temporary file.
TEST_P(ToolSameAsZov, ThroughPipes) {
    const Sample& s = GetParam();
    if (isReadOnlySample(s)) GTEST_SKIP() << "a stream has no read-only bit";
    const std::string name = s.path.filename().string();
    TempDir dir;
    placeSample(s, dir.path());
    ASSERT_EQ(run(ZOV, {name}, dir.path()).exitCode, 0);
    const Bytes fromZov = readBytes(dir / zov::compressedName(name));

    for (const char* memory : {"", "4096"}) {
        SCOPED_TRACE(std::string("spool memory ") + (*memory ? memory : "default"));
        ProcessOptions options;
        options.stdinPath = s.path.string();
        options.stdoutPath = (dir / "stream.ZOV").string();
        if (*memory) options.env = {std::string("ZOVTOOL_SPOOL_MEMORY=") + memory};
        const std::uint32_t before = stampNow();
        const ProcessResult t = tool({"--name", name}, dir.path(), options);
        const std::uint32_t after = stampNow();
        ASSERT_EQ(t.exitCode, 0) << t.err;
        EXPECT_EQ(t.err.empty(), fromZov.size() <= fs::file_size(s.path)) << t.err;
        Bytes streamed = readBytes(dir / "stream.ZOV");
        ASSERT_EQ(streamed.size(), fromZov.size());
        EXPECT_GE(stampOf(streamed), before);
        EXPECT_LE(stampOf(streamed), after);
        for (int i = 6; i < 10; ++i) streamed[i] = fromZov[i];
        EXPECT_TRUE(streamed == fromZov);

        ProcessOptions back;
        back.stdinPath = (dir / "stream.ZOV").string();
        back.stdoutPath = (dir / "back").string();
        const ProcessResult d = tool({"-d"}, dir.path(), back);
        ASSERT_EQ(d.exitCode, 0) << d.err;
        EXPECT_TRUE(readBytes(dir / "back") == readBytes(s.path));
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, ToolSameAsZov, ::testing::ValuesIn(samples()),
                         [](const auto& p) { return p.param.label; });

// Without --name a stream stores what zov stores for a name without '.'.
TEST(ToolStream, WithoutNameStoresTheBlankExtension) {
    TempDir dir;
    fs::copy_file(GOLDEN_INPUTS / "prog.h", dir / "NOTES");
    ASSERT_EQ(run(ZOV, {"NOTES"}, dir.path()).exitCode, 0);
    ProcessOptions options;
    options.stdinPath = (dir / "NOTES").string();
    const ProcessResult t = tool({}, dir.path(), options);
    ASSERT_EQ(t.exitCode, 0) << t.err;
    Bytes streamed(t.out.begin(), t.out.end());
    const Bytes fromZov = readBytes(dir / "NOTES.ZOV");
    ASSERT_EQ(streamed.size(), fromZov.size());
    for (int i = 6; i < 10; ++i) streamed[i] = fromZov[i];
    EXPECT_TRUE(streamed == fromZov);
}

// Only the last component of a path names the file: the stored extension
// of dir.d/notes.txt is .TXT, as zov stores it for notes.txt.
TEST(ToolNames, DirectoryPartsDoNotCount) {
    TempDir dir, zovDir;
    fs::create_directory(dir / "dir.d");
    fs::copy_file(GOLDEN_INPUTS / "prog.h", dir / "dir.d" / "notes.txt");
    fs::copy_file(GOLDEN_INPUTS / "prog.h", zovDir / "notes.txt");
    setModified(dir / "dir.d" / "notes.txt", GOLDEN_SECONDS);
    setModified(zovDir / "notes.txt", GOLDEN_SECONDS);
    ASSERT_EQ(tool({"dir.d/notes.txt"}, dir.path()).exitCode, 0);
    ASSERT_EQ(run(ZOV, {"notes.txt"}, zovDir.path()).exitCode, 0);
    EXPECT_TRUE(readBytes(dir / "dir.d" / "notes.txt.ZOV") == readBytes(zovDir / "notes.ZOV"));

    fs::remove(dir / "dir.d" / "notes.txt");
    const ProcessResult d = tool({"-d", "dir.d/notes.txt.ZOV"}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(listing(dir / "dir.d"), (std::set<std::string>{"notes.txt", "notes.txt.ZOV"}));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"dir.d"}));

    // A file made by zov is named by voz's rule.
    const ProcessResult v = tool({"-d", "notes.ZOV"}, zovDir.path());
    ASSERT_EQ(v.exitCode, 0) << v.err;
    EXPECT_TRUE(readBytes(zovDir / "notes.TXT") == readBytes(GOLDEN_INPUTS / "prog.h"));
}

}  // namespace

namespace {

// A stream larger than the memory part of the spool that cannot go to a
// temporary file is an error of that input, and nothing is written.
TEST(ToolStream, SpoolFailureIsReported) {
    TempDir dir;
    ProcessOptions options;
    options.stdinPath = (GOLDEN_INPUTS / "alice29.txt").string();
    options.env = {"ZOVTOOL_SPOOL_MEMORY=4096", "TMPDIR=" + (dir / "missing").string()};
    const zovtest::ProcessResult r = tool({}, dir.path(), options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "zovtool: (stdin): cannot keep the input in a temporary file: No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
