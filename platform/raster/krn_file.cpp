// File handles of the raster kernel: read-only files opened by a UTF-16 name,
// and read-only files over bytes held in memory.
//
// A handle is the address of a small object with a magic, so that 0 and
// handles of the wrong kind are rejected. The objects come from krnAlloc under
// the kernel's tag, so a file left open shows as a live block.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include "krn_internal.h"

namespace {

constexpr uint32_t kFileMagic = 0x4c464b52u;  // "RKFL"

struct FileObject {
    uint32_t magic;
    int32_t fd;  // -1 for a memory file
    const unsigned char* data;
    uint64_t size;
    uint64_t pos;
};

FileObject* fileOf(KrnFile handle) {
    if (handle == KRN_INVALID_FILE) return nullptr;
    FileObject* f = reinterpret_cast<FileObject*>(static_cast<uintptr_t>(handle));
    return f->magic == kFileMagic ? f : nullptr;
}

// UTF-16 to UTF-8; a lone surrogate is kept as its own three-byte form so that
// no two different names map to the same bytes. Returns null when out of memory.
char* toUtf8(const uint16_t* name) {
    size_t len = 0;
    while (name[len]) ++len;
    if (len > (SIZE_MAX - 1) / 3) return nullptr;
    char* out = static_cast<char*>(malloc(len * 3 + 1));
    if (!out) return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        uint32_t c = name[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
            ++i;
        }
        if (c < 0x80) {
            out[o++] = static_cast<char>(c);
        } else if (c < 0x800) {
            out[o++] = static_cast<char>(0xC0 | (c >> 6));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[o++] = static_cast<char>(0xE0 | (c >> 12));
            out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[o++] = static_cast<char>(0xF0 | (c >> 18));
            out[o++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[o++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out[o] = 0;
    return out;
}

FileObject* newFile() {
    FileObject* f = static_cast<FileObject*>(krnAlloc(1, sizeof(FileObject), __LINE__, KRN_TAG));
    if (!f) return nullptr;
    f->magic = kFileMagic;
    f->fd = -1;
    f->data = nullptr;
    f->size = 0;
    f->pos = 0;
    return f;
}

}  // namespace

extern "C" {

KrnFile krnOpenFile(const uint16_t* name, uint32_t flags, uint32_t permission) {
    krnTrace("krnOpenFile");
    // Only reading is offered: the binary flag and read permission are what
    // callers pass; anything asking for more is refused.
    if (!name || !name[0]) return KRN_INVALID_FILE;
    if ((flags & ~KRN_OPEN_BINARY) != 0 || (permission & ~KRN_OPEN_READ) != 0) return KRN_INVALID_FILE;
    char* path = toUtf8(name);
    if (!path) return KRN_INVALID_FILE;
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    free(path);
    if (fd < 0) return KRN_INVALID_FILE;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return KRN_INVALID_FILE;
    }
    FileObject* f = newFile();
    if (!f) {
        close(fd);
        return KRN_INVALID_FILE;
    }
    f->fd = fd;
    return static_cast<KrnFile>(reinterpret_cast<uintptr_t>(f));
}

KrnFile krnOpenMemoryFile(const void* data, uint64_t size) {
    krnTrace("krnOpenMemoryFile");
    if (!data && size) return KRN_INVALID_FILE;
    if (size > static_cast<uint64_t>(INT64_MAX)) return KRN_INVALID_FILE;
    FileObject* f = newFile();
    if (!f) return KRN_INVALID_FILE;
    f->data = static_cast<const unsigned char*>(data);
    f->size = size;
    return static_cast<KrnFile>(reinterpret_cast<uintptr_t>(f));
}

int32_t krnCloseFile(KrnFile file) {
    krnTrace("krnCloseFile");
    FileObject* f = fileOf(file);
    if (!f) return STATUS_FILE_ERROR;
    int32_t status = STATUS_SUCCESS;
    if (f->fd >= 0 && close(f->fd) != 0 && errno != EINTR) status = STATUS_FILE_ERROR;
    f->magic = 0;
    krnFree(f, __LINE__, KRN_TAG);
    return status;
}

int64_t krnSeekFile(KrnFile file, int64_t offset, int32_t origin) {
    krnTrace("krnSeekFile");
    FileObject* f = fileOf(file);
    if (!f) return -1;
    if (f->fd >= 0) {
        int whence = origin == KRN_SEEK_SET   ? SEEK_SET
                     : origin == KRN_SEEK_CUR ? SEEK_CUR
                     : origin == KRN_SEEK_END ? SEEK_END
                                              : -1;
        if (whence < 0) return -1;
        off_t r = lseek(f->fd, static_cast<off_t>(offset), whence);
        return r < 0 ? -1 : static_cast<int64_t>(r);
    }
    int64_t base;
    switch (origin) {
        case KRN_SEEK_SET: base = 0; break;
        case KRN_SEEK_CUR: base = static_cast<int64_t>(f->pos); break;
        case KRN_SEEK_END: base = static_cast<int64_t>(f->size); break;
        default: return -1;
    }
    int64_t pos;
    if (__builtin_add_overflow(base, offset, &pos) || pos < 0) return -1;
    f->pos = static_cast<uint64_t>(pos);
    return pos;
}

uint32_t krnReadFile(KrnFile file, void* buffer, uint32_t byteCount) {
    krnTrace("krnReadFile");
    FileObject* f = fileOf(file);
    if (!f || !buffer || byteCount == 0) return 0;
    // A forced result is the count a read that stopped short returns.
    int32_t forced;
    if (krnTestTakeForced("krnReadFile", &forced))
        return forced < 0 ? 0u : std::min(static_cast<uint32_t>(forced), byteCount);
    if (f->fd < 0) {
        if (f->pos >= f->size) return 0;
        uint64_t left = f->size - f->pos;
        uint32_t n = left < byteCount ? static_cast<uint32_t>(left) : byteCount;
        memcpy(buffer, f->data + f->pos, n);
        f->pos += n;
        return n;
    }
    uint32_t done = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (done < byteCount) {
        ssize_t r = read(f->fd, out + done, byteCount - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint32_t>(r);
    }
    return done;
}

}  // extern "C"
