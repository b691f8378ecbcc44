// LD_PRELOAD for the stand-in port's tests: the one file named by
// WIRELARK_STAND_DEVICE is reported as the ppdev character device 99:0 by
// every stat call, so the program's own device check runs unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// The stand-in file, told by its device and inode.
static int known = 0;
static dev_t stand_dev;
static ino_t stand_ino;

static int (*real_stat)(const char*, struct stat*);
static int (*real_fstat)(int, struct stat*);
static int (*real_lstat)(const char*, struct stat*);
static int (*real_fstatat)(int, const char*, struct stat*, int);
static int (*real_statx)(int, const char*, int, unsigned, struct statx*);
// What programs built against a C library before 2.33 call instead.
static int (*real_xstat)(int, const char*, struct stat*);
static int (*real_fxstat)(int, int, struct stat*);
static int (*real_lxstat)(int, const char*, struct stat*);

// ISO C has no cast from dlsym's object pointer to a function pointer.
static void look_up(void* fn, size_t size, const char* name) {
    void* p = dlsym(RTLD_NEXT, name);
    memcpy(fn, &p, size);
}

// Where the file is now: a stand started again mounts a new file system,
// with a device number of its own.
static void find_stand(void) {
    const char* path = getenv("WIRELARK_STAND_DEVICE");
    struct stat st;
    if (path && real_stat && real_stat(path, &st) == 0) {
        stand_dev = st.st_dev;
        stand_ino = st.st_ino;
        known = 1;
    } else if (known == 0) {
        known = -1;
    }
}

static void init(void) {
    if (known) return;
    look_up(&real_stat, sizeof real_stat, "stat");
    look_up(&real_fstat, sizeof real_fstat, "fstat");
    look_up(&real_lstat, sizeof real_lstat, "lstat");
    look_up(&real_fstatat, sizeof real_fstatat, "fstatat");
    look_up(&real_statx, sizeof real_statx, "statx");
    look_up(&real_xstat, sizeof real_xstat, "__xstat");
    look_up(&real_fxstat, sizeof real_fxstat, "__fxstat");
    look_up(&real_lxstat, sizeof real_lxstat, "__lxstat");
    find_stand();
}

static int is_stand(dev_t dev, ino_t ino) {
    if (known == 1 && dev == stand_dev && ino == stand_ino) return 1;
    find_stand();
    return known == 1 && dev == stand_dev && ino == stand_ino;
}

static int fix(int rc, struct stat* st) {
    if (rc == 0 && is_stand(st->st_dev, st->st_ino)) {
        st->st_mode = (st->st_mode & 07777) | S_IFCHR;
        st->st_rdev = makedev(99, 0);
        st->st_size = 0;
    }
    return rc;
}

int stat(const char* path, struct stat* st) {
    init();
    return fix(real_stat(path, st), st);
}

int fstat(int fd, struct stat* st) {
    init();
    return fix(real_fstat(fd, st), st);
}

int lstat(const char* path, struct stat* st) {
    init();
    return fix(real_lstat(path, st), st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
    init();
    return fix(real_fstatat(dir, path, st, flags), st);
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* stx) {
    init();
    int rc = real_statx(dir, path, flags, mask, stx);
    if (rc == 0 && is_stand(makedev(stx->stx_dev_major, stx->stx_dev_minor), stx->stx_ino)) {
        stx->stx_mode = (unsigned short)((stx->stx_mode & 07777) | S_IFCHR);
        stx->stx_rdev_major = 99;
        stx->stx_rdev_minor = 0;
        stx->stx_size = 0;
    }
    return rc;
}

int __xstat(int ver, const char* path, struct stat* st) {
    init();
    if (!real_xstat) return -1;
    return fix(real_xstat(ver, path, st), st);
}

int __fxstat(int ver, int fd, struct stat* st) {
    init();
    if (!real_fxstat) return -1;
    return fix(real_fxstat(ver, fd, st), st);
}

int __lxstat(int ver, const char* path, struct stat* st) {
    init();
    if (!real_lxstat) return -1;
    return fix(real_lxstat(ver, path, st), st);
}
