#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it and checks its
# files, its control fields, its documentation and its desktop entry, then
# runs lintian on it.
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
# One relation, as a regular expression of its package name, in a field.
has() { # FIELD NAME-REGEX [VERSIONED]
  local value rule="(^|, )$2"
  value=$(field "$1")
  if [ "${3:-}" = versioned ]; then rule+=" \\(>= [^)]+\\)"; fi
  grep -qE "$rule(,|\$| \\|)" <<<"$value" || fail "$1 lacks $2${3:+ with a version}: $value"
}
# The libraries the program links, with the versions dpkg-shlibdeps derives
# from their symbols; ICU by any soname, as the build machine's ICU decides.
for lib in libc6 'libstdc\+\+6' libglib2.0-0 libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 'libicu[0-9]+' libbrotli1; do
  has Depends "$lib" versioned
done
# What the program opens or runs itself, which no linker sees.
has Depends libcurl4 versioned
has Depends gpgv
has Depends xdg-utils
has Recommends 'gnome-keyring \| keepassxc'
has Recommends speech-dispatcher
has Recommends fonts-noto-color-emoji

root="$work/root"
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/halvo-tarnwick" ] || fail "no executable /usr/bin/halvo-tarnwick"
id=qy.halvo.desktop.tarnwick
icons="$source/config/desktop-icons"
for pair in 32x32.png:32x32 128x128.png:128x128 128x128@2x.png:256x256 icon.png:512x512; do
  installed="$root/usr/share/icons/hicolor/${pair#*:}/apps/$id.png"
  cmp -s "$icons/${pair%%:*}" "$installed" || fail "icon ${pair#*:} missing or not ${pair%%:*}"
done

doc="$root/usr/share/doc/halvo-tarnwick"
head -n1 "$doc/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"
changelog="$doc/changelog.Debian.gz"
[ -f "$changelog" ] || fail "no changelog.Debian.gz"
gzip -t "$changelog" || fail "changelog.Debian.gz is not gzip"
# Built without a name or a time in its header, so two builds give the same
# bytes: flags (byte 3) and time (bytes 4 to 7) are zero.
[ "$(od -An -tx1 -j3 -N5 "$changelog" | tr -d ' \n')" = 0000000000 ] \
  || fail "changelog.Debian.gz carries a file name or a time stamp"
zcat "$changelog" | head -n1 | grep -qF "halvo-tarnwick ($(field Version))" \
  || fail "the changelog's last entry is not for $(field Version)"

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

# lintian: errors and warnings fail. Two warnings are kept, each for a reason:
# - initial-upload-closes-no-bugs: the first changelog entry of a package
#   uploaded to Debian closes its "intent to package" bug; this package is
#   published by the platform, not by Debian, and has no such bug.
# - no-manual-page: a desktop program, started from its menu entry; its two
#   command-line switches for the sign-in are told in the README.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/bootstrap installs it)"
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs,no-manual-page \
  "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports a fault"; }
echo "deb: ok ($deb)"
