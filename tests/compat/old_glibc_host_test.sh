#!/usr/bin/env bash
# The bundle on Debian 11 (glibc 2.31): a host compiled there with its own
# gcc 10 (old_glibc_host.c) loads the bundle built here, chrooted into a
# bullseye root, and prints the class it finds; the loader's report line
# comes from TOV_SIMD_LOG, a file inside the root.
#
#   old_glibc_host_test.sh BUNDLE HOST_SOURCE MAKE_ROOT
#
# Exit status 0 when the class is "KRX-DAL" and the report line names the
# processor and a build loaded from a memory file; 77 (skipped) when
# MAKE_ROOT says the root cannot be made on this machine; 1 otherwise.
set -euo pipefail
bundle=$1 source=$2 make_root=$3

set +e
root=$(bash "$make_root")
status=$?
set -e
[ "$status" -eq 0 ] || exit "$status"

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "$root/tmp/krx-dal.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
inside=${work#"$root"}
cp -r "$bundle" "$work/"
cp "$source" "$work/host.c"
module=$inside/$(basename "$bundle")/Contents/x86_64-linux/KRX-DAL.so

echo "root: $root"
echo "host built with: $(chroot "$root" gcc --version | head -n 1), $(chroot "$root" ldd --version | head -n 1)"
chroot "$root" gcc -std=c11 -O1 -Wall -Wextra -Werror -o "$inside/host" "$inside/host.c" -ldl

# The loader loads the chosen build through /proc/self/fd, so the root has
# /proc mounted: in a private mount namespace, gone when the host exits.
set +e
unshare --mount --propagation private --fork sh -c '
  mount -t proc proc "$1/proc" || exit 125
  exec chroot "$1" /usr/bin/env -i PATH=/usr/bin:/bin HOME="$2" \
    TOV_SIMD_LOG="$2/simd.log" TOV_SIMD_CACHE="$2/cache" KRX_DAL_LOG="$2/plugin.log" \
    "$2/host" "$3"' sh "$root" "$inside" "$module" >"$work/out" 2>"$work/err"
status=$?
set -e
echo "host exit status: $status"
echo "host output:"
sed 's/^/  /' "$work/out"
if [ -s "$work/err" ]; then echo "host errors:"; sed 's/^/  /' "$work/err"; fi
[ "$status" -eq 0 ] || fail "the host failed"

class=$(sed -n 's/^class //p' "$work/out")
[ "$class" = "KRX-DAL" ] || fail "class name is \"$class\", not \"KRX-DAL\""
grep -qx done "$work/out" || fail "the host did not finish its sequence"

[ -f "$work/simd.log" ] || fail "the loader wrote no report line"
[ "$(wc -l <"$work/simd.log")" -eq 1 ] || fail "the report holds $(wc -l <"$work/simd.log") lines, not one"
line=$(cat "$work/simd.log")
echo "report line: $line"
case $line in
  "simd: procesor v"*"(memfd)") ;;
  *) fail "the report line does not start with \"simd: procesor v\" and end with \"(memfd)\"" ;;
esac
echo "PASS: Debian 11 host loaded class $class"
