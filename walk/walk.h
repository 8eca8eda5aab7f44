// The recursive walk over a search mask and every subdirectory beneath it.
#pragma once

// Walks FileMask's directory and, depth first, every subdirectory with the
// same name pattern; shows, classifies and scans each matching file.
void FCount(const char* FileMask);
void FileCnt(const char* FileMask);

// Shows, classifies and scans FileName as the one file it names: no mask,
// no search beneath it. Links along its directory are followed, one in its
// place is not: a name that is no regular file gets its "Error opening" row.
void FScanFile(const char* FileName);
