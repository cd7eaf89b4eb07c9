#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks Lumiloop's Debian packages with lintian as Debian's archive would, at its most
# demanding (--pedantic, with the informational tags): prints what lintian says and fails on
# any tag that the package does not override. An override the package carries must say why, in
# a comment line above it.
# usage: scripts/lint-package.sh PACKAGE.deb...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }
command -v lintian >/dev/null || { echo "$0: lintian is missing (scripts/deps.sh test installs it)" >&2; exit 1; }
status=0
for deb in "$@"; do
  echo "== lintian --info --display-info --pedantic $(basename "$deb")"
  # lintian's own remarks (run as root, and the like) go to stderr; its findings to stdout.
  out="$(lintian --info --display-info --pedantic -- "$deb" 2>/dev/null)" || true
  [ -z "$out" ] || printf '%s\n' "$out"
  if grep -q -E '^[EWIPXCO]: ' <<<"$out"; then
    echo "$(basename "$deb"): lintian tags without an override" >&2
    status=1
  fi
  # Overrides: each override, or block of overrides, has a comment line above it.
  overrides="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './usr/share/lintian/overrides/*' 2>/dev/null)" || true
  if [ -n "$overrides" ]; then
    unexplained="$(awk '/^[[:space:]]*#/ {said = 1; next} /^[[:space:]]*$/ {said = 0; next} {if (!said) print}' \
      <<<"$overrides")"
    if [ -n "$unexplained" ]; then
      echo "$(basename "$deb"): lintian overrides without a reason in a comment above them:" >&2
      printf '  %s\n' "$unexplained" >&2
      status=1
    fi
  fi
done
[ "$status" -ne 0 ] || echo "lintian: no tags"
exit "$status"
