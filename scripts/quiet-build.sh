#!/usr/bin/env bash
# Builds a configured build folder and shows only what needs reading: compiler warnings and
# errors with their context, then one summary line. With VERBOSE=1 every command and
# progress line is shown as well. Usage: scripts/quiet-build.sh BUILD_DIR [JOBS]
set -uo pipefail
# A clean start for the build's own make: cmake --build turns verbose when VERBOSE is set at
# all, even empty, and an outer make's flags would only add noise.
verbose=${VERBOSE:-}
[ "$verbose" = 0 ] && verbose=
unset VERBOSE MAKEFLAGS MFLAGS MAKELEVEL
build=$1
jobs=${2:-2}
start=$SECONDS
if [ -n "$verbose" ]; then
  cmake --build "$build" -j "$jobs" --verbose
  status=$?
  warnings=
else
  # Progress lines of the Makefile generator: "[ 42%] Building CXX object ...", "Linking",
  # "Built target", dependency scanning. Everything else (the compiler's words, make's
  # errors) passes through; warnings are counted for the summary.
  counts=$(mktemp)
  cmake --build "$build" -j "$jobs" 2>&1 |
    awk -v counts="$counts" '
      /^\[ *[0-9]+%\] (Building|Linking|Built target|Generating)/ { next }
      /^(Consolidate compiler generated dependencies|Scanning dependencies) of target / { next }
      / warning: / { warnings++ }
      { print; fflush() }
      END { print warnings + 0 > counts }'
  status=${PIPESTATUS[0]}
  warnings=", $(cat "$counts") warnings"
  rm -f "$counts"
fi
if [ "$status" -eq 0 ]; then
  echo "build: $build is up to date ($((SECONDS - start)) s$warnings)"
else
  echo "build: FAILED in $build (above; make VERBOSE=1 shows every command)"
fi
exit "$status"
