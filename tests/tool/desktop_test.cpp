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

// Root of the source tree, fixed at build time by a macro. The tests below take the magic entry,
// the MIME description and the completion scripts from under it, so they check the files of the
// tree and not copies installed on the machine.
const fs::path SOURCE = ZOV_SOURCE_DIR;

// The program's path on $PATH, or empty.
std::string onPath(const std::string& program) {
    // getenv gives null when PATH is unset, and a string stream cannot be built from null, hence
    // the fallback list.
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / program;
        // An empty entry, as in "/bin::/usr/bin", is passed over; joined with the program it would
        // give a bare relative name and so look in the current directory. The first match wins, as
        // in a shell.
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

TEST(Desktop, FileNamesEveryGoldenZovFile) {
    const std::string file = onPath("file");
    if (file.empty()) GTEST_SKIP() << "file(1) is not installed";
    // Given with -m, this file takes the place of the system's magic database, so a ZOV entry that
    // the installed file(1) may already have cannot make the test pass.
    const std::string magic = (SOURCE / "data" / "zov.magic").string();
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(GOLDEN)) {
        if (entry.path().extension() != ".ZOV") continue;
        SCOPED_TRACE(entry.path().filename());
        const Bytes h = headerOf(entry.path());
        std::string extension;
        // The stored extension is bytes 2 to 5, dot included, and a zero byte ends it early: '.',
        // 'H', 0, 0 gives ".H". Blanks are not cut, so they are expected in the printed text.
        for (int i = 2; i < 6 && h[i]; ++i) extension += static_cast<char>(h[i]);
        // Every golden file was made on 17 May 1992 at 14:30:20.
        std::string expected = "ZOV compressed data, stored extension \"" + extension + "\", Sun, May 17 1992 14:30:20";
        // The attributes are a 16-bit word with the low byte first. A value of 0x8021 lies as 0x21
        // at byte 10 and 0x80 at byte 11, so bit 0 is tested in h[10] and bit 15 in h[11]. The
        // order of the two ifs is the order of the words in the answer.
        if (h[10] & 0x01) expected += ", read-only";
        if (h[11] & 0x80) expected += ", small alphabet";
        const ProcessResult r = runProcess(file, {"-b", "-m", magic, entry.path().string()});
        EXPECT_EQ(r.out, expected + "\n");
        const ProcessResult mime = runProcess(file, {"-b", "--mime-type", "-m", magic, entry.path().string()});
        EXPECT_EQ(mime.out, "application/x-zov\n");
        ++seen;
    }
    // Without this, a folder with no .ZOV file in it would pass, as the loop would check nothing.
    EXPECT_GT(seen, 0);
    // Neither the inputs nor a file that only starts with the two magic bytes.
    TempDir dir;
    // The third byte is '?' where a ZOV file has the dot of its extension, so an entry that
    // matched on the first two bytes alone would fail here.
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
    // update-mime-database reads the descriptions in the packages folder of the directory it is
    // given and writes its results, globs2 and magic among them, beside that folder. Working in a
    // temporary directory leaves the user's MIME database alone.
    fs::create_directories(dir / "packages");
    fs::copy_file(SOURCE / "data" / "zov-mime.xml", dir / "packages" / "zov.xml");
    const ProcessResult r = runProcess(update, {dir.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The lambda holds the bytes in one vector, so that both iterators come from the same object;
    // two calls of readBytes would give a begin and an end that do not belong together.
    const std::string globs = [&] { const Bytes b = readBytes(dir / "globs2"); return std::string(b.begin(), b.end()); }();
    // A line of globs2 is weight:type:pattern. Starting the search at the first colon leaves the
    // weight open.
    EXPECT_NE(globs.find(":application/x-zov:*.zov"), std::string::npos) << globs;
    const Bytes magic = readBytes(dir / "magic");
    const std::string text(magic.begin(), magic.end());
    EXPECT_NE(text.find("application/x-zov"), std::string::npos);
    EXPECT_NE(text.find("\x91J."), std::string::npos);
}

// The lines of a program's answer.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
}

// What the bash completion offers for a command line (its words as the
// shell gives them, the last the one being completed), in a directory that
// holds a.txt, b.ZOV, c.zov, two names with spaces and sub/.
TEST(Desktop, BashCompletionOffersTheRightFiles) {
    const std::string bash = onPath("bash");
    if (bash.empty()) GTEST_SKIP() << "bash is not installed";
    TempDir dir;
    for (const char* name : {"a.txt", "b.ZOV", "c.zov", "alice in space.ZOV", "alice in space.txt", "notes.txt.zov"})
        writeText(dir / name, "x");
    fs::create_directory(dir / "sub");
    // The folder sub is in all three sets, since a directory must stay on offer whatever kind of
    // file is wanted: the file may lie inside it.
    const std::set<std::string> plain{"a.txt", "alice in space.txt", "sub"},
        compressed{"b.ZOV", "c.zov", "alice in space.ZOV", "notes.txt.zov", "sub"},
        all{"a.txt", "b.ZOV", "c.zov", "alice in space.ZOV", "alice in space.txt", "notes.txt.zov", "sub"};
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    for (const Case& c : {Case{{"zov", ""}, plain}, Case{{"zov", "a.txt", ""}, {}}, Case{{"voz", ""}, compressed},
                          Case{{"zovtool", ""}, plain}, Case{{"zovtool", "-q", ""}, plain},
                          Case{{"zovtool", "-d", ""}, compressed}, Case{{"zovtool", "-lv", ""}, compressed},
                          Case{{"zovtool", "-f", "--test", ""}, compressed}, Case{{"zovtool", "-C", ""}, {"sub"}},
                          Case{{"zovtool", "-o", ""}, all}, Case{{"zovtool", "--ver"}, {"--verbose", "--version"}},
                          // A name with spaces comes whole, however the word is quoted.
                          Case{{"voz", "al"}, {"alice in space.ZOV"}}, Case{{"voz", "alice\\ in"}, {"alice in space.ZOV"}},
                          Case{{"voz", "\"alice in"}, {"alice in space.ZOV"}}, Case{{"voz", "'alice"}, {"alice in space.ZOV"}},
                          Case{{"zov", "al"}, {"alice in space.txt"}}, Case{{"zovtool", "-d", "al"}, {"alice in space.ZOV"}},
                          Case{{"zovtool", "al"}, {"alice in space.txt"}},
                          Case{{"zovtool", "-o", "alice\\ in\\ space."}, {"alice in space.ZOV", "alice in space.txt"}},
                          // voz takes a name that ends in .ZOV.
                          Case{{"voz", "no"}, {"notes.txt.zov"}}}) {
        std::string line;
        // The words are joined with the control character 0x1f, which occurs in none of them, so
        // spaces, quotes and backslashes within a word survive. {"zovtool", "-d", ""} becomes
        // "zovtool", 0x1f, "-d", 0x1f.
        for (const std::string& word : c.words) line += (line.empty() ? "" : "\x1f") + word;
        SCOPED_TRACE(line);
        const std::string script = "source '" + (SOURCE / "completions" / "zov.bash").string() +
                                   "' && complete -p zov voz zovtool >/dev/null && "
                                   "IFS=$'\\x1f' read -ra COMP_WORDS <<<\"$LINE\"; "
                                   "[[ $LINE == *$'\\x1f' ]] && COMP_WORDS+=(''); "
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _${COMP_WORDS[0]}; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"";
        ProcessOptions options;
        // The completion looks up names relative to the current directory, so bash must start
        // where the sample files are.
        options.workDir = dir.path().string();
        // Passed as a variable and not pasted into the script, the line is not parsed as shell
        // code; the unclosed quote of "'alice" would otherwise break the script.
        options.env = {"LINE=" + line};
        const ProcessResult r = runProcess(bash, {"--norc", "--noprofile", "-c", script}, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // With an empty COMPREPLY, printf still prints its format once, giving a single empty
        // line. No offers therefore arrive as a set with one empty string, not as an empty set.
        EXPECT_EQ(lines(r.out), c.offered.empty() ? std::set<std::string>{""} : c.offered) << r.out;
    }
}

TEST(Desktop, ZshCompletionRegistersTheThreePrograms) {
    const std::string zsh = onPath("zsh");
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
    TempDir dir;
    // compinit -u skips the question about insecure directories, which nobody could answer here,
    // and -d puts its dump file in the temporary directory instead of the user's home.
    const std::string script = "fpath=('" + (SOURCE / "completions").string() +
                               "' $fpath); autoload -Uz compinit; compinit -u -d '" + (dir / "dump").string() +
                               "'; print -- ${_comps[zov]} ${_comps[voz]} ${_comps[zovtool]}";
    const ProcessResult r = runProcess(zsh, {"-f", "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "_zov _zov _zov\n");
    // Registering reads just the #compdef line of the completion file, so an error further down
    // would go unnoticed above; zsh -n parses the whole file without running it.
    const ProcessResult syntax = runProcess(zsh, {"-n", (SOURCE / "completions" / "_zov").string()});
    EXPECT_EQ(syntax.exitCode, 0) << syntax.err;
}

// The zsh completion in an interactive zsh on a pseudo-terminal (zsh/zpty):
// a Tab after each line completes the one name that fits, spaces and all.
TEST(Desktop, ZshCompletionKeepsNamesWithSpacesWhole) {
    const std::string zsh = onPath("zsh");
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
    TempDir dir;
    // The sample files get a folder of their own: the script and the dump file lie one level up
    // and cannot turn up among the offers.
    fs::create_directory(dir / "work");
    for (const char* name : {"alice in space.ZOV", "alice in space.txt", "notes.txt.zov"}) writeText(dir / "work" / name, "x");
    // An outer zsh types into an inner one. Lines are sent without a newline (-n), so the
    // completed commands are not run, and Ctrl-A Ctrl-K empties the line before the next case.
    // ${(b)want} quotes pattern characters, so that the backslashes in a wanted name are matched
    // as they stand.
    writeText(dir / "complete.zsh", R"(zmodload zsh/zpty zsh/datetime || exit 77
# Reads the terminal until its output matches the pattern or 20 seconds pass.
waitfor() {
  local chunk
  got=
  local -F end=$((EPOCHREALTIME + 20))
  while (( EPOCHREALTIME < end )); do
    if zpty -rt z chunk 2>/dev/null; then
      got+=$chunk
      [[ $got == $~1 ]] && return 0
    else
      sleep 0.05
    fi
  done
  return 1
}
zpty z zsh -f -i
zpty -w z "PS1='>'; fpath=('$SOURCES' \$fpath); autoload -Uz compinit; compinit -u -d '$DUMP'; print READY"
waitfor '*READY*' || { print -r -- "no shell: $got"; exit 1 }
for line want in "$@"; do
  zpty -w -n z "$line"$'\t'
  if waitfor "*${(b)want}*"; then print -r -- "offered: $want"; else print -r -- "not offered: $want"; fi
  zpty -w -n z $'\C-a\C-k'
done
zpty -d z
)");
    // What is typed before the Tab, and what the terminal must then show. zsh inserts a name with
    // spaces in escaped form, hence the backslashes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"voz al", "voz alice\\ in\\ space.ZOV"},
        {"zov al", "zov alice\\ in\\ space.txt"},
        {"zovtool -d al", "zovtool -d alice\\ in\\ space.ZOV"},
        {"zovtool al", "zovtool alice\\ in\\ space.txt"},
        {"voz no", "voz notes.txt.zov"},
    };
    std::vector<std::string> args{"-f", (dir / "complete.zsh").string()};
    std::string expected;
    for (const auto& [line, completed] : cases) {
        // The script takes its arguments two at a time, so a line and its completion must stay
        // next to each other, and expected grows in the same order as the script answers.
        args.push_back(line);
        args.push_back(completed);
        expected += "offered: " + completed + "\n";
    }
    ProcessOptions options;
    options.workDir = (dir / "work").string();
    options.env = {"SOURCES=" + (SOURCE / "completions").string(), "DUMP=" + (dir / "dump").string()};
    const ProcessResult r = runProcess(zsh, args, options);
    // Status 77 comes from the script's first line, when the modules do not load. It has to be
    // looked at before the check for 0, or a missing module would count as a failure.
    if (r.exitCode == 77) GTEST_SKIP() << "zsh has no zsh/zpty";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected) << r.err;
}

}  // namespace
