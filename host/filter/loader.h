// The host loader: loads libnapfilter.so, reaches it only through its three
// exports, and builds the request records the exports read at their byte
// offsets. Everything here may be used from several threads at once as long
// as each thread has its own records; a Filter never changes after loading.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/napfilter.h"

namespace naplps {

class FilterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The loaded filter library and its three exports.
class Filter {
public:
    using InfoFn = FltInfoFn;
    using LoadFn = FltLoadFn;
    using FreeFn = FltFreeDataFn;

    static constexpr const char* kLibraryName = "libnapfilter.so";
    static constexpr const char* kPathVariable = "NAPLPS_FILTER";

    // Loads the library at `path` (a bare name goes through the library
    // search path) and resolves the exports; throws FilterError.
    explicit Filter(const std::string& path);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // The library the program is meant to use: the one named by NAPLPS_FILTER
    // when that is set, else the one beside the running program, else the one
    // the library search path finds. Throws FilterError.
    static std::unique_ptr<Filter> locate();

    int32_t info(void* infoRequest) const { return info_(infoRequest); }
    int32_t load(void* loadRequest) const { return load_(loadRequest); }
    int32_t freeData(void* cachedDocument, int32_t keep) const { return free_(cachedDocument, keep); }
    const std::string& path() const { return path_; }

private:
    void* library_ = nullptr;
    InfoFn info_ = nullptr;
    LoadFn load_ = nullptr;
    FreeFn free_ = nullptr;
    std::string path_;
};

// A picture to read: a file by name, or bytes held in memory (standard input).
class Picture {
public:
    static Picture file(const std::string& path);
    // `name` stands for the picture in messages and in the requests, where the
    // filter looks only at its extension.
    static Picture memory(std::vector<unsigned char> bytes, const std::string& name = "stdin.nap");

    const std::string& name() const { return name_; }
    const std::u16string& wideName() const { return wide_; }
    bool inMemory() const { return inMemory_; }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::string name_;
    std::u16string wide_;
    bool inMemory_ = false;
    std::vector<unsigned char> bytes_;
};

// UTF-8 to UTF-16; a byte that does not start a valid sequence becomes U+FFFD.
std::u16string toUtf16(const std::string& utf8);
// True when the name's last '.' starts ".nap" in any letter case, as the filter checks.
bool hasNapExtension(const std::string& name);

// A raster kernel file over the picture, closed with the object.
class OpenPicture {
public:
    // Opens the picture; on failure the handle is invalid and `error` tells why.
    OpenPicture(const Picture& picture, std::string* error);
    ~OpenPicture();
    OpenPicture(const OpenPicture&) = delete;
    OpenPicture& operator=(const OpenPicture&) = delete;
    KrnFile handle() const { return file_; }
    bool ok() const { return file_ != KRN_INVALID_FILE; }

private:
    KrnFile file_ = KRN_INVALID_FILE;
};

// The document fltInfo left in the cache slot; released with fltFreeData(ptr, 0)
// exactly once, when the object goes.
class CachedDocumentHandle {
public:
    CachedDocumentHandle() = default;
    CachedDocumentHandle(const Filter& filter, void* cached) : filter_(&filter), cached_(cached) {}
    ~CachedDocumentHandle() { reset(); }
    CachedDocumentHandle(CachedDocumentHandle&& other) noexcept;
    CachedDocumentHandle& operator=(CachedDocumentHandle&& other) noexcept;
    CachedDocumentHandle(const CachedDocumentHandle&) = delete;
    CachedDocumentHandle& operator=(const CachedDocumentHandle&) = delete;

    void* get() const { return cached_; }
    explicit operator bool() const { return cached_ != nullptr; }
    void reset();

private:
    const Filter* filter_ = nullptr;
    void* cached_ = nullptr;
};

// A vector document of the host's own: vecInit'ed here, vecFree'd with the object.
class VectorDocument {
public:
    VectorDocument();  // throws FilterError when vecInit fails
    ~VectorDocument();
    VectorDocument(const VectorDocument&) = delete;
    VectorDocument& operator=(const VectorDocument&) = delete;
    void* handle() const { return bytes_.get(); }

private:
    std::unique_ptr<unsigned char[]> bytes_;
};

// What the host asks of fltInfo.
struct InfoOptions {
    int32_t width = 0;  // 0: the filter's default
    int32_t height = 0;
    uint32_t sizingMode = 0;   // 1 keep, 2 fit width, 3 fit height, else fit inside
    int32_t bitsPerPixel = 0;  // 0: the filter's default
    bool setOption = false;    // pass optionValue to vecSetOption
    uint32_t optionValue = 0;
    int32_t xResolution = 96;
    int32_t yResolution = 96;
    void* vectorHandle = nullptr;  // a host document to decode into, or null
    bool keepDocument = true;      // hand a cache slot over for the load to come
};

// Every field fltInfo fills in the FileInfoRecord.
struct FileInfo {
    uint32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint64_t imageSize = 0;
    uint32_t rowOrder = 0;    // FILE_INFO_ROW_ORDER
    uint32_t colorOrder = 0;  // FILE_INFO_COLOR_ORDER
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint32_t hasVectorBlock = 0;   // FILE_INFO_HAS_VECTOR_BLOCK
    uint32_t vectorBlockSize = 0;  // FILE_INFO_VECTOR_BLOCK_SIZE
    double minX = 0, minY = 0, minZ = 0;
    double maxX = 0, maxY = 0, maxZ = 0;
    int32_t vectorLast = 0;  // FILE_INFO_VECTOR_LAST

    // Bytes per row as the filter works them out for the image size.
    uint32_t bytesPerRow() const;
};

// The records of one information query as zero-filled byte arrays at their
// offsets. They point at each other, so the object stays where it was made.
class InfoRecords {
public:
    InfoRecords(const std::u16string& name, KrnFile file, const InfoOptions& options);
    InfoRecords(const InfoRecords&) = delete;
    InfoRecords& operator=(const InfoRecords&) = delete;

    unsigned char* request() { return request_.data(); }
    const unsigned char* request() const { return request_.data(); }
    const unsigned char* fileInfo() const { return fileInfo_.data(); }
    const unsigned char* cacheSlot() const { return cacheSlot_.data(); }
    const unsigned char* resolution() const { return resolution_.data(); }

    FileInfo readFileInfo() const;
    // The CachedDocument pointer the filter left in the slot (null if none);
    // the slot is cleared so that the pointer has one owner.
    void* takeCachedDocument();

private:
    std::array<unsigned char, INFO_REQUEST_SIZE> request_{};
    std::array<unsigned char, FILE_INFO_SIZE> fileInfo_{};
    std::array<unsigned char, CACHE_SLOT_SIZE> cacheSlot_{};
    std::array<unsigned char, RESOLUTION_SIZE> resolution_{};
    std::u16string name_;
};

struct InfoResult {
    int32_t status = 0;           // fltInfo's status, or STATUS_FILE_ERROR when the picture cannot be opened
    std::string error;            // why the picture could not be opened
    FileInfo info;                // valid when status is STATUS_SUCCESS
    CachedDocumentHandle cached;  // the document kept for the load, if any
};

// Opens the picture, runs fltInfo and reads back what it filled.
InfoResult queryInfo(const Filter& filter, const Picture& picture, const InfoOptions& options);

// What the host asks of a raster load.
struct RasterOptions {
    int32_t width = 0;  // normally fltInfo's reported size
    int32_t height = 0;
    int32_t bitsPerPixel = 24;
    bool setOption = false;
    uint32_t optionValue = 0;
    int32_t xResolution = 96;
    int32_t yResolution = 96;
};

// The delivered picture, rows top line first, each `stride` bytes as the
// raster kernel lays them out (24 bits B, G, R; 32 bits B, G, R, 0; 16 bits
// 5-5-5; 1, 4 and 8 bits palette indices, high bits first).
struct RasterImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t stride = 0;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> palette;  // B, G, R, 0 for each entry
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t rowsDelivered = 0;
};

// The LoadRequest of a raster load, with the host's bitmap and row callback.
// `cachedDocument` is the CachedDocument pointer from fltInfo, or null, in
// which case the filter opens the file again by name (impossible for a
// picture in memory: then STATUS_INVALID_PARAMETER without a call).
int32_t loadRaster(const Filter& filter, const Picture& picture, void* cachedDocument, const RasterOptions& options,
                   RasterImage& image);

// A vector-mode load into a document of the host's own. The filter opens the
// file by name, so a picture in memory is decoded through fltInfo with the
// document at InfoRequest field 88 instead.
int32_t loadVector(const Filter& filter, const Picture& picture, VectorDocument& document, bool setOption = false,
                   uint32_t optionValue = 0);

// "STATUS_INVALID_FORMAT" and the like; "status N" for codes without a name.
std::string statusName(int32_t status);

}  // namespace naplps

namespace naplps {

// The picture named on a command line: a file, or "-" for all of standard input.
struct PictureResult {
    bool ok = false;
    std::string error;
    Picture picture;
};
PictureResult readPicture(const std::string& input);

// How a picture named on a command line appears in messages: 'name', or
// "standard input" for "-".
std::string shownName(const std::string& input);

// One line for a failed filter call: "'x.txt' is not a NAPLPS file (.nap)"
// when the filter refused the name, else the status by name and value.
std::string describeFailure(const std::string& input, int32_t status, const char* stage);

}  // namespace naplps
