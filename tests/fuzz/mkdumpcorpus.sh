#!/usr/bin/env bash
# Writes the seeds of fuzz_vdi and fuzz_rawcd from fuzz_image's FAT12 seed
# (corpus/image/fat12): the image as a dynamic VDI of 4 KiB blocks, some
# left out of the map, and as raw CD sectors of mode 1 and of mode 2 with
# subchannel. qemu-img writes only 1 MiB blocks, too large for a seed, so
# the header and map are written here, as VirtualBox lays them out.
# usage: tests/fuzz/mkdumpcorpus.sh CORPUS_DIR
set -euo pipefail
corpus=$1
mkdir -p "$corpus/vdi" "$corpus/rawcd"
python3 - "$corpus" <<'PY'
import struct, sys
corpus = sys.argv[1]
fat = open(corpus + "/image/fat12", "rb").read()

block = 4096
blocks = (len(fat) + block - 1) // block
stored = [i for i in range(blocks) if any(fat[i * block:(i + 1) * block])]
header = bytearray(0x200)
header[0:40] = b"<<< Oracle VM VirtualBox Disk Image >>>\n"
struct.pack_into("<IIII", header, 0x40, 0xBEDA107F, 0x00010001, 0x190, 1)
struct.pack_into("<II", header, 0x154, 0x200, 0x200 + 4 * blocks)
struct.pack_into("<IIII", header, 0x15C, 0, 0, 0, 512)
struct.pack_into("<QIIII", header, 0x170, len(fat), block, 0, blocks, len(stored))
table = [0xFFFFFFFF] * blocks
for place, i in enumerate(stored):
    table[i] = place
data = b"".join(fat[i * block:(i + 1) * block].ljust(block, b"\0") for i in stored)
open(corpus + "/vdi/fat12-dynamic", "wb").write(bytes(header) + struct.pack("<%dI" % blocks, *table) + data)

def raw(mode, subchannel):
    out = bytearray()
    for i in range(0, len(fat), 2048):
        lba = i // 2048 + 150
        bcd = lambda n: ((n // 10) << 4) | (n % 10)
        sector = b"\0" + b"\xff" * 10 + b"\0" + bytes([bcd(lba // 4500), bcd(lba // 75 % 60), bcd(lba % 75), mode])
        user = fat[i:i + 2048].ljust(2048, b"\0")
        sector += user if mode == 1 else b"\0\0\x08\0\0\0\x08\0" + user
        out += sector.ljust(2352, b"\0") + (b"\0" * 96 if subchannel else b"")
    return bytes(out)
open(corpus + "/rawcd/fat12-mode1", "wb").write(raw(1, False))
open(corpus + "/rawcd/fat12-mode2-subchannel", "wb").write(raw(2, True))
PY
