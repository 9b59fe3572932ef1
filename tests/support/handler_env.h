// A decoder state, a cursor and a document for calling one command handler
// directly, as the driver would: the state carries the start values, the
// cursor stands on the opcode, and the document has its one active layer.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Common/NAPDesc.h"
#include "Common/NAPParser.h"
#include "kernel/krn.h"
#include "kernel/vec.h"
#include "stream_builder.h"

namespace naptest {

struct HandlerEnv {
    DecoderState state{};
    TextAttributes text{};
    std::vector<unsigned char> doc = std::vector<unsigned char>(VECTOR_HANDLE_SIZE, 0);
    Bytes stream;
    StreamCursor cursor{};

    HandlerEnv() {
        state.singleValueBytes = 1;
        state.multiValueBytes = 3;
        state.penWidthX = 1;
        state.penWidthY = 1;
        state.text = &text;
        EXPECT_EQ(vecInit(doc.data()), 1);
        unsigned char layer[LAYER_RECORD_SIZE] = {};
        fillDefaultLayerRecord(layer);
        unsigned char ref[VEC_LAYER_REF_SIZE] = {};
        vecAddLayer(doc.data(), layer, ref, 0);
        vecSetActiveLayer(doc.data(), ref);
        state.document = doc.data();
    }
    ~HandlerEnv() {
        krnFree(state.colorMap, __LINE__, TAG_DESC);
        vecFree(doc.data());
    }
    HandlerEnv(const HandlerEnv&) = delete;
    HandlerEnv& operator=(const HandlerEnv&) = delete;

    // Replaces the stream and puts the cursor on the given byte.
    void load(const Bytes& bytes, int32_t offset = 0) {
        stream = bytes;
        cursor = StreamCursor{};
        cursor.length = stream.size();
        cursor.offset = offset;
    }
    using Handler = int32_t (*)(const unsigned char*, DecoderState*, StreamCursor*);
    int32_t run(Handler handler, const Bytes& bytes, int32_t offset = 0) {
        load(bytes, offset);
        return handler(stream.data(), &state, &cursor);
    }

    int64_t objectCount() const { return vecObjectCount(doc.data()); }
    VecObjectView object(int64_t index) const {
        VecObjectView view{};
        EXPECT_EQ(vecGetObject(doc.data(), index, &view), 1);
        return view;
    }
    std::optional<VecObjectView> lastObject() const {
        const int64_t n = objectCount();
        if (n == 0) return std::nullopt;
        return object(n - 1);
    }
    void setColor(int32_t red, int32_t green, int32_t blue) {
        state.red = red;
        state.green = green;
        state.blue = blue;
    }
};

}  // namespace naptest
