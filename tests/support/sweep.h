// Allocation-failure sweeps through the exports: each run makes the nth
// allocation fail, for n = 1, 2, ... until a run makes fewer than n requests,
// and checks that a failure is reported cleanly and leaves nothing behind.
#pragma once
#include <cstdint>

#include "harness.h"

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

// fltInfo over the stream (with a cache slot). Every run must return
// STATUS_SUCCESS (a command dropped for want of memory) or STATUS_NO_MEMORY;
// on failure the FileInfoRecord is untouched and the slot empty; after the
// host frees what it was handed, no block is live under any tag.
// Returns the number of runs made (the allocations of a clean run plus one).
int64_t sweepInfoAllocations(const Bytes& stream);

// fltLoad in raster mode (24-bit host bitmap of width x height, counting
// callback): a run returns STATUS_SUCCESS, STATUS_NO_MEMORY, or STATUS_FILE_ERROR
// when the kernel could not open the file for want of memory; a failed run has called the callback not at all, a successful one
// once per row; nothing is left live.
int64_t sweepRasterLoadAllocations(const Bytes& stream, int32_t width = 8, int32_t height = 4);

// fltLoad in vector mode over a host handle whose option word is 5: the
// option word is 5 again after every run, failed or not; nothing is left live
// once the host frees its handle.
int64_t sweepVectorLoadAllocations(const Bytes& stream);

// The information query with a choice of cache slot and of a host document
// (INFO_VECTOR_HANDLE). Besides what sweepInfoAllocations checks: the live
// blocks are compared tag by tag, and a run that succeeded despite a failed
// allocation never holds more objects than the clean run (a command whose
// allocation failed is dropped). With a host document the handle is never
// released by the filter; the host frees it after each run.
struct InfoSweep {
    bool cacheSlot = true;
    bool hostDocument = false;
};
int64_t sweepInfoAllocations(const Bytes& stream, InfoSweep how);

// The raster load with a host bitmap that krnInitBitmap prepared at hostBpp
// (8 makes the load convert and copy a palette), checked as
// sweepRasterLoadAllocations, plus per-tag live blocks, the resolution written
// on success and the host bitmap's depth never changed.
int64_t sweepRasterLoadAllocationsAt(const Bytes& stream, int32_t hostBpp, int32_t width = 8, int32_t height = 4);

// The vector load, checked as sweepVectorLoadAllocations, plus per-tag live
// blocks and no more objects in the host handle than the clean run gives.
int64_t sweepVectorLoadAllocationsCounted(const Bytes& stream);

}  // namespace naptest
