#include "effects/face_sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "tests/support/face_sort_reference.h"
#include "timeline/shell.h"

namespace {

// Faces (v, v, v), one per point: their distance is the point's, and a face is known by its index.
SortMesh point_faces(const std::vector<float>& points) {
    std::vector<uint16_t> faces;
    for (uint16_t v = 0; v < points.size() / 3; ++v)
        faces.insert(faces.end(), {v, v, v});
    return SortMesh(points, faces);
}

std::vector<int> order(const SortMesh& mesh) {
    std::vector<int> out;
    for (size_t f = 0; f < mesh.faces().size(); f += 3)
        out.push_back(mesh.faces()[f]);
    return out;
}

struct OrderRow {
    const char* name;
    std::vector<float> points;
    std::vector<int> order;  // the points' indices, nearest place first
};

class Orders : public ::testing::TestWithParam<OrderRow> {};

TEST_P(Orders, FollowTheSelectionSort) {
    SortMesh mesh = point_faces(GetParam().points);
    sort_faces_by_distance(mesh.mesh());
    EXPECT_EQ(order(mesh), GetParam().order);
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Faces, Orders,
    ::testing::Values(
        OrderRow{"distances_3_1_2", {3, 0, 0, 0, 1, 0, 0, 0, 2}, {1, 2, 0}},
        // A, C, B at 2, 2, 1: the first swap moves A behind C, and C keeps its place before A.
        OrderRow{"swap_is_not_stable", {2, 0, 0, 0, 2, 0, 0, 0, 1}, {2, 1, 0}},
        OrderRow{"ties_keep_the_earlier_face", {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 1, 2}},
        // Both at a double distance just below 1, stored as 1.0f: the second, a little farther,
        // is still less than the stored best and takes the first place.
        OrderRow{"rounded_up_best_lets_a_farther_face_in",
                 {0.000244140625f, 0.9999999403953552f, 0, 0.000732421875f, 0.9999997019767761f, 0},
                 {1, 0}},
        // Both just above 1, the first stored as 1.0f: the second is nearer but not less than 1.
        OrderRow{"rounded_down_best_keeps_a_farther_face",
                 {0.0009765625f, 0.9999995231628418f, 0, 0.00048828125f, 0.9999998807907104f, 0},
                 {0, 1}},
        // A NaN distance compares false: a NaN face is never picked, and in the place being
        // filled it picks nothing else, so it never moves.
        OrderRow{"nan_first_stays", {nan, 0, 0, 0, 0, 1, 0, 0, 0}, {0, 2, 1}},
        OrderRow{"nan_between_stays", {2, 0, 0, nan, 0, 0, 1, 0, 0, 3, 0, 0}, {2, 1, 0, 3}},
        OrderRow{"infinite_distance_after_finite",
                 {std::numeric_limits<float>::infinity(), 0, 0, 5, 0, 0},
                 {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaceDistance, RoundedDistancesOfTheRowsAreWhatTheyClaim) {
    // The rounding rows only show something if their distances sit as their comments say.
    SortMesh up = point_faces(
        {0.000244140625f, 0.9999999403953552f, 0, 0.000732421875f, 0.9999997019767761f, 0});
    double a = face_distance(up.mesh(), 0), b = face_distance(up.mesh(), 1);
    EXPECT_LT(a, b);
    EXPECT_LT(b, 1.0);
    EXPECT_EQ(float(a), 1.0f);
    SortMesh down = point_faces(
        {0.0009765625f, 0.9999995231628418f, 0, 0.00048828125f, 0.9999998807907104f, 0});
    double c = face_distance(down.mesh(), 0), d = face_distance(down.mesh(), 1);
    EXPECT_GT(c, d);
    EXPECT_GE(d, 1.0);
    EXPECT_EQ(float(c), 1.0f);
}

TEST(FaceDistance, IsTheCentroidsDistanceWithTheFloatThird) {
    SortMesh mesh({3, 0, 0, 0, 6, 0, 0, 0, 0}, {0, 1, 2});
    float third = 0.33333334f;
    double x = double(3.0f * third), y = double(6.0f * third);
    EXPECT_EQ(face_distance(mesh.mesh(), 0), std::sqrt(x * x + y * y));
}

struct RandomRow {
    uint32_t faces;
    uint32_t seed;
};

class SameAsPlain : public ::testing::TestWithParam<RandomRow> {};

TEST_P(SameAsPlain, OnMeshesFullOfTies) {
    SortMesh fast = make_sort_mesh(GetParam().faces, GetParam().seed);
    SortMesh plain = fast;
    sort_faces_by_distance(fast.mesh());
    plain_sort_faces_by_distance(plain.mesh());
    ASSERT_EQ(fast.faces(), plain.faces());
}

INSTANTIATE_TEST_SUITE_P(Meshes, SameAsPlain,
                         ::testing::Values(RandomRow{1, 1}, RandomRow{2, 2}, RandomRow{37, 3},
                                           RandomRow{1000, 4}, RandomRow{3000, 5},
                                           RandomRow{4097, 6}),
                         [](const auto& info) {
                             return std::to_string(info.param.faces) + "_faces_seed_" +
                                    std::to_string(info.param.seed);
                         });

// The loading screen moves while a large mesh sorts: one step and one message every 1000 faces.
int paints = 0;
intptr_t count_paints(WindowHandle, MessageKind kind, uintptr_t, intptr_t) {
    if (kind == message_paint)
        paints++;
    return 0;
}

struct ProgressRow {
    uint32_t faces;
    int steps;
};

class Progress : public ::testing::TestWithParam<ProgressRow> {};

TEST_P(Progress, StepsEveryThousandPlacedFaces) {
    SortMesh mesh = make_sort_mesh(GetParam().faces, 9);
    shell_reset();
    messages_reset();
    attach_window(reinterpret_cast<WindowHandle>(&paints), count_paints);
    paints = 0;
    sort_faces_by_distance(mesh.mesh());
    detach_window();
    EXPECT_EQ(paints, GetParam().steps);
    EXPECT_FLOAT_EQ(load_progress, initial_load_progress + 0.001f * GetParam().steps);
    shell_reset();
}

INSTANTIATE_TEST_SUITE_P(Faces, Progress,
                         ::testing::Values(ProgressRow{0, 0}, ProgressRow{1, 1},
                                           ProgressRow{1000, 1}, ProgressRow{1001, 2},
                                           ProgressRow{2500, 3}),
                         [](const auto& info) { return std::to_string(info.param.faces); });

}  // namespace
