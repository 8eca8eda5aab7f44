// The helper processes' protocol. A helper is a copy of the run (forked
// where it meets an outermost container or an image drive) that reads what
// the libraries parse and hands back, through one pipe, everything the run
// must show, count and report. A message is a kind byte, a 32-bit
// little-endian length and its bytes: kinds 1 to 63 are the caller's (the
// scan state, report records), 64 and up the screen's calls, END the
// helper's own word that it finished. What reached the run before a helper
// died stays shown and counted.
#include <cstring>
#include <string>

#include "platform/imagefile.h"
#include "platform/internal.h"

namespace plat {

bool InHelper = false;
static bool parsers_aside = false;

bool ParsersHere() { return InHelper || !parsers_aside; }

constexpr uint8_t END = 127;
constexpr size_t HEADER = 5;
// A helper writes what it holds when it hands back a message of its own,
// or sooner once this much screen output waits.
constexpr size_t SEND_AT = 32 * 1024;

static int channel = -1;  // the helper's end of the pipe, or the run's
static int answers = -1;  // of the pipe back: the run's answers to its helper
static int helper_pid = 0;
static std::string outgoing;           // helper: not yet written
static std::string incoming;           // run: read, not yet taken
static size_t taken = 0;
static std::string message;            // run: the last caller's message
static bool said_end = false;

static void Frame(uint8_t kind, const char* data, size_t len) {
    char head[HEADER] = {char(kind), char(len & 0xFF), char((len >> 8) & 0xFF),
                         char((len >> 16) & 0xFF), char((len >> 24) & 0xFF)};
    outgoing.append(head, HEADER);
    outgoing.append(data, len);
}

// The run is gone (killed, or ended): nothing the helper does is seen.
static void SendOutgoing() {
    if (outgoing.empty()) return;
    if (!WriteWhole(channel, outgoing.data(), outgoing.size())) EndHelperProcess(1);
    outgoing.clear();
}

void HandBackScreen(ScreenCall call, const char* data, size_t len) {
    Frame(uint8_t(call), data, len);
    if (outgoing.size() >= SEND_AT) SendOutgoing();
}

static uint32_t Word(const char* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The run repeats a screen call of the helper's.
static void Repeat(ScreenCall call, const char* data, size_t len) {
    switch (call) {
        case ScreenCall::Put: ScreenPut(data, len); break;
        case ScreenCall::Fill:
            if (len == 5) ScreenFill(data[0], Word(data + 1));
            break;
        case ScreenCall::Goto:
            if (len == 8) ScreenGoto(int(Word(data)), int(Word(data + 4)));
            break;
        case ScreenCall::Cursor:
            if (len == 1) ScreenCursor(data[0] != 0);
            break;
        case ScreenCall::Aside: ScreenAside(std::string(data, len)); break;
        case ScreenCall::Flush: ScreenFlush(); break;
        case ScreenCall::AsideOnce: ScreenAsideOnce(std::string(data, len)); break;
    }
}

// The next whole message read from the helper, screen calls repeated on the
// way; false when none is whole yet.
static bool NextWhole(uint8_t* kind, size_t* at, size_t* len) {
    while (incoming.size() - taken >= HEADER) {
        const char* head = incoming.data() + taken;
        size_t n = Word(head + 1);
        if (incoming.size() - taken - HEADER < n) return false;
        uint8_t k = uint8_t(head[0]);
        size_t data = taken + HEADER;
        taken = data + n;
        if (k == END) {
            said_end = true;
        } else if (k >= uint8_t(ScreenCall::Put) && k <= uint8_t(ScreenCall::Flush)) {
            Repeat(ScreenCall(k), incoming.data() + data, n);
        } else if (k >= 1 && k < 64) {
            *kind = k;
            *at = data;
            *len = n;
            return true;
        }
    }
    return false;
}

static bool ReadMore() {
    if (taken > 0) {
        incoming.erase(0, taken);
        taken = 0;
    }
    char buf[65536];
    long got = ReadFromHelper(channel, buf, sizeof buf, helper_pid);
    if (got <= 0) return false;
    incoming.append(buf, size_t(got));
    return true;
}

}  // namespace plat

namespace dos {

void _dos_parsersaside(int16_t on) { plat::parsers_aside = on != 0; }

int16_t _dos_inhelper() { return plat::InHelper ? 1 : 0; }

int16_t _dos_helperneeded() { return plat::ParsersHere() ? 0 : 1; }

int16_t _dos_imagedrive(const char* path) {
    plat::DosPath p;
    plat::ParseInto(path, &p);
    return p.base == plat::Base::Drive && plat::MappedToImage(p.drive) ? 1 : 0;
}

int16_t _dos_helper(int32_t memory_mib, int32_t seconds) {
    plat::Tick();
    plat::ScreenFlush();  // what the run showed is out before the copy is made
    int pid = 0;
    int fd = plat::StartHelperProcess(memory_mib, seconds, &pid, &plat::answers);
    if (fd < 0) return -1;
    plat::channel = fd;
    if (pid == 0) {
        plat::InHelper = true;
        plat::outgoing.clear();
        return 0;
    }
    plat::helper_pid = pid;
    plat::incoming.clear();
    plat::taken = 0;
    plat::said_end = false;
    return 1;
}

void _dos_handback(uint8_t kind, const char* data, size_t len) {
    if (!plat::InHelper) return;
    plat::Frame(kind, data, len);
    plat::SendOutgoing();
}

int16_t _dos_askrun(uint8_t kind, const char* data, size_t len) {
    if (!plat::InHelper) return -1;
    plat::Frame(kind, data, len);
    plat::SendOutgoing();
    return int16_t(plat::ReadAnswer(plat::answers));
}

void _dos_answerhelper(uint8_t answer) {
    if (plat::answers >= 0) plat::WriteWhole(plat::answers, &answer, 1);
}

void _dos_helperdone() {
    plat::Frame(plat::END, "", 0);
    plat::SendOutgoing();
    plat::EndHelperProcess(0);
}

int16_t _dos_helpernext(uint8_t* kind, const char** data, size_t* len) {
    size_t at = 0;
    while (!plat::NextWhole(kind, &at, len))
        if (!plat::ReadMore()) {
            bool clean = plat::HelperExitedCleanly(plat::channel, plat::answers, plat::helper_pid) && plat::said_end &&
                         plat::incoming.size() == plat::taken;
            plat::helper_pid = 0;
            plat::channel = plat::answers = -1;
            plat::Tick();  // a signal that ended the helper ends the run, with no row for it
            return clean ? 0 : -1;
        }
    plat::message.assign(plat::incoming, at, *len);
    *data = plat::message.data();
    return 1;
}

}  // namespace dos
