// Programs run for a container (platform/posix/program.cpp): Debian's arj
// for ARJ archives, which no library reads.
#pragma once
#include <string>
#include <vector>

namespace plat {

// Programs run for a container: the file of one found on PATH (or "");
// one started with argv, its standard input and error /dev/null, its
// standard output `messages` (-1: /dev/null) but for the write end of a
// new pipe at descriptor out_at, and give at descriptor 3: the pipe's read
// end and *pid, or -1. Its end: killed first
// when still running, and whether it exited with 0.
std::string FindProgram(const char* name);
int StartProgram(const std::string& file, const std::vector<std::string>& argv, int give, int messages, int out_at,
                 int* pid);
long ReadProgram(int fd, void* buf, size_t count);  // -1 also when it says nothing for 5 s
bool EndProgram(int pid, int fd, bool kill_first);
// A directory of one link, NAME -> target, made for a program that opens
// files by names of its own kind; removed with it.
std::string LinkAside(const std::string& name, const std::string& target);
void RemoveLinkAside(const std::string& dir, const std::string& name);

}  // namespace plat
