// Programs run for a container (platform/program.h): what they are given
// (a descriptor at 3, standard input empty) and where their output comes
// back (a pipe at 1 or 4, messages apart), their end, and a start that
// the host refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/posix/host.h"
#include "platform/program.h"
#include "support/fsutil.h"

namespace {

std::string ReadAll(int fd) {
    std::string out;
    char buf[256];
    for (long n; (n = plat::ReadProgram(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
}

TEST(Programs, FoundOnThePathOrNot) {
    EXPECT_EQ(plat::FindProgram("sh").empty(), false);
    EXPECT_EQ(plat::FindProgram("no-such-program-here"), "");
}

// The descriptor given is its 3; its output comes back through the pipe,
// at 1 or at 4, and what else it writes to 1 goes to the messages file.
TEST(Programs, GivenDescriptorThreeAndTheirOutputBackThroughAPipe) {
    testfs::TempDir dir;
    testfs::WriteText(dir.path + "/in", "the container's bytes\n");
    int in = open((dir.path + "/in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    std::string sh = plat::FindProgram("sh");
    int pid = 0;
    int fd = plat::StartProgram(sh, {"sh", "-c", "cat <&3; read x && echo stdin-had-$x"}, in, -1, 1, &pid);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAll(fd), "the container's bytes\n");
    EXPECT_FALSE(plat::EndProgram(pid, fd, false)) << "its standard input is empty: read fails";

    int messages = open(dir.path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(messages, 0);
    fd = plat::StartProgram(sh, {"sh", "-c", "echo said; echo data >&4"}, in, messages, 4, &pid);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadAll(fd), "data\n");
    EXPECT_TRUE(plat::EndProgram(pid, fd, false));
    char said[16] = {};
    EXPECT_EQ(pread(messages, said, sizeof said - 1, 0), 5);
    EXPECT_STREQ(said, "said\n");
    close(messages);

    // One still writing is killed at its end.
    fd = plat::StartProgram(sh, {"sh", "-c", "while :; do echo more; done"}, in, -1, 1, &pid);
    ASSERT_GE(fd, 0);
    char some[8];
    EXPECT_GT(plat::ReadProgram(fd, some, sizeof some), 0);
    EXPECT_FALSE(plat::EndProgram(pid, fd, true));
    close(in);
}

pid_t FailingFork() {
    errno = EAGAIN;
    return -1;
}

TEST(Programs, AForkTheHostRefusesStartsNothingAndLeavesNoDescriptor) {
    int before = dup(0);
    close(before);
    host::sys.fork = FailingFork;
    int pid = 0;
    int fd = plat::StartProgram("/bin/sh", {"sh", "-c", "true"}, 0, -1, 1, &pid);
    host::sys.fork = host::real.fork;
    EXPECT_EQ(fd, -1);
    int after = dup(0);
    EXPECT_EQ(after, before) << "the pipe and /dev/null are closed again";
    close(after);
}

// The link a program opens a file by, and its directory, are gone after.
TEST(Programs, TheLinkAsideIsRemovedWithItsDirectory) {
    std::string dir = plat::LinkAside("ARCHIVE.ARJ", "/proc/self/fd/3");
    ASSERT_FALSE(dir.empty());
    char target[64] = {};
    EXPECT_GT(readlink((dir + "/ARCHIVE.ARJ").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/proc/self/fd/3");
    plat::RemoveLinkAside(dir, "ARCHIVE.ARJ");
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

}  // namespace
