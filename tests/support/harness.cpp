#include <algorithm>
#include "harness.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace naptest {

namespace fs = std::filesystem;

std::u16string u16(const std::string& s) {
    // Test names are ASCII or Latin-1 paths; UTF-8 beyond that is decoded.
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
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

std::string fromU16(const uint16_t* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
    return out;
}

static fs::path makeTempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("naptest-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) return p;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFile::TempFile(const Bytes& content, const std::string& name) : dir_(makeTempDir()), path_(dir_ / name) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    wide_ = u16(path_.string());
}

TempFile::~TempFile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

TempDir::TempDir() : path_(makeTempDir()) {}
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

InfoRecords::InfoRecords(const std::u16string& wideName, KrnFile handle) : name(wideName), file(handle) {
    wrPtr(request.data(), INFO_FILE_NAME, name.c_str());
    wrU64(request.data(), INFO_FILE_HANDLE, file);
    wrPtr(request.data(), INFO_FILE_INFO, fileInfo.data());
    wrPtr(request.data(), INFO_RESOLUTION, resolution.data());
    wrI32(resolution.data(), RESOLUTION_X, 96);
    wrI32(resolution.data(), RESOLUTION_Y, 96);
}

InfoRecords::~InfoRecords() {
    if (file != KRN_INVALID_FILE) krnCloseFile(file);
}

void InfoRecords::useCacheSlot() { wrPtr(request.data(), INFO_CACHE_SLOT, cacheSlot.data()); }

LoadRecords::LoadRecords(const std::u16string& wideName) : name(wideName) {
    wrPtr(request.data(), LOAD_FILE_NAME, name.c_str());
    wrPtr(request.data(), LOAD_BITMAP, bitmap.data());
    wrPtr(request.data(), LOAD_RESOLUTION, resolution.data());
    wrI32(resolution.data(), RESOLUTION_X, 96);
    wrI32(resolution.data(), RESOLUTION_Y, 96);
}

int64_t liveBlocks() { return krnTestLiveBlocks(nullptr); }

std::string liveReport() {
    std::string buf(4096, '\0');
    size_t n = krnTestReport(buf.data(), buf.size());
    buf.resize(std::min(n, buf.size() - 1));
    return buf;
}

void LeakCheckedTest::SetUp() {
    krnTestReset();
    baseline_ = liveBlocks();
}

void LeakCheckedTest::TearDown() {
    krnTestReset();
    EXPECT_EQ(liveBlocks(), baseline_) << "live blocks left:\n" << liveReport();
}

fs::path corpusDir() {
    if (const char* env = std::getenv("NAP_CORPUS")) {
        if (fs::is_directory(env)) return env;
    }
    fs::path p = NAP_CORPUS_DIR;
    if (fs::is_directory(p)) return p;
    return {};
}

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> out;
    fs::path dir = corpusDir();
    if (dir.empty()) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.is_regular_file() && ext == ".nap") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool allZero(const std::vector<unsigned char>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

int32_t countRows(uint64_t, void*, void*, int32_t, int32_t, int32_t, uint64_t user) {
    reinterpret_cast<RowCount*>(user)->calls++;
    return STATUS_SUCCESS;
}

}  // namespace naptest
