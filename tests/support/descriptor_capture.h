// Captures object descriptors as the vector kernel receives them, and runs a
// whole stream through the driver into a throwaway document.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Common/NAPDraw.h"
#include "Common/NAPParser.h"
#include "kernel/bytes.h"
#include "kernel/descriptor.h"
#include "kernel/krn.h"
#include "kernel/vec.h"
#include "stream_builder.h"

namespace naptest {

struct CapturedObject {
    uint32_t type = 0;
    std::vector<unsigned char> bytes;       // the descriptor, its record size long
    std::vector<unsigned char> pointBytes;  // polyline/polygon: the point copy, count * 28 bytes

    uint32_t u32(size_t off) const { return rdU32(bytes.data(), off); }
    int32_t i32(size_t off) const { return rdI32(bytes.data(), off); }
    uint64_t u64(size_t off) const { return rdU64(bytes.data(), off); }
    double f64(size_t off) const { return rdF64(bytes.data(), off); }
    // x and y of the point slot at `slot` (DESC_POINT_A, DESC_POINT_B).
    double slotX(size_t slot) const { return descPointX(bytes.data(), slot); }
    double slotY(size_t slot) const { return descPointY(bytes.data(), slot); }
    // Entry i of the point copy.
    double pointX(int i) const { return rdF64(pointBytes.data(), (size_t)i * VECTOR_POINT_SIZE + VECTOR_POINT_X); }
    double pointY(int i) const { return rdF64(pointBytes.data(), (size_t)i * VECTOR_POINT_SIZE + VECTOR_POINT_Y); }
    double pointZ(int i) const { return rdF64(pointBytes.data(), (size_t)i * VECTOR_POINT_SIZE + VECTOR_POINT_Z); }
    uint32_t pointWord(int i) const {
        return rdU32(pointBytes.data(), (size_t)i * VECTOR_POINT_SIZE + VECTOR_POINT_WORD);
    }
};

// Installs the kernel's object hook for its lifetime (this thread only).
class DescriptorCapture {
public:
    DescriptorCapture() { vecTestSetObjectHook(&DescriptorCapture::hook, this); }
    ~DescriptorCapture() { vecTestSetObjectHook(nullptr, nullptr); }
    DescriptorCapture(const DescriptorCapture&) = delete;
    DescriptorCapture& operator=(const DescriptorCapture&) = delete;
    std::vector<CapturedObject> objects;

private:
    static void hook(const void* descriptor, uint32_t type, void* user) {
        auto* self = static_cast<DescriptorCapture*>(user);
        CapturedObject o;
        o.type = type;
        const auto* d = static_cast<const unsigned char*>(descriptor);
        o.bytes.assign(d, d + descSizeOf(type));
        if (type == OBJECT_POLYLINE || type == OBJECT_POLYGON) {
            const auto* pts = static_cast<const unsigned char*>(rdPtr(d, DESC_LIST_POINTS));
            const int32_t count = rdI32(d, DESC_LIST_COUNT);
            if (pts != nullptr && count > 0) o.pointBytes.assign(pts, pts + (size_t)count * VECTOR_POINT_SIZE);
        }
        self->objects.push_back(std::move(o));
    }
};

// What one decodeStream run left behind.
struct StreamRun {
    int32_t status = 0;
    DecoderState state{};  // pointers in it are stale after the run
    std::vector<CapturedObject> objects;
};

inline StreamRun decodeBytes(const Bytes& bytes) {
    StreamRun r;
    std::vector<unsigned char> doc(VECTOR_HANDLE_SIZE, 0);
    EXPECT_EQ(vecInit(doc.data()), STATUS_SUCCESS);
    DecoderState state{};
    state.document = doc.data();
    static const unsigned char none = 0;
    const KrnFile file = krnOpenMemoryFile(bytes.empty() ? &none : bytes.data(), bytes.size());
    {
        DescriptorCapture capture;
        r.status = decodeStream(file, &state);
        r.objects = std::move(capture.objects);
    }
    krnCloseFile(file);
    krnFree(state.colorMap, __LINE__, "test");
    state.colorMap = nullptr;
    r.state = state;
    vecFree(doc.data());
    return r;
}

}  // namespace naptest
