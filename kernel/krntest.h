// Hooks of the raster kernel stand-in for tests and tools. All state here is
// per thread: each thread sees the counts of the blocks it obtained and freed,
// and injected failures apply only to the thread that set them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Forget this thread's injected failures, forced results, call counter and peak;
// the live counts are kept, so blocks obtained before stay accounted for.
void krnTestReset(void);
// Make the nth allocation from now on (1-based, krnAlloc and krnRealloc both
// count) fail; 0 turns it off.
void krnTestFailAllocAt(int64_t n);
// Make every allocation from now on fail (after the one armed above, if any).
void krnTestFailAllocFrom(int64_t n);
// Make every request larger than this many bytes fail; 0 restores the default limit.
void krnTestSetAllocLimit(uint64_t bytes);
// Allocation requests seen since the last reset (successful or failed).
int64_t krnTestAllocCalls(void);
// Live blocks and bytes under a tag; a null tag sums every tag.
int64_t krnTestLiveBlocks(const char* tag);
int64_t krnTestLiveBytes(const char* tag);
// Peak of live bytes (all tags) since the last reset.
int64_t krnTestPeakBytes(void);
// Writes "tag: blocks blocks, bytes bytes (line L)" lines for every tag with live
// blocks into buf (NUL-terminated, truncated to size); returns the length needed.
size_t krnTestReport(char* buf, size_t size);
// The screen resolution GetDeviceCaps reports (96 unless set); 0 makes the
// screen device context unavailable.
void krnTestSetScreenDpi(int32_t dpi);

// Trace of kernel entry points (raster and vector), for tests that check which
// calls a path makes and in what order. Null turns it off.
typedef void (*KrnTraceFn)(const char* operation, void* user);
void krnTestSetTrace(KrnTraceFn fn, void* user);
// Called by kernel entry points.
void krnTrace(const char* operation);

// Make the next call of the named kernel operation (for example "vecInit",
// "vecUpdateView", "vecFitSize", "vecInitObject", "vecAddObject",
// "krnCreateBitmapDC", "krnAllocBitmap") return status instead of doing its
// work; countdown 1 means the next call, 2 the one after, and so on.
void krnTestForceResult(const char* operation, int32_t status, int32_t countdown);
// Used by kernel entry points: nonzero and *status set when a forced result is due.
int32_t krnTestTakeForced(const char* operation, int32_t* status);
// Nonzero while any thread has a trace or a forced result armed; read it with
// a relaxed atomic load. Kernel entry points called once per object check it
// inline and skip krnTrace and krnTestTakeForced while it is zero.
const int32_t* krnTestArmedFlag(void);
// Whether this thread keeps freed small blocks and mappings for reuse (1,
// the default) or gives each back at once (0, the plain reference path that
// the cache is tested against). Turning it off gives back what is kept.
void krnTestKeepSpareBlocks(int32_t keep);

#ifdef __cplusplus
}
#endif
