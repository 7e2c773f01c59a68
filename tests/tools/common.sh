# Shared by the tests of the build and of the README's commands.

# copy_source_tree SOURCE_DIR: sets `work`, a scratch directory removed at
# exit, and `tree`, a copy of the source tree in it without build
# directories.
copy_source_tree() {
  local source_dir entry
  source_dir=$(cd "${1:?usage: $0 SOURCE_DIR}" && pwd) || exit 1
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  tree=$work/tree
  mkdir "$tree"
  for entry in "$source_dir"/* "$source_dir"/.ci; do
    case ${entry##*/} in build* | out) continue ;; esac
    cp -a "$entry" "$tree/"
  done
}
