// CD dumps written from a cooked ISO 9660 image (genisoimage's 2048-byte
// sectors): each sector given its sync pattern, header, EDC and ECC as a
// drive reads them raw, as BIN/CUE, CloneCD and Alcohol dumps keep them;
// and the sheets and footers that describe such a dump (cue sheet, cdrdao
// table of contents, Nero footer).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testcd {

enum class Mode { Mode1, Mode2Form1 };

// The raw sectors of a cooked image, addressed from the first after the
// two-second lead-in; with subchannel, 96 zero bytes follow each (.mdf).
std::vector<uint8_t> RawSectors(const std::vector<uint8_t>& cooked, Mode mode, bool subchannel = false);
// A cue sheet of one or more data tracks, each in a file of its own.
std::string CueSheet(const std::vector<std::string>& bins, Mode mode);
// A cue sheet of data tracks in one file, each starting at the sector given.
std::string CueSheetOfTracks(const std::string& bin, const std::vector<uint32_t>& starts, Mode mode);
// A cdrdao table of contents of one raw data track.
std::string TocFile(const std::string& bin);
// A Nero image: the raw mode 1 sectors followed by the chunks that say
// where the track lies, and the footer that says where the chunks are.
std::vector<uint8_t> NeroImage(const std::vector<uint8_t>& raw);

}  // namespace testcd
