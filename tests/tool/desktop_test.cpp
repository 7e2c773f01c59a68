// The desktop files: file(1) names every golden ZOV file with the libmagic
// entry, the MIME type builds, and the bash and zsh completions load and
// offer the right files. A check whose program is not installed is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using namespace zovtest;

// The source tree the tests were built from, fixed at compile time: the magic entry, the MIME
// package and the completions are read from there, not from where an installation would put them.
const fs::path SOURCE = ZOV_SOURCE_DIR;

// The program's path on $PATH, or empty.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Without a PATH variable the two usual system directories are searched. An empty entry, as in
    // "/bin::/usr/bin", is passed over below, since joined with the program it would give a name
    // relative to the current directory.
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / program;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Splits at whitespace into a set, so order, duplicates and blank lines do not count in a
// comparison. A lone newline, which printf gives for an empty array, becomes the empty set.
std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

TEST(Desktop, FileNamesEveryGoldenZovFile) {
    const std::string file = onPath("file");
    if (file.empty()) GTEST_SKIP() << "file(1) is not installed";
    const std::string magic = (SOURCE / "data" / "zov.magic").string();
    // Counts the files checked, so that a directory without any .ZOV file fails the test rather
    // than passing it unexamined.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(GOLDEN)) {
        if (entry.path().extension() != ".ZOV") continue;
        SCOPED_TRACE(entry.path().filename());
        const Bytes h = headerOf(entry.path());
        std::string extension;
        // Bytes 2 to 5 hold the stored extension, ended early by a zero byte when it is shorter
        // than four characters: 'H', 0 gives "H".
        for (int i = 2; i < 6 && h[i]; ++i) extension += static_cast<char>(h[i]);
        // Every golden file was made on 17 May 1992 at 14:30:20.
        std::string expected = "ZOV compressed data, stored extension \"" + extension + "\", Sun, May 17 1992 14:30:20";
        // The output is compared as a whole, so these two suffixes must be appended in the order
        // in which the magic entry prints them.
        if (h[10] & 0x01) expected += ", read-only";
        if (h[11] & 0x80) expected += ", small alphabet";
        // With -m only this entry is consulted, not the system's database, and -b keeps the path
        // out of the output.
        const ProcessResult r = runProcess(file, {"-b", "-m", magic, entry.path().string()});
        EXPECT_EQ(r.out, expected + "\n");
        const ProcessResult mime = runProcess(file, {"-b", "--mime-type", "-m", magic, entry.path().string()});
        EXPECT_EQ(mime.out, "application/x-zov\n");
        ++seen;
    }
    EXPECT_GT(seen, 0);
    // Neither the inputs nor a file that only starts with the two magic bytes.
    TempDir dir;
    // The escape ends before J, which is no hex digit. The third byte is '?', where the MIME magic
    // checked further below has '.'.
    writeText(dir / "near.bin", "\x91J?not a ZOV file");
    for (const fs::path& other : {GOLDEN_INPUTS / "prog.h", GOLDEN_INPUTS / "fireworks.jpeg", dir / "near.bin"}) {
        const ProcessResult r = runProcess(file, {"-b", "-m", magic, other.string()});
        EXPECT_EQ(r.out.find("ZOV"), std::string::npos) << other << ": " << r.out;
    }
}

TEST(Desktop, MimeTypeBuilds) {
    const std::string update = onPath("update-mime-database");
    if (update.empty()) GTEST_SKIP() << "shared-mime-info is not installed";
    TempDir dir;
    fs::create_directories(dir / "packages");
    // update-mime-database reads its sources from packages/ under the directory it is given and
    // writes globs2 and magic beside it, so the system's own database is not touched.
    fs::copy_file(SOURCE / "data" / "zov-mime.xml", dir / "packages" / "zov.xml");
    const ProcessResult r = runProcess(update, {dir.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string globs = [&] { const Bytes b = readBytes(dir / "globs2"); return std::string(b.begin(), b.end()); }();
    // The leading colon follows the weight that starts each globs2 line, so the check holds for
    // whatever weight is set.
    EXPECT_NE(globs.find(":application/x-zov:*.zov"), std::string::npos) << globs;
    const Bytes magic = readBytes(dir / "magic");
    // Built from the whole byte range because the magic file is binary: zero bytes in it do not
    // cut the search short.
    const std::string text(magic.begin(), magic.end());
    EXPECT_NE(text.find("application/x-zov"), std::string::npos);
    EXPECT_NE(text.find("\x91J."), std::string::npos);
}

// What the bash completion offers for a command line, in a directory that
// holds a.txt, b.ZOV, c.zov and sub/.
TEST(Desktop, BashCompletionOffersTheRightFiles) {
    const std::string bash = onPath("bash");
    if (bash.empty()) GTEST_SKIP() << "bash is not installed";
    TempDir dir;
    for (const char* name : {"a.txt", "b.ZOV", "c.zov"}) writeText(dir / name, "x");
    fs::create_directory(dir / "sub");
    // Directories belong to each set, as a path may lead through them, and the compressed set
    // takes the suffix in either case.
    const std::set<std::string> plain{"a.txt", "sub"}, compressed{"b.ZOV", "c.zov", "sub"},
        all{"a.txt", "b.ZOV", "c.zov", "sub"};
    struct Case {
        std::string line;
        std::set<std::string> offered;
    };
    for (const Case& c : {Case{"zov ", plain}, Case{"zov a.txt ", {}}, Case{"voz ", compressed},
                          Case{"zovtool ", plain}, Case{"zovtool -q ", plain}, Case{"zovtool -d ", compressed},
                          Case{"zovtool -lv ", compressed}, Case{"zovtool -f --test ", compressed},
                          Case{"zovtool -C ", {"sub"}}, Case{"zovtool -o ", all},
                          Case{"zovtool --ver", {"--verbose", "--version"}}}) {
        SCOPED_TRACE(c.line);
        // Sets by hand what bash would set on a Tab press, then calls the function named after the
        // first word. read drops trailing blanks, so an empty word is appended when the line ends
        // in one: "zov a.txt " gives three words and COMP_CWORD 2, while "zovtool --ver" gives two
        // and completes the word at index 1.
        const std::string script = "source '" + (SOURCE / "completions" / "zov.bash").string() +
                                   "' && complete -p zov voz zovtool >/dev/null && "
                                   "read -ra COMP_WORDS <<<\"$LINE\"; [[ $LINE == *' ' ]] && COMP_WORDS+=(''); "
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _${COMP_WORDS[0]}; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"";
        ProcessOptions options;
        options.workDir = dir.path().string();
        // Passed through the environment, the line needs no quoting inside the script.
        options.env = {"LINE=" + c.line};
        const ProcessResult r = runProcess(bash, {"--norc", "--noprofile", "-c", script}, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(words(r.out), c.offered) << r.out;
    }
}

TEST(Desktop, ZshCompletionRegistersTheThreePrograms) {
    const std::string zsh = onPath("zsh");
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
    TempDir dir;
    // The tree's directory comes first in fpath, so its _zov is found before an installed one.
    // compinit -u accepts directories it would otherwise ask about, and -d keeps its dump file in
    // the scratch directory.
    const std::string script = "fpath=('" + (SOURCE / "completions").string() +
                               "' $fpath); autoload -Uz compinit; compinit -u -d '" + (dir / "dump").string() +
                               "'; print -- ${_comps[zov]} ${_comps[voz]} ${_comps[zovtool]}";
    const ProcessResult r = runProcess(zsh, {"-f", "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "_zov _zov _zov\n");
    // Registration only marks _zov for autoloading and does not run its body, so the file is also
    // parsed, without being executed, through -n.
    const ProcessResult syntax = runProcess(zsh, {"-n", (SOURCE / "completions" / "_zov").string()});
    EXPECT_EQ(syntax.exitCode, 0) << syntax.err;
}

}  // namespace
