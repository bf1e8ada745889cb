// The Object effect: its commands and the state they leave, the particle window, the slide, spin
// and zoom, the display lists, and whole frames drawn into the offscreen context.
#include "effects/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assets/images.h"
#include "effects/face_sort.h"
#include "platform/blocks.h"
#include "platform/messages.h"
#include "tests/support/gl_harness.h"
#include "tests/support/object_production.h"
#include "timeline/playback.h"
#include "timeline/shell.h"

namespace {

// ---- Commands and state -------------------------------------------------------------------

struct Command {
    // Music times. A command is due from start up to but not including end.
    uint32_t start, end;
    // The number is cut towards zero before it is used: -0.5 acts as command 0 and 10.7 as command
    // 10.
    float code, param1, param2;
};

// Builds a table with the commands in slots 0, 1, 2 and so on without a gap, because the walk
// stops at the first unused slot. The list must not be longer than the table.
std::unique_ptr<FxCommandTable> command_table(const std::vector<Command>& commands) {
    auto table = std::make_unique<FxCommandTable>();
    *table = FxCommandTable{};
    for (size_t slot = 0; slot < commands.size(); ++slot) {
        const Command& c = commands[slot];
        table->used[slot] = 1;
        table->start[slot] = c.start;
        table->end[slot] = c.end;
        table->code[slot] = c.code;
        table->param1[slot] = c.param1;
        table->param2[slot] = c.param2;
    }
    return table;
}

// A state far from the initial one, so a command that resets too much shows.
void set_everything() {
    ObjectState& s = object_state;
    s.layer_index = 5;
    s.model_index = 3;
    s.camera_z = -7;
    s.field_of_view = 30;
    s.layers_on = false;
    s.additive_on = true;
    s.shake_on = true;
    s.zoom_on = true;
    s.base_offset[0] = 2;
    s.base_offset[1] = 3;
    s.slide_offset[0] = 4;
    s.slide_start = 100;
    s.slide_duration = 200;
    s.spin_amount[1] = 45;
    s.spin_start = 300;
    s.spin_duration = 400;
    // The scene angles are globals outside ObjectState, so they have to be set, and elsewhere
    // reset, separately.
    scene_angles[0] = 10;
    scene_angles[1] = 20;
    scene_angles[2] = 30;
}

using StateCheck = std::function<void()>;

// A table of commands, the music times at which it is run, and a check of the state left after the
// last run.
struct CommandCase {
    const char* name;
    std::vector<Command> commands;
    std::vector<uint32_t> frames;  // music times at which run_commands runs
    StateCheck check;
    // When true, set_everything runs first, so the check can tell fields that a command resets
    // from fields it leaves alone.
    bool start_from_everything_set = false;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

const CommandCase command_cases[] = {
    {"LayerTruncated", {{0, 10, 0, 3.9f, 0}}, {5}, [] { EXPECT_EQ(object_state.layer_index, 3u); }},
    {"NegativeLayerWraps",
     {{0, 10, 0, -1.5f, 0}},
     {5},
     [] { EXPECT_EQ(object_state.layer_index, 0xFFFFFFFFu); }},
    {"CodeBelowOneIsCommandZero",
     {{0, 10, -0.5f, 7, 0}},
     {5},
     [] { EXPECT_EQ(object_state.layer_index, 7u); }},
    {"CodeOfElevenDoesNothing",
     {{0, 10, 11, 7, 0}, {0, 10, -1, 7, 0}},
     {5},
     [] { EXPECT_EQ(object_state.layer_index, 1u); }},
    {"AdditiveOnWithOne", {{0, 10, 2, 1, 0}}, {5}, [] { EXPECT_TRUE(object_state.additive_on); }},
    {"AdditiveOffWithTwo",
     {{0, 10, 2, 1, 0}, {10, 20, 2, 2, 0}},
     {5, 15},
     [] { EXPECT_FALSE(object_state.additive_on); }},
    {"AdditiveOffWithHalf",
     {{0, 10, 2, 1, 0}, {10, 20, 2, 0.5f, 0}},
     {5, 15},
     [] { EXPECT_FALSE(object_state.additive_on); }},
    {"LayersOffWithZero", {{0, 10, 3, 0, 0}}, {5}, [] { EXPECT_FALSE(object_state.layers_on); }},
    {"LayersOffWithAlmostOne",
     {{0, 10, 3, 0.999f, 0}},
     {5},
     [] { EXPECT_FALSE(object_state.layers_on); }},
    {"ShakeOn", {{0, 10, 5, 1, 0}}, {5}, [] { EXPECT_TRUE(object_state.shake_on); }},
    {"ZoomOn", {{0, 10, 10.7f, 1, 0}}, {5}, [] { EXPECT_TRUE(object_state.zoom_on); }},
    {"EyeAndFieldOfView",
     {{0, 10, 4, -35, 0}, {0, 10, 9, 60, 0}},
     {5},
     [] {
         // Both commands are due in the same frame, and both take effect.
         EXPECT_EQ(object_state.camera_z, -35);
         EXPECT_EQ(object_state.field_of_view, 60);
     }},
    {"BaseOffset",
     {{0, 10, 6, 1.5f, -2.5f}},
     {5},
     [] {
         EXPECT_EQ(object_state.base_offset[0], 1.5f);
         EXPECT_EQ(object_state.base_offset[1], -2.5f);
     }},
    {"ModelResetsOnlyWhatItResets",
     {{0, 10, 1, 29.8f, 0}},
     {5},
     [] {
         const ObjectState& s = object_state;
         // 29.8 is cut to 29 and stored whole; the reduction to one of the 24 slots happens when
         // the model is drawn.
         EXPECT_EQ(s.model_index, 29u);
         EXPECT_EQ(s.camera_z, -20);
         EXPECT_EQ(s.field_of_view, 45);
         EXPECT_EQ(s.base_offset[0], 0);
         EXPECT_EQ(s.base_offset[1], 0);
         // The angles started at 10, 20 and 30, so one that was not reset would show in the sum.
         EXPECT_EQ(scene_angles[0] + scene_angles[1] + scene_angles[2], 0);
         // Untouched: switches, layer, animations.
         EXPECT_EQ(s.layer_index, 5u);
         // These still hold the values from set_everything: choosing a model resets the view and
         // placement, not the switches or the running animations.
         EXPECT_FALSE(s.layers_on);
         EXPECT_TRUE(s.additive_on);
         EXPECT_TRUE(s.shake_on);
         EXPECT_TRUE(s.zoom_on);
         EXPECT_EQ(s.slide_offset[0], 4);
         EXPECT_EQ(s.slide_duration, 200u);
         EXPECT_EQ(s.spin_amount[1], 45);
         EXPECT_EQ(s.spin_duration, 400u);
     },
     true},
    {"SameFrameInSlotOrderModelLast",
     {{0, 10, 4, -5, 0}, {0, 10, 1, 2, 0}},
     {5},
     [] { EXPECT_EQ(object_state.camera_z, -20); }},
    {"SameFrameInSlotOrderEyeLast",
     {{0, 10, 1, 2, 0}, {0, 10, 4, -5, 0}},
     {5},
     [] { EXPECT_EQ(object_state.camera_z, -5); }},
    {"SlideTimesMinus23000",
     {{30000, 32000, 7, 1, -2}},
     {31000},
     [] {
         EXPECT_EQ(object_state.slide_offset[0], 1);
         EXPECT_EQ(object_state.slide_offset[1], -2);
         // The start is kept in the entry's local time, 30000 - 23000 = 7000, and the duration is
         // 32000 - 30000 = 2000.
         EXPECT_EQ(object_state.slide_start, 7000u);
         EXPECT_EQ(object_state.slide_duration, 2000u);
     }},
    {"SpinBeforeTheBaseWraps",
     {{10000, 10500, 8, 90, 45}},
     {10000},
     [] {
         EXPECT_EQ(object_state.spin_amount[0], 90);
         EXPECT_EQ(object_state.spin_amount[1], 45);
         // The music time lies below 23000, so the unsigned subtraction wraps to 4294954296.
         EXPECT_EQ(object_state.spin_start, 10000u - 23000u);
         EXPECT_EQ(object_state.spin_duration, 500u);
     }},
    {"SpanBetweenTwoFramesNeverActs",
     {{1000, 1010, 4, -5, 0}},
     {990, 1010},
     [] { EXPECT_EQ(object_state.camera_z, -20); }},
    {"EndIsOutsideTheSpan",
     {{0, 10, 4, -5, 0}},
     {10},
     [] { EXPECT_EQ(object_state.camera_z, -20); }},
    {"ActsOnceAtItsFirstFrame",
     {{0, 100, 4, -5, 0}, {20, 30, 4, -9, 0}},
     {10, 25, 50},
     [] { EXPECT_EQ(object_state.camera_z, -9); }},
};

class ObjectCommands : public ::testing::TestWithParam<CommandCase> {
protected:
    // The effect's state and the scene angles are globals that outlive a test, so both go back to
    // their start values here.
    void SetUp() override {
        object_state_reset();
        scene_angles[0] = scene_angles[1] = scene_angles[2] = 0;
    }
};

TEST_P(ObjectCommands, LeaveTheState) {
    const CommandCase& c = GetParam();
    if (c.start_from_everything_set)
        set_everything();
    auto table = command_table(c.commands);
    // The same table is used for all frames, so done marks carry over. In ActsOnceAtItsFirstFrame
    // the first command sets -5 at 10, the second sets -9 at 25, and at 50 the first is still
    // within its span but does not act again.
    for (uint32_t time : c.frames)
        object_run_commands(time, *table);
    c.check();
}

INSTANTIATE_TEST_SUITE_P(Sequences, ObjectCommands, ::testing::ValuesIn(command_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Slot 0 is due at 5 and slot 1 at 55. Slot 2 stays unused and ends the walk, so the command in
// slot 3 must have no effect although its span covers both calls.
TEST(ObjectCommandTable, MarksDueSlotsDoneAndStopsAfterTheFirstUnusedSlot) {
    object_state_reset();
    auto table = command_table({{0, 10, 4, -5, 0}, {50, 60, 42, 0, 0}});
    // A command after the unused slot 2 is never reached.
    table->start[3] = 0;
    table->end[3] = 100;
    table->code[3] = 9;
    table->param1[3] = 10;
    table->used[3] = 1;
    object_run_commands(5, *table);
    object_run_commands(55, *table);
    EXPECT_EQ(table->done[0], 1);
    EXPECT_EQ(table->done[1], 1);  // unknown numbers are marked done too
    EXPECT_EQ(table->done[3], 0);
    // Slot 3 would have set the field of view to 10; 45 is the value after the reset.
    EXPECT_EQ(object_state.field_of_view, 45);
}

// ---- Particle window ------------------------------------------------------------------------

struct ParticleCase {
    uint32_t local_time;
    uint32_t step;
    uint32_t offset;
};

// The offset is local time x step, cut to 32 bits. At 1000 it is 1000 x 16 = 16000. At 121001 the
// product 2247321080748 leaves 1053184940 after removing 523 x 2^32. The rows sit on both edges of
// the stretch with large steps: 121000 and 124700 still use 16.
const ParticleCase particle_cases[] = {
    {1000, 16, 16000},
    {121000, 16, 1936000},
    {121001, 18572748, 1053184940},
    {124699, 18572764, uint32_t(124699u * 18572764u)},
    {124700, 16, 1995200},
};

TEST(ParticleWindow, StepAndOffset) {
    for (const ParticleCase& c : particle_cases) {
        // The local time is added to failure messages, as the rows have no names.
        SCOPED_TRACE(c.local_time);
        EXPECT_EQ(particle_step(c.local_time), c.step);
        EXPECT_EQ(particle_offset(c.local_time), c.offset);
    }
}

// ---- Slide and spin ---------------------------------------------------------------------------

TEST(ObjectSlide, GlidesToTheBaseOffsetAndRests) {
    // The model jumps to the slide's offset at its start and glides back to the base offset. The
    // command is stored as local 7000 to 9000, so at 8000 half of the 1 unit is left, and before
    // 7000 nothing shows even though the command has already run.
    object_state_reset();
    // Entry from music 23000; the command spans music 30000 to 32000.
    auto table = command_table({{30000, 32000, 7, 1, 0}});
    object_run_commands(30000, *table);
    struct {
        uint32_t local_time;
        float x;
    } const expected[] = {{0, 0}, {6999, 0}, {7000, 1}, {8000, 0.5f}, {9000, 0}, {20000, 0}};
    for (auto e : expected) {
        float offset[2];
        object_model_offset(e.local_time, offset);
        EXPECT_FLOAT_EQ(offset[0], e.x) << e.local_time;
        EXPECT_EQ(offset[1], 0) << e.local_time;
    }
    // The slide adds to the base offset and does not replace it: 2 + 0.5 = 2.5 at local time 8000.
    object_state.base_offset[0] = 2;
    float offset[2];
    object_model_offset(8000, offset);
    EXPECT_FLOAT_EQ(offset[0], 2.5f);
}

// The spin runs from local 1000 to 2000, so at 1500 half of the 90 degrees is shown on top of the
// scene angles.
TEST(ObjectSpin, TurnsHalfwayThenFoldsIntoTheSceneAngles) {
    object_state_reset();
    scene_angles[0] = scene_angles[1] = scene_angles[2] = 0;
    auto table = command_table({{24000, 25000, 8, 90, 0}});  // local 1000 to 2000
    object_run_commands(24000, *table);
    float angles[2];
    object_model_angles(1500, angles);
    EXPECT_FLOAT_EQ(angles[0], 45);
    EXPECT_TRUE(object_state.spin_running);
    // Asking for the angles changes state: the first call at or after the end adds the spin to
    // scene_angles, zeroes the amount and clears spin_running. The returned angle stays at 90, so
    // the model does not jump at the handover.
    object_model_angles(2000, angles);
    EXPECT_EQ(scene_angles[0], 90);
    EXPECT_EQ(object_state.spin_amount[0], 0);
    EXPECT_FALSE(object_state.spin_running);
    EXPECT_EQ(angles[0], 90);
    object_model_angles(2500, angles);
    EXPECT_EQ(angles[0], 90);  // folded once, not again
    EXPECT_EQ(scene_angles[0], 90);
}

// ---- GL: lists and frames ----------------------------------------------------------------------

// A mesh held in vectors, seen through a Mesh3ds record that points into them.
struct TestMesh {
    // Flat arrays: three floats for a vertex or normal, two for a texture coordinate and three
    // indices for a face.
    std::vector<float> vertices, normals, uvs;
    std::vector<uint16_t> faces;
    std::vector<Light3ds> lights;
    float scale_s = 1, scale_t = 1;

    // Adds three new vertices, never sharing existing ones, so each triangle keeps its own normal.
    // Indices have 16 bits, which limits a mesh to 65536 vertices.
    void add_triangle(const float (&corners)[3][3], const float (&normal)[3]) {
        for (int c = 0; c < 3; ++c) {
            // The index is taken before the vertex is appended, so it is the number of the vertex
            // about to be added: 0, 1, 2 for the first triangle and 3, 4, 5 for the second.
            faces.push_back(uint16_t(vertices.size() / 3));
            vertices.insert(vertices.end(), corners[c], corners[c] + 3);
            normals.insert(normals.end(), normal, normal + 3);
        }
    }
    // The record points into this object's vectors and owns nothing. It is valid only while the
    // mesh lives and its vectors do not grow.
    Mesh3ds record() {
        Mesh3ds mesh{};
        mesh.vertex_count = uint32_t(vertices.size() / 3);
        mesh.face_count = uint32_t(faces.size() / 3);
        mesh.uv_count = uint32_t(uvs.size() / 2);
        mesh.vertices = vertices.data();
        mesh.normals = normals.data();
        mesh.faces = faces.data();
        mesh.uvs = uvs.data();
        mesh.scale_s = scale_s;
        mesh.scale_t = scale_t;
        // Lights beyond model_light_slots are not copied, while light_count below still reports
        // the full number.
        for (size_t i = 0; i < lights.size() && i < model_light_slots; ++i)
            mesh.lights[i] = lights[i];
        mesh.light_count = uint32_t(lights.size());
        return mesh;
    }
};

// The eye sits at z = -20 and looks along +z, so a normal of -z points back at it.
const float towards_eye[3] = {0, 0, -1};

// A square of side 2 x half in the plane z = `z`, centred on (cx, cy), facing the eye at
// (0, 0, -20): its corners run clockwise on the screen. `flipped` turns it away.
TestMesh square(float half, float cx = 0, float cy = 0, bool flipped = false, float z = 0) {
    TestMesh mesh;
    float a[3] = {cx - half, cy - half, z}, b[3] = {cx + half, cy - half, z},
          c[3] = {cx + half, cy + half, z}, d[3] = {cx - half, cy + half, z};
    auto corner = [](float(&to)[3], const float* from) {
        to[0] = from[0], to[1] = from[1], to[2] = from[2];
    };
    float first[3][3], second[3][3];
    // Swapping the last two corners reverses the winding, a b d becoming a d b. The normal stays
    // towards the eye in both forms, so a flipped square that turns dark was culled and not merely
    // unlit.
    corner(first[0], a), corner(first[1], flipped ? d : b), corner(first[2], flipped ? b : d);
    corner(second[0], b), corner(second[1], flipped ? d : c), corner(second[2], flipped ? c : d);
    mesh.add_triangle(first, towards_eye);
    mesh.add_triangle(second, towards_eye);
    return mesh;
}

// A grey light: the same level in red, green and blue.
Light3ds light_at(float x, float y, float z, float level) {
    return Light3ds{{x, y, z}, {level, level, level}};
}

// Known layer pictures: a background, a mask whose left half is white and right half mid-grey,
// and a dim blue foreground.
constexpr Rgb layer_bg = {200, 100, 40};
// The foreground has blue alone, so its addition can be told from the mask's multiplication, which
// acts on all three channels.
constexpr Rgb layer_fg = {0, 0, 40};

// Builds a 512 x 512 texture whose bytes depend on column and channel, not on the row. The new
// texture stays bound, and its name goes to the caller.
GLuint solid_texture(int channels, const std::function<int(int x, int channel)>& level) {
    std::vector<uint8_t> pixels(size_t(512) * 512 * channels);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // For three channels byte 1537 belongs to pixel 512, which is column 0 of row 1, and to
        // channel 1.
        int x = int(i / channels % 512);
        pixels[i] = uint8_t(level(x, int(i % channels)));
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Nearest filtering keeps the mask's edge sharp. The minifying filter must be set as well,
    // because GL's default needs mipmaps and only level 0 is uploaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, channels, 512, 512, 0, channels == 1 ? GL_LUMINANCE : GL_RGB,
                 GL_UNSIGNED_BYTE, pixels.data());
    return name;
}

LayerSet test_layers() {
    LayerSet set;
    set.bg = solid_texture(3, [](int, int c) {
        return c == 0 ? layer_bg.r : c == 1 ? layer_bg.g : layer_bg.b;
    });
    set.fg = solid_texture(3, [](int, int c) { return c == 2 ? layer_fg.b : 0; });
    // The mask changes at column 256 of 512, which is the middle of the window when the layer
    // fills it.
    set.msk = solid_texture(1, [](int x, int) { return x < 256 ? 255 : 128; });
    return set;
}

class ObjectFrames : public OffscreenGl {
protected:
    void SetUp() override {
        OffscreenGl::SetUp();
        object_state_reset();
        // Layers start switched off, so a frame shows the model alone unless a test turns them on.
        object_state.layers_on = false;
        scene_angles[0] = scene_angles[1] = scene_angles[2] = 0;
        object_resources = ObjectResources{};
        // Calling a model list leaves lighting, colour material and perhaps texturing switched on,
        // so these are cleared before each test.
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_COLOR_MATERIAL);
        glClearColor(0, 0, 0, 0);
    }
    // The mesh records point into meshes_, which goes away with the fixture, so the global must
    // not keep them.
    void TearDown() override { object_resources = ObjectResources{}; }

    // Enters the effect and renders once on cleared buffers. object_enter comes first because it
    // sets the projection, culling and depth test that the drawing relies on.
    std::vector<uint8_t> frame(uint32_t local_time = 1000) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        object_enter();
        object_render(local_time);
        return read_frame();
    }
    // Keeps meshes alive while their records are in object_resources.
    std::vector<std::unique_ptr<TestMesh>> meshes_;
    // The mesh is moved to the heap first and the record taken from there, so its pointers stay
    // good until the fixture is destroyed, however many meshes follow.
    Mesh3ds keep(TestMesh mesh) {
        meshes_.push_back(std::make_unique<TestMesh>(std::move(mesh)));
        return meshes_.back()->record();
    }
    // Texture 0 makes an untextured list.
    GLuint list_of(TestMesh mesh) { return compile_model_list(keep(std::move(mesh)), 0); }
};

// Runs from 0 to 765 and is 0 only for pure black, so a check against 0 covers the three channels
// at once.
int brightness(Rgb p) {
    return p.r + p.g + p.b;
}

void expect_rgb_near(Rgb actual, Rgb expected, int tolerance, const char* where) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
}

TEST_F(ObjectFrames, LayerCompositeMultipliesByTheMaskAndAddsTheForeground) {
    object_resources.layer_sets[2] = test_layers();
    // The index is reduced modulo 24, so 26 reads the set stored in slot 2.
    object_state.layer_index = 26;  // slot 2
    object_state.layers_on = true;
    object_state.model_index = 7;  // no model: only the layers
    auto rgb = frame();
    save_frame(rgb, "object_layers_only");
    // Under the white mask the background stays and the foreground adds 40 to blue: 40 + 40 = 80.
    // On the right the mask of 128 halves the background first, so blue is 20 + 40 = 60; the
    // foreground itself is not masked.
    expect_rgb_near(pixel_at(rgb, 100, 240), {200, 100, 80}, 2, "left: mask white");
    expect_rgb_near(pixel_at(rgb, 540, 240), {100, 50, 60}, 2, "right: mask half");
}

// The light stands at z = -10, between the eye and the square, in both cases. As light and normal
// are equal, the dark centre of the second case comes from culling alone.
TEST_F(ObjectFrames, LitModelFacesTheEyeClockwiseAndItsBackIsCulled) {
    struct Case {
        const char* name;
        bool flipped;
        bool lit;
    } const cases[] = {{"facing", false, true}, {"turned away", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMesh mesh = square(4, 0, 0, c.flipped);
        mesh.lights.push_back(light_at(0, 0, -10, 0.8f));
        object_resources.model_lists[3] = list_of(mesh);
        object_state.model_index = 3;
        auto rgb = frame();
        if (!c.flipped)
            save_frame(rgb, "object_lit_square");
        int centre = brightness(pixel_at(rgb, 320, 240));
        // The square reaches about 116 pixels from the centre, so this corner must stay black.
        EXPECT_EQ(brightness(pixel_at(rgb, 10, 10)), 0);
        if (c.lit)
            EXPECT_GT(centre, 3 * 200);
        else
            EXPECT_EQ(centre, 0);
    }
}

// White under the ambient light gives 0.2 x 255 = 51, and model 9 shows about 0.7 of that, 36.
TEST_F(ObjectFrames, ModelNineIsGreyAndTheSlotIsTakenModulo24) {
    // No lights: only the global ambient 0.2 lights the material, which is the current colour.
    struct Case {
        uint32_t model;
        int level;
    } const cases[] = {{3, 51}, {9, 36}, {27, 51}};
    // Both slots share one list, so the difference in level comes from the model index and not
    // from the list. Index 27 is drawn from slot 3, as 27 modulo 24 is 3.
    GLuint list = list_of(square(4));
    object_resources.model_lists[3] = object_resources.model_lists[9] = list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        object_state.model_index = c.model;
        Rgb p = pixel_at(frame(), 320, 240);
        EXPECT_NEAR(p.r, c.level, 1);
        EXPECT_NEAR(p.b, c.level, 1);
    }
}

TEST_F(ObjectFrames, AdditiveModeBlendsAt70PercentWithoutCulling) {
    object_resources.layer_sets[1] = test_layers();
    object_state.layers_on = true;
    // The square is turned away from the eye, so it is visible only if additive mode switches
    // culling off.
    object_resources.model_lists[3] = list_of(square(4, 0, 0, /*flipped=*/true));
    object_state.model_index = 3;
    object_state.additive_on = true;
    // The probe at x = 250 lies inside the square and in the mask's white half, so the model's
    // light is not halved: 200 + 25, 100 + 25 and 40 + 25 + 40.
    auto rgb = frame();
    save_frame(rgb, "object_additive_back_face");
    // Ambient 0.2 x colour 0.7, added at alpha 0.7: about 25 over the background, before the
    // mask (white on the left) and the foreground.
    expect_rgb_near(pixel_at(rgb, 250, 240), {225, 125, 105}, 3, "over the square");
    expect_rgb_near(pixel_at(rgb, 20, 240), {200, 100, 80}, 2, "beside it");
    // Additive drawing must put culling and depth testing back and end blending, or whatever is
    // drawn next would inherit its state.
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

// The particle mesh lies left of the model on the screen (world +x is screen left here).
TestMesh particle_cloud(int faces) {
    // Triangles are stacked upwards in steps of 0.5 from y = -3. Twelve reach y = 2.9, and
    // triangle 6, from 0 to 0.4, lies just above the middle of the window.
    TestMesh mesh;
    for (int f = 0; f < faces; ++f) {
        float y = -3 + f * 0.5f;
        mesh.add_triangle({{5, y, 0}, {6, y, 0}, {6, y + 0.4f, 0}}, towards_eye);
    }
    return mesh;
}

// Index 29 falls on slot 5 and so draws that list, but particles depend on the unreduced index
// being 5 or 6. The last row makes sure that a particle mesh without faces draws nothing.
TEST_F(ObjectFrames, PointsAndParticlesOnlyForModelsFiveAndSix) {
    struct Case {
        const char* name;
        uint32_t model;
        int cloud_faces;
        bool model_drawn;
        bool particles;
    } const cases[] = {
        {"model 5", 5, 12, true, true},
        {"model 29 is model 5's list alone", 29, 12, true, false},
        {"model 6", 6, 12, false, true},
        {"model 6 without faces", 6, 0, false, false},
    };
    // Slot 6 gets no list, so with model 6 the centre stays dark and whatever shows is particles.
    GLuint model = list_of(square(1));
    object_resources.model_lists[5] = model;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh3ds cloud = keep(particle_cloud(c.cloud_faces));
        object_resources.particle_mesh_5 = cloud;
        object_resources.particle_mesh_6 = cloud;
        object_state.model_index = c.model;
        auto rgb = frame();
        save_frame(rgb, std::string("object_particles_model_") + std::to_string(c.model) + "_" +
                            std::to_string(c.cloud_faces));
        EXPECT_EQ(brightness(pixel_at(rgb, 320, 240)) > 0, c.model_drawn);
        // Centre of one particle triangle: world (5.7, 0.1) lands left of the centre.
        int particle = 0;
        // Takes the brightest pixel over a stretch of the row, so the check does not depend on the
        // exact edges of one small triangle. One world unit is about 29 pixels here, which puts
        // the triangle near x = 156.
        for (int x = 40; x < 200; ++x)
            particle = std::max(particle, brightness(pixel_at(rgb, x, 236)));
        if (c.particles)
            EXPECT_GT(particle, 3 * 200);
        else
            EXPECT_EQ(particle, 0);
    }
}

// At distance 20 the fog factor is (24 - 20) / (24 + 10), about 0.12, so a white point shows at
// about 30 of 255. The bounds of 15 and 50 leave room around that.
TEST_F(ObjectFrames, ModelFiveDrawsEveryVertexAsAFoggedPoint) {
    // Two vertices and no faces: only the points show.
    TestMesh cloud;
    // Six units are about 174 pixels, which puts the points at 320 - 174 = 146 and 320 + 174 =
    // 494.
    cloud.vertices = {6, 0, 0, -6, 0, 0};
    cloud.normals = {0, 0, -1, 0, 0, -1};
    object_resources.particle_mesh_5 = keep(cloud);
    object_state.model_index = 5;
    auto rgb = frame();
    save_frame(rgb, "object_points");
    // Fog: linear from -10 to 24, the points 20 away: a factor of about 0.12 on white.
    for (int x : {146, 494}) {
        Rgb p = pixel_at(rgb, x, 240);
        EXPECT_GT(p.r, 15) << x;
        EXPECT_LT(p.r, 50) << x;
    }
    EXPECT_EQ(brightness(pixel_at(rgb, 320, 240)), 0);
}

TEST_F(ObjectFrames, ShakeMovesTheLayersOnlyLeftAndDown) {
    object_resources.layer_sets[1] = test_layers();
    object_state.layers_on = true;
    object_state.shake_on = true;
    // Slot 7 holds no list, so the frame shows the layers alone.
    object_state.model_index = 7;
    // Several frames are checked, so the result does not rest on a single displacement.
    for (int k = 0; k < 6; ++k) {
        auto rgb = frame();
        if (k == 0)
            save_frame(rgb, "object_shake");
        // The top right corner is never masked nor brightened: it is the background alone.
        expect_rgb_near(pixel_at(rgb, 639, 0), layer_bg, 2, "top right");
        // The bottom left is always covered: white mask, foreground added.
        expect_rgb_near(pixel_at(rgb, 0, 479), {200, 100, 80}, 2, "bottom left");
    }
}

// The slide row has 6 units left to go at local 1000 and half of them at 1500, so it lands on the
// same 3 units as the base offset row.
TEST_F(ObjectFrames, ModelFollowsTheOffsetTheSlideAndTheSpin) {
    // A square of side 2 at the origin covers the middle 58 pixels; 3 units of x are 87 pixels,
    // to the left on the screen.
    struct Case {
        const char* name;
        uint32_t local_time;
        std::function<void()> setup;
        // lit_x is a column that must show the square, or -1 when the square must not be seen;
        // dark_x must be black.
        int lit_x, dark_x;
    } const cases[] = {
        {"at rest", 1000, [] {}, 320, 233},
        {"base offset", 1000, [] { object_state.base_offset[0] = 3; }, 233, 320},
        {"slide halfway", 1500,
         [] {
             object_state.slide_offset[0] = 6;
             object_state.slide_start = 1000;
             object_state.slide_duration = 1000;
         },
         233, 320},
        {"spin ended half a turn about y: the back shows and is culled", 2000,
         [] {
             // No command runs in this test, so the spin's fields, including spin_running, are
             // filled in by hand. At 2000 the spin from 1000 to 1500 is over and its 180 degrees
             // are part of the scene angles.
             object_state.spin_amount[1] = 180;
             object_state.spin_start = 1000;
             object_state.spin_duration = 500;
             object_state.spin_running = true;
         },
         -1, 320},
    };
    object_resources.model_lists[3] = list_of(square(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share the fixture, so the state is reset in between. The reset does not cover
        // scene_angles, where the spin row leaves its turn about y.
        object_state_reset();
        scene_angles[1] = 0;
        object_state.layers_on = false;
        object_state.model_index = 3;
        c.setup();
        auto rgb = frame(c.local_time);
        if (c.lit_x >= 0) {
            EXPECT_GT(brightness(pixel_at(rgb, c.lit_x, 240)), 0);
        }
        EXPECT_EQ(brightness(pixel_at(rgb, c.dark_x, 240)), 0);
    }
}

// Rendering changes the state here: one frame moves the eye from -20 to -21. The three angles
// become 900 at local time 9000, a tenth of it.
TEST_F(ObjectFrames, ZoomBacksTheEyeAwayAndTumblesWithLocalTime) {
    object_state.zoom_on = true;
    object_state.camera_z = -20;
    frame(9000);
    EXPECT_EQ(object_state.camera_z, -21);
    for (float angle : scene_angles)
        EXPECT_EQ(angle, 900);
}

// Element 5 of the column-major matrix is the vertical scale, 1 / tan(half the angle). It is about
// 2.414 for 45 degrees and would be 1 if the 90 set here were used.
TEST_F(ObjectFrames, EnterUsesFortyFiveDegreesWhateverTheFieldOfView) {
    object_state.field_of_view = 90;
    object_enter();
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    EXPECT_NEAR(projection[5], 1 / std::tan(22.5 * M_PI / 180), 1e-5);
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    // Front faces wind clockwise on the screen, which is what square() produces unless flipped.
    EXPECT_EQ(front, GL_CW);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

// ---- Display lists ---------------------------------------------------------------------------

class ObjectLists : public OffscreenGl {};

// The list switches on one GL light per model light and switches off the rest among lights 0 to 4.
// Lights 5 to 7 are left as found when the model does not use them.
TEST_F(ObjectLists, LightsOfTheModelAndNoOthersAmongTheFirstFive) {
    struct Case {
        const char* name;
        int lights;
    } const cases[] = {{"none", 0}, {"two", 2}, {"more than GL offers", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMesh mesh = square(1);
        for (int i = 0; i < c.lights; ++i) {
            // Position and red differ from light to light while blue is fixed at 0.5, so mixed-up
            // lights or channels show in the values read back.
            Light3ds light = light_at(float(i), 2, 3, 0.1f * float(i + 1));
            light.colour[2] = 0.5f;
            mesh.lights.push_back(light);
        }
        Mesh3ds record = mesh.record();
        glMatrixMode(GL_MODELVIEW);
        // GL transforms a light's position by the modelview matrix current when it is set. With
        // identity, the positions read back equal those of the model.
        glLoadIdentity();
        // Lights 0 and 2 are within the first five and must go off when unused; 5 and 7 lie beyond
        // and must stay on.
        for (GLenum light : {GL_LIGHT0, GL_LIGHT2, GL_LIGHT5, GL_LIGHT7})
            glEnable(light);
        glDisable(GL_LIGHTING);
        GLuint list = compile_model_list(record, 0);
        glCallList(list);
        // With ten model lights the list must stop at GL's eight; naming a light beyond the limit
        // would raise an error here.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
        EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        for (int i = 0; i < 8; ++i) {
            // With two lights this expects 0, 1, 5 and 7 on: the model's own and those enabled
            // before the call. With ten, all eight are on.
            bool expected = i < c.lights || (i >= 5 && (i == 5 || i == 7));
            EXPECT_EQ(bool(glIsEnabled(GLenum(GL_LIGHT0 + i))), expected) << "light " << i;
        }
        for (int i = 0; i < std::min(c.lights, 8); ++i) {
            GLfloat diffuse[4], specular[4], ambient[4], position[4];
            glGetLightfv(GLenum(GL_LIGHT0 + i), GL_DIFFUSE, diffuse);
            glGetLightfv(GLenum(GL_LIGHT0 + i), GL_SPECULAR, specular);
            glGetLightfv(GLenum(GL_LIGHT0 + i), GL_AMBIENT, ambient);
            glGetLightfv(GLenum(GL_LIGHT0 + i), GL_POSITION, position);
            EXPECT_FLOAT_EQ(diffuse[0], 0.1f * float(i + 1));
            EXPECT_FLOAT_EQ(diffuse[2], 0.5f);
            EXPECT_FLOAT_EQ(diffuse[3], 1);
            EXPECT_FLOAT_EQ(specular[0], diffuse[0]);
            EXPECT_EQ(ambient[0] + ambient[1] + ambient[2], 0);
            EXPECT_FLOAT_EQ(position[0], float(i));
            EXPECT_FLOAT_EQ(position[2], 3);
            EXPECT_FLOAT_EQ(position[3], 1);
        }
        GLint colour_material = 0;
        glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &colour_material);
        EXPECT_EQ(colour_material, GL_AMBIENT_AND_DIFFUSE);
        GLfloat shininess = 0;
        glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
        // 128 is the largest shininess GL accepts.
        EXPECT_EQ(shininess, 128);
        glDeleteLists(list, 1);
    }
    // Calling the list leaves lighting on, so it is switched off again at the end.
    glDisable(GL_LIGHTING);
}

// The last of the square's six vertices has the pair 0.7, 0.8, scaled by 2 and 0.5 to 1.4, 0.4. In
// the second case there is one pair for six vertices, and those without a pair get 0, 0.
TEST_F(ObjectLists, TexturedListBindsItsTextureAndScalesTheMapping) {
    struct Case {
        const char* name;
        std::vector<float> uvs;
        float s, t;  // the last vertex's texture coordinate after the list
    } const cases[] = {
        {"scaled", {0, 0, 0.5f, 0.25f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 1.4f, 0.4f},
        {"mapping shorter than the vertices", {0.5f, 0.25f}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMesh mesh = square(1);
        mesh.uvs = c.uvs;
        mesh.scale_s = 2;
        mesh.scale_t = 0.5f;
        GLuint texture = 0;
        glGenTextures(1, &texture);
        GLuint list = compile_model_list(mesh.record(), texture);
        // Unbinding and disabling first makes the checks below depend on what the list itself
        // does.
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glCallList(list);
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), texture);
        GLfloat coords[4];
        // After the list has run, GL's current texture coordinate is the last one issued, which
        // gives access to the final vertex's mapping.
        glGetFloatv(GL_CURRENT_TEXTURE_COORDS, coords);
        EXPECT_FLOAT_EQ(coords[0], c.s);
        EXPECT_FLOAT_EQ(coords[1], c.t);
        glDeleteLists(list, 1);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
    }
}

// ---- Loading
// -------------------------------------------------------------------------------------

// A production with layer picture 1 in three flat colours (the others missing), and models: a lit
// cube, a square mapped with a 64 x 64 picture, one mapped with a 50 x 20 picture (rows of 150
// bytes, not a power of two), a particle mesh of 2500 faces for model 5 and one of 1 face for 6.
class ObjectLoad : public OffscreenGl {
protected:
    // The two flat colours differ in all three channels, so swapped pictures or a swapped channel
    // order would show.
    static constexpr Rgb fg_colour = {20, 200, 60}, bg_colour = {180, 30, 90};
    static constexpr int mask_level = 77;

    void SetUp() override {
        OffscreenGl::SetUp();
        using namespace object_files;
        auto flat = [](Rgb colour) {
            return jpeg_of(512, 512, 3, [colour](int, int, int c) {
                return c == 0 ? colour.r : c == 1 ? colour.g : colour.b;
            });
        };
        // Each row and channel differs from its neighbours, so a shift shows. Rows of 150 bytes
        // are not a multiple of 4, and GL's default unpack alignment would step 152 bytes per row.
        odd_picture_ =
            jpeg_of(50, 20, 3, [](int x, int y, int c) { return (x * 5 + y * 11 + c * 70) % 256; });
        // The mapped models name their picture by file name alone; the archive holds it under
        // data\objects.
        Model sign = mapped_square(2, "SIGN.JPG");
        Model odd = mapped_square(2, "ODD.JPG");
        Model cloud = particle_ball(2500, 5);
        Model single = particle_ball(1, 5);
        // Entry numbers run one above the slots used by the tests: entry 3 fills slot 2, and
        // entries 6 and 7 hold the particle meshes of models 5 and 6.
        std::vector<PackEntry> entries = {
            {layer_entry("MSK", 1), jpeg_of(512, 512, 1, [](int, int, int) { return mask_level; })},
            {layer_entry("FG", 1), flat(fg_colour)},
            {layer_entry("BG", 1), flat(bg_colour)},
            {model_entry(3), cube(1, 0, 0).file()},
            {model_entry(4), sign.file()},
            {"data\\objects\\SIGN.JPG", jpeg_of(64, 64, 3, [](int x, int, int) { return x * 4; })},
            {model_entry(5), odd.file()},
            {"data\\objects\\ODD.JPG", odd_picture_},
            {model_entry(6), cloud.file()},
            {model_entry(7), single.file()},
        };
        production_.write_archive(entries);
        object_resources = ObjectResources{};
        shell_reset();
    }
    void TearDown() override {
        // An empty read gives the records' blocks back before the next test starts afresh.
        ObjectResources& r = object_resources;
        for (Mesh3ds* mesh : {&r.build_mesh, &r.particle_mesh_5, &r.particle_mesh_6})
            read_model_3ds_bytes(mesh, nullptr, 0);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
    }

    // Kept so that a test can decode the same bytes and compare them with the uploaded texture.
    Bytes odd_picture_;
    ProductionDir production_{"object_load", /*enter=*/true};
};

// Reads level 0 back in the given format and reports its size. The pack alignment of 1 keeps rows
// tight, so the buffer of width x height x channels fits widths such as 50. The texture stays
// bound afterwards.
std::vector<uint8_t> texture_pixels(GLuint texture, GLenum format, int* width, int* height) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, height);
    int channels = format == GL_LUMINANCE ? 1 : 3;
    std::vector<uint8_t> pixels(size_t(*width) * *height * channels);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The bar moves 15 x 0.04 for the layer sets, 13 x 0.029 for the lists, 0.003 for the three
// started blocks of 2500 faces and 0.001 for the single face.
TEST_F(ObjectLoad, BuildsEveryResourceAndMovesTheBarByItsSteps) {
    float before = load_progress;
    object_load();
    // 15 layer sets, 13 lists, and a step for every started block of 1000 sorted faces.
    EXPECT_NEAR(load_progress - before, 0.6 + 0.377 + 0.003 + 0.001, 1e-4);

    // The archive holds five models, yet 13 slots are expected to have a list: a model whose entry
    // is missing still gets one. The 15 layer sets likewise get their textures although one set
    // has pictures.
    const ObjectResources& r = object_resources;
    const bool has_model[object_slots] = {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0,
                                          1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int slot = 0; slot < object_slots; ++slot) {
        EXPECT_EQ(r.model_lists[slot] != 0, has_model[slot]) << "list slot " << slot;
        EXPECT_EQ(glIsList(r.model_lists[slot]) == GL_TRUE, has_model[slot])
            << "list slot " << slot;
        bool has_layers = slot >= 1 && slot <= 15;
        EXPECT_EQ(r.layer_sets[slot].bg != 0, has_layers) << "layer slot " << slot;
        EXPECT_EQ(r.layer_sets[slot].msk != 0, has_layers) << "layer slot " << slot;
    }
    EXPECT_EQ(r.particle_mesh_5.face_count, 2500u);
    EXPECT_EQ(r.particle_mesh_6.face_count, 1u);
    // The load leaves the particle faces sorted by rising face_distance; the small margin allows
    // for float rounding between near-equal faces.
    for (uint32_t f = 1; f < r.particle_mesh_5.face_count; ++f)
        ASSERT_LE(face_distance(&r.particle_mesh_5, f - 1),
                  face_distance(&r.particle_mesh_5, f) + 1e-6)
            << "face " << f;
}

// The load pumps one message after every step: with a window attached, each pump paints, and the
// paint sees the bar one step longer.
std::vector<float> painted_progress;
// The window handler is a plain function without room for context, so it records into a global.
// Other message kinds are ignored.
intptr_t record_paint(WindowHandle, MessageKind kind, uintptr_t, intptr_t) {
    if (kind == message_paint)
        painted_progress.push_back(load_progress);
    return 0;
}

TEST_F(ObjectLoad, PaintsTheLoadingScreenAfterEveryStep) {
    painted_progress.clear();
    float before = load_progress;
    // The handler never looks at the handle, so the address of the vector is enough to attach a
    // window. It must be attached before the load for the paints to arrive.
    attach_window(reinterpret_cast<WindowHandle>(&painted_progress), record_paint);
    object_load();
    // The window and its messages are global, so they are cleared before later tests load
    // anything.
    detach_window();
    messages_reset();
    std::vector<float> steps;
    for (int k = 0; k < 15; ++k)
        steps.push_back(0.04f);  // layer sets
    for (int k = 0; k < 13; ++k)
        steps.push_back(0.029f);  // display lists
    // A started block of 1000 faces counts as a step, so 2500 faces take three and a single face
    // takes one. That makes 32 paints in all.
    for (int k = 0; k < 1 + 3; ++k)
        steps.push_back(0.001f);  // model 6's one face, then model 5's 2500
    // This has to stop the test on a mismatch, because the loop indexes both vectors with the same
    // k.
    ASSERT_EQ(painted_progress.size(), steps.size());
    float previous = before;
    for (size_t k = 0; k < steps.size(); ++k) {
        // Differences between paints are compared, not totals, so a misplaced step is reported
        // where it happens.
        EXPECT_NEAR(painted_progress[k] - previous, steps[k], 1e-5) << "paint " << k;
        previous = painted_progress[k];
    }
}

// Missing pictures still give a 512 x 512 texture, filled with black. The tolerance of 2 is there
// because JPEG does not keep levels exactly.
TEST_F(ObjectLoad, LayerPicturesLandInTheirTextures) {
    object_load();
    struct Case {
        const char* name;
        GLuint texture;
        GLenum format;
        Rgb colour;
    } const cases[] = {
        {"mask", object_resources.layer_sets[1].msk, GL_LUMINANCE, {mask_level, 0, 0}},
        {"foreground", object_resources.layer_sets[1].fg, GL_RGB, fg_colour},
        {"background", object_resources.layer_sets[1].bg, GL_RGB, bg_colour},
        {"missing background", object_resources.layer_sets[2].bg, GL_RGB, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int width = 0, height = 0;
        std::vector<uint8_t> pixels = texture_pixels(c.texture, c.format, &width, &height);
        EXPECT_EQ(width, 512);
        EXPECT_EQ(height, 512);
        // Row 256, column 256 is pixel 131328, which starts at byte 393984 in an RGB picture. As
        // the pictures are flat, one pixel stands for the whole.
        size_t middle = (size_t(256) * 512 + 256) * (c.format == GL_LUMINANCE ? 1 : 3);
        EXPECT_NEAR(pixels[middle], c.colour.r, 2);
        // The mask has one channel, so only the first component of its expected colour is used.
        if (c.format == GL_RGB) {
            EXPECT_NEAR(pixels[middle + 1], c.colour.g, 2);
            EXPECT_NEAR(pixels[middle + 2], c.colour.b, 2);
        }
    }
}

TEST_F(ObjectLoad, ModelTexturesOfAnySizeAreUploadedRowByRow) {
    object_load();
    PictureLayout layout{};
    // The expected pixels come from the same decoder that the pictures can be checked against, not
    // from the formula, so JPEG loss does not matter and the bytes can be compared exactly.
    unsigned char* decoded =
        jpeg_decode(odd_picture_.data(), uint32_t(odd_picture_.size()), &layout);
    ASSERT_NE(decoded, nullptr);
    struct Case {
        const char* name;
        int slot;
        int width, height;
    } const cases[] = {{"64 x 64", 3, 64, 64}, {"50 x 20", 4, 50, 20}, {"no map", 2, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Texturing is off and nothing is bound before the call, so the state read afterwards
        // comes from the list. The model without a map must leave texturing off.
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        glCallList(object_resources.model_lists[c.slot]);
        EXPECT_EQ(bool(glIsEnabled(GL_TEXTURE_2D)), c.width != 0);
        if (!c.width)
            continue;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        int width = 0, height = 0;
        std::vector<uint8_t> pixels = texture_pixels(GLuint(bound), GL_RGB, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // The whole 50 x 20 picture is compared, 3000 bytes, because a wrong row step would only
        // show from the second row on.
        if (c.width == 50) {
            EXPECT_EQ(0, std::memcmp(pixels.data(), decoded, pixels.size()));
        }
    }
    // The decoded block belongs to the caller and is given back with its full size, computed from
    // the layout.
    free_block(decoded, size_t(layout.width) * layout.height * layout.bytes_per_pixel);
}

}  // namespace
