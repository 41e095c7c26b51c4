#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR (cmake --install, prefix /usr/local) and checks
# the installed tree stands on its own: no RPATH or RUNPATH names the build tree, and the
# installed zarvo makes a database, adds a message, exports it (through the filter library
# and the converter class server) and imports the message file back, with the build tree
# hidden under an empty file system where this process may mount one (a mount namespace of
# its own), else merely left unused. Usage: scripts/check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work/root cmake --install "$build" --prefix /usr/local >/dev/null
prefix=$work/root/usr/local
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for file in "$prefix/bin/zarvo" "$prefix"/lib/zarvo/lib{zarvoplatform,zarvoexport,zarvoimport,zarvoconverter}.so; do
  [ -f "$file" ] || { fail "not installed: ${file#"$work/root"}"; continue; }
  paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  case "$paths" in *"$build"*) fail "${file#"$work/root"} still looks into the build tree: $paths" ;; esac
done
[ "$failures" -eq 0 ] || exit 1

# The run itself, as a script of its own so that it can start inside a mount namespace.
cat >"$work/run.sh" <<'RUN'
set -euo pipefail
zarvo=$1/bin/zarvo; work=$2
if ldd "$zarvo" | grep -q 'not found'; then ldd "$zarvo"; exit 1; fi
printf 'From: Ada <ada@example.org>\nTo: bob@example.org\nSubject: Installed\n\nHello.\n' >"$work/a.eml"
"$zarvo" --version
"$zarvo" new "$work/mail.db"
"$zarvo" add "$work/mail.db" "$work/a.eml" >/dev/null
"$zarvo" export "$work/mail.db" --to "$work/out" 2>"$work/export.err" || { cat "$work/export.err"; exit 1; }
[ -f "$work/out/Installed.msg" ] || { echo "no message file"; cat "$work/export.err"; exit 1; }
"$zarvo" import "$work/mail.db" --folder Back --create-folder "$work/out/Installed.msg" 2>/dev/null
[ "$("$zarvo" list "$work/mail.db" --folder Back | cut -f3)" = Installed ] || { echo "not imported back"; exit 1; }
RUN
if unshare -m sh -c 'mount -t tmpfs zarvo-probe "$1"' sh "$work" 2>/dev/null; then
  echo "running the installed zarvo with the build tree hidden"
  unshare -m sh -c 'mount -t tmpfs zarvo-hidden "$1" && exec bash "$2" "$3" "$4"' \
    sh "$build" "$work/run.sh" "$prefix" "$work" || fail "the installed zarvo does not run with the build tree hidden"
else
  echo "running the installed zarvo with the build tree in place (no mount namespace here)"
  bash "$work/run.sh" "$prefix" "$work" || fail "the installed zarvo does not run"
fi
[ "$failures" -eq 0 ] && echo "install: ok"
[ "$failures" -eq 0 ]
