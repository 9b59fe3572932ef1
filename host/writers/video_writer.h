// Video from a timeline (FFmpeg's libavcodec and libavformat): H.264 in MP4,
// VP9 in WebM.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "animation.h"

namespace naplps {

enum class VideoKind { Mp4, Webm };

// A video lasts at most this long: an hour of frames is a few minutes of
// encoding, and anything longer is a request gone wrong.
inline constexpr uint64_t kMaxVideoMs = uint64_t{3600} * 1000;

// How a timeline plays as a video, which cannot loop for ever: the frames
// before the cycle once, then the cycle a number of times; a timeline that
// plays once ends on its last frame, held a while.
struct VideoPlan {
    // With animation.loop: frames[cycleStart..] are the cycle, played `cycles`
    // times in all (the animation's loopCount is not used).
    size_t cycleStart = 0;
    uint32_t cycles = 1;
    // The last frame of a timeline that plays once, when it has no length of
    // its own (the terminal's end of a picture), shows this long.
    uint32_t holdMs = 3000;
};

// The frame rate a video of the timeline has: 10 frames a second when every
// delay is a whole number of tenths (the terminal's clock), else the lowest
// of 20, 25 and 50 that holds them all, else 50.
uint32_t videoFrameRate(const std::vector<uint32_t>& delaysMs);

// The timeline as a video at a constant frame rate (videoFrameRate): a frame
// that shows for a while is the same picture repeated, each frame's start
// rounded to a video frame on the running total, so that the whole duration
// stays right (a frame shorter than a video frame may be left out).
// Constant rather than variable timing: every player, editor and site takes
// it, seeks in it and reports its length alike, and repeated pictures cost
// the encoders next to nothing.
// Pixels go to YUV 4:2:0 (BT.601 matrix, limited range, tagged so, with
// sRGB's primaries and curve), the format every player and browser decodes.
// MP4 is H.264 (libx264, High profile) with its index in front, so that it
// plays while it downloads; WebM is VP9 (libvpx). H.264 in 4:2:0 takes even
// sides only (see videoSize); VP9 takes any.
// Returns false with `error` set for an animation checkAnimation refuses, an
// odd side for MP4, a
// cycle that does not exist, a video longer than kMaxVideoMs, or when an
// encoder is missing or fails; `out` is replaced.
// `threads`: the encoder's threads (0: as libavcodec chooses for the cores).
// Memory: one picture converted at a time, besides the encoder's own frames.
bool encodeVideo(const IndexedAnimation& animation, VideoKind kind, const VideoPlan& plan,
                 std::vector<unsigned char>& out, std::string* error, unsigned threads = 0);
bool encodeVideo(const Animation& animation, VideoKind kind, const VideoPlan& plan, std::vector<unsigned char>& out,
                 std::string* error, unsigned threads = 0);

}  // namespace naplps
