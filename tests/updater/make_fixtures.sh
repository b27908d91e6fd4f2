#!/usr/bin/env bash
# Makes the signed-installer fixtures in a fresh folder:
#   make_fixtures.sh OUT MARKER_PROGRAM
# A publisher and a stranger key pair in a throw-away GnuPG home; the
# publisher's public key as the keyring that vouches for installers; a tiny
# Debian package and a tiny AppImage (the marker program with the two
# signature sections), each genuine, tampered, unsigned and signed by the
# stranger; and a few hostile ones.
set -euo pipefail
out=$1
marker=$2
mkdir -p "$out"
cd "$out"

export GNUPGHOME="$out/gnupg"
mkdir -m 700 "$GNUPGHOME"
echo quiet > "$GNUPGHOME/gpg.conf"
# The agent that gpg starts for the secret keys ends with this script.
trap 'gpgconf --kill all >/dev/null 2>&1 || true' EXIT

gpg --batch --quiet --passphrase '' --quick-gen-key 'Halvo Test Publisher <publisher@halvo.test>' ed25519 sign never
gpg --batch --quiet --passphrase '' --quick-gen-key 'Somebody Else <stranger@halvo.test>' ed25519 sign never
gpg --batch --export publisher@halvo.test > publisher.gpg
gpg --batch --export stranger@halvo.test > stranger.gpg

# --- Debian packages ---------------------------------------------------------
mkdir -p pkg/DEBIAN pkg/usr/share/halvo-test
printf 'Package: halvo-test\nVersion: 1.0\nArchitecture: all\nMaintainer: Halvo <publisher@halvo.test>\nDescription: test package\n' > pkg/DEBIAN/control
echo 'payload' > pkg/usr/share/halvo-test/readme
dpkg-deb --root-owner-group -Zgzip --build pkg unsigned.deb >/dev/null

cp unsigned.deb genuine.deb
debsigs --sign=origin --default-key=publisher@halvo.test genuine.deb
cp unsigned.deb stranger.deb
debsigs --sign=origin --default-key=stranger@halvo.test stranger.deb

# One byte of the signed debian-binary member changed: "2.0" becomes "2.1".
cp genuine.deb tampered.deb
printf '1' | dd of=tampered.deb bs=1 seek=70 conv=notrunc status=none

# A good signature of the publisher over something else: the origin
# signature of a package with other contents.
mkdir -p other/DEBIAN
sed 's/test package/other package/' pkg/DEBIAN/control > other/DEBIAN/control
dpkg-deb --root-owner-group -Zgzip --build other other.deb >/dev/null
debsigs --sign=origin --default-key=publisher@halvo.test other.deb
ar p other.deb _gpgorigin > _gpgorigin
cp unsigned.deb swapped.deb
ar q swapped.deb _gpgorigin

# A signed message that carries its own data in place of the detached
# signature.
printf 'a message of the publisher\n' | gpg --batch --quiet -u publisher@halvo.test --sign > _gpgorigin
cp unsigned.deb inline.deb
ar q inline.deb _gpgorigin
rm _gpgorigin

# A genuine package with one more member, which dpkg would not look at but
# which was not signed.
cp genuine.deb extra.deb
echo 'extra' > extra-member
ar q extra.deb extra-member

# --- AppImages -------------------------------------------------------------
section_field() {  # FILE SECTION FIELD(size|offset): decimal
  objdump -h "$1" | awk -v s="$2" -v f="$3" '$2 == s { print (f == "size") ? $3 : $6 }' |
    { read -r hex; printf '%d' "0x$hex"; }
}
zero_range() {  # FILE OFFSET SIZE
  dd if=/dev/zero of="$1" bs=1 seek="$2" count="$3" conv=notrunc status=none
}
# The digest the AppImage way: SHA-256 of the file with both sections zeroed.
appimage_digest() {
  local copy
  copy=$(mktemp "$out/digest.XXXXXX")
  cp "$1" "$copy"
  zero_range "$copy" "$(section_field "$1" .sha256_sig offset)" "$(section_field "$1" .sha256_sig size)"
  zero_range "$copy" "$(section_field "$1" .sig_key offset)" "$(section_field "$1" .sig_key size)"
  sha256sum "$copy" | cut -c1-64
  rm -f "$copy"
}
sign_appimage() {  # FILE KEY
  appimage_digest "$1" | tr -d '\n' > "$1.digest"
  gpg --batch --quiet --yes -u "$2" --armor --detach-sign -o "$1.sig" "$1.digest"
  dd if="$1.sig" of="$1" bs=1 seek="$(section_field "$1" .sha256_sig offset)" conv=notrunc status=none
  rm -f "$1.sig"
}

head -c 1024 /dev/zero > sig-space
{ gpg --batch --armor --export publisher@halvo.test; head -c 256 /dev/zero; } > key-space
objcopy --add-section .sha256_sig=sig-space --add-section .sig_key=key-space "$marker" unsigned.AppImage
rm -f sig-space key-space
chmod 0644 unsigned.AppImage

cp unsigned.AppImage genuine.AppImage
sign_appimage genuine.AppImage publisher@halvo.test
cp unsigned.AppImage stranger.AppImage
sign_appimage stranger.AppImage stranger@halvo.test
# One byte of the ELF identification padding changed; the program stays runnable.
cp genuine.AppImage tampered.AppImage
printf '\001' | dd of=tampered.AppImage bs=1 seek=10 conv=notrunc status=none
# The marker program as it is: no signature sections at all.
cp "$marker" plain.AppImage
chmod 0644 plain.AppImage
