#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing when all are present.
# With --peers it also installs the peer libraries the benchmarks compare against.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld ccache pkg-config
  libeigen3-dev libhdf5-dev hdf5-tools zlib1g-dev picojson-dev
  libboost-context-dev libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--peers" ]]; then
  packages+=(libtbb-dev libopenblas-dev libembree-dev libsuitesparse-dev libhypre-dev libmujoco-dev libdeal.ii-dev libgetfem-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
