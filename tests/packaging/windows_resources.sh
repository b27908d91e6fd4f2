#!/usr/bin/env bash
# Compiles the Windows resource script as the Windows build would, reads the
# result back and checks what it holds.
# Usage: windows_resources.sh WINDRES ICONS_DIR WINDOWS_DIR WORK_DIR
set -euo pipefail
windres=$1 icons=$2 windows=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "windows resources: $*" >&2; exit 1; }

# Without the MinGW compiler the host's C preprocessor reads the script; it
# uses no Windows header, so that is all it needs.
compile() {
  "$windres" --preprocessor=cpp --include-dir "$icons" --include-dir "$windows" \
    -i "$windows/halvo-tarnwick.rc" "$@"
}
compile -O res -o "$work/halvo-tarnwick.res"
compile -O coff -o "$work/halvo-tarnwick.o"
"$windres" -i "$work/halvo-tarnwick.res" -O rc -o "$work/readback.rc"
rc="$work/readback.rc"

expect() { grep -qF -- "$1" "$rc" || fail "the compiled resources lack: $1"; }
expect '32512 14 /* RT_GROUP_ICON */'
expect 'Has 7 elements.'
for dim in '\020\020' '\030\030' '\040\040' '\060\060' '\100\100' '\200\200' '\000\000'; do
  expect "\"$dim\\000\\000\", 1, 32,"
done
expect '1 24 /* RT_MANIFEST */'
expect 'FILEVERSION 1, 0, 0, 0'
expect 'PRODUCTVERSION 1, 0, 0, 0'
expect 'BLOCK "000004b0"'
expect 'VALUE "FileVersion", "1.0.0"'
expect 'VALUE "ProductVersion", "1.0.0"'
expect 'VALUE "ProductName", "Halvo-tarnwick"'
expect 'VALUE "FileDescription", "Halvo-tarnwick"'
expect 'VALUE "CompanyName", "Halvo"'
expect 'VALUE "LegalCopyright", '
expect 'VALUE "Translation", 0x0, 1200'
[ "$(grep -c 'RT_GROUP_ICON' "$rc")" = 1 ] || fail "more than one icon group"

# The manifest declares the Common Controls 6.0 dependency and nothing else.
manifest="$windows/halvo-tarnwick.exe.manifest"
[ "$(grep -c '<dependency>' "$manifest")" = 1 ] || fail "the manifest must hold exactly one dependency"
grep -q 'name="Microsoft.Windows.Common-Controls"' "$manifest" || fail "no Common Controls dependency"
grep -q 'version="6.0.0.0"' "$manifest" || fail "the Common Controls version is not 6.0.0.0"
if grep -qiE 'trustInfo|requestedExecutionLevel|dpiAware|dpiAwareness|compatibility' "$manifest"; then
  fail "the manifest declares more than its dependency"
fi
echo "windows resources: ok"
