// Allocation-failure sweeps through the exports: each run makes the nth
// allocation fail, for n = 1, 2, ... until a run makes fewer than n requests.
// The sweeps compare rather than count: a run that succeeds must deliver
// exactly what the clean run delivers (the same rows, the same objects field
// by field, the same FileInfoRecord), and a run that fails must return a
// failure status and leave the host's records, bitmap and document as they
// were. The clean run itself is checked against a picture painted here,
// outside the filter, from the document a vector load gives.
#pragma once
#include <cstdint>

#include "harness.h"

#include <ostream>
#include <string>
#include <vector>

namespace naptest {

// Records the kernel entry points called while it lives (this thread only).
class KernelTrace {
public:
    KernelTrace();
    ~KernelTrace();
    KernelTrace(const KernelTrace&) = delete;
    KernelTrace& operator=(const KernelTrace&) = delete;
    int count(const std::string& op) const;
    bool has(const std::string& op) const { return count(op) > 0; }
    // Index of the first call of op, or -1.
    int first(const std::string& op) const;
    void clear() { ops_.clear(); }
    const std::vector<std::string>& ops() const { return ops_; }

private:
    static void record(const char* op, void* user);
    std::vector<std::string> ops_;
};

// One object as the vector kernel hands it back, its points and text copied;
// doubles compare bit for bit.
struct ObjectCopy {
    VecObjectView view{};
    std::vector<double> points;
    std::u16string text;
    bool operator==(const ObjectCopy& other) const;
};
void PrintTo(const ObjectCopy& o, std::ostream* os);
// Every object of the document, in order (empty for an invalid document).
std::vector<ObjectCopy> objectsOf(const void* doc);

// What a raster load hands the host: the rows in delivery order, each as
// many bytes as the host's own bitmap has per row, and the palette the host
// bitmap holds afterwards (depths of 8 bits or less).
struct Delivered {
    std::vector<std::vector<unsigned char>> rows;
    std::vector<unsigned char> palette;
    bool operator==(const Delivered&) const = default;
};
// Bytes per row of a bitmap of that width and depth, padded to 4.
uint32_t strideOf(int32_t width, int32_t bpp);
// A row callback that appends each row to the Delivered behind `user`
// (a RowSink), reading the host's row length of bytes from the buffer.
struct RowSink {
    uint32_t stride = 0;
    Delivered* out = nullptr;
};
int32_t collectRows(uint64_t first, void* bitmap, void* row, int32_t flags, int32_t rowNumber, int32_t rowsInBuffer,
                    uint64_t user);
// Paints the document into a fresh 24-bit bitmap of width x height with the
// kernels directly, converts it to bpp and reads its rows top first: what a
// raster load of that document must deliver.
Delivered paintReference(void* doc, int32_t width, int32_t height, int32_t bpp);
// The rows and palette of a clean raster load by file name.
Delivered cleanRasterLoad(const Bytes& stream, int32_t width, int32_t height, int32_t bpp);

// What a sweep did: the runs it made and the allocations of its clean run.
// A finished sweep makes one run per allocation of the clean run, plus the
// run that no longer reaches its failing allocation.
struct SweepRuns {
    int64_t runs = 0;
    int64_t cleanAllocations = 0;
};

// fltInfo over the stream, with or without a cache slot and a host document
// (INFO_VECTOR_HANDLE). A run that succeeds fills the FileInfoRecord exactly
// as the clean run does and holds the clean run's objects (in the cached
// document, or in the host's); a run that fails returns STATUS_NO_MEMORY with
// the FileInfoRecord, the slot and the host document untouched. Nothing is
// left live, tag by tag, once the host frees what it was handed.
struct InfoSweep {
    bool cacheSlot = true;
    bool hostDocument = false;
};
SweepRuns sweepInfoAllocations(const Bytes& stream, InfoSweep how);
int64_t sweepInfoAllocations(const Bytes& stream);

// fltLoad in raster mode into a host bitmap prepared at hostBpp: the clean
// run delivers paintReference's rows and palette; a run that succeeds
// delivers the same and writes the resolution; a run that fails (
// STATUS_NO_MEMORY, or STATUS_FILE_ERROR when the kernel could not open the
// file for want of memory) delivers no row and leaves the host bitmap's
// bytes as they were.
SweepRuns sweepRasterLoadAllocationsAt(const Bytes& stream, int32_t hostBpp, int32_t width = 8, int32_t height = 4);
int64_t sweepRasterLoadAllocations(const Bytes& stream, int32_t width = 8, int32_t height = 4);

// fltLoad in vector mode over a host handle whose option word is 5: the
// option word is 5 after every run; a run that succeeds holds the clean
// run's objects, a run that fails holds no layer and no object.
SweepRuns sweepVectorLoadAllocationsCounted(const Bytes& stream);
int64_t sweepVectorLoadAllocations(const Bytes& stream);

}  // namespace naptest
