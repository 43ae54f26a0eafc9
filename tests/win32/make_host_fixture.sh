#!/bin/sh
# Makes on the host what the Windows unit tests cannot make under Wine:
#   tree/link -> target   a directory link (Wine shows a Unix symbolic link
#                         to a directory as one); target holds kept.txt
#   pinned/file.txt, pinned/dir
#                         undeletable (chattr +i); pinned/ok marks that this
#                         worked (root on a file system that allows it)
#   handles/exact/        names that Win32 paths would change or take for a
#                         device ("report.", "report ", CON, aux.txt, NUL.txt,
#                         COM1, a:b) beside the look-alike "report"; each
#                         file holds its own name
#   handles/enter/link -> target
#   handles/linktree/     directory links to target and to the empty
#                         handles/empty among a hidden file and a read-only
#                         file in a read-only directory
#   handles/fifo          a named pipe, which Wine shows as a file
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
mkdir -p "$root/handles/exact" "$root/handles/enter" "$root/handles/linktree/sub" "$root/handles/empty"
for name in report report. "report " CON aux.txt NUL.txt COM1 a:b; do
  printf '%s' "$name" > "$root/handles/exact/$name"
done
ln -s "$root/target" "$root/handles/enter/link"
ln -s "$root/target" "$root/handles/linktree/link"
ln -s "$root/handles/empty" "$root/handles/linktree/empty-link"
mkfifo "$root/handles/fifo"
echo hidden > "$root/handles/linktree/.hidden"
echo read-only > "$root/handles/linktree/sub/read-only"
chmod 444 "$root/handles/linktree/sub/read-only"
chmod 555 "$root/handles/linktree/sub"
