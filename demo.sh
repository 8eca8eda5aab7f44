#!/usr/bin/env bash
# The demo: writes a tree of clean and synthetically infected programs,
# scans it, then repairs a copy of it.
set -u
cd "$(dirname "$0")"
rm -rf build/demo build/demo-repair
build/tests/virazap-demo build/demo || exit 1
build/virazap build/demo
echo "(exit status $?: 1 means a strain was found)"
cp -r build/demo build/demo-repair
build/virazap build/demo-repair /REPAIR
echo "(exit status $?)"
