// Containers: archives and disk images met as files of a walk, looked into
// as directories of their members (/ARCHIVES). While open, each stands for
// a drive of its own that no user can name; platform/archive/ routes a path
// through one to the way that reads it, and the image way reads a disk
// image on such a drive as it reads a mapped one.
#pragma once
#include <cstdint>
#include <string>

#include "platform/internal.h"

namespace plat {

constexpr char FIRST_CONTAINER_DRIVE = 'a';
constexpr int CONTAINER_DRIVES = 16;
bool IsContainerDrive(char drive);
// The disk image behind a container's drive, as a name The Sleuth Kit
// opens, and its volume as PATH@N numbers them (0: the first that holds a
// file system); writable only when it is a file of the host tree itself.
bool ContainerImageOf(char drive, std::string* file, bool* writable, unsigned* volume);
// How many volumes a container's disk has in its partition table, as
// PATH@N numbers them: every one, those that hold no file system too, so
// that each keeps its number. 0 when it is no partitioned disk.
unsigned DiskVolumes(char drive);

// Whether paths through containers reach inside them.
void LookInsideContainers(bool on);
// After a find or an open on path failed: opens the next container along
// it. True when one was opened, so the call is worth making again.
bool OpenContainerAlong(const DosPath& path);
// Whether a directory along path is a file that is a container, by its
// bytes: the path reaches inside it only where containers are opened.
bool PathThroughContainer(const DosPath& path);
// 0: the file is no container; 1: it is one; 2: one entered whose
// contents stopped at a break.
int16_t ContainerVerdict(const char* name);
// What a file's first block, just read through h, says: FIRST_PLAIN,
// FIRST_CONTAINER, FIRST_UNREAD (a container no reader here opens), or
// FIRST_UNDECIDED when bytes elsewhere decide.
constexpr uint8_t FIRST_PLAIN = 1, FIRST_CONTAINER = 2, FIRST_UNDECIDED = 3, FIRST_UNREAD = 4;
uint8_t FirstBlockVerdict(const Handle& h, const uint8_t* first, size_t len);
// A handle about to be closed: its name and verdict are kept for the next
// ContainerVerdict.
void NoteClosed(const Handle& h);

}  // namespace plat
