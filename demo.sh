#!/usr/bin/env bash
# The demo: writes a tree of clean and synthetically infected programs, with
# a ZIP and a floppy image holding more of them, scans it with /ARCHIVES,
# then repairs a copy of it.
set -u
cd "$(dirname "$0")"
rm -rf build/demo build/demo-parts build/demo-repair
build/tests/virazap-demo build/demo build/demo-parts || exit 1
mkdir -p build/demo/DOWNLOAD build/demo/DISKS
(cd build/demo-parts/zip && zip -q -X -r ../../demo/DOWNLOAD/SHAREWAR.ZIP .) || exit 1
mformat -i build/demo/DISKS/FLOPPY.IMG -C -f 1440 :: &&
  mcopy -i build/demo/DISKS/FLOPPY.IMG build/demo-parts/floppy/* :: || exit 1
build/virazap build/demo /ARCHIVES
echo "(exit status $?: 1 means a strain was found)"
cp -r build/demo build/demo-repair
build/virazap build/demo-repair /ARCHIVES /REPAIR
echo "(exit status $?: 2 means something could not be done, here the program in the ZIP: members are read, never written)"
