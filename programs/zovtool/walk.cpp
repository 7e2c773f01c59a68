/*
 * Collects the files for a recursive run, depth first, into one list that the recursive calls
 * share. Each directory is read completely and sorted before its entries are used. Failures become
 * items in that list, and the walk goes on with the next entry.
 */
#include "walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host.h"
#include "tool_naming.h"

namespace zovtool {

namespace {

namespace fs = std::filesystem;

// Names are UTF-8 on every host (host.h): on Windows the library's paths are
// wide and are made from UTF-8 explicitly; elsewhere a name's bytes stay as
// they are, valid UTF-8 or not.
fs::path pathOf(const std::string& name) {
#if defined(_WIN32)
    return fs::path(std::u8string(name.begin(), name.end()));
#else
    return fs::path(name);
#endif
}

std::string nameOf(const fs::path& path) {
#if defined(_WIN32)
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

std::string reasonOf(const std::error_code& error) { return zov::host::errorText(error.value()); }

}  // namespace

bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(pathOf(path), error);
}

void walkDirectory(const std::string& path, bool compressedOnes, std::vector<Item>& items) {
    std::error_code error;
    fs::directory_iterator it(pathOf(path), error);
    std::vector<std::pair<std::string, fs::file_type>> entries;
    // A failed increment sets `error`, which ends the loop and is told apart from a normal end
    // below.
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        // Gives the type of a link itself, not of its target, so links match neither branch below
        // and cannot lead the walk in circles.
        const fs::file_type type = it->symlink_status(typeError).type();
        entries.emplace_back(nameOf(it->path().filename()), typeError ? fs::file_type::unknown : type);
    }
    if (error) {
        // A failure midway also drops the entries already read: the directory yields this one
        // item.
        items.push_back({path, "cannot be read: " + reasonOf(error)});
        return;
    }
    std::sort(entries.begin(), entries.end());
    // Used here only to add a separator where `path` lacks one.
    const std::string prefix = outputDirectory(path, SplitPath{});
    for (const auto& [name, type] : entries) {
        if (type == fs::file_type::directory)
            walkDirectory(prefix + name, compressedOnes, items);
        else if (type == fs::file_type::regular && hasCompressedSuffix(name) == compressedOnes)
            items.push_back({prefix + name, ""});
    }
}

}  // namespace zovtool
