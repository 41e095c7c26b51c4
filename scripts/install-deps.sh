#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-format clang libclang-rt-14-dev
  libsqlite3-dev sqlite3 libgmime-3.0-dev libglib2.0-dev
  libgsf-1-dev libytnef0-dev libical-dev openssl libssl-dev gnupg
  g++-mingw-w64-i686 binutils-mingw-w64-i686 libunicorn-dev
  python3-olefile libemail-outlook-message-perl libemail-address-perl tnef strace
  parallel
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js may come from elsewhere than Debian (its npm then lives in the nodejs package).
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The independent .msg reader that the tests compare against (npm, pinned by the lock file).
if [ ! -d tools/msgreader/node_modules/@kenjiuno/msgreader ]; then
  (cd tools/msgreader && npm ci --no-audit --no-fund --silent)
fi
