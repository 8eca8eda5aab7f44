// One file in memory, served to platform/ through the host-call table, so
// a fuzz target reaches the real DOS services, handles and directory code
// without touching the disk. The current directory holds regular files of
// the host names in `names` (by default one, NAME); all of them have the
// bytes of `file`. Every write is recorded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace memhost {

constexpr const char* NAME = "F.EXE";

extern std::vector<uint8_t> file;
extern size_t size_at_serve;   // the length given by Serve
extern bool grew;              // a write reached past size_at_serve
extern uint64_t bytes_written;
extern uint64_t writes;        // host write calls on the file
extern int open_files;         // descriptors of the file not yet closed
extern std::vector<std::string> names;
extern std::string last_opened;  // host name of the latest open

// Replaces the host calls (once) and makes data the file's content; the
// platform's handles are closed and its scan state is that of a new run
// whose output goes nowhere.
void Serve(const uint8_t* data, size_t size);
// A directory of these host names (distinct, no "/" or NUL), as a new run
// finds it.
void ServeNames(const std::vector<std::string>& host_names);

}  // namespace memhost
