/* The least work a scan of a tree for the two entry-code signatures can do,
 * for comparison: one walk, and per file one open, one 4 KiB read, the
 * entry point translated from the headers in that block, one read of the
 * 2500 bytes there (none when the block holds them), one close.
 *
 *   vz-baseline [-j THREADS] ROOT
 *
 * With -j above 1 the walk hands file names to that many threads. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Walks a tree and counts regular files, PE files and files whose entry code holds a signature.
   With one thread, walk opens files relative to its directory descriptor and calls scan itself.
   With more, walk pushes full path names, workers pop and scan them, and main sums their counts
   after joining. The queue and its flags are shared under q_lock, while each worker has its own
   counts. */
#define BLOCK 4096
#define REGION 2500
#define QUEUE 4096

static const uint8_t sig1[20] = {0x55, 0x8D, 0x44, 0x24, 0xF8, 0x33, 0xDB, 0x64, 0x87, 0x03,
                                 0xE8, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x8D, 0x4B, 0x42, 0x51};
static const uint8_t sig2[20] = {0x55, 0x8D, 0x44, 0x24, 0xF8, 0x2B, 0xDB, 0x64, 0x87, 0x03,
                                 0xE8, 0x00, 0x00, 0x00, 0x00, 0x5B, 0x8D, 0x4B, 0x42, 0x51};

struct counts {
    long files, pe, found;
};

/* The top byte is cast before the shift because 0x80 or more shifted by 24 would overflow an int. */
static uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* Bytes at off of the file: from the block when it holds them, else read. */
static int fetch(int fd, const uint8_t* blk, long n, uint32_t off, void* out, size_t len) {
    /* Summed in 64 bits: in 32, offset 0xFFFFFFFC plus 4 would wrap to 0 and pass. */
    if ((uint64_t)off + len <= (uint64_t)n) {
        memcpy(out, blk + off, len);
        return 1;
    }
    if (n < BLOCK) return 0; /* the file ends within the block */
    /* A range that straddles the block's end is read whole, and a short read counts as failure. */
    return pread(fd, out, len, off) == (ssize_t)len;
}

static void scan(int fd, struct counts* c) {
    uint8_t blk[BLOCK], region[REGION], field[40];
    c->files++;
    long n = pread(fd, blk, BLOCK, 0);
    if (n < 64 || blk[0] != 'M' || blk[1] != 'Z') return;
    uint32_t lfa = get32(blk + 0x3C);
    if (!fetch(fd, blk, n, lfa, field, 4) || memcmp(field, "PE\0\0", 4) != 0) return;
    c->pe++;
    if (!fetch(fd, blk, n, lfa + 4, field, 20)) return;
    unsigned sections = field[2] | field[3] << 8;
    uint32_t ep = 0;
    uint8_t opt[24];
    if (fetch(fd, blk, n, lfa + 24, opt, sizeof opt)) ep = get32(opt + 16);
    /* If no section holds the entry point, its address serves as the file offset. */
    uint32_t off = ep;
    for (unsigned i = 0; i < sections && i < 96; i++) {
        /* 248 is the 4-byte signature, the 20-byte file header and a 224-byte PE32 optional
           header. With lfa 128, section 2 lies at 128 + 248 + 80 = 456. */
        if (!fetch(fd, blk, n, lfa + 248 + 40 * i, field, 40)) break;
        uint32_t va = get32(field + 12), raw = get32(field + 16), ptr = get32(field + 20);
        if (ep >= va && ep <= va + raw) {
            /* With ep 0x1200, va 0x1000 and ptr 0x400 the offset is 0x600. */
            off = ep - va + ptr;
            break;
        }
    }
    long got;
    const uint8_t* at;
    /* In a full block, 1596 is the last offset served from memory (1596 + 2500 = 4096). A
       3000-byte file with offset 2000 gives the 1000 bytes left. */
    if ((uint64_t)off + REGION <= (uint64_t)n || (n < BLOCK && off <= (uint64_t)n)) {
        at = blk + off;
        got = (uint64_t)off + REGION <= (uint64_t)n ? REGION : n - off;
    } else {
        got = pread(fd, region, REGION, off);
        at = region;
    }
    /* Also stops a failed read's -1 from reaching memmem as a huge length. */
    if (got < 20) return;
    if (memmem(at, got, sig1, 20) || memmem(at, got, sig2, 20)) c->found++;
}

/* ---- the threaded form: a bounded queue of names ---- */
static char* queue[QUEUE];
/* q_head indexes the oldest name; q_lock guards all three. */
static int q_head, q_count, q_done;
static pthread_mutex_t q_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t q_nonempty = PTHREAD_COND_INITIALIZER, q_nonfull = PTHREAD_COND_INITIALIZER;

/* Blocks while the queue is full, which bounds memory when the walk outruns the workers. The
   string then belongs to the worker that pops it. */
static void push(char* path) {
    pthread_mutex_lock(&q_lock);
    while (q_count == QUEUE) pthread_cond_wait(&q_nonfull, &q_lock);
    /* With q_head 4095 and one name queued, the next goes to slot 0. */
    queue[(q_head + q_count++) % QUEUE] = path;
    pthread_cond_signal(&q_nonempty);
    pthread_mutex_unlock(&q_lock);
}

/* Returns NULL only once the queue is empty and q_done is set, so names still queued at the end
   are handed out first. */
static char* pop(void) {
    pthread_mutex_lock(&q_lock);
    while (q_count == 0 && !q_done) pthread_cond_wait(&q_nonempty, &q_lock);
    char* p = NULL;
    if (q_count) {
        p = queue[q_head];
        q_head = (q_head + 1) % QUEUE;
        q_count--;
        pthread_cond_signal(&q_nonfull);
    }
    pthread_mutex_unlock(&q_lock);
    return p;
}

static void* worker(void* arg) {
    struct counts* c = arg;
    /* The free sits in the loop's step so that continue after a failed open releases the name too. */
    for (char* p; (p = pop()) != NULL; free(p)) {
        int fd = open(p, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        scan(fd, c);
        close(fd);
    }
    return NULL;
}

static int threads = 1;

static void walk(int dirfd, const char* path, struct counts* c) {
    /* Opens a second descriptor because closedir closes the one given to fdopendir; dirfd stays
       the caller's to close. */
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? NULL : fdopendir(fd);
    if (!d) return;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        /* Following "." or ".." would recurse without end. */
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        unsigned char type = e->d_type;
        /* Some file systems give no type in readdir. Symbolic links are not followed here and stay
           DT_UNKNOWN, so they are skipped. */
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            char* subpath = NULL;
            /* One thread opens by descriptor and needs no path string. */
            if (threads > 1 && asprintf(&subpath, "%s/%s", path, e->d_name) < 0) subpath = NULL;
            walk(sub, subpath ? subpath : path, c);
            free(subpath);
            close(sub);
        } else if (type == DT_REG) {
            if (threads > 1) {
                char* p;
                if (asprintf(&p, "%s/%s", path, e->d_name) >= 0) push(p);
                continue;
            }
            int f = openat(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (f < 0) continue;
            scan(f, c);
            close(f);
        }
    }
    closedir(d);
}

int main(int argc, char** argv) {
    int opt;
    while ((opt = getopt(argc, argv, "j:")) != -1) {
        if (opt == 'j') threads = atoi(optarg);
        else return 2;
    }
    /* atoi gives 0 for text that is no number, which is refused here. */
    if (optind + 1 != argc || threads < 1 || threads > 256) {
        fprintf(stderr, "usage: vz-baseline [-j THREADS] ROOT\n");
        return 2;
    }
    const char* root = argv[optind];
    int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        perror(root);
        return 2;
    }
    struct counts total = {0, 0, 0};
    if (threads == 1) {
        walk(fd, root, &total);
    } else {
        pthread_t* t = calloc((size_t)threads, sizeof *t);
        struct counts* each = calloc((size_t)threads, sizeof *each);
        for (int i = 0; i < threads; i++) pthread_create(&t[i], NULL, worker, &each[i]);
        walk(fd, root, &total);
        pthread_mutex_lock(&q_lock);
        /* Set under the lock, so a worker cannot test q_done, miss the wakeup and then sleep
           forever. Broadcast, since several may be waiting. */
        q_done = 1;
        pthread_cond_broadcast(&q_nonempty);
        pthread_mutex_unlock(&q_lock);
        for (int i = 0; i < threads; i++) {
            /* A worker's counts are final only after its join. */
            pthread_join(t[i], NULL);
            total.files += each[i].files;
            total.pe += each[i].pe;
            total.found += each[i].found;
        }
        free(t);
        free(each);
    }
    close(fd);
    printf("%ld files, %ld PE files, %ld infected\n", total.files, total.pe, total.found);
    return total.found ? 1 : 0;
}
