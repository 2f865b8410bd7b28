#!/usr/bin/env bash
# Installs what a build needs from Debian's packages, or says how to.
#
#   scripts/install-deps.sh demo   the native build and the demo (scripts/demo.sh)
#   scripts/install-deps.sh test   everything the full test run needs:
#                                  both builds, Wine, sanitizers, fuzzing
#   scripts/install-deps.sh bench  the test set plus the benchmark tools
#
# As root it runs apt-get itself; otherwise it prints the exact command and
# stops with status 1.
set -euo pipefail

mode="${1:-test}"
demo_pkgs=(cmake ninja-build g++ python3 libgtest-dev googletest)
test_pkgs=("${demo_pkgs[@]}" clang libclang-rt-dev libbenchmark-dev
           g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 txt2pdbdoc strace
           dpkg-dev man-db clang-format lintian)
bench_pkgs=("${test_pkgs[@]}" time jq hyperfine groff-base)

case "$mode" in
  demo) wanted=("${demo_pkgs[@]}") ;;
  test) wanted=("${test_pkgs[@]}") ;;
  bench) wanted=("${bench_pkgs[@]}") ;;
  *) echo "usage: $0 demo|test|bench" >&2; exit 2 ;;
esac

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
needs_i386=0
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
  case "$pkg" in *:i386) needs_i386=1 ;; esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

has_i386=0
dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 && has_i386=1

steps=()
if [ "$needs_i386" = 1 ] && [ "$has_i386" = 0 ]; then
  steps+=("dpkg --add-architecture i386")
fi
steps+=("apt-get update")
steps+=("DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}")

if [ "$(id -u)" != 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  joined=""
  for step in "${steps[@]}"; do joined+="${joined:+ && }$step"; done
  echo "  sudo sh -c '$joined'" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
for step in "${steps[@]}"; do
  eval "$step"
done
