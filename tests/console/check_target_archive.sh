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

# The format engine's constant data are its two strings, in the two sections
# that it names for the linker script: the empty string (no characters) and
# the fatal message, with nothing but NULs around them; no other read-only data.
section_text() {
  "$objcopy" -O binary -j "$1" "$workdir/lp_print.cpp.obj" "$workdir/section.bin"
  tr '\0' '\n' <"$workdir/section.bin" | grep -v '^$' || true
}
sections=$("$objdump" -h "$workdir/lp_print.cpp.obj" | awk '$2 ~ /^\.(rodata|strings)/ && $3 !~ /^0+$/ {print $2}' | sort)
[[ "$sections" == $'.strings.lp_Print.end\n.strings.lp_Print.fatal' ]] ||
  fail "lp_print's constant data lie in: $(tr '\n' ' ' <<<"$sections")"
[[ "$(section_text .strings.lp_Print.end)" == "" ]] || fail "the empty string is not empty"
fatal=$(section_text .strings.lp_Print.fatal)
[[ "$fatal" == "fatal error in lp_Print!" ]] || fail "unexpected fatal message in lp_print: '$fatal'"
echo "console chain in $archive: ok"
