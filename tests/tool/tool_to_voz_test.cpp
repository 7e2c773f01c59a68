// What zovtool writes, voz restores under the name it had: one rule names a
// restored file for every front end.
#include <gtest/gtest.h>

#include <string>

#include "tool_support.h"

namespace {

using namespace zovtest;

TEST(ToolToVoz, VozRestoresTheNameZovtoolCompressed) {
    for (const std::string name : {"notes.txt", "archive.tar.gz", "readme", "prog.h", "alice in space.txt", "data.v2.txt"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const Bytes data = randomBytes(3000, 7);
        writeBytes(dir / name, data);
        setModified(dir / name, GOLDEN_SECONDS);
        const ProcessResult packed = tool({name}, dir.path());
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        fs::remove(dir / name);
        const ProcessResult r = run(VOZ, {name + ".ZOV"}, dir.path());
        ASSERT_TRUE(r.exited()) << r.error;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{name, name + ".ZOV"}));
        EXPECT_EQ(readBytes(dir / name), data);
        EXPECT_EQ(statOf(dir / name).st_mtime, GOLDEN_SECONDS);
    }
}

}  // namespace
