#!/usr/bin/env bash
# Set-up, build and run the example programs; each prints the figures it checks against physics
# and draws its motion into an SVG picture.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
# line tables only, as the test trees: the installed library is 90 MB, with full debug information 273 MB
flags="-O2 -g1 -DNDEBUG"
bash "$root/scripts/configure.sh" "$root/build" -DTAVIK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags"
cmake --build "$root/build" -j "$(nproc)" --target tavik_examples tavik_svg_check
pictures="$root/build/examples"
failed=()
for example in demo ground incline arm deformables capture; do
  echo "== $example"
  "$root/build/examples/tavik_$example" "$pictures" || failed+=("$example")
done
# the README shows docs/ground.svg: the examples' own check that it is the picture ground drew
(cd "$pictures" && ctest -R '^example_ground_is_docs_picture$' --output-on-failure) ||
  failed+=("ground (docs/ground.svg is not its picture)")
echo "pictures (open them in a browser): $pictures/{ground,incline,arm,deformables,capture}.svg"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "examples with a check off: ${failed[*]}"
  exit 1
fi
