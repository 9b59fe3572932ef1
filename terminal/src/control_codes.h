// The control codes of NAPLPS by name: C0 (00..1F), C1 (80..9F; in 7 bits
// ESC 40..5F), the finals of the escape sequences that invoke and designate
// code sets, and the data values some commands look for.
#pragma once

#include <cstdint>

namespace napterm::ctl {

// C0
inline constexpr std::uint8_t kLastTransmission = 0x06;  // 00..06: transmission controls, ignored
inline constexpr std::uint8_t kBel = 0x07;
inline constexpr std::uint8_t kApb = 0x08;  // backspace
inline constexpr std::uint8_t kApf = 0x09;  // tab
inline constexpr std::uint8_t kApd = 0x0A;  // line feed
inline constexpr std::uint8_t kApu = 0x0B;  // vertical tab
inline constexpr std::uint8_t kCs = 0x0C;   // clear screen
inline constexpr std::uint8_t kApr = 0x0D;  // carriage return
inline constexpr std::uint8_t kSo = 0x0E;   // G1 into GL
inline constexpr std::uint8_t kSi = 0x0F;   // G0 into GL
inline constexpr std::uint8_t kDle = 0x10;  // 10..17: device controls, ignored
inline constexpr std::uint8_t kEtb = 0x17;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kSs2 = 0x19;
inline constexpr std::uint8_t kSdc = 0x1A;
inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kAps = 0x1C;  // cursor to row, column
inline constexpr std::uint8_t kSs3 = 0x1D;
inline constexpr std::uint8_t kAph = 0x1E;  // cursor home
inline constexpr std::uint8_t kNsr = 0x1F;  // non-selective reset

// C1 (8-bit form)
inline constexpr std::uint8_t kDefMacro = 0x80;
inline constexpr std::uint8_t kDefpMacro = 0x81;
inline constexpr std::uint8_t kDeftMacro = 0x82;
inline constexpr std::uint8_t kDefDrcs = 0x83;
inline constexpr std::uint8_t kDefTexture = 0x84;
inline constexpr std::uint8_t kEnd = 0x85;
inline constexpr std::uint8_t kRepeat = 0x86;
inline constexpr std::uint8_t kRepeatToEol = 0x87;
inline constexpr std::uint8_t kReverseVideo = 0x88;
inline constexpr std::uint8_t kNormalVideo = 0x89;
inline constexpr std::uint8_t kSmallText = 0x8A;
inline constexpr std::uint8_t kMediumText = 0x8B;
inline constexpr std::uint8_t kNormalText = 0x8C;
inline constexpr std::uint8_t kDoubleHeight = 0x8D;
inline constexpr std::uint8_t kBlinkStart = 0x8E;
inline constexpr std::uint8_t kDoubleSize = 0x8F;
inline constexpr std::uint8_t kWordWrapOn = 0x95;
inline constexpr std::uint8_t kWordWrapOff = 0x96;
inline constexpr std::uint8_t kScrollOn = 0x97;
inline constexpr std::uint8_t kScrollOff = 0x98;
inline constexpr std::uint8_t kUnderlineStart = 0x99;
inline constexpr std::uint8_t kUnderlineStop = 0x9A;
inline constexpr std::uint8_t kBlinkStop = 0x9E;
// ESC F in 7 bits is the C1 control F + 0x40.
inline constexpr std::uint8_t kC1FromEscape = 0x40;

// Finals of ESC F (no intermediate): locking shifts.
inline constexpr std::uint8_t kLs2 = 0x6E;   // G2 into GL
inline constexpr std::uint8_t kLs3 = 0x6F;   // G3 into GL
inline constexpr std::uint8_t kLs1r = 0x7E;  // G1 into GR
inline constexpr std::uint8_t kLs2r = 0x7D;  // G2 into GR
inline constexpr std::uint8_t kLs3r = 0x7C;  // G3 into GR
// The same shifts under their older finals.
inline constexpr std::uint8_t kLs1rAlt = 0x6B;
inline constexpr std::uint8_t kLs2rAlt = 0x6C;
inline constexpr std::uint8_t kLs3rAlt = 0x6D;

// Intermediates of designations: ESC 28..2B F puts a 94-set into G0..G3,
// ESC 2D..2F F a 96-set into G1..G3, ESC 24 a multi-byte set.
inline constexpr std::uint8_t kDesignateG0 = 0x28;
inline constexpr std::uint8_t kDesignateG3 = 0x2B;
inline constexpr std::uint8_t kDesignate96 = 0x2C;  // 2C itself designates nothing
inline constexpr std::uint8_t kDesignate96G3 = 0x2F;
inline constexpr std::uint8_t kDesignateMulti = 0x24;
inline constexpr std::uint8_t kDrcsIntermediate = 0x20;  // ESC 2x 20 F: a dynamically redefinable set

// Finals naming the sets.
inline constexpr std::uint8_t kSetPrimary = 0x42;
inline constexpr std::uint8_t kSetPdi = 0x57;
inline constexpr std::uint8_t kSetSupplementary = 0x7C;
inline constexpr std::uint8_t kSetMosaic = 0x7D;
inline constexpr std::uint8_t kSetMacro = 0x7A;
inline constexpr std::uint8_t kSetDrcs = 0x7B;

// Graphic codes with a meaning of their own.
inline constexpr std::uint8_t kSpace = 0x20;
inline constexpr std::uint8_t kDelete = 0x7F;

}  // namespace napterm::ctl
