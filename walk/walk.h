// The recursive walk over a search mask and every subdirectory beneath it.
#pragma once
#include <cstdint>

// Walks FileMask's directory and, depth first, every subdirectory with the
// same name pattern; shows, classifies and scans each matching file. With
// "/ARCHIVES", a container that a mask without wildcards names in its own
// directory is then entered with every member; one of that name below it
// is entered with the mask, as a subdirectory is.
void FCount(const char* FileMask);
void FileCnt(const char* FileMask);

// Shows, classifies and scans FileName as the one file it names: no mask,
// no search beneath it. Links along its directory are followed, one in its
// place is not: a name that is no regular file gets its "Error opening" row.
// A name of a list, scanned while hostnamesfirst is on. With "/ARCHIVES" a
// container is then entered with every member; without, it is counted.
void FScanFile(const char* FileName);

// Helper processes (an outermost container, an image drive): StartHelper
// gives 0 in the helper (which looks inside containers as the run would), 1 in the run and
// -1 when none could be started. The helper does its part of the walk and
// ends with EndHelper; the run meanwhile shows and counts what it hands
// back with FollowHelper, and says "Error reading" for the member it was
// reading, or for Name, when it did not finish.
int16_t StartHelper();
// In a helper: the container at place Entry of its directory pass is
// entered next (the run then knows where the pass stands if it dies).
void HandBackEntering(int32_t Entry, const char* Name);
// Whether Path lies where only a helper reads: on an image drive, or inside
// a container (with "/ARCHIVES").
bool ReadByHelper(const char* Path);
[[noreturn]] void EndHelper();
// Gives the place of the last container the helper entered (0: none).
int32_t FollowHelper(const char* Name);
// In the run, after StartHelper gave Started: follows the helper, or says
// "Error opening" for Name when none could be started.
void AwaitHelper(int16_t Started, const char* Name);
