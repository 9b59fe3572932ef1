/*
 * Plays a still and a list of timed frames through gdk-pixbuf's animation interface. newAnimation
 * puts the still and the frame source into a Frames object owned by the GObject; the source runs
 * once, at the first static check or frame lookup. An iterator holds only a start and a current
 * time, and each query turns their difference into a frame through Frames::at. It also keeps a
 * reference to its animation, so the frames it points into stay alive. Iterators count
 * microseconds, frames milliseconds.
 */
#include "animation.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace {

using nappixbuf::AnimationFrame;
using nappixbuf::AnimationFrames;

// Drops one reference per entry, so a pixbuf used by several entries needs one for each. Clearing
// the list keeps a later call from dropping them again.
void unrefAll(std::vector<AnimationFrame>& frames) {
    for (AnimationFrame& f : frames) g_object_unref(f.pixbuf);
    frames.clear();
}

// What an animation shows: its still at once, its frames once made.
struct Frames {
    GdkPixbuf* still = nullptr;
    nappixbuf::FrameSource source;
    // Lets threads sharing the animation run the source once; the others wait until the lists and
    // totals are complete.
    std::once_flag made;
    std::vector<AnimationFrame> intro, loop;
    gint64 introMs = 0, loopMs = 0;

    ~Frames() {
        unrefAll(intro);
        unrefAll(loop);
        g_object_unref(still);
    }

    void make() {
        std::call_once(made, [this] {
            try {
                AnimationFrames frames = source();
                intro = std::move(frames.intro);
                loop = std::move(frames.loop);
            } catch (...) {
                unrefAll(intro);
                unrefAll(loop);
            }
            // Frees whatever the source captured, since it is not called again.
            source = nullptr;
            // Without a loop the intro is dropped too and the still becomes the only frame, so
            // at() can rely on `loop` not being empty. The entry takes its own reference, because
            // the destructor releases both it and `still`.
            if (loop.empty()) {
                unrefAll(intro);
                loop.push_back({GDK_PIXBUF(g_object_ref(still)), 0});
            }
            for (const AnimationFrame& f : intro) introMs += f.milliseconds;
            for (const AnimationFrame& f : loop) loopMs += f.milliseconds;
        });
    }

    // An intro followed by a single resting frame still counts as moving.
    bool isStatic() {
        make();
        return intro.empty() && loop.size() == 1;
    }

    // The frame shown `elapsed` milliseconds after the start, and how long
    // until the next one (-1: never).
    std::pair<const AnimationFrame*, gint64> at(gint64 elapsed) {
        make();
        // A clock set back before the start shows the first frame.
        if (elapsed < 0) elapsed = 0;
        if (elapsed < introMs) {
            for (const AnimationFrame& f : intro) {
                // With intro frames of 300 and 200 ms, 350 ms skips the first, leaves 50 and
                // returns the second with 150 ms to go.
                if (elapsed < f.milliseconds) return {&f, f.milliseconds - elapsed};
                elapsed -= f.milliseconds;
            }
        }
        // A lone loop frame stays for ever. The test of loopMs also keeps the modulo below from
        // dividing by zero.
        if (loop.size() == 1 || loopMs <= 0) return {&loop.front(), -1};
        // With a 500 ms intro and loop frames of 400 and 600 ms, 2700 ms becomes 2200 % 1000 =
        // 200: the first loop frame, with 200 ms left.
        elapsed = (elapsed - introMs) % loopMs;
        for (const AnimationFrame& f : loop) {
            if (elapsed < f.milliseconds) return {&f, f.milliseconds - elapsed};
            elapsed -= f.milliseconds;
        }
        return {&loop.back(), 1};  // not reached: the loop's frames add up to loopMs
    }
};

}  // namespace

G_BEGIN_DECLS

struct NaplpsAnimation {
    // The parent must be the first member, since GObject and the casts below treat a pointer to
    // one as a pointer to the other.
    GdkPixbufAnimation parent_instance;
    Frames* frames;
};
struct NaplpsAnimationClass {
    GdkPixbufAnimationClass parent_class;
};
struct NaplpsAnimationIter {
    GdkPixbufAnimationIter parent_instance;
    // A counted reference, taken in iterFrom and dropped in finalizeIter.
    NaplpsAnimation* animation;
    gint64 start;  // microseconds
    gint64 now;
};
struct NaplpsAnimationIterClass {
    GdkPixbufAnimationIterClass parent_class;
};

G_DEFINE_TYPE(NaplpsAnimation, naplps_animation, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(NaplpsAnimationIter, naplps_animation_iter, GDK_TYPE_PIXBUF_ANIMATION_ITER)

G_END_DECLS

// gdk-pixbuf's animation interface still passes times as GTimeVal.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

gint64 microsecondsOf(const GTimeVal* t) {
    // A null time means the present, read from the wall clock.
    return t ? static_cast<gint64>(t->tv_sec) * G_USEC_PER_SEC + t->tv_usec : g_get_real_time();
}

NaplpsAnimation* animationOf(GdkPixbufAnimation* a) { return reinterpret_cast<NaplpsAnimation*>(a); }
NaplpsAnimationIter* iterOf(GdkPixbufAnimationIter* i) { return reinterpret_cast<NaplpsAnimationIter*>(i); }

gboolean isStaticImage(GdkPixbufAnimation* a) { return animationOf(a)->frames->isStatic() ? TRUE : FALSE; }

// Lends the still without adding a reference and without making the frames, so asking for the size
// stays cheap too.
GdkPixbuf* staticImage(GdkPixbufAnimation* a) { return animationOf(a)->frames->still; }

void sizeOf(GdkPixbufAnimation* a, int* width, int* height) {
    GdkPixbuf* still = staticImage(a);
    if (width) *width = gdk_pixbuf_get_width(still);
    if (height) *height = gdk_pixbuf_get_height(still);
}

GdkPixbufAnimationIter* iterFrom(GdkPixbufAnimation* a, const GTimeVal* start) {
    auto* iter = static_cast<NaplpsAnimationIter*>(g_object_new(naplps_animation_iter_get_type(), nullptr));
    iter->animation = animationOf(a);
    g_object_ref(a);
    iter->start = iter->now = microsecondsOf(start);
    return &iter->parent_instance;
}

void finalizeAnimation(GObject* object) {
    auto* self = reinterpret_cast<NaplpsAnimation*>(object);
    delete self->frames;
    self->frames = nullptr;
    // The parent's finalize goes last, as it ends with the instance being freed.
    G_OBJECT_CLASS(naplps_animation_parent_class)->finalize(object);
}

std::pair<const AnimationFrame*, gint64> currentFrame(GdkPixbufAnimationIter* i) {
    NaplpsAnimationIter* iter = iterOf(i);
    return iter->animation->frames->at((iter->now - iter->start) / 1000);
}

int delayTime(GdkPixbufAnimationIter* i) {
    gint64 left = currentFrame(i).second;
    // -1 tells the caller that the frame stays; longer waits are capped to fit an int.
    return left < 0 ? -1 : static_cast<int>(left < G_MAXINT ? left : G_MAXINT);
}

GdkPixbuf* iterPixbuf(GdkPixbufAnimationIter* i) { return currentFrame(i).first->pixbuf; }

gboolean onLoadingFrame(GdkPixbufAnimationIter*) { return FALSE; }  // every frame is there from the start

gboolean advance(GdkPixbufAnimationIter* i, const GTimeVal* now) {
    // Frames are compared by address, which works because the lists do not change once made. A
    // jump of exactly one whole loop lands on the same entry and reports no change.
    const AnimationFrame* before = currentFrame(i).first;
    iterOf(i)->now = microsecondsOf(now);
    return currentFrame(i).first != before;
}

void finalizeIter(GObject* object) {
    auto* self = reinterpret_cast<NaplpsAnimationIter*>(object);
    if (self->animation) g_object_unref(self->animation);
    self->animation = nullptr;
    G_OBJECT_CLASS(naplps_animation_iter_parent_class)->finalize(object);
}

}  // namespace

static void naplps_animation_init(NaplpsAnimation* self) { self->frames = nullptr; }

static void naplps_animation_class_init(NaplpsAnimationClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalizeAnimation;
    GdkPixbufAnimationClass* anim = &klass->parent_class;
    anim->is_static_image = isStaticImage;
    anim->get_static_image = staticImage;
    anim->get_size = sizeOf;
    anim->get_iter = iterFrom;
}

static void naplps_animation_iter_init(NaplpsAnimationIter* self) {
    self->animation = nullptr;
    self->start = self->now = 0;
}

static void naplps_animation_iter_class_init(NaplpsAnimationIterClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalizeIter;
    GdkPixbufAnimationIterClass* iter = &klass->parent_class;
    iter->get_delay_time = delayTime;
    iter->get_pixbuf = iterPixbuf;
    iter->on_currently_loading_frame = onLoadingFrame;
    iter->advance = advance;
}

G_GNUC_END_IGNORE_DEPRECATIONS

namespace nappixbuf {

GdkPixbufAnimation* newAnimation(GdkPixbuf* still, FrameSource source) {
    Frames* frames = nullptr;
    try {
        frames = new Frames;
    } catch (...) {
        // The caller's reference was handed over with the call, so it is released even when
        // nothing could be built.
        g_object_unref(still);
        throw;
    }
    frames->still = still;
    frames->source = std::move(source);
    auto* animation = static_cast<NaplpsAnimation*>(g_object_new(naplps_animation_get_type(), nullptr));
    animation->frames = frames;
    return &animation->parent_instance;
}

}  // namespace nappixbuf
