#!/usr/bin/env bash
# The compiler launcher: ccache, which beside a precompiled header it builds writes a checksum of
# the header's inputs and flags with the source folder taken out (`<header>.sum`). ccache hashes that
# in place of the header itself, whose bytes hold absolute paths, so a clone of the same commit in
# another folder can reuse what the first one compiled (with CCACHE_BASEDIR set to the clone).
set -uo pipefail
export CCACHE_PCH_EXTSUM=1
pch=0 out="" depfile=""
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  case "${args[i]}" in
    -emit-pch | c++-header | c-header) pch=1 ;;
    -o) out=${args[i + 1]} ;;
    -MF) depfile=${args[i + 1]} ;;
  esac
done
[[ $pch == 0 || -z $out || -z $depfile ]] && exec ccache "$@"

# the old header beside the one being rebuilt would make ccache take this compile for one that uses
# it, and key the new header on the old one's checksum instead of on the headers it is made of
rm -f "$out" "$out.sum"
base=${CCACHE_BASEDIR:-/nonexistent}
# the headers it is made of, listed by the preprocessor alone: the same compile run up to -E
scan=() scandep="$out.scan.d"
for ((i = 0; i < ${#args[@]}; ++i)); do
  case "${args[i]}" in
    -Xclang) [[ ${args[i + 1]:-} == -emit-pch ]] && { ((++i)); continue; }; scan+=("${args[i]}") ;;
    -o) scan+=(-o /dev/null); ((++i)) ;;
    -MF) scan+=(-MF "$scandep"); ((++i)) ;;
    -c) scan+=(-E) ;;
    *) scan+=("${args[i]}") ;;
  esac
done
# a failing scan fails the compile too: let it report, and store nothing
"${scan[@]}" >/dev/null 2>&1 || CCACHE_DISABLE=1 exec ccache "$@"
# the flags and every header's bytes, free of the clone's folder. ccache hashes this into the
# header's key: its preprocessed-mode key alone misses edits that leave the preprocessed text as it
# was (a comment), and would hand back a header that records the old bytes, against which g++ no
# longer sees `#pragma once` files as included ("redefinition of class ...") and clang refuses the
# header as modified
{
  printf '%s\n' "$@" | sed -e "s#$base/##g" -e '/^-M[TF]$/,+1d'
  # listed by their names in the clone, in one order whatever the folder and the locale
  sed -e '1s/^[^:]*://' -e 's/\\$//' "$scandep" | tr -s ' \t' '\n\n' | grep -v '^$' |
    while read -r f; do printf '%s\t%s\n' "${f#"$base"/}" "$f"; done | LC_ALL=C sort -u |
    while IFS=$'\t' read -r name f; do printf '%s %s\n' "$name" "$(sed "s#$base/##g" "$f" | sha256sum | cut -c1-64)"; done
} | sha256sum | cut -c1-64 >"$out.inputs"
rm -f "$scandep"
CCACHE_EXTRAFILES="${CCACHE_EXTRAFILES:+$CCACHE_EXTRAFILES:}$out.inputs" ccache "$@" || exit
mv "$out.inputs" "$out.sum"
