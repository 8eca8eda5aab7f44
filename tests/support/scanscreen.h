// For tests that call the scanner's functions directly: the scan state as a
// fresh run starts it, and the screen bound to a transcript file (each row
// once, as a line feed leaves it) that the test can read back.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "driver/display.h"
#include "platform/posix/host.h"
#include "support/fsutil.h"

namespace testscan {

class ScanTest : public ::testing::Test {
protected:
    testfs::TempDir dir;  // the files a test scans

    void SetUp() override {
        host::reset_for_test();
        screenFd_ = ::open((screenDir_.path + "/screen").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ASSERT_GE(screenFd_, 0);
        ResetScreen();
        Repair = 0;
        EchoOff = 0;
        FilesScanned = 0;
        VirusFound = 0;
        VirusRemoved = 0;
        Rval = 0;
        ScanFailed = 0;
        RepairFailed = 0;
    }

    void TearDown() override {
        host::sys = host::real;
        host::reset_screen_for_test(1);
        ::close(screenFd_);
    }

    // An empty screen and transcript, the progress row on the first row.
    void ResetScreen() {
        ASSERT_EQ(ftruncate(screenFd_, 0), 0);
        host::reset_screen_for_test(screenFd_);
        PrintScanning = 0;
        cy = 1;
    }

    // Every row shown since ResetScreen, the current one included.
    std::string Transcript() {
        host::flush_screen_for_test();
        std::string text;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(screenFd_, buf, sizeof buf, at)) > 0; at += n) text.append(buf, size_t(n));
        return text;
    }

private:
    testfs::TempDir screenDir_;
    int screenFd_ = -1;
};

}  // namespace testscan
