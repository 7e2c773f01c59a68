// Round trips through both programs: zov, then voz on what it wrote, must
// give back every byte, the modification time (to the format's 2 seconds)
// and the read-only bit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "zov/naming.h"

namespace {

using namespace zovtest;

// One case of the parameterised test below. Members left out of an initialiser list keep their
// defaults, so a corpus case gives only label, name and content.
struct RoundTrip {
    std::string label;
    std::string name;                     // the file as zov is given it
    // A function rather than the bytes, so listing the cases stays cheap and each input is read or
    // generated only when its own test runs.
    std::function<Bytes()> content;
    unsigned mode = 0644;
    std::int64_t modified = 1234567891;   // an odd second: stored as the even one before it
    // Handed to both programs as TZ, so a case checks that the time survives within one zone.
    std::string zone = "UTC";
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case;
// without it the message would show the raw bytes of the struct.
void PrintTo(const RoundTrip& t, std::ostream* os) { *os << t.label; }

// Makes one case per directory entry. GoogleTest takes only letters, digits and underscores in a
// parameter name, so "a-b.txt" becomes corpus_a_b_txt. Two files that differ only in punctuation
// would get the same label, which GoogleTest rejects as a duplicate.
std::vector<RoundTrip> corpusTrips() {
    std::vector<RoundTrip> trips;
    for (const auto& entry : fs::directory_iterator(CORPUS)) {
        const fs::path path = entry.path();
        std::string label = "corpus_";
        for (char c : path.filename().string()) label += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        // The path is captured by value because the lambda runs long after this loop variable is
        // gone.
        trips.push_back({label, path.filename().string(), [path] { return readBytes(path); }});
    }
    // directory_iterator gives entries in no specified order; sorting keeps the test order the
    // same from run to run.
    std::sort(trips.begin(), trips.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
    return trips;
}

// Inputs at the borders: sizes around 256 bytes, 100 against 101 distinct values, names with no
// extension or an empty one, and time zones. The POSIX zone string means UTC+1 with UTC+2 in
// summer; its sign counts west of Greenwich, so XST-13 is 13 hours ahead of UTC and 23:31:31 UTC
// there is already 12:31:31 on the next day.
std::vector<RoundTrip> edgeTrips() {
    const char* summer = "CET-1CEST,M3.5.0,M10.5.0/3";
    return {
        {"empty", "empty.dat", [] { return Bytes{}; }},
        {"one_byte", "one.dat", [] { return Bytes{0x7F}; }},
        {"b255", "b255.bin", [] { return randomBytes(255, 255); }},
        {"b256", "b256.bin", [] { return randomBytes(256, 256); }},
        {"b257", "b257.bin", [] { return randomBytes(257, 257); }},
        {"all_256_values", "all256.bin", [] { return bytesWithDistinctValues(10000, 256, 6); }},
        {"d100", "d100.bin", [] { return bytesWithDistinctValues(30000, 100, 7); }},
        {"d101", "d101.bin", [] { return bytesWithDistinctValues(30000, 101, 8); }},
        {"read_only", "locked.txt", [] { return readBytes(GOLDEN_INPUTS / "readonly.txt"); }, 0444},
        {"no_dot", "NOTES", [] { return readBytes(GOLDEN_INPUTS / "prog.h"); }},
        {"trailing_dot", "NOTES.", [] { return readBytes(GOLDEN_INPUTS / "prog.h"); }},
        {"random_with_flushes", "noise.bin", [] { return randomBytes(300000, 12); }},
        {"zero_runs", "sparse.img", [] {
             // Long zero runs broken by a marker every 4099 bytes. The marker is the low byte of
             // its index: 4099 gives 3, 8198 gives 6, and index 0 gives 0, so the first run simply
             // lasts until byte 4099.
             Bytes b(200000, 0);
             for (std::size_t i = 0; i < b.size(); i += 4099) b[i] = static_cast<std::uint8_t>(i);
             return b;
         }},
        {"long_name", std::string(150, 'x') + ".data", [] { return randomBytes(1000, 13); }},
        {"summer_time", "summer.txt", [] { return readBytes(GOLDEN_INPUTS / "prog.h"); }, 0644, 1625140801, summer},
        {"winter_time", "winter.txt", [] { return readBytes(GOLDEN_INPUTS / "prog.h"); }, 0644, 1610712001, summer},
        {"far_east", "east.txt", [] { return readBytes(GOLDEN_INPUTS / "prog.h"); }, 0644, 1234567891, "XST-13"},
    };
}

// Holds no state; it only ties the parameter type to the test, which both suites below share.
class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, RestoresBytesTimeAndReadOnlyBit) {
    const RoundTrip& t = GetParam();
    const Bytes content = t.content();
    TempDir dir;
    const fs::path input = dir / t.name;
    // The order counts: an ordinary user could not write the content once the mode is 0444, and
    // writing after setModified would move the time again.
    writeBytes(input, content);
    fs::permissions(input, static_cast<fs::perms>(t.mode));
    setModified(input, t.modified);
    ProcessOptions options;
    options.env = {"TZ=" + t.zone};

    const ProcessResult z = run(ZOV, {t.name}, dir.path(), options);
    ASSERT_TRUE(z.exited()) << z.error;
    ASSERT_EQ(z.exitCode, 0) << z.err.substr(0, 300);
    const std::string compressed = zov::compressedName(t.name);
    // With the input gone, the file checked at the end must come from voz. For NOTES the restored
    // name equals the input name, so a leftover input would pass as a result.
    fs::remove(input);

    const ProcessResult v = run(VOZ, {compressed}, dir.path(), options);
    ASSERT_TRUE(v.exited()) << v.error;
    ASSERT_EQ(v.exitCode, 0) << v.err.substr(0, 300);
    EXPECT_EQ(z.out + v.out, "");

    // The expected name is worked out with the same naming functions: b255.bin stores .BIN and
    // becomes b255.ZOV, which restores as b255.BIN.
    std::uint8_t extension[4];
    zov::storedExtension(t.name, extension);
    std::string restored;
    ASSERT_EQ(zov::restoredName(compressed, extension, restored), zov::RestoredNameResult::ok);
    // An exact comparison, so a temporary file left by either program fails the test too.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{compressed, restored}));
    const struct stat info = statOf(dir / restored);
    // Clearing the lowest bit rounds down to an even second: 1234567891 must come back as
    // 1234567890.
    EXPECT_EQ(info.st_mtim.tv_sec, t.modified - (t.modified & 1));
    // Only the owner's write bit is compared, as the format keeps no more of the mode than
    // read-only or not.
    EXPECT_EQ((info.st_mode & S_IWUSR) == 0, (t.mode & S_IWUSR) == 0);
    const Bytes back = readBytes(dir / restored);
    EXPECT_EQ(back.size(), content.size());
    // A plain boolean check, so a mismatch in a large file does not print both byte vectors; the
    // size check above gives the first hint instead.
    EXPECT_TRUE(back == content);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RoundTripTest, ::testing::ValuesIn(corpusTrips()),
                         [](const auto& p) { return p.param.label; });
INSTANTIATE_TEST_SUITE_P(Edges, RoundTripTest, ::testing::ValuesIn(edgeTrips()),
                         [](const auto& p) { return p.param.label; });

// If the directory lost its files, the Corpus suite would merely run fewer cases and still pass;
// this minimum turns that into a failure.
TEST(RoundTripData, CorpusIsPresent) {
    EXPECT_GE(corpusTrips().size(), 10u);
}

}  // namespace

namespace {

// Replacing an existing output: the new file keeps the permission bits of
// the one it replaces; another hard link of the old file keeps the old
// content; a symbolic link of the output name stays a link and the file it
// names gets the new content.
TEST(ReplacedOutput, PermissionsLinksAndContent) {
    const std::string OLDER = "older content";
    const struct {
        std::string program, argument, output, input, expected;
    } cases[] = {
        {ZOV, "prog.h", "prog.ZOV", (GOLDEN_INPUTS / "prog.h").string(), (GOLDEN / "prog.ZOV").string()},
        {VOZ, "prog.ZOV", "prog.H", (GOLDEN / "prog.ZOV").string(), (GOLDEN_INPUTS / "prog.h").string()},
    };
    for (const auto& c : cases) {
        for (const bool throughSymlink : {false, true}) {
            SCOPED_TRACE(c.argument + (throughSymlink ? " through a symbolic link" : ""));
            TempDir dir;
            fs::copy_file(c.input, dir / c.argument);
            // The modification time is part of what the format stores, so the output can match the
            // golden file byte for byte only if the input carries the golden time.
            setModified(dir / c.argument, GOLDEN_SECONDS);
            // The file whose content gets replaced: the output itself, or the target that the
            // output name links to.
            const fs::path old = throughSymlink ? dir / "elsewhere" / "old" : dir / c.output;
            fs::create_directories(old.parent_path());
            writeText(old, OLDER);
            ASSERT_EQ(chmod(old.c_str(), 0640), 0);
            // A second name for the old inode. If the program wrote into the existing file instead
            // of putting a new one in its place, this name would show the new content.
            fs::create_hard_link(old, dir / "other-link");
            // A relative target is resolved from the directory of the link, so this reaches the
            // old file inside the temporary directory.
            if (throughSymlink) fs::create_symlink("elsewhere/old", dir / c.output);

            const ProcessResult r = run(c.program, {c.argument}, dir.path());
            ASSERT_TRUE(r.exited()) << r.error;
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(readBytes(dir / c.output), readBytes(c.expected));
            EXPECT_EQ(statOf(old).st_mode & 07777, 0640u);
            EXPECT_EQ(readBytes(dir / "other-link"), Bytes(OLDER.begin(), OLDER.end()));
            EXPECT_EQ(fs::is_symlink(dir / c.output), throughSymlink);
            // Input, output and other-link make three entries; the symbolic link case adds the
            // directory elsewhere.
            EXPECT_EQ(listing(dir.path()).size(), throughSymlink ? 4u : 3u) << "a temporary file was left behind";
            if (throughSymlink) {
                // The directory of the real file is checked as well, since a temporary file could
                // have been left there instead.
                EXPECT_EQ(listing(old.parent_path()), std::set<std::string>{"old"});
            }
        }
    }
}

}  // namespace

namespace {

// Paths as `find` and the shell hand them over: each file comes back beside
// itself, under its own base name, whatever dots its directories hold.
TEST(RoundTripPaths, DirectoryPartsKeepTheirDots) {
    const struct {
        std::string path, compressed, restored;
    } cases[] = {
        {"./notes.txt", "./notes.ZOV", "./notes.TXT"},
        {"./a.d/page.html", "./a.d/page.ZOV", "./a.d/page.HTM"},
        {"v1.2/readme", "v1.2/readme.ZOV", "v1.2/readme"},
        {"dir.1/NOTES", "dir.1/NOTES.ZOV", "dir.1/NOTES"},
        {"work/../up.d/x.tar.gz", "work/../up.d/x.ZOV", "work/../up.d/x.TAR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        // The system resolves "work/.." only if work exists, so the last case needs this directory
        // although no file goes into it.
        fs::create_directories(dir / "work");
        fs::create_directories((dir / c.path).parent_path());
        const Bytes content = randomBytes(3000, 17);
        writeBytes(dir / c.path, content);
        EXPECT_EQ(zov::compressedName(c.path), c.compressed);

        const ProcessResult z = run(ZOV, {c.path}, dir.path());
        ASSERT_TRUE(z.exited()) << z.error;
        ASSERT_EQ(z.exitCode, 0) << z.err.substr(0, 300);
        ASSERT_TRUE(fs::exists(dir / c.compressed));
        // Where the restored name equals the input, as for v1.2/readme, the input must go first or
        // the final check could read the untouched original. In the other cases it stays beside
        // the result, which differs in the case of its extension.
        if (c.restored == c.path) fs::remove(dir / c.path);
        const ProcessResult v = run(VOZ, {c.compressed}, dir.path());
        ASSERT_TRUE(v.exited()) << v.error;
        ASSERT_EQ(v.exitCode, 0) << v.err.substr(0, 300);
        EXPECT_TRUE(readBytes(dir / c.restored) == content);
    }
}

}  // namespace

namespace {

// A user who replaces a file whose group is not one of theirs cannot keep
// that group; the new file then gives its own group nothing, rather than
// what the old group might do.
TEST(ReplacedOutput, GroupThatCannotBeKeptGetsNoPermissions) {
    const TestUser user = unprivilegedUser();
    // A uid of -1 means there is no other user to switch to, so the set-up below is not possible.
    if (user.uid == static_cast<uid_t>(-1)) GTEST_SKIP() << "only root can make a file of a group its owner is not in";
    TempDir dir;
    openUpFor(user, dir.path());
    fs::copy_file(GOLDEN_INPUTS / "prog.h", dir / "prog.h");
    setModified(dir / "prog.h", GOLDEN_SECONDS);
    writeText(dir / "prog.ZOV", "older content");
    // The old output belongs to the user but to group 0. When a gid is set, runProcess also drops
    // the supplementary groups, so the child cannot hand its new file to that group.
    ASSERT_EQ(chown((dir / "prog.ZOV").c_str(), user.uid, 0), 0);
    ASSERT_EQ(chmod((dir / "prog.ZOV").c_str(), 0664), 0);
    ProcessOptions options;
    user.applyTo(options);
    const ProcessResult r = run(ZOV, {"prog.h"}, dir.path(), options);
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "prog.ZOV"), readBytes(GOLDEN / "prog.ZOV"));
    const struct stat info = statOf(dir / "prog.ZOV");
    EXPECT_EQ(info.st_uid, user.uid);
    EXPECT_EQ(info.st_gid, user.gid);
    // From 0664 the owner's 6 and the others' 4 stay, while the group's 6 becomes 0, because the
    // group is now a different one.
    EXPECT_EQ(info.st_mode & 0777, 0604u);
}

}  // namespace

namespace {

// --help and --version, alone and with no file of that name, answer on
// standard output with exit code 0 after the banner; a file of that name is
// still a file, and any other use of them is a command line as before.
TEST(HelpAndVersion, AnswerOnlyWhereNoFileHasTheName) {
    const struct {
        const std::string& program;
        const std::string& banner;
        const char* usage;
    } programs[] = {{ZOV, ZOV_BANNER, "ZOV [infile] should do it...\r\n"},
                    {VOZ, VOZ_BANNER, "VOZ [infile] should do it...\r\n"}};
    for (const auto& p : programs) {
        // The expected help and version texts use the file name of the program under test, not a
        // fixed word.
        const std::string name = fs::path(p.program).filename().string();
        SCOPED_TRACE(name);
        TempDir dir;
        const ProcessResult help = run(p.program, {"--help"}, dir.path());
        ASSERT_TRUE(help.exited()) << help.error;
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, p.banner);
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(help.out.rfind("Usage: " + name + " FILE", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("zovtool --help"), std::string::npos) << help.out;
        EXPECT_EQ(help.out.back(), '\n');
        const ProcessResult version = run(p.program, {"--version"}, dir.path());
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, name + " 1.0.0\n");
        EXPECT_EQ(version.err, p.banner);
        EXPECT_TRUE(listing(dir.path()).empty()) << "an answer created a file";

        // With a second argument neither word is an option any more: the answer is the usage line
        // on standard error with exit code 5, and standard output stays empty.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--help", "--version"}, std::vector<std::string>{"--help", "x"}}) {
            const ProcessResult r = run(p.program, args, dir.path());
            EXPECT_EQ(r.exitCode, 5) << args[1];
            EXPECT_EQ(r.err, p.banner + p.usage);
            EXPECT_EQ(r.out, "");
        }
    }
}

// The name has no dot, so --help is stored with a blank extension, becomes --help.ZOV and comes
// back as exactly --help.
TEST(HelpAndVersion, AFileOfThatNameIsCompressedAndRestored) {
    for (const std::string name : {"--help", "--version"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const Bytes data = randomBytes(5000, 3);
        writeBytes(dir / name, data);
        const ProcessResult z = run(ZOV, {name}, dir.path());
        EXPECT_EQ(z.exitCode, 0) << z.err;
        EXPECT_EQ(z.out, "");
        ASSERT_TRUE(fs::exists(dir / (name + ".ZOV")));
        fs::remove(dir / name);
        // voz takes --help.ZOV; a file named --help it refuses, as before.
        const ProcessResult v = run(VOZ, {name + ".ZOV"}, dir.path());
        EXPECT_EQ(v.exitCode, 0) << v.err;
        EXPECT_EQ(readBytes(dir / name), data);
        // This has to follow the restore: now that a file --help exists again, voz takes the word
        // as a file name and refuses it for lacking .ZOV. Without the file it would print the
        // help.
        const ProcessResult refused = run(VOZ, {name}, dir.path());
        EXPECT_EQ(refused.exitCode, 5);
        EXPECT_EQ(refused.err, VOZ_BANNER + "No ZOV file specified.\r\n");
        EXPECT_EQ(refused.out, "");
    }
}

// Standard output that refuses the answer: a write error, not success.
TEST(HelpAndVersion, RefusedStandardOutputIsAWriteError) {
    // Writes to this Linux device fail as if the disk were full. Buffered output may meet that
    // error only when it is flushed, so the program has to check the flush as well.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const std::string& program : {ZOV, VOZ}) {
        TempDir dir;
        ProcessOptions options;
        options.stdoutPath = "/dev/full";
        const ProcessResult r = run(program, {"--help"}, dir.path(), options);
        EXPECT_EQ(r.exitCode, 74) << program;
        // The message is 29 characters long with its \r\n; only the end of standard error is
        // compared, so the number must change along with the text.
        EXPECT_EQ(r.err.substr(r.err.size() - 29), "Write error on output file.\r\n");
    }
}

}  // namespace
