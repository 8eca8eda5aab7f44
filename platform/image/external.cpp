// Disks and CDs The Sleuth Kit cannot open by name, handed to it as an
// external image: it reads their bytes through ReadExternal and finds the
// partitions and file systems on them as on any disk. CD dumps are read
// this way rather than through libiso9660 so that a dump's ISO 9660 (or
// hybrid, or FAT) file system is listed by the very code that lists a
// cooked .ISO, names, order and all; libcdio only turns tracks into
// sectors. None of these is ever written.
#include <cdio/cdio.h>
#include <libqcow.h>

#include <cstring>

#include "platform/image/image.h"

namespace plat {

enum class Dump : uint8_t { RawCd, Sheet, Vdi, Qcow };

struct External {
    TSK_IMG_INFO info;  // first: TSK hands this back to the callbacks
    Dump kind = Dump::RawCd;
    const HostImage* host = nullptr;
    RawCd raw;
    VdiDisk vdi;
    CdIo_t* cd = nullptr;
    lsn_t first = 0;        // the track's first sector
    uint64_t sectors = 0;   // and its length
    libqcow_file_t* qcow = nullptr;
    libqcow_file_t* parent = nullptr;
};

constexpr uint32_t CD_DATA = 2048;

static void CloseQcow(libqcow_file_t** f) {
    if (!*f) return;
    libqcow_file_close(*f, nullptr);
    libqcow_file_free(f, nullptr);
}

static void Release(External* e) {
    if (e->cd) cdio_destroy(e->cd);
    CloseQcow(&e->qcow);
    CloseQcow(&e->parent);
    delete e;
}

static void CloseExternal(TSK_IMG_INFO* img) { Release(reinterpret_cast<External*>(img)); }

// Whole sectors of the track, a partial first or last one through a
// sector of its own.
static long ReadTrack(const External& e, uint8_t* buf, size_t count, uint64_t offset) {
    uint64_t size = e.sectors * CD_DATA;
    if (offset >= size) return 0;
    if (count > size - offset) count = size_t(size - offset);
    size_t done = 0;
    uint8_t one[CD_DATA];
    while (done < count) {
        uint64_t at = offset + done, sector = at / CD_DATA, within = at % CD_DATA;
        lsn_t lsn = lsn_t(e.first + int64_t(sector));
        size_t whole = within == 0 ? (count - done) / CD_DATA : 0;
        if (whole) {
            if (cdio_read_data_sectors(e.cd, buf + done, lsn, CD_DATA, uint32_t(whole)) != DRIVER_OP_SUCCESS)
                return done ? long(done) : -1;
            done += whole * CD_DATA;
            continue;
        }
        size_t want = size_t(std::min<uint64_t>(count - done, CD_DATA - within));
        if (cdio_read_data_sectors(e.cd, one, lsn, CD_DATA, 1) != DRIVER_OP_SUCCESS) return done ? long(done) : -1;
        memcpy(buf + done, one + within, want);
        done += want;
    }
    return long(done);
}

static ssize_t ReadExternal(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
    const External& e = *reinterpret_cast<External*>(img);
    if (off < 0) return -1;
    uint8_t* out = reinterpret_cast<uint8_t*>(buf);
    switch (e.kind) {
        case Dump::RawCd: return ReadRawCd(*e.host, e.raw, out, len, uint64_t(off));
        case Dump::Vdi: return ReadVdi(*e.host, e.vdi, out, len, uint64_t(off));
        case Dump::Sheet: return ReadTrack(e, out, len, uint64_t(off));
        case Dump::Qcow: {
            if (off >= img->size) return 0;
            if (len > uint64_t(img->size - off)) len = size_t(img->size - off);
            libqcow_error_t* error = nullptr;
            ssize_t n = libqcow_file_read_buffer_at_offset(e.qcow, buf, len, off, &error);
            libqcow_error_free(&error);
            return n;
        }
    }
    return -1;
}

static void StatExternal(TSK_IMG_INFO*, FILE*) {}

// Which sheet a text is: a cue sheet, a cdrdao table of contents, or
// neither; the first words of its lines tell.
enum class Sheet : uint8_t { None, Cue, Toc };

static Sheet SheetOf(const uint8_t* b, size_t len) {
    if (memchr(b, 0, len)) return Sheet::None;
    std::string text(reinterpret_cast<const char*>(b), len);
    if (text.find("CD_ROM") != std::string::npos || text.find("CD_DA") != std::string::npos)
        return text.find("TRACK MODE") != std::string::npos || text.find("TRACK AUDIO") != std::string::npos
                   ? Sheet::Toc : Sheet::None;
    return text.find("FILE") != std::string::npos && text.find("TRACK") != std::string::npos ? Sheet::Cue
                                                                                            : Sheet::None;
}

static uint32_t GetBig32(const uint8_t* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// A Nero image ends with the place of its chunks: "NER5" and a 64-bit
// offset, or (older) "NERO" and a 32-bit one; either inside the file.
static bool NeroFooter(const HostImage& h, uint64_t size) {
    uint8_t tail[12];
    if (size < sizeof tail || ReadImage(h, tail, sizeof tail, size - sizeof tail) != long(sizeof tail)) return false;
    if (memcmp(tail, "NER5", 4) == 0)
        return GetBig32(tail + 4) == 0 && GetBig32(tail + 8) < size;
    return memcmp(tail + 4, "NERO", 4) == 0 && GetBig32(tail + 8) < size;
}

// The data tracks of the disc libcdio opened, in order.
static std::vector<track_t> DataTracks(CdIo_t* cd) {
    std::vector<track_t> tracks;
    track_t first = cdio_get_first_track_num(cd), count = cdio_get_num_tracks(cd);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) return tracks;
    for (unsigned t = first; t < unsigned(first) + count && t <= CDIO_CD_MAX_TRACKS; t++) {
        track_format_t f = cdio_get_track_format(cd, track_t(t));
        if (f == TRACK_FORMAT_DATA || f == TRACK_FORMAT_XA) tracks.push_back(track_t(t));
    }
    return tracks;
}

// The sheet's n-th data track (volume 0 or 1: the first).
static bool OpenSheet(Volume& v, External* e, Sheet sheet, bool nero) {
    std::string why;
    if (!CdioLoaded(&why)) {
        v.external_why = "libcdio cannot be loaded (" + why + ")";
        return false;
    }
    if (nero) {
        e->cd = cdio_open_nrg(v.image->host.bound);
    } else if (SheetCopy copied; CopySheet(v, sheet == Sheet::Toc, &copied)) {
        const char* copy = copied.sheet.c_str();
        e->cd = sheet == Sheet::Toc ? cdio_open_cdrdao(copy) : cdio_open_cue(copy);
        RemoveSheet(&copied);  // libcdio reads the track files by the names the copy gave
    }
    if (!e->cd) {
        v.external_why = nero ? "a Nero image libcdio cannot read"
                              : "a CD sheet whose track files libcdio cannot open or read";
        return false;
    }
    std::vector<track_t> tracks = DataTracks(e->cd);
    v.tracks = unsigned(tracks.size());
    unsigned n = v.number ? v.number : 1;
    if (n > tracks.size()) {
        v.external_why = tracks.empty() ? "a CD without a data track" : "no data track " + std::to_string(n);
        return false;
    }
    lsn_t first = cdio_get_track_lsn(e->cd, tracks[n - 1]), last = cdio_get_track_last_lsn(e->cd, tracks[n - 1]);
    if (first == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || last < first) {
        v.external_why = "a data track of no sectors";
        return false;
    }
    e->first = first;
    e->sectors = uint64_t(last - first) + 1;
    e->info.size = TSK_OFF_T(e->sectors * CD_DATA);
    return true;
}

// A qcow2 disk's backing file is read only when it lies beside it, under
// the name the disk gives (a name with a directory in it is refused), and
// is itself a qcow2 disk that libqcow opens.
static std::string BackingName(const HostImage& h, uint64_t size) {
    uint8_t header[20];
    if (ReadImage(h, header, sizeof header, 0) != long(sizeof header)) return "";
    uint64_t at = (uint64_t(GetBig32(header + 8)) << 32) | GetBig32(header + 12);
    uint32_t length = GetBig32(header + 16);
    if (at == 0) return "";
    if (length == 0 || length > 1023 || at > size || length > size - at) return "/";
    std::string name(length, '\0');
    if (ReadImage(h, &name[0], length, at) != long(length)) return "/";
    return name;
}

static bool OpenQcowFile(libqcow_file_t** f, const char* name) {
    libqcow_error_t* error = nullptr;
    bool ok = libqcow_file_initialize(f, &error) == 1 && libqcow_file_open(*f, name, LIBQCOW_OPEN_READ, &error) == 1;
    libqcow_error_free(&error);
    if (!ok && *f) libqcow_file_free(f, nullptr);
    if (!ok) *f = nullptr;
    return ok;
}

static bool OpenQcow(Volume& v, External* e, uint64_t size) {
    std::string why;
    if (!QcowLoaded(&why)) {
        v.external_why = "libqcow cannot be loaded (" + why + ")";
        return false;
    }
    std::string backing = BackingName(*e->host, size);
    if (!backing.empty()) {
        size_t slash = v.file.rfind('/');
        std::string beside = (slash == std::string::npos ? std::string() : v.file.substr(0, slash + 1)) + backing;
        bool plain = backing.find('/') == std::string::npos && backing.find('\0') == std::string::npos;
        uint8_t magic[4];
        HostImage b;
        bool there = plain && OpenImage(beside.c_str(), &b) == ImageTrouble::None;
        bool qcow = there && ReadImage(b, magic, 4, 0) == 4 && memcmp(magic, "QFI\xfb", 4) == 0 &&
                    BackingName(b, b.seen[2]).empty();
        if (there) CloseImage(&b);
        if (!qcow || !OpenQcowFile(&e->parent, beside.c_str())) {
            v.external_why = "a qcow2 disk whose backing file is not beside it";
            return false;
        }
    }
    if (!OpenQcowFile(&e->qcow, e->host->bound)) {
        v.external_why = "a qcow2 disk libqcow cannot read";
        return false;
    }
    libqcow_error_t* error = nullptr;
    size64_t media = 0;
    bool ok = (!e->parent || libqcow_file_set_parent_file(e->qcow, e->parent, &error) == 1) &&
              libqcow_file_get_media_size(e->qcow, &media, &error) == 1 && media > 0 &&
              media < (uint64_t(1) << 62);
    libqcow_error_free(&error);
    if (!ok) v.external_why = "a qcow2 disk libqcow cannot read";
    e->info.size = TSK_OFF_T(media);
    return ok;
}

TSK_IMG_INFO* OpenExternalImage(Volume& v, bool* tried) {
    *tried = false;
    if (!v.image) return nullptr;
    const HostImage& h = v.image->host;
    uint64_t size = h.seen[2];
    uint8_t first[0x200 + 0x1000];
    long n = ReadImage(h, first, sizeof first, 0);
    if (n <= 0) return nullptr;
    size_t len = size_t(n);
    External* e = new External();
    e->host = &h;
    Sheet sheet = Sheet::None;
    bool nero = false;
    unsigned sector = 512;
    bool ok = false;
    // libcdio reads a Nero image of raw sectors by its chunks; one of
    // cooked sectors begins with its ISO 9660 disc, which The Sleuth Kit
    // reads as it is.
    bool raw = IsRawCd(first, len);
    if (raw && (nero = NeroFooter(h, size))) {
        e->kind = Dump::Sheet;
        sector = CD_DATA;
        ok = OpenSheet(v, e, sheet, nero);
    } else if (raw) {
        e->kind = Dump::RawCd;
        sector = CD_DATA;
        ok = ReadRawCdLayout(first, len, size, &e->raw);
        e->info.size = TSK_OFF_T(e->raw.sectors * CD_DATA);
        if (!ok) v.external_why = "a CD dump of raw sectors whose second sector is not one";
    } else if (IsVdi(first, len)) {
        e->kind = Dump::Vdi;
        ok = ReadVdiHeader(first, len, size, &e->vdi) && ReadVdiMap(h, &e->vdi);
        e->info.size = TSK_OFF_T(e->vdi.size);
        if (!ok) v.external_why = "a VDI disk whose header or block map is damaged";
    } else if (len >= 8 && memcmp(first, "QFI\xfb", 4) == 0 && (first[7] == 2 || first[7] == 3)) {
        e->kind = Dump::Qcow;
        ok = OpenQcow(v, e, size);
    } else if ((sheet = SheetOf(first, len)) != Sheet::None) {
        e->kind = Dump::Sheet;
        sector = CD_DATA;
        ok = OpenSheet(v, e, sheet, nero);
    } else {
        delete e;
        return nullptr;
    }
    *tried = true;
    TSK_IMG_INFO* img = ok ? tsk_img_open_external(e, e->info.size, sector, ReadExternal, CloseExternal, StatExternal)
                           : nullptr;
    if (!img) Release(e);
    return img;
}

}  // namespace plat
