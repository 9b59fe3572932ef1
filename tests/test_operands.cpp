// Operand decoding: byte classes, run lengths, multi-value and single-value operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Common/NAPDesc.h"
#include "handler_env.h"
#include "stream_builder.h"

using naptest::Bytes;

namespace {

// The handler environment, with the multi-value decoder called on a stream.
struct Env : naptest::HandlerEnv {
    // offset is the position of the opcode; the operand starts one byte after it. The result is
    // the decoder's own, 1 when a value was decoded.
    int32_t multi(const Bytes& bytes, int32_t offset = 0) {
        load(bytes, offset);
        return decodeMultiValue(&state, stream.data(), &cursor);
    }
};

// Each operand byte gives three bits to x and three to y, most significant first. 0x5D, 0x6A and
// 0x53 hold x digits 3, 5, 2 and y digits 5, 2, 3. So x = 3*64 + 5*8 + 2 = 234, and y = 5*64 + 2*8
// + 3 = 339, which is 256 or more and becomes 339 - 512 = -173. Both opcodes give the same result,
// so the byte under the cursor plays no part.
TEST(MultiValue, WorkedExampleWithSignsAndCursor) {
    for (int opcode : {0x24, 0x00}) {
        Env env;
        ASSERT_EQ(env.multi({(unsigned char)opcode, 0x5D, 0x6A, 0x53, 0x41}), 1);
        EXPECT_EQ(env.state.deltaX, 234);
        EXPECT_EQ(env.state.deltaY, -173);
        EXPECT_EQ(env.state.signX, 0);
        EXPECT_EQ(env.state.signY, 1);
        // The cursor ends on the last operand byte, not behind it.
        EXPECT_EQ(env.cursor.offset, 3);  // on the 0x53
    }
}

TEST(MultiValue, CasesAtEachSize) {
    // With n bytes a component has 3n bits in two's complement: -4 to 3 for one byte, -256 to 255
    // for three, -8388608 to 8388607 for eight. For example 0x63 alone holds the digits 4 and 3,
    // which gives x = 4 - 8 = -4 and y = 3.
    const struct {
        int n;
        Bytes operand;
        int32_t x, y;
    } cases[] = {
        {3, {0xDD, 0x6A, 0x53}, 234, -173},  // bit 0x80 carries nothing
        {3, {0x7F, 0x7F, 0x7F}, -1, -1},
        {3, {0x60, 0x40, 0x40}, -256, 0},
        {3, {0x44, 0x40, 0x40}, 0, -256},
        {3, {0x41, 0x42, 0x43}, 0, 83},
        {3, {0x5F, 0x7F, 0x7F}, 255, -1},
        {3, {0x40, 0x40, 0x40}, 0, 0},
        {1, {0x58}, 3, 0},
        {1, {0x63}, -4, 3},
        {2, {0x5B, 0x7F}, 31, 31},
        {8, {0x60, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, -8388608, 0},
        {8, {0x5B, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, 8388607, 8388607},
        {8, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "n=" << c.n << " first byte " << (int)c.operand[0]);
        Env env;
        env.state.multiValueBytes = c.n;
        // Preset to a value that no case expects, so that an expected 0 proves the decoder wrote
        // it.
        env.state.deltaX = 999;
        env.state.deltaY = 999;
        Bytes bytes{OP_SET_LINE_ABS};
        bytes.insert(bytes.end(), c.operand.begin(), c.operand.end());
        ASSERT_EQ(env.multi(bytes), 1);
        EXPECT_EQ(env.state.deltaX, c.x);
        EXPECT_EQ(env.state.deltaY, c.y);
        EXPECT_EQ(env.state.signX, c.x < 0 ? 1 : 0);
        EXPECT_EQ(env.state.signY, c.y < 0 ? 1 : 0);
        EXPECT_EQ(env.cursor.offset, c.n);
    }
}

TEST(MultiValue, RoundTripsTheTestEncoderAtEverySize) {
    for (int n = 1; n <= 8; ++n) {
        // Half the range of a component: 4 for one byte, 8388608 for eight. Valid values run from
        // -top to top - 1.
        const int64_t top = (int64_t)1 << (3 * n - 1);
        for (int64_t v : {-top, -top + 1, (int64_t)-1, (int64_t)0, (int64_t)1, top - 1}) {
            Env env;
            env.state.multiValueBytes = n;
            Bytes bytes{OP_LINE_ABS};
            // The y value works out to -1 - v, so the two components mirror each other: v = -top
            // pairs with top - 1, and 0 with -1. That way the signs always differ and both ends of
            // the range are reached in both components.
            const Bytes op = naptest::multiValue(v, top - 1 - (v + top), n);
            bytes.insert(bytes.end(), op.begin(), op.end());
            ASSERT_EQ(env.multi(bytes), 1);
            EXPECT_EQ(env.state.deltaX, v) << "n=" << n;
            EXPECT_EQ(env.state.deltaY, top - 1 - (v + top)) << "n=" << n;
        }
    }
}

// An operand with bytes to spare behind it is read a word at a time, one at
// the end of the stream byte by byte: both must give the same values, whatever
// the bytes behind it hold.
TEST(MultiValue, SameWithBytesBehindItAndAtTheEnd) {
    // The empty tail puts the operand at the very end of the stream. The others vary both the
    // number of spare bytes and their bits, so a word read that lets a following byte leak into
    // the value shows up as a difference.
    const Bytes tails[] = {{}, Bytes(8, 0x00), Bytes(8, 0x7F), Bytes(8, 0xFF), Bytes(7, 0x7F), Bytes(12, 0x3C)};
    for (int n = 1; n <= 8; ++n) {
        const int64_t top = (int64_t)1 << (3 * n - 1);
        for (int64_t v : {-top, -top + 1, (int64_t)-3, (int64_t)0, (int64_t)3, top / 3, top - 1}) {
            // Equal to -1 - v, as in the round trip above.
            const int64_t w = top - 1 - (v + top);
            for (const Bytes& tail : tails) {
                SCOPED_TRACE(::testing::Message() << "n=" << n << " v=" << v << " tail " << tail.size());
                Env env;
                env.state.multiValueBytes = n;
                Bytes bytes{OP_LINE_ABS};
                const Bytes op = naptest::multiValue(v, w, n);
                bytes.insert(bytes.end(), op.begin(), op.end());
                bytes.insert(bytes.end(), tail.begin(), tail.end());
                ASSERT_EQ(env.multi(bytes), 1);
                EXPECT_EQ(env.state.deltaX, v);
                EXPECT_EQ(env.state.deltaY, w);
                EXPECT_EQ(env.state.signX, v < 0 ? 1 : 0);
                EXPECT_EQ(env.state.signY, w < 0 ? 1 : 0);
                EXPECT_EQ(env.cursor.offset, n);
            }
        }
    }
}

// Every three-byte operand (the size every stream starts with, worked out on a
// path of its own) against the rule spelled out bit by bit: B1's x bits most
// significant, the 9-bit components in two's complement.
TEST(MultiValue, EveryThreeByteOperandByTheBitRule) {
    // One environment and one stream serve all 64 * 64 * 64 = 262144 operands. Each decode leaves
    // the cursor on its last byte, which then stands where the opcode would for the next one.
    Env env;
    Bytes bytes{OP_LINE_ABS};
    for (int b1 = 0; b1 < 64; ++b1)
        for (int b2 = 0; b2 < 64; ++b2)
            for (int b3 = 0; b3 < 64; ++b3)
                bytes.insert(bytes.end(),
                             {(unsigned char)(0x40 | b1), (unsigned char)(0x40 | b2), (unsigned char)(0x40 | b3)});
    env.load(bytes, 0);
    int mismatches = 0;
    for (int k = 0; k < 64 * 64 * 64; ++k) {
        // Operand k starts at 1 + 3k, the 1 being the single opcode at the front.
        const unsigned char* op = &bytes[1 + 3 * (size_t)k];
        int32_t x = 0, y = 0;
        for (int i = 0; i < 3; ++i) {
            x = x * 8 + ((op[i] >> 3) & 7);
            y = y * 8 + (op[i] & 7);
        }
        // Nine bits hold 0 to 511, and the upper half stands for negative numbers: 256 becomes
        // -256 and 511 becomes -1.
        if (x >= 256) x -= 512;
        if (y >= 256) y -= 512;
        ASSERT_EQ(decodeMultiValue(&env.state, env.stream.data(), &env.cursor), 1);
        // A wrong cursor would shift every later operand, so this is fatal, while wrong values are
        // only counted.
        ASSERT_EQ(env.cursor.offset, 3 * (k + 1));
        if (env.state.deltaX != x || env.state.deltaY != y || env.state.signX != (x < 0) ||
            env.state.signY != (y < 0)) {
            // Only the first five mismatches are printed, so a broken decoder does not flood the
            // log; the total is checked at the end.
            if (++mismatches <= 5)
                ADD_FAILURE() << "bytes " << (int)op[0] << " " << (int)op[1] << " " << (int)op[2] << ": got ("
                              << env.state.deltaX << ", " << env.state.deltaY << ") want (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MultiValue, OperandPastTheEndIsNotDecoded) {
    // Opcode at 1, two operand bytes left but three needed; also at the very last byte.
    for (int32_t offset : {1, 3}) {
        Env env;
        // Distinct presets show that a refused operand leaves the state as it was, with no partly
        // decoded value.
        env.state.deltaX = 11;
        env.state.deltaY = 12;
        env.state.signX = 7;
        // Only the difference from 1 is checked, so the test does not fix which value signals a
        // missing operand.
        EXPECT_NE(env.multi({0x41, 0x28, 0x7F, 0x7F}, offset), 1);
        EXPECT_EQ(env.cursor.offset, offset);
        EXPECT_EQ(env.state.deltaX, 11);
        EXPECT_EQ(env.state.deltaY, 12);
        EXPECT_EQ(env.state.signX, 7);
    }
    // Exactly enough bytes decodes.
    Env env;
    EXPECT_EQ(env.multi({0x41, 0x28, 0x7F, 0x7F, 0x7F}, 1), 1);
    EXPECT_EQ(env.cursor.offset, 4);
}

TEST(MultiValue, TakesOpcodeBytesAsData) {
    Env env;
    // 0x28 and 0x30 are opcodes but are read for their data bits alone.
    ASSERT_EQ(env.multi({0x24, 0x28, 0x30, 0x41}), 1);
    // 0x28 holds the digits 5 and 0, 0x30 holds 6 and 0, 0x41 holds 0 and 1. x is therefore 320 +
    // 48 = 368, less 512, which is -144.
    EXPECT_EQ(env.state.deltaX, ((5 << 6) | (6 << 3)) - 512);  // 0x20 of B1 is the sign
    EXPECT_EQ(env.state.deltaY, 1);
}

// A single value takes six bits from each byte and is unsigned. 0x41 and 0x60 give 1*64 + 32 = 96,
// and four bytes of 0x7F give the full 24 bits. Missing bytes count as zero bits and the call
// still returns 1, unlike the multi-value decoder, which refuses a short operand.
TEST(SingleValue, SizesAndMissingBytes) {
    const struct {
        int m;
        Bytes bytes;
        int32_t value;
    } cases[] = {
        // clang-format off
        {1, {OP_SELECT_COLOR, 0x65}, 37},
        {2, {OP_SELECT_COLOR, 0x41, 0x60}, 96},
        {1, {OP_SELECT_COLOR, 0xFF}, 63},
        {4, {OP_SELECT_COLOR, 0x7F, 0x7F, 0x7F, 0x7F}, (1 << 24) - 1},
        {2, {OP_SELECT_COLOR, 0x41}, 64},  // the missing low byte has no data bits
        {1, {OP_SELECT_COLOR}, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "m=" << c.m << " length " << c.bytes.size());
        Env env;
        env.state.singleValueBytes = c.m;
        env.state.singleValue = -5;
        env.load(c.bytes);
        EXPECT_EQ(decodeSingleValue(env.stream.data(), &env.state, &env.cursor), 1);
        EXPECT_EQ(env.state.singleValue, c.value);
        // Here the cursor stays on the opcode, whereas the multi-value decoder moves it.
        EXPECT_EQ(env.cursor.offset, 0);
    }
}

TEST(RunLength, CountsUpToTheFirstRunEnd) {
    const struct {
        const char* name;
        Bytes bytes;
        // Position of the opcode; counting starts at the byte after it. In the last case the
        // cursor is on 0x29, so 0x50 and 0x51 count and 0x0E ends the run.
        int32_t offset;
        int32_t run;
    } cases[] = {
        {"three then opcode", {0x28, 0x41, 0x42, 0x43, 0x28}, 0, 3},
        {"control 0x09 right after", {0x28, 0x09, 0x41}, 0, 0},
        {"opcode right after", {0x28, 0x30, 0x41}, 0, 0},
        {"8-bit opcode ends a run", {0x28, 0x41, 0xAF, 0x41}, 0, 1},
        {"0x00 and 0xC5 are operand bytes", {0x28, 0x00, 0xC5, 0x41, 0x1B}, 0, 3},
        {"run reaches the end", {0x28, 0x41, 0x42}, 0, 2},
        {"cursor on the last byte", {0x41, 0x28}, 1, 0},
        {"counted from a later cursor", {0x28, 0x41, 0x29, 0x50, 0x51, 0x0E}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        env.load(c.bytes, c.offset);
        EXPECT_EQ(operandRunLength(&env.cursor, env.stream.data()), c.run);
        // Counting only looks ahead and must not move the cursor.
        EXPECT_EQ(env.cursor.offset, c.offset);
    }
}

// Long runs are scanned eight bytes at a time: every run length and start
// position, ended by each kind of byte or by the end of the stream, counts
// the same as a byte-by-byte count.
TEST(RunLength, LongRunsCountedExactly) {
    // The expected set, written out separately from the code under test. Bit 0x80 makes no
    // difference: the second half of the list is the first with 0x80 added.
    auto endsRun = [](int b) {
        return b == 0x09 || b == 0x0E || b == 0x0F || b == 0x1A || b == 0x1B || (b >= 0x20 && b <= 0x3F) || b == 0x89 ||
               b == 0x8E || b == 0x8F || b == 0x9A || b == 0x9B || (b >= 0xA0 && b <= 0xBF);
    };
    // 0x00, 0x08 and 0x80 lack the bit 0x40 yet do not end a run.
    const unsigned char fill[] = {0x41, 0x7F, 0xC3, 0x00, 0x08, 0x80, 0x41, 0xFF, 0x5A, 0x00};
    // Nine start positions pass through every offset within a group of eight bytes, and runs of up
    // to 27 cover three full groups and a remainder of three.
    for (int lead = 0; lead < 9; ++lead) {
        for (int run = 0; run <= 27; ++run) {
            for (int end : {-1, 0x28, 0x0E, 0xAF, 0x89}) {
                Bytes bytes(lead, 0x41);
                bytes.push_back(0x29);
                for (int k = 0; k < run; ++k) bytes.push_back(fill[k % sizeof fill]);
                if (end >= 0) bytes.push_back((unsigned char)end);
                // Three plain bytes follow the terminator, so a scan that misses it counts too
                // many.
                bytes.insert(bytes.end(), {0x41, 0x42, 0x43});
                // For a run ended by the stream itself the three bytes are taken off again,
                // leaving the run as the last thing in it.
                if (end < 0) bytes.resize(bytes.size() - 3);
                int expected = 0;
                while (lead + 1 + expected < (int)bytes.size() && !endsRun(bytes[lead + 1 + expected])) ++expected;
                // Checks the test's own data first: the byte-by-byte count must agree with the run
                // that was built.
                ASSERT_EQ(expected, run);
                Env env;
                env.load(bytes, lead);
                EXPECT_EQ(operandRunLength(&env.cursor, env.stream.data()), run)
                    << "lead " << lead << " run " << run << " end " << end;
            }
        }
    }
}

TEST(RunLength, EveryByteValueClassified) {
    auto endsRun = [](int b) {
        return b == 0x09 || b == 0x0E || b == 0x0F || b == 0x1A || b == 0x1B || (b >= 0x20 && b <= 0x3F) || b == 0x89 ||
               b == 0x8E || b == 0x8F || b == 0x9A || b == 0x9B || (b >= 0xA0 && b <= 0xBF);
    };
    for (int b = 0; b < 256; ++b) {
        Env env;
        env.load({0x28, (unsigned char)b, 0x41});
        // A byte that does not end the run is counted together with the 0x41 behind it, hence 2.
        EXPECT_EQ(operandRunLength(&env.cursor, env.stream.data()), endsRun(b) ? 0 : 2) << "byte " << b;
        EXPECT_EQ(endsOperandRun((uint32_t)b), endsRun(b) ? 1 : 0) << "byte " << b;
    }
}

// This set is narrower than the one that ends operand runs: 0x89, 0xAF and the values below 0x80,
// such as 0x0E and 0x20, end a run but are not members here.
TEST(OpcodeByte, TextEndingSet) {
    const struct {
        uint32_t byte;
        int32_t expected;
    } cases[] = {
        {0xA0, 1}, {0xAE, 1}, {0xB0, 1}, {0xBF, 1}, {0x8E, 1}, {0x8F, 1}, {0x9A, 1}, {0x9B, 1}, {0xA7, 1},
        {0xAF, 0}, {0x89, 0}, {0x0E, 0}, {0x1A, 0}, {0x20, 0}, {0x3F, 0}, {0xD5, 0}, {0x00, 0}, {0x9C, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(isOpcodeByte(c.byte), c.expected) << "byte " << c.byte;
    int32_t members = 0;
    for (uint32_t b = 0; b < 256; ++b) members += isOpcodeByte(b);
    // The four are 0x8E, 0x8F, 0x9A and 0x9B, the fifteen 0xA0 to 0xAE, the sixteen 0xB0 to 0xBF.
    // The sum only works because the function returns exactly 0 or 1.
    EXPECT_EQ(members, 4 + 15 + 16);
}

}  // namespace
