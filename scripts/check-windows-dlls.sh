#!/usr/bin/env bash
# Builds zarvoexport.dll and zarvoimport.dll for 32-bit Windows and checks their tables: one
# undecorated export each, PE32 for i386, only system DLLs and the two bound libraries
# imported, every ordinal imported from nnotes.dll and MAPI32.DLL one that the filters call,
# and the kernel32 operations each filter calls imported by name (the C runtime imports more
# of kernel32, so only their presence is checked). Usage: scripts/check-windows-dlls.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}

cmake -S "$root/windows" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j 2 >/dev/null

# The ordinals of the operations the filters bind (MIMEConvertCDParts, 8956, is looked up by
# name at run time and must not be imported).
nnotes_allowed=" 320 321 323 391 393 707 1242 1243 1246 1247 1269 2008 2009 2010 2013 2050 2062 2177 3116 4606 5799 5835 8913 8951 8952 8953 8955 "
mapi_allowed=" 13 15 17 21 23 59 196 197 198 "
system_dlls=" KERNEL32.dll msvcrt.dll ole32.dll USER32.dll nnotes.dll MAPI32.DLL "
kernel32_zarvoexport="GetModuleHandleA GetProcAddress DeleteFileW"
kernel32_zarvoimport="GetModuleHandleA GetProcAddress"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for pair in zarvoexport:ExportView zarvoimport:ImportView; do
  dll=${pair%%:*}; entry=${pair##*:}
  table=$(i686-w64-mingw32-objdump -p "$build/$dll.dll")
  grep -q 'Magic.*010b.*PE32' <<<"$table" || fail "$dll.dll is not PE32"
  grep -q 'file format pei-i386' < <(i686-w64-mingw32-objdump -f "$build/$dll.dll") || fail "$dll.dll is not i386"
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
    grep -E '^[[:space:]]+\[ *[0-9]+\] ' | sed 's/.*\] //' | sort -u)
  [ "$exports" = "$entry" ] || fail "$dll.dll exports '$exports', expected only '$entry'"
  for imported in $(grep -o 'DLL Name: .*' <<<"$table" | sed 's/DLL Name: //'); do
    [[ "$system_dlls" == *" $imported "* ]] || fail "$dll.dll imports $imported"
  done
  kernel32=$(sed -n "/DLL Name: KERNEL32.dll/,/^\$/p" <<<"$table" | awk 'NR > 2 && NF >= 3 {print $3}')
  expected=kernel32_$dll
  for name in ${!expected}; do
    grep -qx "$name" <<<"$kernel32" || fail "$dll.dll does not import $name from KERNEL32.dll"
  done
  for library in nnotes.dll MAPI32.DLL; do
    allowed=$nnotes_allowed; [ "$library" = MAPI32.DLL ] && allowed=$mapi_allowed
    ordinals=$(sed -n "/DLL Name: $library/,/^\$/p" <<<"$table" | awk 'NR > 2 && NF >= 2 {print $2}')
    [ -n "$ordinals" ] || fail "$dll.dll imports nothing from $library"
    for ordinal in $ordinals; do
      [[ "$allowed" == *" $ordinal "* ]] || fail "$dll.dll imports ordinal $ordinal from $library"
    done
    if sed -n "/DLL Name: $library/,/^\$/p" <<<"$table" | awk 'NR > 2 && NF > 0' | grep -qv '<none>'; then
      fail "$dll.dll imports $library by name"
    fi
  done
  echo "$dll.dll: exports $entry; imports $(grep -o 'DLL Name: .*' <<<"$table" | sed 's/DLL Name: //' | tr '\n' ' ')"
done
[ "$failures" -eq 0 ] && echo "windows DLL tables: ok"
exit $(( failures > 0 ))
