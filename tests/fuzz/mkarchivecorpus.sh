#!/usr/bin/env bash
# Writes fuzz_archive's seed corpus: the demo tree's infected programs in
# each kind of container the tests build, small, with Debian's tools (zip,
# 7z, gcab, lha, tar with gzip and xz, gzip, genisoimage, mkfs.fat and
# mtools, mscompress, arj); the names are the tools' own. usage: tests/fuzz/mkarchivecorpus.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1
out=$(realpath -m "$2")
export MTOOLS_SKIP_CHECK=1 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/virazap-demo" "$work/demo" >/dev/null
mkdir -p "$out" "$work/m/SUB"
cp "$work/demo/GAMES/SETUP.EXE" "$work/m/SETUP.EXE"
cp "$work/demo/GAMES/CHESS.EXE" "$work/m/SUB/CHESS.EXE"
cd "$work/m"
files=(SETUP.EXE SUB/CHESS.EXE)
rm -f "$out"/*
zip -q -X "$out/zip.zip" "${files[@]}"
zip -q -X -P secret "$out/zip-encrypted.zip" "${files[@]}"
7z a -bd -y "$out/7z.7z" "${files[@]}" >/dev/null
gcab -c "$out/cab" "${files[@]}"
lha -aq "$out/lzh" "${files[@]}"
tar --format=ustar -czf "$out/tar-gz" "${files[@]}"
tar --format=ustar -cJf "$out/tar-xz" "${files[@]}"
gzip -n -c SETUP.EXE > "$out/gzip"
cp SETUP.EXE "$work/SETUP.EXE" && mscompress "$work/SETUP.EXE" && mv "$work/SETUP.EXE_" "$out/szdd"
arj a -y -i "$work/a.arj" "${files[@]}" >/dev/null && mv "$work/a.arj" "$out/arj"
# A DOS self-extractor: a load image of 1124 bytes (3 pages, the last of
# 100), then an LHA archive.
{ printf 'MZ\x64\x00\x03\x00'; head -c 1118 /dev/zero; cat "$out/lzh"; } > "$out/sfx-lzh"
genisoimage -quiet -no-pad -o "$out/iso" .
mkfs.fat -C -F 12 -s 1 -r 32 -n SEED "$out/fat12" 48 >/dev/null
mcopy -i "$out/fat12" SETUP.EXE ::SETUP.EXE
# A ZIP holding a floppy image holding the programs.
mkdir "$work/nest"
cp "$out/fat12" "$work/nest/FLOPPY.IMG"
(cd "$work/nest" && zip -q -X "$out/zip-floppy.zip" FLOPPY.IMG)
