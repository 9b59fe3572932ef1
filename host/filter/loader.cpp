#include "loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kernel/bytes.h"
#include "requests.h"

namespace naplps {
namespace fs = std::filesystem;

// ---- Filter ----------------------------------------------------------------

namespace {

std::string lastDlError() {
    const char* e = dlerror();
    return e ? std::string(e) : std::string("unknown error");
}

fs::path programFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

// The folders the dynamic linker searches for the program's own libraries,
// its run path included, with $ORIGIN expanded.
std::vector<std::string> programSearchPath() {
    std::vector<std::string> dirs;
    void* self = dlopen(nullptr, RTLD_NOW);
    if (!self) return dirs;
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                if (info->dls_serpath[i].dls_name && *info->dls_serpath[i].dls_name)
                    dirs.emplace_back(info->dls_serpath[i].dls_name);
    }
    dlclose(self);
    return dirs;
}

}  // namespace

Filter::Filter(const std::string& path) : path_(path) {
    // RTLD_LOCAL: the library's own symbols stay its own; only the three
    // exports are looked up, by name.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw FilterError("cannot load the filter '" + path + "': " + lastDlError());
    struct Export {
        const char* name;
        void** slot;
    };
    void* infoSym = nullptr;
    void* loadSym = nullptr;
    void* freeSym = nullptr;
    std::string missing;
    for (Export e : {Export{"fltInfo", &infoSym}, Export{"fltLoad", &loadSym}, Export{"fltFreeData", &freeSym}}) {
        dlerror();
        *e.slot = dlsym(library_, e.name);
        if (!*e.slot) missing += std::string(missing.empty() ? "" : ", ") + e.name;
    }
    if (!missing.empty()) {
        dlclose(library_);
        library_ = nullptr;
        throw FilterError("the filter '" + path + "' does not export " + missing);
    }
    info_ = reinterpret_cast<InfoFn>(infoSym);
    load_ = reinterpret_cast<LoadFn>(loadSym);
    free_ = reinterpret_cast<FreeFn>(freeSym);
}

Filter::~Filter() {
    if (library_) dlclose(library_);
}

std::unique_ptr<Filter> Filter::locate() {
    if (const char* env = std::getenv(kPathVariable); env && *env) return std::make_unique<Filter>(env);
    const fs::path beside = programFolder() / kLibraryName;
    std::error_code ec;
    if (!beside.empty() && fs::exists(beside, ec)) return std::make_unique<Filter>(beside.string());
    try {
        return std::make_unique<Filter>(kLibraryName);
    } catch (const FilterError&) {
        // An interposed dlopen (a sanitizer's, for one) searches from its own
        // library instead of the program's; walk the program's list instead.
        for (const std::string& dir : programSearchPath()) {
            const fs::path candidate = fs::path(dir) / kLibraryName;
            if (fs::exists(candidate, ec)) return std::make_unique<Filter>(candidate.string());
        }
        throw;
    }
}

// ---- Names and pictures -----------------------------------------------------

std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        auto cont = [&](size_t k) { return i + k < n && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
        auto byteAt = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            cp = ((c & 0x1Fu) << 6) | byteAt(1);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
            const uint32_t v = ((c & 0x0Fu) << 12) | (byteAt(1) << 6) | byteAt(2);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                len = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            const uint32_t v = ((c & 0x07u) << 18) | (byteAt(1) << 12) | (byteAt(2) << 6) | byteAt(3);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

bool hasNapExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    static const char kExt[] = ".nap";
    for (size_t i = 0; i < 4; ++i) {
        char c = name[dot + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExt[i]) return false;
    }
    return true;
}

Picture Picture::file(const std::string& path) {
    Picture p;
    p.name_ = path;
    p.wide_ = toUtf16(path);
    return p;
}

Picture Picture::memory(std::vector<unsigned char> bytes, const std::string& name) {
    Picture p;
    p.name_ = name;
    p.wide_ = toUtf16(name);
    p.inMemory_ = true;
    p.bytes_ = std::move(bytes);
    return p;
}

OpenPicture::OpenPicture(const Picture& picture, std::string* error) {
    if (picture.inMemory()) {
        file_ = krnOpenMemoryFile(picture.bytes().data(), picture.bytes().size());
        if (!ok() && error) *error = "cannot read it from memory";
        return;
    }
    // The kernel reports only an invalid handle; ask the system first so that
    // the message can say why.
    std::error_code ec;
    if (fs::is_directory(picture.name(), ec)) {
        if (error) *error = "it is a folder";
        return;
    }
    const int fd = ::open(picture.name().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return;
    }
    ::close(fd);
    file_ = krnOpenFile(reinterpret_cast<const uint16_t*>(picture.wideName().c_str()), KRN_OPEN_BINARY, KRN_OPEN_READ);
    if (!ok() && error) *error = "the raster kernel cannot open it";
}

OpenPicture::~OpenPicture() {
    if (ok()) krnCloseFile(file_);
}

// ---- Owned kernel and filter objects ---------------------------------------

CachedDocumentHandle::CachedDocumentHandle(CachedDocumentHandle&& other) noexcept
    : filter_(other.filter_), cached_(other.cached_) {
    other.cached_ = nullptr;
}

CachedDocumentHandle& CachedDocumentHandle::operator=(CachedDocumentHandle&& other) noexcept {
    if (this != &other) {
        reset();
        filter_ = other.filter_;
        cached_ = other.cached_;
        other.cached_ = nullptr;
    }
    return *this;
}

void CachedDocumentHandle::reset() {
    if (cached_ && filter_) filter_->freeData(cached_, 0);
    cached_ = nullptr;
}

VectorDocument::VectorDocument() : bytes_(new unsigned char[VECTOR_HANDLE_SIZE]()) {
    const int32_t status = vecInit(bytes_.get());
    if (status != STATUS_SUCCESS) {
        vecFree(bytes_.get());
        throw FilterError("cannot create a vector document: " + statusName(status));
    }
}

VectorDocument::~VectorDocument() { vecFree(bytes_.get()); }

// ---- Information query ------------------------------------------------------

uint32_t FileInfo::bytesPerRow() const {
    const uint32_t bits = static_cast<uint32_t>(bitsPerPixel) * static_cast<uint32_t>(width);
    return ((bits + 31u) >> 5) * 4u;
}

InfoRecords::InfoRecords(const std::u16string& name, KrnFile file, const InfoOptions& options) : name_(name) {
    InfoRequestFields f;
    f.name = name_.c_str();
    f.file = file;
    f.fileInfo = fileInfo_.data();
    f.cacheSlot = options.keepDocument ? cacheSlot_.data() : nullptr;
    f.resolution = resolution_.data();
    f.vectorHandle = options.vectorHandle;
    f.width = options.width;
    f.height = options.height;
    f.sizingMode = options.sizingMode;
    f.bitsPerPixel = options.bitsPerPixel;
    f.setOption = options.setOption;
    f.optionValue = options.optionValue;
    fillInfoRequest(request_.data(), f);
    fillResolution(resolution_.data(), options.xResolution, options.yResolution);
}

FileInfo InfoRecords::readFileInfo() const {
    const unsigned char* f = fileInfo_.data();
    FileInfo i;
    i.format = rdU32(f, FILE_INFO_FORMAT);
    i.width = rdI32(f, FILE_INFO_WIDTH);
    i.height = rdI32(f, FILE_INFO_HEIGHT);
    i.bitsPerPixel = rdI32(f, FILE_INFO_BPP);
    i.imageSize = rdU64(f, FILE_INFO_IMAGE_SIZE);
    i.rowOrder = rdU32(f, FILE_INFO_ROW_ORDER);
    i.colorOrder = rdU32(f, FILE_INFO_COLOR_ORDER);
    i.xResolution = rdI32(f, FILE_INFO_XRES);
    i.yResolution = rdI32(f, FILE_INFO_YRES);
    i.hasVectorBlock = rdU32(f, FILE_INFO_HAS_VECTOR_BLOCK);
    i.vectorBlockSize = rdU32(f, FILE_INFO_VECTOR_BLOCK_SIZE);
    i.minX = rdF64(f, FILE_INFO_MIN_CORNER);
    i.minY = rdF64(f, FILE_INFO_MIN_CORNER + 8);
    i.minZ = rdF64(f, FILE_INFO_MIN_CORNER + 16);
    i.maxX = rdF64(f, FILE_INFO_MAX_CORNER);
    i.maxY = rdF64(f, FILE_INFO_MAX_CORNER + 8);
    i.maxZ = rdF64(f, FILE_INFO_MAX_CORNER + 16);
    i.vectorLast = rdI32(f, FILE_INFO_VECTOR_LAST);
    return i;
}

void* InfoRecords::takeCachedDocument() {
    void* cached = rdPtr(cacheSlot_.data(), CACHE_SLOT_DOCUMENT);
    wrPtr(cacheSlot_.data(), CACHE_SLOT_DOCUMENT, nullptr);
    return cached;
}

InfoResult queryInfo(const Filter& filter, const Picture& picture, const InfoOptions& options) {
    InfoResult result;
    OpenPicture file(picture, &result.error);
    if (!file.ok()) {
        result.status = STATUS_FILE_ERROR;
        return result;
    }
    InfoRecords records(picture.wideName(), file.handle(), options);
    result.status = filter.info(records.request());
    // The slot is read whatever the status, so that nothing handed over is lost.
    result.cached = CachedDocumentHandle(filter, records.takeCachedDocument());
    if (result.status == STATUS_SUCCESS) result.info = records.readFileInfo();
    return result;
}

// ---- Loads -------------------------------------------------------------------

namespace {

// Where the row callback assembles the rows; reached through the request's
// user value, so that concurrent loads never share anything.
struct RowSink {
    RasterImage* image;
    uint32_t stride;
    int32_t rows;
    int32_t expected;  // the next row number
};

int32_t collectRow(uint64_t /*first*/, void* /*hostBitmap*/, void* row, int32_t flags, int32_t rowNumber,
                   int32_t rowsInBuffer, uint64_t user) {
    RowSink* sink = reinterpret_cast<RowSink*>(static_cast<uintptr_t>(user));
    if (!sink || !row || rowsInBuffer != 1 || rowNumber != sink->expected || rowNumber < 0 || rowNumber >= sink->rows)
        return STATUS_INVALID_PARAMETER;
    const bool first = (flags & ROW_FLAG_FIRST) != 0, last = (flags & ROW_FLAG_LAST) != 0;
    if ((flags & ROW_FLAGS_ALWAYS) != ROW_FLAGS_ALWAYS || first != (rowNumber == 0) ||
        last != (rowNumber == sink->rows - 1))
        return STATUS_INVALID_PARAMETER;
    // Call i carries the picture's line i counted from the top.
    std::memcpy(sink->image->pixels.data() + static_cast<size_t>(rowNumber) * sink->stride, row, sink->stride);
    ++sink->expected;
    ++sink->image->rowsDelivered;
    return STATUS_SUCCESS;
}

// The host's bitmap descriptor: its storage (a palette the filter copies in)
// is released with the object.
struct HostBitmap {
    std::array<unsigned char, BITMAP_HANDLE_SIZE> bytes{};
    bool initialised = false;
    ~HostBitmap() {
        if (initialised) krnFreeBitmap(bytes.data());
    }
};

}  // namespace

int32_t loadRaster(const Filter& filter, const Picture& picture, void* cachedDocument, const RasterOptions& options,
                   RasterImage& image) {
    image = RasterImage{};
    if (picture.inMemory() && !cachedDocument) return STATUS_INVALID_PARAMETER;
    if (options.width <= 0 || options.height <= 0) return STATUS_INVALID_PARAMETER;

    HostBitmap bitmap;
    const int32_t init =
        krnInitBitmap(bitmap.bytes.data(), BITMAP_HANDLE_SIZE, options.width, options.height, options.bitsPerPixel);
    if (init != STATUS_SUCCESS) return init;
    bitmap.initialised = true;

    image.width = rdI32(bitmap.bytes.data(), BITMAP_WIDTH);
    image.height = rdI32(bitmap.bytes.data(), BITMAP_ROWS);
    image.bitsPerPixel = rdI32(bitmap.bytes.data(), BITMAP_BPP);
    image.stride = rdU32(bitmap.bytes.data(), BITMAP_STRIDE);
    if (image.width != options.width || image.height != options.height || image.stride == 0)
        return STATUS_INVALID_PARAMETER;
    image.pixels.assign(static_cast<size_t>(image.stride) * static_cast<size_t>(image.height), 0);

    RowSink sink{&image, image.stride, image.height, 0};
    std::array<unsigned char, CACHE_SLOT_SIZE> slot{};
    std::array<unsigned char, RESOLUTION_SIZE> resolution{};
    std::array<unsigned char, LOAD_REQUEST_SIZE> request{};
    wrPtr(slot.data(), CACHE_SLOT_DOCUMENT, cachedDocument);
    fillResolution(resolution.data(), options.xResolution, options.yResolution);

    LoadRequestFields f;
    f.name = picture.wideName().c_str();
    f.bitmap = bitmap.bytes.data();
    f.callback = &collectRow;
    f.user = userWord(&sink);
    f.width = options.width;
    f.height = options.height;
    f.cacheSlot = cachedDocument ? slot.data() : nullptr;
    f.mode = LOAD_MODE_RASTER;
    f.resolution = resolution.data();
    f.setOption = options.setOption;
    f.optionValue = options.optionValue;
    fillLoadRequest(request.data(), f);

    const int32_t status = filter.load(request.data());
    image.xResolution = rdI32(bitmap.bytes.data(), BITMAP_XRES);
    image.yResolution = rdI32(bitmap.bytes.data(), BITMAP_YRES);
    const int32_t paletteCount = rdI32(bitmap.bytes.data(), BITMAP_PALETTE_COUNT);
    const unsigned char* palette = static_cast<const unsigned char*>(rdPtr(bitmap.bytes.data(), BITMAP_PALETTE));
    if (image.bitsPerPixel <= 8 && palette && paletteCount > 0) {
        const int32_t count = std::min(paletteCount, 256);
        image.palette.assign(palette, palette + static_cast<size_t>(count) * 4);
    }
    if (status != STATUS_SUCCESS) return status;
    // A load that reports success but left rows out would give a picture with holes.
    if (image.rowsDelivered != image.height) return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

int32_t loadVector(const Filter& filter, const Picture& picture, VectorDocument& document, bool setOption,
                   uint32_t optionValue) {
    if (picture.inMemory()) {
        InfoOptions options;
        options.vectorHandle = document.handle();
        options.keepDocument = false;
        options.setOption = setOption;
        options.optionValue = optionValue;
        return queryInfo(filter, picture, options).status;
    }
    std::array<unsigned char, RESOLUTION_SIZE> resolution{};
    std::array<unsigned char, LOAD_REQUEST_SIZE> request{};
    fillResolution(resolution.data(), 96, 96);
    LoadRequestFields f;
    f.name = picture.wideName().c_str();
    f.vectorHandle = document.handle();
    f.mode = LOAD_MODE_VECTOR;
    f.resolution = resolution.data();
    f.setOption = setOption;
    f.optionValue = optionValue;
    fillLoadRequest(request.data(), f);
    return filter.load(request.data());
}

std::string statusName(int32_t status) {
    switch (status) {
        case STATUS_SUCCESS: return "STATUS_SUCCESS";
        case STATUS_NO_MEMORY: return "STATUS_NO_MEMORY";
        case STATUS_FILE_ERROR: return "STATUS_FILE_ERROR";
        case STATUS_INVALID_FORMAT: return "STATUS_INVALID_FORMAT";
        case STATUS_INVALID_PARAMETER: return "STATUS_INVALID_PARAMETER";
        default: return "status " + std::to_string(status);
    }
}

}  // namespace naplps

namespace naplps {

std::string shownName(const std::string& input) {
    return input == "-" ? std::string("standard input") : "'" + input + "'";
}

std::string describeFailure(const std::string& input, int32_t status, const char* stage) {
    if (status == STATUS_INVALID_FORMAT && input != "-" && !hasNapExtension(input))
        return shownName(input) + " is not a NAPLPS file (.nap)";
    return shownName(input) + ": " + stage + " failed with " + statusName(status) + " (" + std::to_string(status) + ")";
}

PictureResult readPicture(const std::string& input) {
    PictureResult result;
    if (input != "-") {
        result.picture = Picture::file(input);
        result.ok = true;
        return result;
    }
    // Reading stops at the longest stream the filter reads; one byte more
    // means the stream is too long, and it is refused without being
    // collected whole.
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    bool tooLong = false;
    for (;;) {
        const size_t room = static_cast<size_t>(STREAM_MAX_BYTES - bytes.size());
        if (room == 0) {
            unsigned char extra;
            tooLong = std::fread(&extra, 1, 1, stdin) == 1;
            break;
        }
        const size_t want = std::min(sizeof buffer, room);
        const size_t n = std::fread(buffer, 1, want, stdin);
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (n < want) break;
    }
    if (std::ferror(stdin)) {
        result.error = std::string("cannot read standard input: ") + std::strerror(errno);
        return result;
    }
    if (tooLong) {
        result.error = "standard input is longer than the 1 GiB a NAPLPS stream may have";
        return result;
    }
    result.picture = Picture::memory(std::move(bytes));
    result.ok = true;
    return result;
}

}  // namespace naplps
