#!/bin/bash
# The console chain as built for the board: every routine is in the loader
# archive, it calls nothing outside the chain (no memcpy/memset from the
# compiler), keeps no data of its own, and the format engine's only constant
# data are its two strings.
set -euo pipefail
nm=$1 objdump=$2 objcopy=$3 ar=$4 archive=$5
fail() { echo "FAIL: $*" >&2; exit 1; }

defined=$("$nm" "$archive" | awk '$2 == "T" {print $3}')
for routine in uart_put_char console_write format_number lp_Print console_printf; do
  grep -qx "$routine" <<<"$defined" || fail "$routine is not defined in the archive"
done

objects="uart_put_char.cpp.obj console_write.cpp.obj format_number.cpp.obj lp_print.cpp.obj"
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
(cd "$workdir" && "$ar" x "$archive" $objects) || fail "console objects missing from the archive"

for object in $objects; do
  undefined=$("$nm" -u "$workdir/$object" | awk '{print $2}')
  for symbol in $undefined; do
    case $symbol in
      uart_put_char|console_write|format_number) ;;
      *) fail "$object calls $symbol" ;;
    esac
  done
  # Sections that hold data: .data*, .bss*, .sdata*, .sbss* must be empty.
  "$objdump" -h "$workdir/$object" | awk -v obj="$object" '
    $2 ~ /^\.(s?data|s?bss)/ && $3 !~ /^0+$/ {print "FAIL: " obj " has data in " $2; bad = 1}
    END {exit bad}' >&2 || exit 1
done

# Printable runs in the format engine's constant data: the fatal message alone
# (the empty string has no characters), and nothing but NULs around it.
rodata=$("$objdump" -h "$workdir/lp_print.cpp.obj" | awk '$2 ~ /^\.rodata/ {print $2}')
strings=""
for section in $rodata; do
  "$objcopy" -O binary -j "$section" "$workdir/lp_print.cpp.obj" "$workdir/section.bin"
  strings+=$(tr '\0' '\n' <"$workdir/section.bin" | grep -v '^$' || true)
done
[[ "$strings" == "fatal error in lp_Print!" ]] || fail "unexpected constant data in lp_print: '$strings'"
echo "console chain in $archive: ok"
