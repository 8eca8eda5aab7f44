// The directories of the path being worked in, from the base down, each
// with the DOS names of its entries. Only the chain of the most recent path
// is held, so memory follows the depth of a walk, not the size of the tree.
#include <algorithm>
#include <memory>

#include "platform/win32/host.h"
#include "platform/win32/tree.h"

namespace plat {

static std::vector<std::unique_ptr<DirNode>> chain;
static Base chain_base = Base::Cwd;
static char chain_drive = 0;
static uint32_t next_serial = 1;

std::wstring Widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

std::string Narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string InCodePage(const std::wstring& w) {
    if (w.empty()) return std::string();
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), int(w.size()), nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost) return std::string();
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), int(w.size()), &s[0], n, nullptr, &lost);
    return lost ? std::string() : s;
}

static std::wstring Fold(const std::wstring& w) {
    std::wstring u = w;
    // The invariant upper case, as the volume folds names.
    if (!u.empty()) LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, w.data(), int(w.size()), &u[0], int(u.size()));
    return u;
}

std::wstring JoinPath(const std::wstring& a, const std::wstring& b) {
    if (!a.empty() && a.back() == L'\\') return a + b;
    return a + L'\\' + b;
}

static void DropFrom(size_t level) {
    while (chain.size() > level) chain.pop_back();
}

void ForgetDirectories() {
    DropFrom(0);
    ForgetTrust();
}

DirNode* NodeBySerial(uint32_t serial) {
    for (auto& n : chain)
        if (n->serial == serial) return n.get();
    return nullptr;
}

// The base directory's full path, as \\?\C:\... or \\?\UNC\server\share\...
static bool BasePath(Base base, char drive, std::wstring& out) {
    std::wstring given = L".";
    if (base == Base::HostRoot) given = L"\\";
    if (base == Base::Drive) {
        if (drive < 'A' || drive > 'Z') return false;
        given = std::wstring(1, wchar_t(drive)) + L":\\";
    }
    std::vector<wchar_t> buf(MAX_PATH + 1);
    DWORD n = host::sys.GetFullPathNameW(given.c_str(), DWORD(buf.size()), buf.data(), nullptr);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = host::sys.GetFullPathNameW(given.c_str(), DWORD(buf.size()), buf.data(), nullptr);
    }
    if (n == 0 || n >= buf.size()) return false;
    std::wstring full(buf.data(), n);
    if (full.compare(0, 4, L"\\\\?\\") == 0)
        out = full;
    else if (full.compare(0, 2, L"\\\\") == 0)
        out = L"\\\\?\\UNC\\" + full.substr(2);
    else
        out = L"\\\\?\\" + full;
    return true;
}

// Where a handle's file is, every link on the way resolved.
static bool FinalOf(HANDLE h, std::wstring& out) {
    std::vector<wchar_t> buf(MAX_PATH + 1);
    DWORD n = host::sys.GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), 0);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = host::sys.GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), 0);
    }
    if (n == 0 || n >= buf.size()) return false;
    out.assign(buf.data(), n);
    return true;
}

static bool FinalOfPath(const std::wstring& path, std::wstring& out) {
    HANDLE h = host::sys.CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = FinalOf(h, out);
    host::sys.CloseHandle(h);
    return ok;
}

// A directory of the chain. Within the path given it is wherever its links
// lead; below, it must be where its parent's listing says, so a link that
// the listing does not show as one (or one put there since) is refused.
static DirNode* NewNode(const std::wstring& path, const std::wstring& name,
                        const std::wstring* expected) {
    std::wstring final;
    if (!FinalOfPath(path, final)) return nullptr;
    if (expected && Fold(final) != Fold(*expected)) return nullptr;
    DirNode* n = new DirNode;
    n->path = path;
    n->name = name;
    n->final = final;
    n->serial = next_serial++;
    return n;
}

bool OpenedAsListed(HANDLE h, const Named& n) {
    std::wstring final;
    return FinalOf(h, final) && Fold(final) == Fold(JoinPath(n.dir->final, n.dir->entries[n.index].name));
}

static void Fill(Entry& e, const WIN32_FIND_DATAW& fd) {
    e.attrib = fd.dwFileAttributes;
    // Only name surrogates lead elsewhere; other reparse points (cloud
    // placeholders, deduplicated files) are files in their own right.
    e.link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
             IsReparseTagNameSurrogate(fd.dwReserved0);
    e.mtime = fd.ftLastWriteTime;
    e.size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
}

// The volume's own short name, if it keeps one.
static std::string OwnShortName(const WIN32_FIND_DATAW& fd) {
    return fd.cAlternateFileName[0] ? Narrow(fd.cAlternateFileName) : std::string();
}

// The volume's own entry for a name just created in dir.
static WIN32_FIND_DATAW FindData(const DirNode* dir, const Entry& entry) {
    WIN32_FIND_DATAW fd = {};
    HANDLE h = host::sys.FindFirstFileW(JoinPath(dir->path, entry.name).c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        host::sys.FindClose(h);
        return fd;
    }
    fd = {};
    fd.dwFileAttributes = entry.attrib;
    fd.ftLastWriteTime = entry.mtime;
    fd.nFileSizeHigh = DWORD(entry.size >> 32);
    fd.nFileSizeLow = DWORD(entry.size);
    size_t n = std::min(entry.name.size(), size_t(MAX_PATH - 1));
    entry.name.copy(fd.cFileName, n);
    return fd;
}

typedef std::pair<std::wstring, WIN32_FIND_DATAW> Found;

// Appends names sorted by long name, as the listing is every time.
static void Append(DirNode* node, std::vector<Found>& fresh) {
    std::sort(fresh.begin(), fresh.end(),
              [](const Found& a, const Found& b) { return a.first < b.first; });
    std::vector<NewName> names(fresh.size());
    for (size_t i = 0; i < fresh.size(); i++) {
        Entry e = {};
        e.name = fresh[i].first;
        Fill(e, fresh[i].second);
        node->entries.push_back(e);
        names[i].host = Narrow(e.name);
        names[i].short_name = OwnShortName(fresh[i].second);
        names[i].folded = Narrow(Fold(e.name));
    }
    AddNames(node->names, std::move(names));
}

void KillEntry(DirNode* node, uint32_t index) { KillName(node->names, index); }

bool Refresh(DirNode* node) {
    node->listed = true;
    WIN32_FIND_DATAW fd;
    HANDLE h = host::sys.FindFirstFileW(JoinPath(node->path, L"*").c_str(), &fd);
    // A drive's empty root lists nothing, not even "." and "..".
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    std::vector<bool> seen(node->names.entries.size(), false);
    std::vector<Found> fresh;
    node->has_dots = false;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") {
            Entry& dot = node->dots[name.size() - 1];
            Fill(dot, fd);
            node->dot_seen[name.size() - 1] = true;
            node->has_dots = true;
            continue;
        }
        uint32_t known = FindHost(node->names, Narrow(name));
        if (known != NO_NAME) {
            seen[known] = true;
            Fill(node->entries[known], fd);
            continue;
        }
        fresh.emplace_back(name, fd);
    } while (host::sys.FindNextFileW(h, &fd));
    // A listing cut short by an error says nothing of the entries it missed.
    bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    host::sys.FindClose(h);
    if (!whole) return false;
    for (uint32_t i = 0; i < seen.size(); i++)
        if (!seen[i]) KillEntry(node, i);
    Append(node, fresh);
    return true;
}

void AddEntry(DirNode* node, const Entry& entry) {
    if (!node->listed || FoldTaken(node->names, Narrow(Fold(entry.name)))) return;
    std::vector<Found> fresh = {{entry.name, FindData(node, entry)}};
    Append(node, fresh);
}

static uint32_t Find(DirNode* node, const std::string& name) {
    std::wstring wide = Widen(name);
    return FindSpelt(node->names, name, Narrow(wide), Narrow(Fold(wide)));
}

uint32_t Lookup(DirNode* node, const std::string& name) {
    if (!node->listed) Refresh(node);
    uint32_t index = Find(node, name);
    if (index != NO_ENTRY) return index;
    Refresh(node);  // it may have appeared since the directory was read
    return Find(node, name);
}

// Where the root's separator is: after \\?\C: or after \\?\UNC\server\share.
static size_t RootEnd(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") != 0) return path.find(L'\\', 4);
    size_t server = path.find(L'\\', 8);
    return server == std::wstring::npos ? std::wstring::npos : path.find(L'\\', server + 1);
}

std::wstring Parent(const std::wstring& path) {
    size_t root = RootEnd(path);
    if (root == std::wstring::npos) return path;
    size_t cut = path.find_last_of(L'\\');
    if (cut <= root) return path.substr(0, root + 1);
    return path.substr(0, cut);
}

DirNode* ResolveDir(const DosPath& path, size_t count) {
    if (chain.empty() || chain_base != path.base || chain_drive != path.drive) {
        DropFrom(0);
        std::wstring base;
        if (!BasePath(path.base, path.drive, base)) return nullptr;
        DirNode* node = NewNode(base, L"", nullptr);
        if (!node) return nullptr;
        chain.emplace_back(node);
        chain_base = path.base;
        chain_drive = path.drive;
    }
    for (size_t i = 0; i < count; i++) {
        DirNode* parent = chain[i].get();
        const std::string& part = path.parts[i];
        std::wstring name = L"..";
        std::wstring full, expected;
        if (part == "..") {
            full = Parent(parent->path);
            expected = Parent(parent->final);
        } else {
            uint32_t index = Lookup(parent, part);
            if (index == NO_ENTRY) return nullptr;
            const Entry& e = parent->entries[index];
            if (!(e.attrib & FILE_ATTRIBUTE_DIRECTORY) || (e.link && !Trusted(path, i)))
                return nullptr;
            name = e.name;
            full = JoinPath(parent->path, name);
            expected = JoinPath(parent->final, name);
        }
        if (chain.size() > i + 1 && chain[i + 1]->path == full) continue;
        DropFrom(i + 1);
        DirNode* node = NewNode(full, name, Trusted(path, i) ? nullptr : &expected);
        if (!node) return nullptr;
        chain.emplace_back(node);
    }
    return chain[count].get();
}

Named ResolveName(const DosPath& p) {
    Named r;
    if (p.parts.empty() || p.parts.back() == "..") return r;
    DirNode* dir = ResolveDir(p, p.parts.size() - 1);
    if (!dir) return r;
    uint32_t index = Lookup(dir, p.parts.back());
    if (index == NO_ENTRY) return r;
    r.dir = dir;
    r.index = index;
    r.follow = Trusted(p, p.parts.size() - 1);
    return r;
}

std::wstring PathOf(const Named& n) { return JoinPath(n.dir->path, n.dir->entries[n.index].name); }

}  // namespace plat
