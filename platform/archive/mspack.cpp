// libmspack, opened when the first COMPRESS file (SZDD, KWAJ) or a cabinet
// libarchive cannot read is looked into (platform/library.h). libmspack
// reaches files only through the mspack_system it is given: here a "file
// name" is the address of a Source, so it reads the container's bytes from
// the archive's start and writes a member into its temporary file, never
// past the member limit.
#include <mspack.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/archive/archive.h"
#include "platform/internal.h"
#include "platform/library.h"

namespace {

#define VIRAZAP_MSPACK_FUNCTIONS(F)                                                           \
    F(mspack_create_cab_decompressor) F(mspack_destroy_cab_decompressor)                      \
    F(mspack_create_szdd_decompressor) F(mspack_destroy_szdd_decompressor)                    \
    F(mspack_create_kwaj_decompressor) F(mspack_destroy_kwaj_decompressor)

VIRAZAP_LIBRARY_SLOTS(VIRAZAP_MSPACK_FUNCTIONS);
plat::Library libmspack = {VIRAZAP_LIBMSPACK_SONAME, NAMES, slots, FUNCTION_COUNT, 0, {}};

using Source = plat::ArchiveState::MspackSource;

struct File {
    const Source* source;
    uint64_t pos;
};

const char* NameOf(const Source* s) { return reinterpret_cast<const char*>(s); }

struct mspack_file* Open(struct mspack_system*, const char* name, int mode) {
    const Source* s = reinterpret_cast<const Source*>(name);
    if (!s || s->output != (mode == MSPACK_SYS_OPEN_WRITE)) return nullptr;
    File* f = static_cast<File*>(malloc(sizeof(File)));
    if (!f) return nullptr;
    f->source = s;
    f->pos = 0;
    return reinterpret_cast<struct mspack_file*>(f);
}

void Close(struct mspack_file* file) { free(file); }

int Read(struct mspack_file* file, void* buf, int bytes) {
    File* f = reinterpret_cast<File*>(file);
    if (bytes < 0 || f->source->output) return -1;
    long n = plat::ReadHost(f->source->fd, buf, size_t(bytes), f->source->origin + f->pos);
    if (n > 0) f->pos += uint64_t(n);
    return int(n);
}

int Write(struct mspack_file* file, void* buf, int bytes) {
    File* f = reinterpret_cast<File*>(file);
    const Source* s = f->source;
    if (bytes < 0 || !s->output || f->pos + uint64_t(bytes) > s->limit) return -1;
    if (!plat::WriteHost(s->fd, buf, size_t(bytes), f->pos)) return -1;
    f->pos += uint64_t(bytes);
    return bytes;
}

int Seek(struct mspack_file* file, off_t offset, int mode) {
    File* f = reinterpret_cast<File*>(file);
    int64_t base = 0;
    if (mode == MSPACK_SYS_SEEK_CUR) base = int64_t(f->pos);
    if (mode == MSPACK_SYS_SEEK_END) {
        int64_t length = plat::HostLength(f->source->fd);
        if (length < 0) return -1;
        base = length - int64_t(f->source->origin);
    }
    // Offsets come from the archive's own fields: none may wrap.
    if (offset < 0 ? base < -int64_t(offset) : int64_t(offset) > INT64_MAX - base) return -1;
    f->pos = uint64_t(base + offset);
    return 0;
}

off_t Tell(struct mspack_file* file) { return off_t(reinterpret_cast<File*>(file)->pos); }

void Message(struct mspack_file*, const char*, ...) {}
void* Alloc(struct mspack_system*, size_t bytes) { return malloc(bytes); }
void Free(void* p) { free(p); }
void Copy(void* from, void* to, size_t bytes) { memmove(to, from, bytes); }

struct mspack_system host_files = {Open, Close, Read, Write, Seek, Tell, Message, Alloc, Free, Copy, nullptr};

bool MspackLoaded() {
    bool asked = libmspack.state != 0;
    if (plat::LoadLibrary(libmspack)) return true;
    if (!asked)
        plat::ScreenAside("Containers: libmspack cannot be loaded (" + libmspack.why +
                          "), COMPRESS files and some cabinets are not opened");
    return false;
}

uint16_t DosTime(int h, int m, int s) { return uint16_t(((h & 31) << 11) | ((m & 63) << 5) | ((s & 63) / 2)); }
uint16_t DosDate(int y, int m, int d) {
    return uint16_t(((y < 1980 ? 0 : (y - 1980) & 127) << 9) | ((m & 15) << 5) | (d & 31));
}

// SETUP.EX_ holds SETUP.EXE: COMPRESS keeps the letter it replaced by "_"
// in its header, in the case of the letters before it. Without a letter,
// or a name that does not end in "_", the name stands as it is; so does a
// "letter" that is no printable character, or would make a directory.
std::string RestoredName(const std::string& name, char missing) {
    bool letter_ok = missing > ' ' && missing < 0x7F && missing != '/' && missing != '\\' && missing != '.';
    if (!letter_ok || name.empty() || name.back() != '_') return name;
    std::string restored = name;
    bool lower = name.size() > 1 && name[name.size() - 2] >= 'a' && name[name.size() - 2] <= 'z';
    char letter = missing;
    if (lower && letter >= 'A' && letter <= 'Z') letter = char(letter - 'A' + 'a');
    if (!lower && letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    restored.back() = letter;
    return restored;
}

}  // namespace

namespace plat {

bool IsCompressFile(const uint8_t* at, size_t len) {
    return len >= 8 && (memcmp(at, "SZDD\x88\xF0\x27\x33", 8) == 0 || memcmp(at, "KWAJ\x88\xF0\x27\xD1", 8) == 0 ||
                        memcmp(at, "SZ \x88\xF0\x27\x33\xD1", 8) == 0);
}

// The names libmspack is given: the container's bytes from the archive's
// start, and the member's temporary file.
static const char* Input(ArchiveState* a, const Container& c) {
    a->ms_in = Source();
    a->ms_in.fd = c.fd;
    a->ms_in.origin = a->origin;
    return NameOf(&a->ms_in);
}

static const char* Output(ArchiveState* a) {
    a->ms_out = Source();
    a->ms_out.fd = a->member_fd;
    a->ms_out.output = true;
    a->ms_out.limit = MEMBER_READ_LIMIT;
    return NameOf(&a->ms_out);
}

static bool IsKwaj(const Container& c, const ArchiveState* a) {
    uint8_t first[4];
    return ReadHost(c.fd, first, sizeof first, a->origin) == 4 && memcmp(first, "KWAJ", 4) == 0;
}

// The one member decompressed whole into the member file.
static bool ExtractCompressFile(ArchiveState* a, const Container& c) {
    int err;
    if (IsKwaj(c, a)) {
        struct mskwaj_decompressor* d = mspack_create_kwaj_decompressor(&host_files);
        if (!d) return false;
        err = d->decompress(d, Input(a, c), Output(a));
        mspack_destroy_kwaj_decompressor(d);
    } else {
        struct msszdd_decompressor* d = mspack_create_szdd_decompressor(&host_files);
        if (!d) return false;
        err = d->decompress(d, Input(a, c), Output(a));
        mspack_destroy_szdd_decompressor(d);
    }
    return err == MSPACK_ERR_OK;
}

// One member, named by COMPRESS's rule; a KWAJ file may keep the name
// whole, and may not say its length: then it is decompressed here once,
// up to the limit (past it, the member cannot be read).
void ListCompressFile(ArchiveState* a, const Container& c) {
    if (!MspackLoaded()) return;
    std::string name = c.name;
    uint64_t length = 0;
    bool known = false;
    if (IsKwaj(c, a)) {
        struct mskwaj_decompressor* d = mspack_create_kwaj_decompressor(&host_files);
        if (!d) return;
        struct mskwajd_header* h = d->open(d, Input(a, c));
        if (h) {
            known = (h->headers & MSKWAJ_HDR_HASLENGTH) != 0;
            length = known && h->length > 0 ? uint64_t(h->length) : 0;
            if (h->filename && h->filename[0] && h->filename[0] != '.') name = h->filename;
            d->close(d, h);
        }
        mspack_destroy_kwaj_decompressor(d);
        if (!h) return;
    } else {
        struct msszdd_decompressor* d = mspack_create_szdd_decompressor(&host_files);
        if (!d) return;
        struct msszddd_header* h = d->open(d, Input(a, c));
        if (h) {
            known = true;
            length = h->length > 0 ? uint64_t(h->length) : 0;
            name = RestoredName(name, h->missing_char);
            d->close(d, h);
        }
        mspack_destroy_szdd_decompressor(d);
        if (!h) return;
    }
    if (!known) {
        a->member_fd = NewTemporary();
        a->member_of = 0;
        a->member_whole = a->member_fd >= 0 && ExtractCompressFile(a, c);
        a->member_failed = !a->member_whole;
        int64_t had = a->member_whole ? HostLength(a->member_fd) : -1;
        a->member_have = had > 0 ? uint64_t(had) : 0;
        length = a->member_whole ? a->member_have : MEMBER_READ_LIMIT + 1;
    }
    a->readable = true;
    AddListedMember(a, name, length, 0, 0, 0);
}

// The cabinet opened by libmspack and kept; false when it is none.
static bool OpenCabinet(ArchiveState* a, const Container& c) {
    if (a->cabinet) return true;
    if (!MspackLoaded()) return false;
    if (!a->cab_reader) a->cab_reader = mspack_create_cab_decompressor(&host_files);
    if (!a->cab_reader) return false;
    a->cabinet = a->cab_reader->open(a->cab_reader, Input(a, c));
    return a->cabinet != nullptr;
}

// libarchive reads stored and MSZIP folders; Quantum and LZX, the
// compressions of Microsoft's own setup disks, are read by libmspack.
bool CabinetNeedsMspack(ArchiveState* a, const Container& c) {
    if (!OpenCabinet(a, c)) return false;
    for (struct mscabd_folder* f = a->cabinet->folders; f; f = f->next) {
        int method = MSCABD_COMP_METHOD(f->comp_type);
        if (method == MSCAB_COMP_QUANTUM || method == MSCAB_COMP_LZX) return true;
    }
    return false;
}

void ListCabinet(ArchiveState* a, const Container& c) {
    if (!OpenCabinet(a, c)) return;
    a->readable = true;
    a->cab_files.clear();
    for (struct mscabd_file* f = a->cabinet->files; f; f = f->next) {
        if (a->cab_files.size() == MEMBERS_LISTED) {
            a->broken = true;
            break;
        }
        uint32_t member = uint32_t(a->cab_files.size());
        a->cab_files.push_back(f);
        AddListedMember(a, f->filename ? f->filename : "", f->length, member, DosTime(f->time_h, f->time_m, f->time_s),
                        DosDate(f->date_y, f->date_m, f->date_d));
    }
}

// A COMPRESS file has no checksum: one cut short decompresses to less than
// its header says, and that is its break.
bool ExtractWithMspack(ArchiveState* a, const Container& c, uint32_t member, uint64_t length) {
    bool done;
    if (a->cabinet) {
        done = member < a->cab_files.size() &&
               a->cab_reader->extract(a->cab_reader, a->cab_files[member], Output(a)) == MSPACK_ERR_OK;
    } else {
        done = member == 0 && ExtractCompressFile(a, c);
    }
    int64_t had = done ? HostLength(a->member_fd) : -1;
    a->member_have = had > 0 ? uint64_t(had) : 0;
    a->member_whole = done && a->member_have == length;
    return a->member_whole;
}

void ForgetMspack(ArchiveState* a) {
    if (a->cabinet) a->cab_reader->close(a->cab_reader, a->cabinet);
    if (a->cab_reader) mspack_destroy_cab_decompressor(a->cab_reader);
    a->cabinet = nullptr;
    a->cab_reader = nullptr;
    a->cab_files.clear();
}

}  // namespace plat

// Each call goes to the library's function of the same name; before the
// library is loaded a call fails as libmspack's own do when memory runs out.

extern "C" {

VIRAZAP_HIDDEN struct mscab_decompressor* mspack_create_cab_decompressor(struct mspack_system* sys) {
    return VIRAZAP_LIBRARY_CALL(mspack_create_cab_decompressor, nullptr, sys);
}
VIRAZAP_HIDDEN void mspack_destroy_cab_decompressor(struct mscab_decompressor* self) {
    if (slots[I_mspack_destroy_cab_decompressor]) VIRAZAP_LIBRARY_FUNCTION(mspack_destroy_cab_decompressor)(self);
}
VIRAZAP_HIDDEN struct msszdd_decompressor* mspack_create_szdd_decompressor(struct mspack_system* sys) {
    return VIRAZAP_LIBRARY_CALL(mspack_create_szdd_decompressor, nullptr, sys);
}
VIRAZAP_HIDDEN void mspack_destroy_szdd_decompressor(struct msszdd_decompressor* self) {
    if (slots[I_mspack_destroy_szdd_decompressor]) VIRAZAP_LIBRARY_FUNCTION(mspack_destroy_szdd_decompressor)(self);
}
VIRAZAP_HIDDEN struct mskwaj_decompressor* mspack_create_kwaj_decompressor(struct mspack_system* sys) {
    return VIRAZAP_LIBRARY_CALL(mspack_create_kwaj_decompressor, nullptr, sys);
}
VIRAZAP_HIDDEN void mspack_destroy_kwaj_decompressor(struct mskwaj_decompressor* self) {
    if (slots[I_mspack_destroy_kwaj_decompressor]) VIRAZAP_LIBRARY_FUNCTION(mspack_destroy_kwaj_decompressor)(self);
}

}  // extern "C"
