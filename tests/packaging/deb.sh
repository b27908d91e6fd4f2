#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it and checks its
# files, its control fields and its desktop entry.
# Usage: deb.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "deb: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$work/out/halvo-tarnwick_1.0.0-1_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out" >&2; fail "no package $deb"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = halvo-tarnwick ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.0.0-1 ] || fail "Version: $(field Version)"
depends=$(field Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 libicu72 libbrotli1 gpgv; do
  grep -qE "(^|, )$lib(,|$| )" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
grep -q speech-dispatcher <<<"$(field Recommends)" || fail "Recommends lacks speech-dispatcher"

root="$work/root"
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/halvo-tarnwick" ] || fail "no executable /usr/bin/halvo-tarnwick"
id=qy.halvo.desktop.tarnwick
icons="$source/config/desktop-icons"
for pair in 32x32.png:32x32 128x128.png:128x128 128x128@2x.png:256x256 icon.png:512x512; do
  installed="$root/usr/share/icons/hicolor/${pair#*:}/apps/$id.png"
  cmp -s "$icons/${pair%%:*}" "$installed" || fail "icon ${pair#*:} missing or not ${pair%%:*}"
done

entry="$root/usr/share/applications/$id.desktop"
[ -f "$entry" ] || fail "no desktop entry $id.desktop"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
expect() { grep -qxF -- "$1" "$entry" || fail "the desktop entry lacks: $1"; }
expect 'Type=Application'
expect 'Name=Tarnwick Studio'
expect 'Name[fa]=استودیوی تارنویک'
expect "Icon=$id"
expect "StartupWMClass=$id"
exec_line=$(grep '^Exec=' "$entry") || fail "the desktop entry has no Exec"
program=${exec_line#Exec=}
program=${program%% *}
[ -x "$root/usr/bin/$program" ] || fail "Exec names $program, which the package does not hold"
grep -q '^Categories=.\+;$' "$entry" || fail "the desktop entry has no Categories"
echo "deb: ok ($deb)"
