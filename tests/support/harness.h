// Shared test helpers: temporary files, UTF-16 names, host records built as
// byte arrays at their offsets, and leak checks through the kernel's counts.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/filter/requests.h"
#include "kernel/bytes.h"
#include "kernel/descriptor.h"
#include "kernel/krn.h"
#include "kernel/krntest.h"
#include "kernel/napfilter.h"
#include "kernel/napstatus.h"
#include "kernel/records.h"
#include "kernel/vec.h"
#include "shared_folder.h"
#include "stream_builder.h"

namespace naptest {

std::u16string u16(const std::string& s);
std::string fromU16(const uint16_t* s);

// A file in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const Bytes& content, const std::string& name = "picture.nap");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    const std::u16string& wideName() const { return wide_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::u16string wide_;
};

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Records as a host lays them out, the request built from `fields` with the
// host's request builder; the methods set the fields a test varies and build
// the request again.
struct InfoRecords {
    std::vector<unsigned char> request = std::vector<unsigned char>(INFO_REQUEST_SIZE, 0);
    std::vector<unsigned char> fileInfo = std::vector<unsigned char>(FILE_INFO_SIZE, 0);
    std::vector<unsigned char> cacheSlot = std::vector<unsigned char>(CACHE_SLOT_SIZE, 0);
    std::vector<unsigned char> resolution = std::vector<unsigned char>(RESOLUTION_SIZE, 0);
    std::u16string name;
    KrnFile file = KRN_INVALID_FILE;
    naplps::InfoRequestFields fields;

    // Opens the file with the kernel; fills name, handle, records; no cache slot.
    InfoRecords(const std::u16string& wideName, KrnFile handle);
    ~InfoRecords();
    void build() { naplps::fillInfoRequest(request.data(), fields); }
    void useCacheSlot();
    // Decode into the host's document.
    void intoDocument(void* document);
    // The size and depth asked for, and how the size is used.
    void size(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t sizingMode);
    void* cached() const { return rdPtr(cacheSlot.data(), CACHE_SLOT_DOCUMENT); }
};

struct LoadRecords {
    std::vector<unsigned char> request = std::vector<unsigned char>(LOAD_REQUEST_SIZE, 0);
    std::vector<unsigned char> bitmap = std::vector<unsigned char>(BITMAP_HANDLE_SIZE, 0);
    std::vector<unsigned char> resolution = std::vector<unsigned char>(RESOLUTION_SIZE, 0);
    std::u16string name;
    naplps::LoadRequestFields fields;
    explicit LoadRecords(const std::u16string& wideName);
    void build() { naplps::fillLoadRequest(request.data(), fields); }
    // A raster load of width x height delivering rows to callback(user).
    void raster(RowCallback callback, const void* user, int32_t width, int32_t height);
    // A vector load into the host's document.
    void vector(void* document);
};

// Live blocks of every tag, with a report of which, for assertion messages.
int64_t liveBlocks();
std::string liveReport();

// Fixture: resets the kernel's per-thread counts before each test and fails a
// test that leaves any live block under any tag.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    int64_t baseline_ = 0;
};

// Whether every byte is zero: records a call must leave untouched.
bool allZero(const std::vector<unsigned char>& bytes);

// A row callback for loads whose rows are only counted; the request's user
// word points to a RowCount.
struct RowCount {
    int32_t calls = 0;
};
int32_t countRows(uint64_t first, void* bitmap, void* row, int32_t flags, int32_t rowNumber, int32_t rowsInBuffer,
                  uint64_t user);

// The shared corpus folder (NAP_CORPUS, else the shared folder's corpus/), or
// empty when it is absent.
std::filesystem::path corpusDir();
std::vector<std::filesystem::path> corpusFiles();

}  // namespace naptest
