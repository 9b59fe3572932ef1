// Video from a timeline (FFmpeg's libavcodec and libavformat): H.264 in MP4,
// VP9 in WebM.
#pragma once
#include <cstdint>
#include <memory>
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

// How long a video of frames of `delaysMs` lasts, played as `plan` says
// (with `loop`, the cycle plan.cycles times); false with `error` set, as
// encodeVideo refuses it, when the cycle does not exist or the video would
// be empty or longer than kMaxVideoMs.
bool videoLength(const std::vector<uint32_t>& delaysMs, bool loop, const VideoPlan& plan, uint64_t& ms,
                 std::string* error);

// The frame rate a video of the timeline has: 10 frames a second when every
// delay is a whole number of tenths (the terminal's clock), else the lowest
// of 20, 25 and 50 that holds them all, else 50.
uint32_t videoFrameRate(const std::vector<uint32_t>& delaysMs);

// A video made a picture at a time, for a writer that walks a timeline and
// holds only what it shows: each picture is converted to YUV once, into one
// of a few slots, and sent again for as many video frames as it shows (and
// recalled from its slot when it shows again, as a blink cycle's phases do).
// Pixels go to YUV 4:2:0 as encodeVideo says; each chroma sample is the mean
// of the 2 x 2 pixels it covers (an odd side's last one of fewer).
class VideoStream {
public:
    static constexpr size_t kSlots = 4;

    VideoStream();
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // Starts a video of width x height at `rate` frames a second into `out`
    // (replaced, whole once finish() returns). False with `error` set for an
    // odd side for MP4 or when the encoder is missing or fails.
    bool open(VideoKind kind, int width, int height, uint32_t rate, std::vector<unsigned char>& out, std::string* error,
              unsigned threads = 0);
    // The picture shown from now on, converted into `slot` (below kSlots):
    // width * height palette indices, rows top first, each below `colours`
    // (an index past them shows black), or width * height * 3 bytes of RGB.
    bool picture(size_t slot, const unsigned char* indices, const uint32_t* palette, size_t colours);
    bool picture(size_t slot, const unsigned char* rgb);
    // The picture last converted into `slot` shown again (false when none was).
    bool recall(size_t slot);
    // How many video frames show(ms) would send: 0 for a picture briefer than
    // a video frame, whose time the next one covers.
    uint64_t framesFor(uint64_t ms) const;
    // The picture shown for `ms` more: a frame each 1/rate s, each picture's
    // start rounded to a video frame on the running total.
    bool show(uint64_t ms);
    // The encoder drained and the file closed.
    bool finish();
    uint64_t elapsedMs() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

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
// (A caller that makes the pictures as it goes uses VideoStream.)
bool encodeVideo(const IndexedAnimation& animation, VideoKind kind, const VideoPlan& plan,
                 std::vector<unsigned char>& out, std::string* error, unsigned threads = 0);
bool encodeVideo(const Animation& animation, VideoKind kind, const VideoPlan& plan, std::vector<unsigned char>& out,
                 std::string* error, unsigned threads = 0);

}  // namespace naplps
