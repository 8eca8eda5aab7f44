// The files of --files-from: read whole before anything is shown, then
// each scanned as the one file it names.
#pragma once

// Reads the list Name ("-": standard input). False, with errno set, when it
// cannot be read.
bool ReadFileList(const char* Name);
// Scans every name of the list in order: names are separated by NUL bytes
// when the list holds one (find -print0), else by line feeds; empty names
// are passed over.
void ScanFileList();
