// A GdkPixbufAnimation of a NAPLPS picture that moves (WAIT pauses, blinking
// colours), so that viewers such as Eye of GNOME play it.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <vector>

namespace nappixbuf {

struct AnimationFrame {
    GdkPixbuf* pixbuf = nullptr;  // a reference the animation takes over
    int milliseconds = 0;
};

// The frames of `intro` once, then those of `loop` for ever (a single loop
// frame stays). The frames are all of the same size, `loop` is not empty, and
// its first frame is the animation's static image. Takes over the frames'
// references.
GdkPixbufAnimation* newAnimation(std::vector<AnimationFrame> intro, std::vector<AnimationFrame> loop);

}  // namespace nappixbuf
