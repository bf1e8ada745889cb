#include "app/engine.h"

#include <GL/gl.h>

#include <cstring>

#include "app/loading.h"
#include "archive/extract.h"
#include "assets/read_ahead.h"
#include "effects/flarefx.h"
#include "effects/object.h"
#include "effects/random.h"
#include "platform/heap.h"
#include "timeline/music.h"
#include "timeline/shell.h"

// What every frame moves on, as it stood after the load pass. The effects whose step keeps state
// from one frame to the next are listed here; the others (the fades, TextWriter, RTT's warp)
// draw from the local time alone. Their resources (textures, lists) stay as the load made them,
// so copying the whole record back is safe.
struct StartState {
    uint32_t random_position = 0;
    ObjectState object;
    ObjectFrame object_frame;
    FlareFxState flare;
};

static StartState start_state;

// The GL state the load pass left, which the first frame of every showing starts from: the
// attribute groups pushed once onto GL's own stack (a rewind pops them back and pushes them
// again) and the two matrices the effects set. The client state (pixel storage) is left out: the
// one loader that changes it puts it back itself, and no frame reads it. Without it a seek would
// draw with what later frames left set, such as the Object effect's lighting under FlareFX, and
// differ from a new showing's frame.
struct StartGl {
    bool kept = false;
    GLfloat matrices[2][16] = {};
};

static StartGl start_gl;
static constexpr GLenum matrix_modes[2] = {GL_PROJECTION, GL_MODELVIEW};
static constexpr GLenum matrix_queries[2] = {GL_PROJECTION_MATRIX, GL_MODELVIEW_MATRIX};

static void forget_start_gl() {
    if (!start_gl.kept)
        return;
    glPopAttrib();
    start_gl = StartGl{};
}

static void keep_start_gl() {
    forget_start_gl();
    for (int k = 0; k < 2; ++k)
        glGetFloatv(matrix_queries[k], start_gl.matrices[k]);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    start_gl.kept = true;
}

static void restore_start_gl() {
    if (!start_gl.kept)
        return;
    for (int k = 0; k < 2; ++k) {
        glMatrixMode(matrix_modes[k]);
        glLoadMatrixf(start_gl.matrices[k]);
    }
    glPopAttrib();  // the matrix mode with the rest
    glPushAttrib(GL_ALL_ATTRIB_BITS);
}

void engine_keep_start_state() {
    start_state.random_position = effect_random_position();
    start_state.object = object_state;
    start_state.object_frame = ::object_frame;
    start_state.flare = flarefx;
    keep_start_gl();
}

void engine_rewind() {
    restore_start_gl();
    effect_random_restore(start_state.random_position);
    object_state = start_state.object;
    ::object_frame = start_state.object_frame;
    flarefx = start_state.flare;
    for (FxEntry* entry = timeline; is_live_entry(timeline, entry); ++entry)
        memset(entry->commands.done, 0, sizeof entry->commands.done);
    float progress = load_progress;
    playback_reset();  // the current entry, the entering, the scene angles and published frame
    load_progress = progress;
    current_entry = &timeline[0];
    quit_requested = false;
}

bool engine_seek(uint32_t ms, uint32_t* ended) {
    engine_rewind();
    return engine_advance_to(ms, ended);
}

// What the GL thread's start takes from the heap, for the default production: its 30 colour
// pictures of 512 x 512 as Mesa keeps them (4 bytes a texel: 30 MB), its 16 grey ones (4 MB), the
// models' lists (227 000 corners of 32 bytes, about twice over while they are compiled: 15 MB) and
// the context's own (the frame's colour and depth, the shaders: about 10 MB), rounded up.
constexpr size_t start_gl_heap_bytes = size_t(64) << 20;

void engine_read_ahead() {
    if (read_ahead_running())
        return;
    heap_warm(start_gl_heap_bytes);
    announce_loading_picture_read();
    load_pass_announce_reads(timeline);
    read_ahead_start();
}

void engine_load_begin() {
    engine_read_ahead();
    load_loading_picture();
    load_pass_begin(timeline);
}

const FxEntry* engine_load_step() {
    return load_pass_step();
}

void engine_load(uint32_t random_seed) {
    music_use_virtual_clock(true);
    music_set_virtual_time(0);
    effect_random_seed(random_seed);
    engine_load_begin();
    while (engine_load_step()) {
    }
    engine_keep_start_state();
    current_entry = &timeline[0];
    playback_started = true;
}

static bool run_frame_at(uint32_t ms, FrameMode mode) {
    music_set_virtual_time(ms);
    run_frame(ms, mode);
    return !quit_requested;
}

bool engine_advance_to(uint32_t ms, uint32_t* ended, FrameMode mode) {
    for (uint64_t k = 0;; ++k) {
        uint32_t t = capture_frame_time(0, capture_default_fps, k);
        if (t >= ms)
            break;
        if (!run_frame_at(t, mode)) {
            *ended = t;
            return false;
        }
    }
    // A stepped advance made none of the entries' GL settings; entering the current entry again
    // is what every frame with an entry over it does anyway.
    if (mode == FrameMode::step_only)
        reenter_current = true;
    return true;
}

bool engine_play_frame_at(uint32_t ms) {
    return run_frame_at(ms, FrameMode::draw);
}

void engine_reset() {
    read_ahead_end();
    heap_warm_wait();
    forget_start_gl();
    for (const FxType& type : effect_registry)
        type.unload();
    unload_loading_picture();
    timeline_reset();
    shell_reset();
    music_reset();
    effect_random_seed(0);
    archive_reset();
}
