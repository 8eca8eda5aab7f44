// ARJ archives, read through Debian's arj program (no library reads
// them): "arj v" lists the members, "arj e -#N" writes the Nth to a pipe,
// read only as far as the scan asks. arj opens an archive only by a name
// that has an extension, so it is given a link of that name to the
// descriptor it is handed (its own descriptor 3).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/archive/archive.h"
#include "platform/internal.h"
#include "platform/program.h"

namespace plat {

static int arj_state = 0;  // 0: not yet looked for, 1: there, -1: not
static std::string arj_file;

bool ArjThere() {
    if (arj_state == 0) {
        arj_file = FindProgram("arj");
        arj_state = arj_file.empty() ? -1 : 1;
        if (arj_state < 0) ScreenAsideOnce("ARJ archives not looked into: install arj");
    }
    return arj_state > 0;
}

static const char ARCHIVE_LINK[] = "ARCHIVE.ARJ";
// The listing's output read at most: some 400 bytes a member.
constexpr size_t LISTING_LIMIT = size_t(MEMBERS_LISTED) * 400;

// arj started on the container, its output (at descriptor out_at) to be
// read from the descriptor returned; -1 when it cannot be started.
static int StartArj(ArchiveState* a, const Container& c, std::vector<std::string> args, int messages, int out_at,
                    int* pid) {
    a->arj_link = LinkAside(ARCHIVE_LINK, "/proc/self/fd/3");
    if (a->arj_link.empty()) return -1;
    for (std::string& s : args)
        if (s == ARCHIVE_LINK) s = a->arj_link + "/" + ARCHIVE_LINK;
    args.insert(args.begin(), "arj");
    int fd = StartProgram(arj_file, args, c.fd, messages, out_at, pid);
    if (fd < 0) ForgetLink(a);
    return fd;
}

void ForgetLink(ArchiveState* a) {
    RemoveLinkAside(a->arj_link, ARCHIVE_LINK);
    a->arj_link.clear();
}

static std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') i++;
        size_t from = i;
        while (i < line.size() && line[i] != ' ') i++;
        if (i > from) words.push_back(line.substr(from, i - from));
    }
    return words;
}

static bool Shaped(const std::string& w, char sep) {
    return w.size() == 8 && w[2] == sep && w[5] == sep && isdigit(uint8_t(w[0])) && isdigit(uint8_t(w[1])) &&
           isdigit(uint8_t(w[3])) && isdigit(uint8_t(w[4])) && isdigit(uint8_t(w[6])) && isdigit(uint8_t(w[7]));
}

static int Two(const std::string& w, size_t at) { return (w[at] - '0') * 10 + (w[at + 1] - '0'); }

// A member's figures line: "rev OS original compressed ratio YY-MM-DD
// HH:MM:SS attributes ...", the OS's name perhaps of two words; found by
// its date.
static bool Figures(const std::string& line, uint64_t* length, uint16_t* time, uint16_t* date, bool* dir) {
    std::vector<std::string> w = Words(line);
    for (size_t i = 3; i + 1 < w.size(); i++) {
        if (!Shaped(w[i], '-') || !Shaped(w[i + 1], ':')) continue;
        char* end = nullptr;
        unsigned long long n = strtoull(w[i - 3].c_str(), &end, 10);
        if (!end || *end) return false;
        *length = n;
        int year = Two(w[i], 0);
        year += year < 80 ? 2000 : 1900;
        *date = uint16_t(((year - 1980) << 9) | ((Two(w[i], 3) & 15) << 5) | (Two(w[i], 6) & 31));
        *time = uint16_t((Two(w[i + 1], 0) << 11) | (Two(w[i + 1], 3) << 5) | (Two(w[i + 1], 6) / 2));
        *dir = i + 2 < w.size() && w[i + 2][0] == 'd';
        return true;
    }
    return false;
}

// "001) NAME" then its figures, between the two rules of dashes.
static void ParseListing(ArchiveState* a, const std::string& out) {
    bool within = false, any = false;
    std::string name;
    long sequence = -1;
    uint32_t listed = 0;
    size_t from = 0;
    while (from < out.size()) {
        size_t nl = out.find('\n', from);
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(from, nl - from);
        from = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 13, "------------ ") == 0) {
            if (within) break;
            within = any = true;
            continue;
        }
        if (!within) continue;
        size_t paren = line.find(") ");
        if (paren >= 3 && paren != std::string::npos && line.find_first_not_of("0123456789") == paren) {
            sequence = strtol(line.c_str(), nullptr, 10);
            name = line.substr(paren + 2);
            continue;
        }
        uint64_t length;
        uint16_t time, date;
        bool dir;
        if (sequence < 0 || !Figures(line, &length, &time, &date, &dir)) continue;
        if (listed == MEMBERS_LISTED) {
            a->broken = true;
            break;
        }
        if (!dir) AddListedMember(a, name, length, uint32_t(sequence), time, date);
        listed++;
        sequence = -1;
    }
    a->readable = any;
}

void ListArj(ArchiveState* a, const Container& c) {
    if (!ArjThere()) return;
    int pid;
    int fd = StartArj(a, c, {"v", "-i", "-y", "-ja1", ARCHIVE_LINK}, -1, 1, &pid);
    if (fd < 0) return;
    std::string out;
    char buf[1 << 16];
    bool cut = false;
    for (;;) {
        long n = ReadProgram(fd, buf, sizeof buf);
        cut = n < 0;  // a program stuck or failed is ended, not waited for
        if (n <= 0) break;
        out.append(buf, size_t(n));
        if (out.size() > LISTING_LIMIT) {
            cut = true;
            break;
        }
    }
    bool ok = EndProgram(pid, fd, cut);
    ForgetLink(a);
    ParseListing(a, out);
    if (!ok || cut) a->broken = true;
}

void StopArj(ArchiveState* a) {
    if (a->stream_pid) EndProgram(a->stream_pid, a->stream_fd, true);
    a->stream_pid = 0;
    a->stream_fd = -1;
    if (a->arj_messages >= 0) CloseHost(a->arj_messages);
    a->arj_messages = -1;
    ForgetLink(a);
}

// arj ends with an error for the whole archive (one cut short after the
// member) though the member came out whole: its line then ends "OK"
// ("Extracting NAME  to /dev/fd/4  OK"), and a CRC error says so instead.
static bool SaidOk(int messages) {
    char buf[8192];
    long n = ReadHost(messages, buf, sizeof buf, 0);
    if (n <= 0) return false;
    std::string said(buf, size_t(n));
    size_t to = said.find(" to /dev/fd/4");
    if (to == std::string::npos) return false;
    size_t from = said.find_first_not_of(' ', to + 13);
    return from != std::string::npos && said.compare(from, 2, "OK") == 0 &&
           (from + 2 == said.size() || said[from + 2] == ' ' || said[from + 2] == '\n' || said[from + 2] == '\r');
}

bool StreamArj(ArchiveState* a, const Container& c, uint32_t member, uint64_t upto, uint64_t length) {
    if (a->member_whole) return true;
    if (!a->stream_pid) {
        if (a->member_have) return false;  // its program ended before its end
        a->arj_messages = NewTemporary();
        if (a->arj_messages < 0) return false;
        a->stream_fd = StartArj(a, c, {"e", "-i", "-y", "-ja1", "-#", ARCHIVE_LINK, std::to_string(member),
                                       "-jw/dev/fd/4"},
                                a->arj_messages, 4, &a->stream_pid);
        if (a->stream_fd < 0) {
            a->stream_pid = 0;
            return false;
        }
    }
    // At the member's end the program's own verdict is waited for: arj
    // checks the CRC once it has written the last byte.
    static uint8_t buf[1 << 16];
    while (a->member_have < upto || a->member_have >= length) {
        long n = ReadProgram(a->stream_fd, buf, sizeof buf);
        ForgetLink(a);  // the archive is open by now, or the program has ended
        if (n == 0 || a->member_have >= length) {
            bool ok = EndProgram(a->stream_pid, a->stream_fd, n != 0);  // past its stated length: never read
            a->stream_pid = 0;
            a->stream_fd = -1;
            ok = n == 0 && a->member_have == length && (ok || SaidOk(a->arj_messages));
            StopArj(a);
            a->member_whole = ok;
            return ok;
        }
        if (n < 0 || a->member_have + uint64_t(n) > MEMBER_READ_LIMIT ||
            !WriteHost(a->member_fd, buf, size_t(n), a->member_have)) {
            StopArj(a);
            return false;
        }
        a->member_have += uint64_t(n);
    }
    return true;
}

}  // namespace plat
