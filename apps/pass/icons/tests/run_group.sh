#!/bin/sh
# Runs one group of the site-icon tests. The refusal group runs in a network namespace of its
# own (nothing but a loopback that is down), under strace: even a guard that let an address
# through could send nothing, and the trace shows whether it tried.
# usage: run_group.sh TEST_PROGRAM --gtest_filter=GROUP.*
set -eu
exe=$1
filter=$2
case "$filter" in
  --gtest_filter=GuardRefusal.*) ;;
  *) exec "$exe" "$filter" ;;
esac
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
if ! unshare --net true; then
  echo "run_group.sh: unshare --net was refused; the refusal tests cannot run" >&2
  exit 1
fi
# LeakSanitizer cannot run under ptrace.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 TOVARN_PRIVATE_NET=1 \
  unshare --net -- strace -f -qq -e trace=connect -o "$trace" "$exe" "$filter"
if grep -q 'connect(' "$trace"; then
  echo "run_group.sh: the refusal tests tried to connect:" >&2
  cat "$trace" >&2
  exit 1
fi
echo "run_group.sh: no connect in the trace"
