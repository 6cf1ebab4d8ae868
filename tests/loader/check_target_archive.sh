#!/bin/bash
# The header reader and the decoding as built for the board: the routines are
# in the loader archive, their code never names gp, k0 or k1, they call only
# each other, memcpy and the link-layout symbols, and they
# keep no data of their own beyond the loader's eight words.
set -euo pipefail
nm=$1 objdump=$2 ar=$3 archive=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

defined=$("$nm" "$archive" | awk '$2 == "T" {print $3}')
for routine in init_payload_cursor read_payload_byte read_payload_header decode_payload; do
  grep -qx "$routine" <<<"$defined" || fail "$routine is not defined in the archive"
done

objects="state.cpp.obj payload.cpp.obj decode_core.cpp.obj decode.cpp.obj"
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
(cd "$workdir" && "$ar" x "$archive" $objects) || fail "loader objects missing from the archive"

own=$(for o in $objects; do "$nm" "$workdir/$o" | awk '$2 ~ /[TBDR]/ {print $3}'; done)
for object in $objects; do
  # Register operands print by name: gp is $28, k0 and k1 are $26 and $27.
  if "$objdump" -d "$workdir/$object" | grep -E '^\s+[0-9a-f]+:' | grep -qwE 'gp|k0|k1'; then
    fail "$object uses gp, k0 or k1"
  fi
  for symbol in $("$nm" -u "$workdir/$object" | awk '{print $2}'); do
    grep -qx "$symbol" <<<"$own" && continue
    case $symbol in
      memcpy|payload_start|payload_end|workspace_start) ;;
      *) fail "$object refers to $symbol" ;;
    esac
  done
done

# Data sections with contents, as "object section size" lines.
data=$(for o in $objects; do
  "$objdump" -h "$workdir/$o" | awk -v obj="$o" '$2 ~ /^\.(s?data|s?bss|rodata)/ && $3 !~ /^0+$/ {print obj, $2, $3}'
done)
expected="state.cpp.obj .bss.payload_cursor 00000008
state.cpp.obj .bss.decoder_state 00000010
state.cpp.obj .bss.kernel_image_size 00000004
state.cpp.obj .bss.kernel_load_address 00000004"
[[ "$(sort <<<"$data")" == "$(sort <<<"$expected")" ]] || fail "unexpected data sections:
$data"
echo "payload header and decoding in $archive: ok"
