#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes a release: builds the Debian packages (amd64 and arm64) of the commit checked out and
# adds them to a signed apt repository folder, which any web server can serve and a Syncthing
# folder can carry to the screens. Run it again after each commit: the repository keeps the
# newest few versions of each architecture, and apt on the screens upgrades to the latest.
#
# usage: scripts/release.sh [--repo FOLDER] [--key KEY] [--arch amd64,arm64] [--keep N]
#
#   --repo FOLDER  the repository folder (setting LUMILOOP_REPO; default release/apt in the clone)
#   --key KEY      the gpg key that signs it: a fingerprint, key id or address of a secret key
#                  in your keyring (setting LUMILOOP_SIGNING_KEY; GNUPGHOME picks the keyring).
#                  There is no default key: a release is signed by the key its screens trust.
#   --arch LIST    the architectures to build (default amd64,arm64; arm64 needs root or sudo)
#   --keep N       versions kept per architecture (default 3)
#
# The folder gets dists/stable/ (the signed index: InRelease, Release, Release.gpg), pool/ (the
# packages) and lumiloop-archive-keyring.asc (the public key, for the screens' signed-by).
# A commit's version is published once: changes not committed yet are refused, and a version
# already in the repository is kept as it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

repo="${LUMILOOP_REPO:-$root/release/apt}"
key="${LUMILOOP_SIGNING_KEY:-}"
arches="amd64,arm64"
keep=3
usage() {  # exit code: 0 for --help, on stdout; 2 for a wrong call, on stderr
  if [ "$1" -eq 0 ]; then
    sed -n '/^# usage:/,/^#   --keep/p' "$0" | sed 's/^# \{0,1\}//'
  else
    sed -n '/^# usage:/,/^#   --keep/p' "$0" | sed 's/^# \{0,1\}//' >&2
  fi
  exit "$1"
}
while [ $# -gt 0 ]; do
  case "$1" in
    --repo) repo="${2:?}"; shift ;;
    --repo=*) repo="${1#--repo=}" ;;
    --key) key="${2:?}"; shift ;;
    --key=*) key="${1#--key=}" ;;
    --arch) arches="${2:?}"; shift ;;
    --arch=*) arches="${1#--arch=}" ;;
    --keep) keep="${2:?}"; shift ;;
    --keep=*) keep="${1#--keep=}" ;;
    -h | --help) usage 0 ;;
    *) usage 2 ;;
  esac
  shift
done
fail() { echo "release.sh: $*" >&2; exit 1; }
[[ $keep =~ ^[1-9][0-9]*$ ]] || fail "--keep takes a number of versions, not $keep"
[ -n "$key" ] || fail "name the signing key: --key KEY or LUMILOOP_SIGNING_KEY=KEY (see gpg --list-secret-keys)"
IFS=, read -r -a wanted <<<"$arches"
for arch in "${wanted[@]}"; do
  case "$arch" in amd64 | arm64) ;; *) fail "can build amd64 and arm64, not $arch" ;; esac
done
bash "$root/scripts/deps.sh" build release
# The key is checked before anything is built: it names one secret key, by its fingerprint
# from here on.
keys="$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null)" || true
[ -n "$keys" ] || fail "no secret key $key in the keyring${GNUPGHOME:+ $GNUPGHOME}"
[ "$(grep -c '^sec:' <<<"$keys")" -eq 1 ] || fail "$key names more than one secret key: give its fingerprint"
fingerprint="$(awk -F: '$1 == "fpr" {print $10; exit}' <<<"$keys")"
if [ -d "$root/.git" ] || [ -f "$root/.git" ]; then
  [ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
    fail "the clone has changes not committed: a release is made of a commit (its version names it)"
fi

# 1. The packages.
debs=()
for arch in "${wanted[@]}"; do
  if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    out="$(bash "$root/scripts/package.sh")"
  else
    out="$(bash "$root/scripts/package.sh" --arch "$arch")"
  fi
  deb="$(sed -n 's/^Package: //p' <<<"$out" | tail -n 1)"
  [ -f "$deb" ] || fail "scripts/package.sh made no $arch package"
  debs+=("$deb")
done

# 2. Into the pool. A version already published keeps its bytes: the screens that have it
# checked them against the index they came with.
pool=pool/main/l/lumiloop
mkdir -p "$repo/$pool" "$repo/dists"
for deb in "${debs[@]}"; do
  name="$(basename "$deb")"
  if [ -e "$repo/$pool/$name" ]; then
    echo "Already in the repository, kept as it is: $name"
  else
    cp "$deb" "$repo/$pool/.$name.part"
    mv -f "$repo/$pool/.$name.part" "$repo/$pool/$name"
    echo "Added: $name"
  fi
done

# 3. The newest $keep versions of each architecture stay.
newest_first() {  # package files: printed newest version first (dpkg's order of versions)
  local files=("$@") i j t
  for ((i = 1; i < ${#files[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      dpkg --compare-versions "$(dpkg-deb -f "${files[j]}" Version)" gt "$(dpkg-deb -f "${files[j - 1]}" Version)" ||
        break
      t="${files[j]}" files[j]="${files[j - 1]}" files[j - 1]="$t"
    done
  done
  printf '%s\n' "${files[@]}"
}
present=()
for arch in amd64 arm64; do
  files=("$repo/$pool"/lumiloop_*_"$arch".deb)
  [ -f "${files[0]}" ] || continue
  present+=("$arch")
  mapfile -t sorted < <(newest_first "${files[@]}")
  for file in "${sorted[@]:keep}"; do
    rm -f "$file"
    echo "Removed (older than the newest $keep): $(basename "$file")"
  done
done
[ ${#present[@]} -gt 0 ] || fail "no packages in $repo/$pool"

# 4. The index, made beside the published one and put in its place at the end.
work="$repo/dists/.stable.new"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
for arch in "${present[@]}"; do
  dir="$work/main/binary-$arch"
  mkdir -p "$dir"
  (cd "$repo" && apt-ftparchive --arch "$arch" packages "$pool") >"$dir/Packages" ||
    fail "apt-ftparchive could not index the $arch packages"
  gzip -9nk "$dir/Packages"
done
(cd "$work" && apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=Lumiloop \
  -o APT::FTPArchive::Release::Label=Lumiloop \
  -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures="${present[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="Lumiloop, a video player for digital signage" \
  release .) >"$work/Release.tmp"
mv "$work/Release.tmp" "$work/Release"
gpg --batch --yes --local-user "$fingerprint" --digest-algo SHA512 --clearsign -o "$work/InRelease" "$work/Release"
gpg --batch --yes --local-user "$fingerprint" --digest-algo SHA512 --armor --detach-sign -o "$work/Release.gpg" \
  "$work/Release"
gpg --batch --armor --export -- "$fingerprint" >"$repo/.lumiloop-archive-keyring.asc.part"
mv -f "$repo/.lumiloop-archive-keyring.asc.part" "$repo/lumiloop-archive-keyring.asc"
rm -rf "$repo/dists/.stable.old"
[ ! -e "$repo/dists/stable" ] || mv "$repo/dists/stable" "$repo/dists/.stable.old"
mv "$work" "$repo/dists/stable"
rm -rf "$repo/dists/.stable.old"
trap - EXIT

echo "Repository: $repo (signed by $fingerprint)"
echo "On a screen: /etc/apt/sources.list.d/lumiloop.sources with"
echo "  Types: deb"
echo "  URIs: <where the folder is served, e.g. https://signage.example/apt or file:/srv/lumiloop-apt>"
echo "  Suites: stable"
echo "  Components: main"
echo "  Signed-By: /etc/apt/keyrings/lumiloop-archive-keyring.asc"
