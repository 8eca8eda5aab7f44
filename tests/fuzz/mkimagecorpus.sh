#!/usr/bin/env bash
# Writes fuzz_image's seed corpus: small FAT12 images (48 KiB, one-sector
# clusters) holding the demo tree's infected programs, made with mkfs.fat
# and mtools. usage: tests/fuzz/mkimagecorpus.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1
out=$2
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/virazap-demo" "$work/demo" >/dev/null
mkdir -p "$out"

fat() { rm -f "$1"; mkfs.fat -C -F 12 -s 1 -r 32 -n SEED "$1" 48 >/dev/null; }

# A root with a repairable file, a file to quarantine under a long name, a
# hidden one, and a subdirectory.
fat "$out/fat12"
mcopy -i "$out/fat12" "$work/demo/GAMES/CHESS.EXE" ::CHESS.EXE
mcopy -i "$out/fat12" "$work/demo/GAMES/SETUP.EXE" "::Setup Program.exe"
mmd -i "$out/fat12" ::SUB
mcopy -i "$out/fat12" "$work/demo/TOOLS/CALC.EXE" ::SUB/CALC.EXE
mattrib -i "$out/fat12" +h ::SUB/CALC.EXE

# A file whose chain skips a cluster freed before it was written.
fat "$out/fragmented"
head -c 512 /dev/zero >"$work/fill"
mcopy -i "$out/fragmented" "$work/fill" ::FILL1.TXT
mcopy -i "$out/fragmented" "$work/fill" ::FILL2.TXT
mdel -i "$out/fragmented" ::FILL1.TXT
mcopy -i "$out/fragmented" "$work/demo/Program Files/Paint Shop.exe" "::Paint Shop.exe"

# The first image as the one partition of an MBR disk, at sector 1.
{
    python3 -c "
import struct, sys
mbr = bytearray(512)
mbr[446:462] = struct.pack('<B3sB3sII', 0, b'\xff\xff\xff', 1, b'\xff\xff\xff', 1, 96)
mbr[510:512] = b'\x55\xaa'
sys.stdout.buffer.write(mbr)"
    cat "$out/fat12"
} >"$out/mbr-disk"
