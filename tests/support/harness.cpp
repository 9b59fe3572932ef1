/*
 * Gives tests their temporary files, host request records and leak checks. The record structs own
 * the buffers a request refers to; each setter changes `fields` and then builds the request again,
 * so the request follows the last setter called. Temporary folders go away with their objects, and
 * a leak-checked test compares the kernel's live blocks at its end with those at its start.
 */
#include "harness.h"
#include <algorithm>

#include "host/filter/loader.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace naptest {

namespace fs = std::filesystem;

std::u16string u16(const std::string& s) { return naplps::toUtf16(s); }

// Works on code units, so a character outside ASCII becomes one '?' and a surrogate pair becomes
// two. A null pointer gives an empty string.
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
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another draw instead of a shared folder.
        if (fs::create_directory(p, ec)) return p;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// dir_ must be initialised before path_, which is built from it. The stream closes as the
// constructor ends, so the content is written out before a test opens the file.
TempFile::TempFile(const Bytes& content, const std::string& name) : dir_(makeTempDir()), path_(dir_ / name) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    wide_ = u16(path_.string());
}

TempFile::~TempFile() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    fs::remove_all(dir_, ec);
}

TempDir::TempDir() : path_(makeTempDir()) {}
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

InfoRecords::InfoRecords(const std::u16string& wideName, KrnFile handle) : name(wideName), file(handle) {
    // These pointers lead into this object's own string and vectors, so the object must outlive
    // any use of the request and the buffers must not be resized.
    fields.name = name.c_str();
    fields.file = file;
    fields.fileInfo = fileInfo.data();
    fields.resolution = resolution.data();
    build();
    naplps::fillResolution(resolution.data(), 96, 96);
}

InfoRecords::~InfoRecords() {
    // The handle passed to the constructor belongs to this object from then on; a caller must not
    // close it too.
    if (file != KRN_INVALID_FILE) krnCloseFile(file);
}

void InfoRecords::useCacheSlot() {
    fields.cacheSlot = cacheSlot.data();
    build();
}

void InfoRecords::intoDocument(void* document) {
    fields.vectorHandle = document;
    build();
}

void InfoRecords::size(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t sizingMode) {
    fields.width = width;
    fields.height = height;
    fields.bitsPerPixel = bitsPerPixel;
    fields.sizingMode = sizingMode;
    build();
}

LoadRecords::LoadRecords(const std::u16string& wideName) : name(wideName) {
    fields.name = name.c_str();
    fields.bitmap = bitmap.data();
    fields.resolution = resolution.data();
    build();
    naplps::fillResolution(resolution.data(), 96, 96);
}

// `user` is kept as an address in a word, so what it points to must live until the load ends.
void LoadRecords::raster(RowCallback callback, const void* user, int32_t width, int32_t height) {
    fields.callback = callback;
    fields.user = naplps::userWord(user);
    fields.width = width;
    fields.height = height;
    fields.mode = LOAD_MODE_RASTER;
    build();
}

void LoadRecords::vector(void* document) {
    fields.vectorHandle = document;
    fields.mode = LOAD_MODE_VECTOR;
    build();
}

int64_t liveBlocks() { return krnTestLiveBlocks(nullptr); }

std::string liveReport() {
    std::string buf(4096, '\0');
    size_t n = krnTestReport(buf.data(), buf.size());
    // Cuts the buffer to the reported length, at most 4095: a report of 5000 would be held to 4095
    // characters.
    buf.resize(std::min(n, buf.size() - 1));
    return buf;
}

void LeakCheckedTest::SetUp() {
    krnTestReset();
    // Taken after the reset, so blocks already live are not charged to the test. The check at the
    // end is for equality, so ending with fewer blocks fails as well.
    baseline_ = liveBlocks();
}

void LeakCheckedTest::TearDown() {
    krnTestReset();
    EXPECT_EQ(liveBlocks(), baseline_) << "live blocks left:\n" << liveReport();
}

fs::path corpusDir() {
    if (const char* env = std::getenv("NAP_CORPUS")) {
        // A NAP_CORPUS that names no folder is passed over, and the shared folder is tried next.
        if (fs::is_directory(env)) return env;
    }
    fs::path p = sharedFolder() / "corpus";
    if (fs::is_directory(p)) return p;
    return {};
}

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> out;
    fs::path dir = corpusDir();
    if (dir.empty()) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        // Lowercasing lets "A.NAP" match too; the cast matters because tolower is undefined for
        // negative char values.
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.is_regular_file() && ext == ".nap") out.push_back(e.path());
    }
    // Directory order is unspecified, so sorting keeps the order of tests the same from run to
    // run.
    std::sort(out.begin(), out.end());
    return out;
}

bool allZero(const std::vector<unsigned char>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

// Counts calls, not rows: a call that delivers 8 rows adds 1.
int32_t countRows(uint64_t, void*, void*, int32_t, int32_t, int32_t, uint64_t user) {
    reinterpret_cast<RowCount*>(user)->calls++;
    return STATUS_SUCCESS;
}

}  // namespace naptest
