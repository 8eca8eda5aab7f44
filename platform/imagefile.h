// What each host gives the image way: which drives are mapped to an image
// file, and the image file opened for writing the few bytes a repair or a
// quarantine rename changes on a FAT volume.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// A drive mapped to PATH@N asks for the N-th volume of the image PATH. True,
// with the pieces, when where ends in "@" and a number from 1 up.
bool SplitVolumeSuffix(const std::string& where, std::string* file, unsigned* volume);

// Whether the drive is mapped to an image file (asked of the host once per
// drive for the run).
bool MappedToImage(char drive);
// The image file a drive is mapped to and the volume asked for (0: the
// first that holds a file system); false when the drive is not mapped to
// an image.
bool ImageOf(char drive, std::string* file, unsigned* volume);
// The image file opened for reading and writing, or -1 when the user may
// not write it (a read-only file is refused, also for root, as DOS would).
intptr_t OpenImageForWriting(const char* file);
// Bytes written at offset (all of them, or -1).
long WriteImage(intptr_t out, const void* buf, size_t count, uint64_t offset);
int16_t SyncImage(intptr_t out);
void CloseImage(intptr_t out);
// Forgets which drives are mapped to images.
void ForgetImageMappings();

}  // namespace plat
