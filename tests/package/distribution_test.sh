#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The package as Debian, a fleet and a newcomer take it. One case per run:
#   lintian      lintian --pedantic finds nothing in the package the build folder holds
#   manpages     each manual page in the package renders at 80 columns without a warning
#   help         --help of each installed helper exits 0 and prints its usage
#   licence      every source file carries the licence's SPDX line
#   versions     two commits configure to two versions, the later one newer; a tree
#                outside git builds a package of the program's own version
#   repository   scripts/release.sh refuses to release without a key of the keyring or with
#                changes not committed, and makes a signed apt repository, which apt-get, with an
#                empty apt state in a private mount namespace, refuses under another key,
#                installs lumiloop from under the right one (the manual pages then listed by
#                man -k), and upgrades from once a later commit is released into it
# usage: distribution_test.sh CASE SOURCE_DIR BUILD_DIR
set -euo pipefail
case="${1:?case}"
src="$(cd "${2:?source folder}" && pwd)"
build="$(cd "${3:?build folder}" && pwd)"

fail() { echo "FAIL: $*" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

the_deb() {  # the package scripts/package.sh left in the build folder
  local debs=("$build"/lumiloop_*_"$(dpkg --print-architecture)".deb)
  [ -f "${debs[0]}" ] || fail "no package in $build (scripts/package.sh makes it)"
  [ ${#debs[@]} -eq 1 ] || fail "more than one package in $build: ${debs[*]}"
  echo "${debs[0]}"
}

# A clone of the source as it is now, changes not committed yet included, as one commit of its
# own on top; later commits are made on it with commit_later.
# The cases that clone the source need it to be a git clone; elsewhere they are skipped (ctest's
# SKIP_RETURN_CODE).
need_git() {
  git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git clone: $src"; exit 77; }
}
git_in() { git -C "$tmp/src" -c user.name="Lumiloop test" -c user.email=test@lumiloop.invalid "$@"; }
clone_source() {
  git clone -q --no-hardlinks "$src" "$tmp/src"
  (cd "$src" && git ls-files -z --cached --others --exclude-standard) |
    rsync -a --from0 --files-from=- "$src/" "$tmp/src/"
  (cd "$src" && git ls-files -z --deleted) | (cd "$tmp/src" && xargs -0 -r rm -f --)
  git_in add -A
  when=$(date +%s)
  GIT_COMMITTER_DATE="@$when +0000" git_in commit -q --allow-empty -m "The source as tested"
}
commit_later() {  # message: a commit one minute after the last one
  when=$((when + 60))
  GIT_COMMITTER_DATE="@$when +0000" git_in commit -q --allow-empty -m "$1"
}
version_of() {  # build folder: the package version its configuration gives
  sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$1/CPackConfig.cmake"
}
configure() {  # source, build folder
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMILOOP_BUILD_TESTS=OFF >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log"; fail "cmake could not configure $1"; }
}

case "$case" in
lintian)
  bash "$src/scripts/lint-package.sh" "$(the_deb)"
  ;;

manpages)
  deb="$(the_deb)"
  dpkg-deb -x "$deb" "$tmp/root"
  for program in lumiloop lumiloop-folder lumiloop-refresh lumiloop-clips lumiloop-fleet lumiloop-session lumiloop-kiosk; do
    page="$tmp/root/usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || fail "the package has no manual page for $program"
    text="$(MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/warnings")" || fail "man could not render $page"
    [ ! -s "$tmp/warnings" ] || { cat "$tmp/warnings"; fail "warnings while rendering the page of $program"; }
    grep -q -E "^NAME" <<<"$text" && grep -q -E "^ +$program - " <<<"$text" ||
      { echo "$text"; fail "the page of $program does not name it"; }
    long="$(awk 'length > 80' <<<"$text")"
    [ -z "$long" ] || { echo "$long"; fail "lines wider than 80 columns in the page of $program"; }
  done
  echo "7 pages render without warnings"
  ;;

help)
  for program in lumiloop-folder lumiloop-refresh lumiloop-clips lumiloop-fleet lumiloop-session lumiloop-kiosk; do
    out="$("/usr/bin/$program" --help 2>"$tmp/stderr")" || fail "$program --help exited with $?"
    [ ! -s "$tmp/stderr" ] || { cat "$tmp/stderr"; fail "$program --help wrote to stderr"; }
    head -n 1 <<<"$out" | grep -q -i -E "^usage: (/usr/bin/)?$program " || { echo "$out"; fail "$program --help printed no usage"; }
    grep -q "$program(1)" <<<"$out" || { echo "$out"; fail "$program --help does not name its manual page"; }
  done
  echo "--help of the six helpers: usage, exit code 0"
  ;;

licence)
  bash "$src/scripts/spdx.sh" --check
  ;;

versions)
  need_git
  clone_source
  configure "$tmp/src" "$tmp/build"
  first="$(version_of "$tmp/build")"
  commit_later "A later commit"
  # The same build folder: a new commit configures again and names it.
  configure "$tmp/src" "$tmp/build"
  second="$(version_of "$tmp/build")"
  echo "versions: $first, then $second"
  [[ $first == 1.0.0.0+git* ]] || fail "the version does not start with the program's: $first"
  [ "$first" != "$second" ] || fail "two commits share the version $first"
  dpkg --compare-versions "$second" gt "$first" || fail "the later commit's $second is not newer than $first"
  grep -q '"1.0.0.0"' "$tmp/build/generated/lumiloop.rc" || fail "the version record's version moved"
  # Outside git: the program's own version, older than any build from git.
  mkdir "$tmp/plain"
  (cd "$tmp/src" && git ls-files -z) | rsync -a --from0 --files-from=- "$tmp/src/" "$tmp/plain/"
  configure "$tmp/plain" "$tmp/plain-build"
  plain="$(version_of "$tmp/plain-build")"
  [ "$plain" = 1.0.0.0 ] || fail "a tree outside git configured to $plain"
  dpkg --compare-versions "$first" gt "$plain" || fail "$first is not newer than $plain"
  # and builds its package, with a changelog that says so.
  (cmake --build "$tmp/plain-build" -j4 && cd "$tmp/plain-build" && cpack -G DEB) >"$tmp/build.log" 2>&1 ||
    { tail -n 40 "$tmp/build.log"; fail "the tree outside git did not build its package"; }
  deb=("$tmp/plain-build"/lumiloop_1.0.0.0_*.deb)
  [ -f "${deb[0]}" ] || fail "no lumiloop_1.0.0.0 package from the tree outside git"
  changelog="$(dpkg-deb --fsys-tarfile "${deb[0]}" | tar -xO --wildcards '*/share/doc/lumiloop/changelog.gz' | gzip -d)"
  grep -q "a source tree outside git" <<<"$changelog" ||
    { echo "$changelog"; fail "the changelog of the tree outside git does not say where it came from"; }
  echo "outside git: $(basename "${deb[0]}")"
  ;;

repository)
  [ "$(id -u)" -eq 0 ] || fail "needs root (a private mount namespace over /usr, /etc and /var)"
  need_git
  clone_source
  # The release builds the clone without its tests, which this package needs none of.
  configure "$tmp/src" "$tmp/src/build"
  export GNUPGHOME="$tmp/gnupg"
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --quiet --passphrase '' --quick-gen-key "Lumiloop test key <release@lumiloop.invalid>" ed25519 sign 1d
  gpg --batch --quiet --passphrase '' --quick-gen-key "Someone else <other@lumiloop.invalid>" ed25519 sign 1d
  gpg --batch --armor --export other@lumiloop.invalid >"$tmp/other.asc"
  # Refused before anything is built or written: no key named, a key not in the keyring, a
  # clone with changes not committed.
  refused() {  # signing key, what the refusal says
    local out
    if out="$(cd "$tmp/src" && LUMILOOP_SIGNING_KEY="$1" LUMILOOP_REPO="$tmp/refused" bash scripts/release.sh \
      --arch "$(dpkg --print-architecture)" 2>&1)"; then
      echo "$out"; fail "scripts/release.sh made a release with the key '$1'"
    fi
    grep -q "$2" <<<"$out" || { echo "$out"; fail "scripts/release.sh failed, but did not say: $2"; }
    [ ! -e "$tmp/refused" ] || fail "a refused release wrote $tmp/refused"
  }
  refused "" "name the signing key"
  refused nobody@lumiloop.invalid "no secret key nobody@lumiloop.invalid"
  echo "# a change" >>"$tmp/src/README.md"
  refused release@lumiloop.invalid "changes not committed"
  git_in checkout -q -- README.md
  repo="$tmp/repo"
  # The sandbox user apt fetches as reads the repository through these folders.
  chmod 755 "$tmp"
  cat >"$tmp/in-namespace.sh" <<'SCRIPT'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
# The system as it is, with every change this script makes kept in memory, and an apt of its own:
# no package lists, no sources, no keys but the repository's.
mkdir -p "$tmp/ov" && mount -t tmpfs tmpfs "$tmp/ov"
for dir in /usr /etc /var; do
  name="${dir#/}"
  mkdir -p "$tmp/ov/$name.up" "$tmp/ov/$name.work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$tmp/ov/$name.up,workdir=$tmp/ov/$name.work" "$dir"
done
for dir in /var/lib/apt /var/cache/apt /etc/apt/sources.list.d /etc/apt/trusted.gpg.d /etc/apt/preferences.d; do
  mkdir -p "$dir" && mount -t tmpfs tmpfs "$dir"
done
mkdir -p /var/lib/apt/lists/partial /var/cache/apt/archives/partial /etc/apt/keyrings
rm -f /etc/apt/sources.list /etc/apt/trusted.gpg
# The package the tests installed is not there: this one comes from the repository.
dpkg --purge lumiloop >/dev/null 2>&1 || true
apt=(apt-get -q -o DPkg::Lock::Timeout=300)
sources() {  # key file
  printf 'Types: deb\nURIs: file:%s\nSuites: stable\nComponents: main\nSigned-By: %s\n' "$repo" "$1" \
    >/etc/apt/sources.list.d/lumiloop.sources
}
release() {  # options of scripts/release.sh
  (cd "$tmp/src" && LUMILOOP_SIGNING_KEY=release@lumiloop.invalid LUMILOOP_REPO="$repo" \
    bash scripts/release.sh --arch "$(dpkg --print-architecture)" "$@") >"$tmp/release.log" 2>&1 ||
    { cat "$tmp/release.log"; fail "scripts/release.sh failed"; }
  sed -n 's/^Added: //p' "$tmp/release.log"
}
installed() { dpkg-query -W -f='${Version}' lumiloop 2>/dev/null; }

added="$(release)"
[ -n "$added" ] || fail "the release added no package"
first="$(dpkg-deb -f "$repo/pool/main/l/lumiloop/$added" Version)"
cp "$tmp/other.asc" /etc/apt/keyrings/other.asc
sources /etc/apt/keyrings/other.asc
if "${apt[@]}" update >"$tmp/apt.log" 2>&1 && ! grep -q -E '^(W|E): ' "$tmp/apt.log"; then
  cat "$tmp/apt.log"; fail "apt-get took the repository under a key that did not sign it"
fi
grep -q -E 'NO_PUBKEY|not signed|signatures? (couldn.t|was invalid)' "$tmp/apt.log" ||
  { cat "$tmp/apt.log"; fail "apt-get refused the repository, but not for its signature"; }
! "${apt[@]}" install -y lumiloop >/dev/null 2>&1 || fail "lumiloop was installed from a repository nobody vouched for"
echo "refused under another key: $(grep -m 1 -E 'NO_PUBKEY|not signed|signature' "$tmp/apt.log")"

cp "$repo/lumiloop-archive-keyring.asc" /etc/apt/keyrings/lumiloop-archive-keyring.asc
sources /etc/apt/keyrings/lumiloop-archive-keyring.asc
"${apt[@]}" update >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get update failed"; }
! grep -q -E '^(W|E): ' "$tmp/apt.log" || { cat "$tmp/apt.log"; fail "apt-get update warned"; }
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y lumiloop >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get install lumiloop failed"; }
[ "$(installed)" = "$first" ] || fail "installed $(installed), not $first"
echo "installed from the repository: $first"
# The manual pages are in man's index (CI machines skip indexing after each install).
mandb -q
listed="$(man -k lumiloop)"
for program in lumiloop lumiloop-folder lumiloop-refresh lumiloop-clips lumiloop-fleet lumiloop-session lumiloop-kiosk; do
  grep -q -E "^$program \(1\) +- " <<<"$listed" || { echo "$listed"; fail "man -k lumiloop does not list $program"; }
done
echo "man -k lumiloop:"
echo "$listed"

# A later commit, released into the same folder and keeping one version: apt-get upgrade takes
# it, and the first package has left the pool.
GIT_COMMITTER_DATE="@$((when + 60)) +0000" git -C "$tmp/src" -c user.name="Lumiloop test" \
  -c user.email=test@lumiloop.invalid commit -q --allow-empty -m "A later commit"
added="$(release --keep 1)"
[ -n "$added" ] || fail "the second release added no package"
second="$(dpkg-deb -f "$repo/pool/main/l/lumiloop/$added" Version)"
left=("$repo"/pool/main/l/lumiloop/*.deb)
[ ${#left[@]} -eq 1 ] || fail "with --keep 1 the pool holds ${#left[@]} packages: ${left[*]}"
dpkg --compare-versions "$second" gt "$first" || fail "the second release's $second is not newer than $first"
"${apt[@]}" update >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get update failed"; }
DEBIAN_FRONTEND=noninteractive "${apt[@]}" upgrade -y >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get upgrade failed"; }
[ "$(installed)" = "$second" ] || { cat "$tmp/apt.log"; fail "apt-get upgrade left $(installed), not $second"; }
echo "upgraded from the repository: $first -> $second"
SCRIPT
  tmp="$tmp" repo="$repo" when="$when" unshare --mount --propagation private bash "$tmp/in-namespace.sh"
  ;;

*)
  fail "unknown case $case"
  ;;
esac
