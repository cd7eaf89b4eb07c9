#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Puts the licence's SPDX line atop each source file (C++, CMake, shell, Python) that lacks it:
# after a "#!" line, else first. Run it again at any time: a file that has the line is left as
# it is. With --check it changes nothing, lists the files without the line and fails if any.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
id="SPDX-License-Identifier: GPL-2.0-or-later"

check=no
case "${1:-}" in
  --check) check=yes ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard)
else
  mapfile -d '' files < <(find . -path ./.git -prune -o -path './build*' -prune -o -type f -printf '%P\0')
fi

comment_for() {  # file: prints the comment lead of its language, nothing for other files
  case "$1" in
    *.cpp | *.h | *.h.in) echo "//" ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.cmake.in | *.sh | *.py) echo "#" ;;
    *)
      # Programs without an extension: shell or Python by their "#!" line.
      if [ -f "$1" ] && head -c 2 -- "$1" | grep -q '^#!' &&
        head -n 1 -- "$1" | grep -q -E '(/|env )(ba|da)?sh$|(/|env )(ba|da)?sh |python3?( |$)'; then
        echo "#"
      fi
      ;;
  esac
}

missing=()
for file in "${files[@]}"; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  lead="$(comment_for "$file")"
  [ -n "$lead" ] || continue
  head -n 3 -- "$file" | grep -q -F "$id" && continue
  missing+=("$file")
  [ "$check" = yes ] && continue
  tmp="$(mktemp "$file.XXXXXX")"
  if head -c 2 -- "$file" | grep -q '^#!'; then
    { head -n 1 -- "$file"; echo "$lead $id"; tail -n +2 -- "$file"; } >"$tmp"
  else
    { echo "$lead $id"; cat -- "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv -f "$tmp" "$file"
done

if [ "$check" = yes ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Source files without \"$id\" in their first lines (scripts/spdx.sh adds it):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
  echo "Every source file carries \"$id\"."
elif [ ${#missing[@]} -gt 0 ]; then
  printf 'Added the SPDX line to %d files.\n' "${#missing[@]}"
fi
