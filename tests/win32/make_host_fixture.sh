#!/bin/sh
# Makes on the host what the Windows unit tests cannot make under Wine:
#   tree/link -> target   a directory link (Wine shows a Unix symbolic link
#                         to a directory as one); target holds kept.txt
#   pinned/file.txt, pinned/dir
#                         undeletable (chattr +i); pinned/ok marks that this
#                         worked (root on a file system that allows it)
# Usage: make_host_fixture.sh make|remove ROOT
# "remove" takes the undeletable mark off again, so that the build tree
# can be deleted.
set -e
action=$1
root=$2
if [ -d "$root" ]; then chattr -R -i "$root" 2>/dev/null || true; fi
rm -rf "$root"
[ "$action" = remove ] && exit 0
mkdir -p "$root/target" "$root/tree" "$root/pinned/dir"
echo kept > "$root/target/kept.txt"
ln -s "$root/target" "$root/tree/link"
echo pinned > "$root/pinned/file.txt"
if chattr +i "$root/pinned/file.txt" "$root/pinned/dir" 2>/dev/null; then touch "$root/pinned/ok"; fi
