// A GdkPixbufAnimation of a NAPLPS picture that moves (WAIT pauses, blinking
// colours), so that viewers such as Eye of GNOME play it.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <functional>
#include <vector>

namespace nappixbuf {

struct AnimationFrame {
    GdkPixbuf* pixbuf = nullptr;  // a reference the animation takes over
    int milliseconds = 0;
};

struct AnimationFrames {
    std::vector<AnimationFrame> intro;  // shown once, in order
    std::vector<AnimationFrame> loop;   // then for ever (a single frame stays)
};

// Makes the frames, the still first in `loop`; may throw. Empty frames or an
// exception leave the animation showing the still alone.
using FrameSource = std::function<AnimationFrames()>;

// An animation whose static image is `still` (a reference it takes over) and
// whose frames `source` makes the first time they are needed (is_static_image,
// get_iter), so that an application that wants only the still (a
// thumbnailer) never pays for them. Every frame has the still's size.
GdkPixbufAnimation* newAnimation(GdkPixbuf* still, FrameSource source);

}  // namespace nappixbuf
