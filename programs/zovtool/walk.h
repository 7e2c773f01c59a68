// zovtool: the files that -r finds in directories.
#ifndef ZOVTOOL_WALK_H
#define ZOVTOOL_WALK_H

#include <string>
#include <vector>

namespace zovtool {

// One input of a run: a path, or a directory that could not be read (with
// the reason, reported in its place among the files).
struct Item {
    std::string path;
    std::string failure;  // empty: work on `path`
};

// True when `path` names a directory, a link to one included.
bool isDirectory(const std::string& path);

// The files under the directory `path` that a run takes, in the order of
// their names, each directory's files where its name comes: with
// `compressedOnes`, the regular files whose names end in .ZOV (-d, -t, -l),
// else every other regular file. Symbolic links, devices and FIFOs found
// there are passed over, and a link to a directory is not followed.
void walkDirectory(const std::string& path, bool compressedOnes, std::vector<Item>& items);

}  // namespace zovtool

#endif
