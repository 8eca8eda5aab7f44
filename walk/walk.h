// The recursive walk over a search mask and every subdirectory beneath it.
#pragma once

// Walks FileMask's directory and, depth first, every subdirectory with the
// same name pattern; shows, classifies and scans each matching file.
void FCount(const char* FileMask);
void FileCnt(const char* FileMask);
