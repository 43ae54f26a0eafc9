#!/bin/sh
# check_man_page.sh MAN_PAGE README PROGRAM...
# The man page renders without a warning, and it and the README describe
# every switch that the program's help screen lists. PROGRAM may be a
# command that starts it (an emulator and the program).
set -u
page=$1 readme=$2
shift 2
status=0

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$page does not render cleanly:"
  echo "$warnings"
  status=1
fi

switches=$("$@" | sed -n 's,^\(/[A-Z][A-Z]\)[: ].*,\1,p')
if [ -z "$switches" ]; then
  echo "no switches found on the help screen of $*"
  exit 1
fi
for switch in $switches; do
  for doc in "$page" "$readme"; do
    if ! grep -q -- "$switch\\b" "$doc"; then
      echo "$doc does not describe $switch"
      status=1
    fi
  done
done
exit $status
