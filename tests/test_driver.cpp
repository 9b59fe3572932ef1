// The stream driver: start-up, the byte-level dispatch rules, end of data and
// teardown, run directly over memory files and host documents.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Common/NAPParser.h"
#include "harness.h"

using naptest::Bytes;

namespace {

struct ObjectSummary {
    uint32_t type;
    int32_t hasBrush;
    uint32_t brushStyle;
    bool operator==(const ObjectSummary&) const = default;
};

struct RunResult {
    int32_t status = 0;
    DecoderState state{};
    int32_t layers = -1;
    std::string layerName;
    int64_t objects = -1;
    std::vector<ObjectSummary> summary;
    int64_t allocCalls = 0;
};

// A host document and a fresh decoder state around one decodeStream call.
class DriverTest : public naptest::LeakCheckedTest {
protected:
    RunResult runFile(KrnFile file, int64_t failAllocAt = 0) {
        RunResult r;
        std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE, 0);
        EXPECT_EQ(vecInit(handle.data()), STATUS_SUCCESS);
        DecoderState state{};
        state.document = handle.data();
        krnTestReset();
        if (failAllocAt) krnTestFailAllocAt(failAllocAt);
        r.status = decodeStream(file, &state);
        r.allocCalls = krnTestAllocCalls();
        krnTestReset();
        r.state = state;
        r.layers = vecLayerCount(handle.data());
        if (r.layers > 0) {
            uint16_t name[LAYER_RECORD_NAME_UNITS] = {};
            if (vecGetLayerName(handle.data(), 0, name, LAYER_RECORD_NAME_UNITS) >= 0)
                r.layerName = naptest::fromU16(name);
        }
        r.objects = vecObjectCount(handle.data());
        for (int64_t i = 0; i < r.objects; ++i) {
            VecObjectView v{};
            if (vecGetObject(handle.data(), i, &v) == STATUS_SUCCESS)
                r.summary.push_back({v.type, v.hasBrush, v.brushStyle});
        }
        krnFree(state.colorMap, __LINE__, "test");
        vecFree(handle.data());
        return r;
    }
    RunResult run(const Bytes& bytes, int64_t failAllocAt = 0) {
        static const unsigned char none = 0;
        KrnFile file = krnOpenMemoryFile(bytes.empty() ? &none : bytes.data(), bytes.size());
        RunResult r = runFile(file, failAllocAt);
        krnCloseFile(file);
        return r;
    }
};

TEST(DefaultLayerRecord, BytesAsTheKernelReceivesThem) {
    std::array<unsigned char, LAYER_RECORD_SIZE> expected{};
    expected[0] = 144;
    const char* name = "Default Layer";
    for (size_t i = 0; i < strlen(name); ++i) expected[4 + 2 * i] = static_cast<unsigned char>(name[i]);
    expected[132] = 1;
    std::array<unsigned char, LAYER_RECORD_SIZE> record;
    record.fill(0xAA);  // every byte must be written
    fillDefaultLayerRecord(record.data());
    EXPECT_EQ(record, expected);
}

TEST_F(DriverTest, StreamWithoutCasesGetsOnlyTheLayer) {
    Bytes bytes;
    for (int b = 0x40; b <= 0x7F; ++b) bytes.push_back(static_cast<unsigned char>(b));
    for (int b = 0xC0; b <= 0xFF; ++b) bytes.push_back(static_cast<unsigned char>(b));
    RunResult r = run(bytes);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.layers, 1);
    EXPECT_EQ(r.layerName, "Default Layer");
    EXPECT_EQ(r.objects, 0);
    EXPECT_EQ(r.state.text, nullptr);
    EXPECT_EQ(r.state.currentX, 0);
    EXPECT_EQ(r.state.currentY, 0);
    EXPECT_EQ(r.state.multiValueBytes, 3);
    EXPECT_EQ(r.state.singleValueBytes, 1);
    EXPECT_EQ(r.state.penWidthX, 1);
    EXPECT_EQ(r.state.penWidthY, 1);
}

TEST_F(DriverTest, EmptyStreamStillGetsTheLayer) {
    RunResult r = run({});
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.layers, 1);
    EXPECT_EQ(r.objects, 0);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ByteRule {
    const char* name;
    Bytes bytes;
    int32_t x, y;
    int32_t penStyle = 0;
    int32_t fillNext = 0;
    int32_t multi = 3;
    int32_t single = 1;
    int32_t penWidthX = 1;
};

void PrintTo(const ByteRule& c, std::ostream* os) { *os << c.name; }

class DriverByteRules : public DriverTest, public ::testing::WithParamInterface<ByteRule> {};

TEST_P(DriverByteRules, StateAfterWalk) {
    const ByteRule& c = GetParam();
    krnTestSetScreenDpi(96);
    RunResult r = run(c.bytes);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.state.currentX, c.x);
    EXPECT_EQ(r.state.currentY, c.y);
    EXPECT_EQ(r.state.penStyle, c.penStyle);
    EXPECT_EQ(r.state.fillNext, c.fillNext);
    EXPECT_EQ(r.state.multiValueBytes, c.multi);
    EXPECT_EQ(r.state.singleValueBytes, c.single);
    EXPECT_EQ(r.state.penWidthX, c.penWidthX);
    EXPECT_EQ(r.state.penWidthY, 1);
    EXPECT_EQ(r.objects, 0);
    EXPECT_EQ(r.layers, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, DriverByteRules,
    ::testing::Values(
        // clang-format off
        ByteRule{"PointSetAbs", {0x24, 0x5D, 0x6A, 0x53}, 234, -173},
        // The byte after the operand is dispatched: a second POINT ABS moves the point again.
        ByteRule{"PointThenNextOpcode", {0x24, 0x5D, 0x6A, 0x53, 0x26, 0x40, 0x40, 0x41}, 0, 1},
        ByteRule{"EightBitPointSetAbs", {0xA4, 0x5D, 0x6A, 0x53}, 234, -173},
        ByteRule{"EightBitPointAbs", {0xA6, 0x5D, 0x6A, 0x53}, 234, -173},
        ByteRule{"PointOperandCutShort", {0x24, 0x5D, 0x6A}, 0, 0},
        ByteRule{"SetArcFilledThen7A", {0x2F, 0x7A, 0x24, 0x5D, 0x6A, 0x53}, 234, -173},
        ByteRule{"EightBitSetArcFilledThen7A", {0xAF, 0x7A, 0x24, 0x5D, 0x6A, 0x53}, 234, -173},
        ByteRule{"SetArcFilledShort", {0x2F, 0x41}, 0, 0, 0, 1},
        ByteRule{"SetArcFilledLastByte", {0x2F}, 0, 0, 0, 1},
        ByteRule{"IncrementalPointPassedOver", {0x24, 0x5D, 0x6A, 0x53, 0x39, 0x41, 0x42, 0x43}, 234, -173},
        ByteRule{"EightBitNoCasePassedOver", {0x24, 0x5D, 0x6A, 0x53, 0xB9, 0xBA, 0xBB, 0xBD, 0xBF}, 234, -173},
        // TEXTURE reads the 0x24 as its operand (style code 0), then it is a POINT SET ABS.
        ByteRule{"TextureThenPoint", {0x23, 0x41, 0x23, 0x24, 0x5D, 0x6A, 0x53}, 234, -173, 0},
        ByteRule{"TextureThenPointAbs", {0x23, 0x26, 0x40, 0x40, 0x41}, 0, 1, 1},
        ByteRule{"EightBitTexture", {0xA3, 0x43}, 0, 0, 3},
        ByteRule{"TextureLastByte", {0x23, 0x41, 0x23}, 0, 0, 2},
        ByteRule{"ResetThenOperand", {0x20, 0x48}, 0, 0},
        ByteRule{"ResetDoesNotConsume", {0x20, 0x24, 0x5D, 0x6A, 0x53}, 234, -173},
        ByteRule{"EightBitResetDoesNotConsume", {0xA0, 0x24, 0x5D, 0x6A, 0x53}, 234, -173},
        // A DOMAIN with no header changes nothing, not even the current point.
        ByteRule{"DomainLastByte", {0x24, 0x5D, 0x6A, 0x53, 0x21}, 234, -173},
        ByteRule{"DomainHeaderOnly", {0x21, 0x7F}, 0, 0, 0, 0, 8, 4},
        // After a header without logical pel the walk resumes on the header and
        // reaches the POINT SET ABS, read with the new two-byte size.
        ByteRule{"DomainThenPoint", cat({{0x21, 0x44, 0x24}, naptest::multiValue(10, -3, 2)}), 10, -3, 0, 0, 2, 1},
        // The header byte itself is looked up again: a header of 0x24 (sizes 2
        // and 1) then acts as POINT SET ABS over the next two bytes, 0x3A 0x41.
        ByteRule{"DomainHeaderLookedUpAgain", {0x21, 0x24, 0x3A, 0x41}, -8, 17, 0, 0, 2, 1},
        // With a full logical pel the walk resumes on its last byte, not after it.
        ByteRule{"DomainPelThenPoint", {0x21, 0x48, 0x40, 0x40, 0x58, 0x24, 0x5D, 0x6A, 0x53}, 234, -173, 0, 0, 3, 1,
                 4},
        ByteRule{"EightBitDomain", cat({{0xA1, 0x44, 0x24}, naptest::multiValue(10, -3, 2)}), 10, -3, 0, 0, 2, 1}),
    // clang-format on
    [](const ::testing::TestParamInfo<ByteRule>& info) { return std::string(info.param.name); });

// An 8-bit opcode behaves exactly as its 7-bit form, whatever follows it.
TEST_F(DriverTest, EightBitFormsMatchSevenBitForms) {
    const Bytes tail = cat({naptest::multiValue(10, 20), naptest::multiValue(30, 5), naptest::multiValue(-40, 40)});
    for (int b = 0x20; b <= 0x3F; ++b) {
        SCOPED_TRACE(b);
        RunResult seven = run(cat({{static_cast<unsigned char>(b)}, tail}));
        RunResult eight = run(cat({{static_cast<unsigned char>(b + 0x80)}, tail}));
        EXPECT_EQ(seven.summary, eight.summary);
        EXPECT_EQ(0, memcmp(&seven.state.singleValueBytes, &eight.state.singleValueBytes,
                            offsetof(DecoderState, pointCount)));
        EXPECT_EQ(seven.state.penWidthX, eight.state.penWidthX);
        EXPECT_EQ(seven.state.penStyle, eight.state.penStyle);
    }
}

// FILLED opcodes set fillNext before their handler; OUTLINED ones leave it.
// Without operands nothing is emitted, so the flag stays as the opcode left it.
TEST_F(DriverTest, FilledFormsSetFillNext) {
    for (int b : {0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}) {
        for (int form : {b, b + 0x80}) {
            SCOPED_TRACE(form);
            RunResult r = run({static_cast<unsigned char>(form)});
            EXPECT_EQ(r.objects, 0);
            EXPECT_EQ(r.state.fillNext, (b & 1) ? 1 : 0);
        }
    }
}

TEST_F(DriverTest, FillCarriesToTheNextClosedFigure) {
    // ARC FILLED through three points on a line (abandoned), then an outlined
    // rectangle 20 x 10.
    RunResult r =
        run(cat({{0x2D}, naptest::multiValue(10, 0), naptest::multiValue(10, 0), {0x30}, naptest::multiValue(20, 10)}));
    ASSERT_EQ(r.summary.size(), 1u);
    EXPECT_EQ(r.summary[0].type, static_cast<uint32_t>(OBJECT_RECTANGLE));
    EXPECT_EQ(r.summary[0].brushStyle, 0u) << "rectangle not filled";
    EXPECT_EQ(r.state.fillNext, 0);
    RunResult plain = run(cat({{0x30}, naptest::multiValue(20, 10)}));
    ASSERT_EQ(plain.summary.size(), 1u);
    EXPECT_EQ(plain.summary[0].brushStyle, 1u);
}

TEST_F(DriverTest, WalkAllocatesNothing) {
    Bytes shortStream = {OP_POINT_SET_ABS, 0x5D, 0x6A, 0x53, 0x41};
    Bytes longStream;
    for (int i = 0; i < 200; ++i) {
        longStream.insert(longStream.end(), {0x24, 0x5D, 0x6A, 0x53, 0x39, 0x41, 0x20, 0x48, 0x23, 0x41, 0xC3});
    }
    RunResult a = run(shortStream);
    RunResult b = run(longStream);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(b.status, STATUS_SUCCESS);
    EXPECT_GE(a.allocCalls, 3);
    EXPECT_EQ(a.allocCalls, b.allocCalls);
}

TEST_F(DriverTest, StartupAllocationFailures) {
    const Bytes bytes = {OP_POINT_SET_ABS, 0x5D, 0x6A, 0x53};
    for (int64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        KrnFile file = krnOpenMemoryFile(bytes.data(), bytes.size());
        RunResult r = runFile(file, n);
        EXPECT_EQ(r.status, STATUS_NO_MEMORY);
        EXPECT_EQ(r.state.text, nullptr);
        EXPECT_EQ(r.layers, 0);
        EXPECT_EQ(r.state.currentX, 0);
        EXPECT_EQ(r.state.multiValueBytes, 0) << "start values set although nothing was read";
        krnCloseFile(file);
    }
}

TEST_F(DriverTest, UnpositionableHandleIsAFileError) {
    RunResult r = runFile(KRN_INVALID_FILE);
    EXPECT_EQ(r.status, STATUS_FILE_ERROR);
    EXPECT_EQ(r.state.text, nullptr);
    EXPECT_EQ(r.layers, 0);
}

// The stream is read whole into one allocation, which the kernel grants up
// to 1 GiB: a longer stream, up to the 32-bit cursor's edge and beyond, is
// refused before its buffer is asked for (a stream of exactly 1 GiB would be
// read; it is not tried here, it would need the memory).
TEST_F(DriverTest, StreamBeyondOneGibibyteIsRefusedBeforeItsBuffer) {
    static_assert(STREAM_MAX_LENGTH == (1ull << 30) + 1, "the longest stream is 1 GiB");
    for (uint64_t size : {STREAM_MAX_LENGTH, (1ull << 31) - 1, 1ull << 31}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        naptest::TempDir dir;
        std::filesystem::path path = dir.path() / "huge.nap";
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        ::close(fd);
        if (!sized) GTEST_SKIP() << "no sparse file of " << size << " bytes here";
        std::u16string name = naptest::u16(path.string());
        KrnFile file = krnOpenFile(reinterpret_cast<const uint16_t*>(name.c_str()), KRN_OPEN_BINARY, KRN_OPEN_READ);
        ASSERT_NE(file, KRN_INVALID_FILE);
        krnTestReset();
        RunResult r = runFile(file);
        EXPECT_EQ(r.status, STATUS_INVALID_FORMAT);
        EXPECT_EQ(r.state.text, nullptr);
        EXPECT_EQ(r.layers, 0);
        EXPECT_EQ(r.allocCalls, 2) << "only the cursor and the text record may be obtained";
        krnCloseFile(file);
    }
}

// A read that stops short of the length the stream was measured at (here a
// memory file whose reads are cut off) is a file error, not a picture
// without its tail.
TEST_F(DriverTest, AShortReadIsAFileError) {
    const Bytes bytes = naptest::StreamBuilder()
                            .cmd(OP_SET_LINE_ABS, {{0, 0}, {10, 10}})
                            .cmd(OP_SET_LINE_ABS, {{5, 5}, {9, 9}})
                            .bytes();
    for (bool shortRead : {true, false}) {
        SCOPED_TRACE(shortRead ? "read cut short" : "whole read");
        std::vector<unsigned char> handle(VECTOR_HANDLE_SIZE, 0);
        ASSERT_EQ(vecInit(handle.data()), STATUS_SUCCESS);
        DecoderState state{};
        state.document = handle.data();
        KrnFile file = krnOpenMemoryFile(bytes.data(), bytes.size());
        if (shortRead) krnTestForceResult("krnReadFile", static_cast<int32_t>(bytes.size() / 2), 1);
        const int32_t status = decodeStream(file, &state);
        krnTestReset();
        EXPECT_EQ(status, shortRead ? STATUS_FILE_ERROR : STATUS_SUCCESS);
        EXPECT_EQ(vecLayerCount(handle.data()), shortRead ? 0 : 1);
        EXPECT_EQ(vecObjectCount(handle.data()), shortRead ? 0 : 2);
        EXPECT_EQ(state.text, nullptr);
        krnFree(state.colorMap, __LINE__, "test");
        krnCloseFile(file);
        vecFree(handle.data());
    }
}

}  // namespace
