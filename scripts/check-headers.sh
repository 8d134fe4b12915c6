#!/usr/bin/env bash
# Compiles each public header include/tavik/*.h alone, with clang++ and with g++, with the checks
# off and on, so that every header names all it needs: scripts/check-headers.sh
# Stops at the first failure with the compiler's message.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# the first unit to fail takes this name and alone prints its message
first_failure=$(mktemp -u /tmp/check-headers.XXXXXX)
trap 'rmdir "$first_failure" 2>/dev/null || true' EXIT
# the units are files inside the clone, so the compiler cache keeps their checks (a clone in
# another folder finds them too, the clone's root being the cache's base folder)
units="$root/build-headers"
mkdir -p "$units"
launcher=""
command -v ccache >/dev/null && launcher=ccache
export root first_failure units launcher

for compiler in clang++ g++; do
  command -v "$compiler" >/dev/null || { echo "check-headers: $compiler is not installed" >&2; exit 1; }
done

# one translation unit holding only `#include <tavik/HEADER>`: COMPILER HEADER DEFINE
# once a unit has failed, the units left are skipped and xargs still waits for those running
check_unit() {
  local compiler=$1 header=$2 define=$3 out unit
  [[ -d $first_failure ]] && exit 1
  unit="$units/${header%.h}.$compiler${define//=/}.cpp"
  printf '#include <tavik/%s>\n' "$header" >"$unit"
  if ! out=$($launcher "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -mavx2 -mfma "-I$root/include" \
    "$define" "$unit" 2>&1); then
    if mkdir "$first_failure" 2>/dev/null; then
      printf 'check-headers: tavik/%s does not compile alone with %s %s:\n%s\n' \
        "$header" "$compiler" "$define" "$out" >&2
    fi
    exit 1
  fi
}
# the tokens a compiler sees for HEADER with DEFINE
preprocessed() {
  printf '#include <tavik/%s>\n' "$2" | "$1" -std=c++20 -E -P -mavx2 -mfma "-I$root/include" "$3" -x c++ - 2>/dev/null
}
# COMPILER HEADER: the checks off, then on; where the checks change no token of the header's
# unit, its second compile would only repeat the first, and is left out
check_one() {
  local compiler=$1 header=$2 off=-UTAVIK_ENABLE_CHECKS on=-DTAVIK_ENABLE_CHECKS=1
  check_unit "$compiler" "$header" "$off"
  if ! cmp -s <(preprocessed "$compiler" "$header" "$off") <(preprocessed "$compiler" "$header" "$on"); then
    check_unit "$compiler" "$header" "$on"
  fi
}
export -f check_unit preprocessed check_one

headers=()
for path in "$root"/include/tavik/*.h; do headers+=("$(basename "$path")"); done

# -U of a macro nobody defined leaves the checks off
for header in "${headers[@]}"; do
  for compiler in clang++ g++; do
    printf '%s\0%s\0' "$compiler" "$header"
  done
done | xargs -0 -n 2 -P "$(nproc)" bash -c 'check_one "$@"' check_one ||
  exit 1

echo "${#headers[@]} public headers compile alone with clang++ and g++"
