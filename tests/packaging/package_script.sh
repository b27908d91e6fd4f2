#!/usr/bin/env bash
# scripts/package answers --help with its usage and refuses an unknown
# option, both before it does any work: a cmake first on PATH records any
# call, and none may come.
# Usage: package_script.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work/bin"
fail() { echo "package_script: $*" >&2; exit 1; }
for tool in cmake cpack; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
run() { PATH="$work/bin:$PATH" "$source/scripts/package" "$@" >"$work/out" 2>"$work/err"; }

for help in --help -h; do
  run "$help" || fail "$help exits $?"
  grep -q '^Usage: scripts/package' "$work/out" || fail "$help shows no usage: $(cat "$work/out")"
  grep -q 'CMAKE_BUILD_PARALLEL_LEVEL' "$work/out" || fail "$help does not tell the parallel jobs"
done
for bad in --bogus -j4 -D -DHALVO_DOMAIN build; do
  rc=0
  run "$bad" || rc=$?
  [ "$rc" -eq 2 ] || fail "'$bad' exits $rc, not 2"
  grep -qF "unknown option '$bad'" "$work/err" || fail "'$bad' is not named: $(cat "$work/err")"
  grep -q '^Usage:' "$work/err" || fail "'$bad' shows no usage"
  # A good setting before the bad option does not start the build either.
  rc=0
  run -DHALVO_DOMAIN=example.org "$bad" || rc=$?
  [ "$rc" -eq 2 ] || fail "-DHALVO_DOMAIN=example.org '$bad' exits $rc, not 2"
done
[ ! -e "$work/calls" ] || fail "work was started: $(cat "$work/calls")"
echo "package_script: ok"
