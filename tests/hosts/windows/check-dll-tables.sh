#!/usr/bin/env bash
# Reads a Windows module's export and import tables with objdump and checks them:
#   - it exports exactly the given names, all at one address (one function under several names);
#   - it imports from operating-system DLLs only, never from the compiler's runtime DLLs
#     (libstdc++, libgcc, libwinpthread), which a static link leaves out.
#   check-dll-tables.sh <module.dll> <export name>...
set -uo pipefail
dll=$1
shift
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

dump=$("$objdump" -p "$dll") || { echo "FAIL: $objdump cannot read $dll"; exit 1; }

# "[   0] +base[   1] 4a20 Export RVA" -> "0 4a20"
addresses=$(awk '/^Export Address Table -- Ordinal Base/ {on=1; next}
                 on && /^$/ {on=0}
                 on && /Export RVA/ {i=$0; sub(/^[ \t]*\[ */, "", i); sub(/\].*/, "", i);
                                    print i, $(NF-2)}' <<<"$dump")
# "[   0] OrvTypeIF" -> "0 OrvTypeIF"
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
             on && /^$/ {on=0}
             on && /\[/ {i=$0; sub(/^[ \t]*\[ */, "", i); sub(/\].*/, "", i); print i, $NF}' <<<"$dump")
imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump")

status=0
echo "exports of $(basename "$dll"):"
while read -r index name; do
  [ -n "$name" ] || continue
  rva=$(awk -v i="$index" '$1 == i {print $2}' <<<"$addresses")
  printf '  %-14s RVA 0x%s\n' "$name" "$rva"
done <<<"$names"

got=$(awk '{print $2}' <<<"$names" | sort | tr '\n' ' ')
want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
  echo "FAIL: exports are [$got], expected exactly [$want]"
  status=1
fi
distinct=$(awk '{print $2}' <<<"$addresses" | sort -u | grep -c .)
if [ "$distinct" -ne 1 ]; then
  echo "FAIL: the exports lie at $distinct addresses, expected one"
  status=1
fi

echo "imports of $(basename "$dll"):"
while read -r lib; do
  [ -n "$lib" ] || continue
  count=$(awk -v lib="$lib" '$1 == "DLL" && $3 == lib {on=1; next}
                             on && /^$/ {exit}
                             on && /^\t[ \t]*[0-9a-f]+[ \t]+[0-9]+[ \t]+[^ \t]/ {n++}
                             END {print n + 0}' <<<"$dump")
  printf '  %-14s %s functions\n' "$lib" "$count"
  case "${lib,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | ntdll.dll | api-ms-win-*.dll) ;;
    *)
      echo "FAIL: $lib is not an operating-system DLL"
      status=1
      ;;
  esac
done <<<"$imports"

if [ "$status" -eq 0 ]; then
  echo "PASS: $(basename "$dll") exports [$want] at one address and imports system DLLs only"
fi
exit "$status"
