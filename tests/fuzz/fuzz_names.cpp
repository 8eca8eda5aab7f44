// The path and name layer on arbitrary strings. The input is split at
// line feeds: the first piece is a path for fnsplit and fnmerge and a
// pattern for the wildcard match; every other piece is the host name of a
// file in a directory of its own. No piece may overflow a DOS buffer (the
// buffers have exactly their DOS sizes, so AddressSanitizer sees a byte
// past them); every entry gets one DOS name of its own, and opening by that
// name, or by the host name, always opens that entry.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "memhost.h"
#include "platform/posix/host.h"
#include "platform/dos.h"
#include "platform/internal.h"

namespace {

constexpr uint16_t SCAN_MODE = 0x8021;

void SplitAndMerge(const std::string& path) {
    char drive[dos::MAXDRIVE], dir[dos::MAXDIR], name[dos::MAXFILE], ext[dos::MAXEXT];
    int16_t flags = dos::fnsplit(path.c_str(), drive, dir, name, ext);
    FUZZ_CHECK(strlen(drive) <= 2 && strlen(dir) <= 65 && strlen(name) <= 8 && strlen(ext) <= 4);
    FUZZ_CHECK(((flags & dos::DRIVE) != 0) == (drive[0] != 0));
    FUZZ_CHECK(((flags & dos::EXTENSION) != 0) == (ext[0] == '.'));
    char merged[dos::MAXMERGE];
    dos::fnmerge(merged, drive, dir, name, ext);
    FUZZ_CHECK(strlen(merged) < size_t(dos::MAXMERGE));
    dos::fnsplit(path.c_str(), nullptr, nullptr, nullptr, nullptr);
}

// "*.*" takes every name; a name without wildcards takes itself.
void Match(const std::string& pattern, const std::vector<std::string>& dos_names) {
    char fcb[11], all[11];
    plat::PatternToFcb(pattern.c_str(), fcb);
    plat::PatternToFcb("*.*", all);
    for (const std::string& n : dos_names) {
        plat::FcbMatch(fcb, n.c_str());
        FUZZ_CHECK(plat::FcbMatch(all, n.c_str()));
        char self[11];
        plat::PatternToFcb(n.c_str(), self);
        FUZZ_CHECK(plat::FcbMatch(self, n.c_str()));
    }
}

// Every DOS name the directory shows, through findfirst and findnext.
std::vector<std::string> Listing() {
    std::vector<std::string> found;
    dos::ffblk blk;
    for (int16_t r = dos::findfirst("*.*", &blk, 0x27); r == 0; r = dos::findnext(&blk)) {
        FUZZ_CHECK(strlen(blk.ff_name) <= 12);
        found.push_back(blk.ff_name);
    }
    return found;
}

// The host name that an open of name reaches, or "" when it fails.
// The platform is first made to let go of a descriptor kept from the last
// close, so that the open reaches the host, which tells the name.
std::string Opened(const std::string& name) {
    host::forget_reads_for_test();
    memhost::last_opened.clear();
    int16_t h = dos::open(name.c_str(), SCAN_MODE);
    if (h == -1) return "";
    dos::close(h);
    return memhost::last_opened;
}

void Aliases(const std::string& host) {
    char out[13];
    if (plat::ValidShortName(host, out)) FUZZ_CHECK(strlen(out) <= 12);
    for (unsigned n : {1u, 9u, 10u, 99999u, 4294967295u}) {
        plat::AliasName(host, n, out);
        FUZZ_CHECK(strlen(out) <= 12 && strchr(out, '~') != nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n')
            pieces.emplace_back();
        else
            pieces.back() += char(data[i]);
    }
    SplitAndMerge(pieces[0]);
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    for (size_t i = 1; i < pieces.size() && hosts.size() < 64; i++) {
        const std::string& h = pieces[i];
        if (h.empty() || h.size() > 255 || h == "." || h == ".." ||
            h.find_first_of(std::string("/\0", 2)) != std::string::npos || !seen.insert(h).second)
            continue;
        Aliases(h);
        hosts.push_back(h);
    }
    memhost::ServeNames(hosts);
    std::vector<std::string> dos_names = Listing();
    FUZZ_CHECK(dos_names.size() == hosts.size());
    std::set<std::string> distinct(dos_names.begin(), dos_names.end());
    FUZZ_CHECK(distinct.size() == dos_names.size());
    Match(pieces[0], dos_names);
    std::map<std::string, std::string> host_of;
    for (const std::string& n : dos_names) {
        std::string h = Opened(n);
        FUZZ_CHECK(!h.empty());
        FUZZ_CHECK(Opened(n) == h);  // the same entry every time
        host_of[n] = h;
    }
    std::set<std::string> reached;
    for (auto& kv : host_of) reached.insert(kv.second);
    FUZZ_CHECK(reached.size() == hosts.size());  // each entry by its own DOS name
    // A host name opens its own entry unless it is also another entry's DOS
    // name, which comes first. A name that a path would read as more than
    // one component, a drive or a pattern can only be reached by its DOS name.
    for (const std::string& h : hosts) {
        if (h.find_first_of("\\*?") != std::string::npos || (h.size() > 1 && h[1] == ':')) continue;
        auto other = host_of.find(plat::Upper(h));
        std::string want = other != host_of.end() ? other->second : h;
        FUZZ_CHECK(Opened(h) == want);
    }
    // A descriptor closed for reading may be kept for the next open; once
    // the platform lets go of those, none is left.
    host::forget_reads_for_test();
    FUZZ_CHECK(memhost::open_files == 0);
    return 0;
}
