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
ccache "$@" || exit
base=${CCACHE_BASEDIR:-/nonexistent}
# the depfile lists every header the precompiled one was made of; CMake's generated header names
# the others by absolute path
{
  printf '%s\n' "$@" | sed -e "s#$base/##g" -e '/^-M[TF]$/,+1d'
  sed -e '1s/^[^:]*://' -e 's/\\$//' "$depfile" | tr -s ' \t' '\n\n' | grep -v '^$' | sort -u |
    while read -r f; do printf '%s %s\n' "${f#"$base"/}" "$(sed "s#$base/##g" "$f" | sha256sum | cut -c1-64)"; done
} | sha256sum | cut -c1-64 >"$out.sum"
