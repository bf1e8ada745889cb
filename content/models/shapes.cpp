// The shapes. Each is made at a size that fills the Object effect's view (the camera stands 20
// units away with a 45 degree field of view, so about 16 units of height show) and is lit by one
// to four coloured lights that turn with it.
#include <cmath>
#include <stdexcept>

#include "content/models/mesh.h"
#include "content/models/models.h"
#include "content/pictures/procedural.h"

namespace {

constexpr float pi = 3.14159265358979f;
constexpr float two_pi = 2 * pi;

// A tube of the given radius along a closed or open curve, with a frame carried along the curve
// so that the tube does not twist.
Mesh tube(const std::function<Vec3(float)>& curve, float radius, int segments, int sides,
          bool closed) {
    std::vector<Vec3> centres, normals, binormals;
    Vec3 reference = {0.3f, 0.9f, 0.3f};
    for (int i = 0; i <= segments; ++i) {
        float t = float(i) / float(segments);
        float dt = 1e-3f;
        Vec3 tangent = normalise(curve(t + dt) - curve(t - dt));
        Vec3 normal = normalise(cross(tangent, reference));
        reference = cross(normal, tangent);  // carried along: the next frame turns least
        centres.push_back(curve(t));
        normals.push_back(normal);
        binormals.push_back(normalise(cross(tangent, normal)));
    }
    if (closed) {
        // Close the frame: spread the leftover turn between the ends over the whole tube.
        Vec3 n0 = normals.front(), nl = normals.back(), bl = binormals.back();
        float twist = std::atan2(dot(n0, bl), dot(n0, nl));
        for (int i = 0; i <= segments; ++i) {
            float a = twist * float(i) / float(segments);
            Vec3 n = normals[i] * std::cos(a) + binormals[i] * std::sin(a);
            Vec3 b = binormals[i] * std::cos(a) - normals[i] * std::sin(a);
            normals[i] = n;
            binormals[i] = b;
        }
    }
    Mesh mesh = grid_surface(sides, segments, true, false, [&](float u, float v) {
        int i = int(std::lround(v * float(segments)));
        float a = u * two_pi;
        return centres[i] + normals[i] * (radius * std::cos(a)) +
               binormals[i] * (radius * std::sin(a));
    });
    return mesh;
}

// Points around a surface of revolution: profile (radius, height) pairs revolved about y.
Mesh lathe(const std::vector<Vec2>& profile, int sides) {
    int rows = int(profile.size()) - 1;
    return grid_surface(sides, rows, true, false, [&](float u, float v) {
        const Vec2& p = profile[size_t(std::lround(v * float(rows)))];
        float a = u * two_pi;
        return Vec3{p.u * std::cos(a), p.v, p.u * std::sin(a)};
    });
}

Mesh sphere(float radius, int columns, int rows) {
    return grid_surface(columns, rows, false, false, [&](float u, float v) {
        float longitude = u * two_pi, latitude = (0.5f - v) * pi;
        return Vec3{radius * std::cos(latitude) * std::cos(longitude), radius * std::sin(latitude),
                    radius * std::cos(latitude) * std::sin(longitude)};
    });
}

Mesh box(Vec3 low, Vec3 high) {
    Mesh mesh;
    auto corner = [&](int i) {
        return Vec3{i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z};
    };
    for (int i = 0; i < 8; ++i)
        mesh.add_vertex(corner(i));
    // Each side counter-clockwise seen from outside.
    mesh.add_quad(0, 2, 3, 1);  // back (z low)
    mesh.add_quad(4, 5, 7, 6);  // front
    mesh.add_quad(0, 4, 6, 2);  // left
    mesh.add_quad(1, 3, 7, 5);  // right
    mesh.add_quad(0, 1, 5, 4);  // bottom
    mesh.add_quad(2, 6, 7, 3);  // top
    return mesh;
}

ViewLight light(Vec3 position, Vec3 colour) {
    return {position, colour};
}

// ---- The thirteen shapes ----

Mesh torus_knot() {
    auto curve = [](float t) {
        float a = t * two_pi;
        float r = 4.2f + 1.8f * std::cos(3 * a);
        return Vec3{r * std::cos(2 * a), r * std::sin(2 * a), 1.8f * std::sin(3 * a)};
    };
    Mesh mesh = tube(curve, 1.05f, 360, 20, true);
    orient_outward(mesh);
    return mesh;
}

Mesh gear() {
    const int teeth = 16, samples = teeth * 8;
    const float depth = 1.4f, hole = 1.6f;
    auto outline = [&](int i) {
        float a = float(i) / float(samples) * two_pi;
        float phase = std::fmod(float(i % 8) / 8.0f, 1.0f);
        float r = phase < 0.375f ? 6.0f : phase < 0.5f ? 5.5f : phase < 0.875f ? 4.9f : 5.5f;
        return Vec2{r * std::cos(a), r * std::sin(a)};
    };
    auto inner = [&](int i) {
        float a = float(i) / float(samples) * two_pi;
        float r = hole + 0.5f * (0.5f + 0.5f * std::cos(a * 6));  // a rounded six-lobed hole
        return Vec2{r * std::cos(a), r * std::sin(a)};
    };
    Mesh mesh;
    auto ring = [&](auto shape, float z) {
        uint32_t first = uint32_t(mesh.positions.size());
        for (int i = 0; i < samples; ++i) {
            Vec2 p = shape(i);
            mesh.add_vertex({p.u, p.v, z});
        }
        return first;
    };
    // Front and back faces have vertices of their own so the edges stay sharp.
    uint32_t front_out = ring(outline, depth / 2), front_in = ring(inner, depth / 2);
    uint32_t back_out = ring(outline, -depth / 2), back_in = ring(inner, -depth / 2);
    uint32_t wall_front = ring(outline, depth / 2), wall_back = ring(outline, -depth / 2);
    uint32_t hole_front = ring(inner, depth / 2), hole_back = ring(inner, -depth / 2);
    for (int i = 0; i < samples; ++i) {
        uint32_t j = uint32_t((i + 1) % samples), k = uint32_t(i);
        mesh.add_quad(front_in + k, front_out + k, front_out + j, front_in + j);
        mesh.add_quad(back_in + k, back_in + j, back_out + j, back_out + k);
        mesh.add_quad(wall_back + k, wall_back + j, wall_front + j, wall_front + k);
        mesh.add_quad(hole_back + k, hole_front + k, hole_front + j, hole_back + j);
    }
    orient_outward(mesh);
    mesh.transform([](Vec3 p) { return rotate_x(p, 0.35f); });
    return mesh;
}

// A point on the edge of the square with corners (+-1, +-1), walked counter-clockwise seen from
// above as u runs from 0 to 1.
Vec2 square_edge(float u) {
    const Vec2 corners[5] = {{1, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    float s = u * 4;
    int side = std::min(3, int(s));
    float t = s - float(side);
    Vec2 a = corners[side], b = corners[side + 1];
    return {a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t};
}

Mesh twisted_tower() {
    const int levels = 48, around = 24;
    const float height = 13;
    auto point = [&](float u, float v) {
        float half = 2.6f * (1 - 0.55f * v) * (1 + 0.08f * std::sin(v * 18));
        float twist = v * pi * 1.25f;
        Vec2 e = square_edge(u);
        float x = e.u * half, z = e.v * half;
        float c = std::cos(twist), s = std::sin(twist);
        return Vec3{c * x - s * z, v * height - height / 2, s * x + c * z};
    };
    Mesh mesh = grid_surface(around, levels, true, false, point);
    orient_outward(mesh);  // the open tube's sides decide, the caps follow them
    // Caps: a fan at each end, wound to face away from the tower.
    for (int end = 0; end < 2; ++end) {
        float v = float(end);
        uint32_t centre = mesh.add_vertex({0, v * height - height / 2, 0});
        uint32_t first = uint32_t(mesh.positions.size());
        for (int i = 0; i < around; ++i)
            mesh.add_vertex(point(float(i) / float(around), v));
        for (int i = 0; i < around; ++i) {
            uint32_t a = first + uint32_t(i), b = first + uint32_t((i + 1) % around);
            Vec3 n = cross(mesh.positions[a] - mesh.positions[centre],
                           mesh.positions[b] - mesh.positions[centre]);
            bool up = n.y > 0;
            if (up == (end == 1))
                mesh.add_triangle(centre, a, b);
            else
                mesh.add_triangle(centre, b, a);
        }
    }
    return mesh;
}

// A flat facet wound so that it faces away from `inside`.
void add_outward_facet(Mesh& mesh, Vec3 a, Vec3 b, Vec3 c, Vec3 inside) {
    Vec3 centroid = (a + b + c) * (1.0f / 3);
    if (dot(cross(b - a, c - a), centroid - inside) < 0)
        std::swap(b, c);
    mesh.add_facet(a, b, c);
}

Mesh faceted_gem() {
    // A round brilliant: table, crown, girdle and pavilion, each facet flat.
    const int sides = 16;
    const float girdle = 6.2f, table = 3.6f, crown_height = 2.0f, pavilion_depth = 5.6f;
    auto at = [&](float radius, float y, int i, float turn) {
        float a = (float(i) + turn) / float(sides) * two_pi;
        return Vec3{radius * std::cos(a), y, radius * std::sin(a)};
    };
    Mesh mesh;
    const Vec3 top = {0, crown_height, 0}, culet = {0, -pavilion_depth, 0}, inside = {0, 0, 0};
    for (int i = 0; i < sides; ++i) {
        Vec3 t0 = at(table, crown_height, i, 0.5f), t1 = at(table, crown_height, i + 1, 0.5f);
        Vec3 g0 = at(girdle, 0.2f, i, 0), g1 = at(girdle, 0.2f, i + 1, 0);
        Vec3 h0 = at(girdle, -0.2f, i, 0), h1 = at(girdle, -0.2f, i + 1, 0);
        Vec3 mid = at(girdle * 0.45f, -pavilion_depth * 0.55f, i, 0.5f);
        Vec3 prev_mid = at(girdle * 0.45f, -pavilion_depth * 0.55f, i - 1, 0.5f);
        for (auto [a, b, c] : {std::array<Vec3, 3>{top, t1, t0},
                               {t0, t1, g1},
                               {t0, g1, g0},
                               {g0, g1, h1},
                               {g0, h1, h0},
                               {h0, h1, mid},
                               {h0, mid, prev_mid},
                               {prev_mid, mid, culet}})
            add_outward_facet(mesh, a, b, c, inside);
    }
    mesh.transform([](Vec3 p) { return rotate_x(Vec3{p.x, p.y + 1.2f, p.z}, 0.45f); });
    return mesh;
}

float terrain_height(float x, float z) {
    float n = fbm(x * 0.12f + 3, z * 0.12f + 7, 5, 1234);
    float ridge = 1 - std::fabs(fbm(x * 0.07f, z * 0.07f, 3, 99) * 2 - 1);
    return (n * 4.5f + ridge * ridge * 3.5f) - 3.5f;
}

Mesh landscape() {
    const float extent = 22;
    Mesh mesh = grid_surface(72, 72, false, false, [&](float u, float v) {
        float x = (u - 0.5f) * extent, z = (0.5f - v) * extent;
        return Vec3{x, terrain_height(x, z), z};
    });
    // Seen from above: faces with their outside up.
    Vec3 a = mesh.positions[mesh.faces[0][0]], b = mesh.positions[mesh.faces[0][1]],
         c = mesh.positions[mesh.faces[0][2]];
    if (cross(b - a, c - a).y < 0)
        flip_faces(mesh);
    // Tilted towards the camera, lying below the middle of the view.
    mesh.transform([](Vec3 p) { return rotate_x(p, 0.5f) + Vec3{0, -2.5f, 0}; });
    return mesh;
}

// Nested shells, each a sphere of latitude bands with gaps so that the inner shells show
// through; sorted by distance from the centre, the faces light up shell by shell.
Mesh nested_shells() {
    Mesh mesh;
    const int shells = 6;
    for (int s = 0; s < shells; ++s) {
        float radius = 1.2f + 1.05f * float(s);
        int columns = 24 + 12 * s, rows = 12 + 6 * s;
        float tilt = 0.4f * float(s);
        Mesh shell;
        Mesh full = sphere(radius, columns, rows);
        for (size_t f = 0; f < full.faces.size(); ++f) {
            int row = int(f / 2) / columns, column = int(f / 2) % columns;
            if (((row / 2) + (column / 3)) % 3 != 2)
                shell.faces.push_back(full.faces[f]);
        }
        shell.positions = full.positions;
        shell.uvs = full.uvs;
        // Same orientation as the closed sphere it came from.
        if (signed_volume(full) < 0)
            flip_faces(shell);
        shell.transform([&](Vec3 p) { return rotate_x(rotate_y(p, tilt), tilt * 0.5f); });
        mesh.append(shell);
    }
    return mesh;
}

// A spiral galaxy of small tetrahedra: two arms and a bulge. Sorted by distance from the
// centre, the lit shell of the particle mode spreads outward through the arms.
Mesh galaxy() {
    Mesh mesh;
    Rng rng(2026);
    const int stars = 3300;
    for (int i = 0; i < stars; ++i) {
        float r, a, y;
        if (i < stars / 5) {
            r = 1.6f * std::pow(rng.unit(), 0.7f);
            a = rng.range(0, two_pi);
            y = rng.range(-0.7f, 0.7f) * (1.6f - r) * 0.8f;
        } else {
            r = 0.8f + 6.2f * std::sqrt(rng.unit());
            float arm = float(i % 2) * pi;
            a = arm + r * 0.85f + rng.range(-0.35f, 0.35f) * (1 + r * 0.08f);
            y = rng.range(-0.25f, 0.25f);
        }
        Vec3 c = {r * std::cos(a), y, r * std::sin(a)};
        float s = 0.09f + 0.08f * rng.unit();
        Vec3 p0 = c + Vec3{s, s, s}, p1 = c + Vec3{s, -s, -s}, p2 = c + Vec3{-s, s, -s},
             p3 = c + Vec3{-s, -s, s};
        Mesh tetra;
        tetra.add_facet(p0, p1, p2);
        tetra.add_facet(p0, p3, p1);
        tetra.add_facet(p0, p2, p3);
        tetra.add_facet(p1, p3, p2);
        orient_outward(tetra);
        mesh.append(tetra);
    }
    mesh.transform([](Vec3 p) { return rotate_x(p, -0.75f); });
    return mesh;
}

// Letters five cells wide and seven high, '#' filled.
const char* glyph(char letter) {
    switch (letter) {
        case 'S':
            return " ####"
                   "#    "
                   "#    "
                   " ### "
                   "    #"
                   "    #"
                   "#### ";
        case 'A':
            return " ### "
                   "#   #"
                   "#   #"
                   "#####"
                   "#   #"
                   "#   #"
                   "#   #";
        case 'R':
            return "#### "
                   "#   #"
                   "#   #"
                   "#### "
                   "# #  "
                   "#  # "
                   "#   #";
        case 'V':
            return "#   #"
                   "#   #"
                   "#   #"
                   "#   #"
                   " # # "
                   " # # "
                   "  #  ";
        case 'E':
            return "#####"
                   "#    "
                   "#    "
                   "#### "
                   "#    "
                   "#    "
                   "#####";
        case 'N':
            return "#   #"
                   "##  #"
                   "# # #"
                   "#  ##"
                   "#   #"
                   "#   #"
                   "#   #";
        case 'I':
            return "#####"
                   "  #  "
                   "  #  "
                   "  #  "
                   "  #  "
                   "  #  "
                   "#####";
        case 'T':
            return "#####"
                   "  #  "
                   "  #  "
                   "  #  "
                   "  #  "
                   "  #  "
                   "  #  ";
        case 'H':
            return "#   #"
                   "#   #"
                   "#   #"
                   "#####"
                   "#   #"
                   "#   #"
                   "#   #";
    }
    throw std::invalid_argument(std::string("no glyph for ") + letter);
}

// Extruded block letters: only the sides of filled cells that face an empty cell are made.
Mesh logo(const std::string& text) {
    const int columns = int(text.size()) * 6 - 1, rows = 7;
    auto filled = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= columns || y >= rows || x % 6 == 5)
            return false;
        return glyph(text[size_t(x / 6)])[y * 5 + x % 6] == '#';
    };
    const float cell = 0.34f, depth = 1.1f;
    Mesh mesh;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            if (!filled(x, y))
                continue;
            Vec3 low = {(float(x) - columns / 2.0f) * cell, (3.5f - float(y + 1)) * cell,
                        -depth / 2};
            Vec3 high = low + Vec3{cell, cell, depth};
            Mesh b = box(low, high);
            // Keep the box's sides that face empty cells (front and back always).
            std::vector<std::array<uint32_t, 3>> kept;
            bool open[6] = {true,
                            true,
                            !filled(x - 1, y),
                            !filled(x + 1, y),
                            !filled(x, y + 1),
                            !filled(x, y - 1)};
            for (size_t f = 0; f < b.faces.size(); ++f)
                if (open[f / 2])
                    kept.push_back(b.faces[f]);
            b.faces = kept;
            mesh.append(b);
        }
    return mesh;
}

Mesh ringed_planet() {
    Mesh mesh = sphere(3.6f, 48, 24);
    orient_outward(mesh);
    // The ring: a flat band seen from both sides, mapped onto a light stripe of the texture.
    Mesh top = grid_surface(72, 1, false, false, [](float u, float v) {
        float r = 4.8f + 2.4f * v, a = u * two_pi;
        return Vec3{r * std::cos(a), 0.02f, r * std::sin(a)};
    });
    Mesh bottom = top;
    bottom.transform([](Vec3 p) { return Vec3{p.x, -0.02f, p.z}; });
    if (cross(top.positions[top.faces[0][1]] - top.positions[top.faces[0][0]],
              top.positions[top.faces[0][2]] - top.positions[top.faces[0][0]])
            .y < 0)
        flip_faces(top);
    else
        flip_faces(bottom);
    for (Vec2& uv : top.uvs)
        uv = {uv.u * 4, 0.5f + 0.05f * uv.v};
    for (Vec2& uv : bottom.uvs)
        uv = {uv.u * 4, 0.5f + 0.05f * uv.v};
    mesh.append(top);
    mesh.append(bottom);
    mesh.transform([](Vec3 p) { return rotate_x(rotate_y(p, 0.3f), 0.38f); });
    return mesh;
}

Mesh double_helix() {
    const float height = 14, radius = 2.6f, turns = 2.2f;
    Mesh mesh;
    for (int strand = 0; strand < 2; ++strand) {
        float phase = float(strand) * pi;
        Mesh t = tube(
            [&](float s) {
                float a = s * turns * two_pi + phase;
                return Vec3{radius * std::cos(a), s * height - height / 2, radius * std::sin(a)};
            },
            0.45f, 220, 12, false);
        orient_outward(t);  // open ends: the tube's sides decide
        mesh.append(t);
    }
    const int rungs = 26;
    for (int i = 1; i < rungs; ++i) {
        float s = float(i) / float(rungs);
        float a = s * turns * two_pi;
        Mesh rung = box({-radius, -0.12f, -0.16f}, {radius, 0.12f, 0.16f});
        rung.transform([&](Vec3 p) {
            Vec3 q = rotate_y(p, -a);
            return Vec3{q.x, q.y + s * height - height / 2, q.z};
        });
        mesh.append(rung);
    }
    mesh.transform([](Vec3 p) { return rotate_x(p, 0.25f); });
    return mesh;
}

// An icosahedron subdivided once, each facet raised into a spike.
Mesh spiky_star() {
    const float t = (1 + std::sqrt(5.0f)) / 2;
    std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                           {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                           {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                              {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                              {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                              {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    std::vector<std::array<Vec3, 3>> triangles;
    for (auto& f : faces) {
        Vec3 a = normalise(v[f[0]]), b = normalise(v[f[1]]), c = normalise(v[f[2]]);
        Vec3 ab = normalise(a + b), bc = normalise(b + c), ca = normalise(c + a);
        for (auto tri : {std::array<Vec3, 3>{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}})
            triangles.push_back(tri);
    }
    Mesh mesh;
    const float body = 3.2f;
    const Vec3 inside = {0, 0, 0};
    for (size_t i = 0; i < triangles.size(); ++i) {
        auto [a, b, c] = triangles[i];
        float spike = body * (i % 4 == 3 ? 1.55f : 2.0f);
        Vec3 apex = normalise(a + b + c) * spike;
        add_outward_facet(mesh, a * body, b * body, apex, inside);
        add_outward_facet(mesh, b * body, c * body, apex, inside);
        add_outward_facet(mesh, c * body, a * body, apex, inside);
    }
    return mesh;
}

Mesh chalice() {
    // Outer wall up, over the rim, inner wall down: one closed profile.
    std::vector<Vec2> profile = {{0.01f, -6.0f}, {3.2f, -6.0f}, {3.3f, -5.6f}, {1.2f, -5.0f},
                                 {0.55f, -4.2f}, {0.5f, -2.0f}, {0.9f, -1.2f}, {2.2f, -0.6f},
                                 {3.4f, 0.6f},   {4.0f, 2.2f},  {4.2f, 4.0f},  {4.3f, 5.4f},
                                 {4.0f, 5.6f},   {3.8f, 4.0f},  {3.5f, 2.4f},  {2.8f, 1.0f},
                                 {1.6f, 0.0f},   {0.01f, -0.3f}};
    Mesh mesh = lathe(profile, 56);
    orient_outward(mesh);
    mesh.transform([](Vec3 p) { return rotate_x(Vec3{p.x, p.y + 0.4f, p.z}, -0.35f); });
    return mesh;
}

Mesh cratered_moon() {
    Mesh mesh = sphere(5.2f, 64, 32);
    // A little relief following the texture's craters would need the picture; gentle noise
    // gives the silhouette some life instead.
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        Vec2 uv = mesh.uvs[i];
        float n = fbm_tiled(uv.u * 6, uv.v * 6, 4, 6, 91);
        mesh.positions[i] = mesh.positions[i] * (0.96f + 0.08f * n);
    }
    orient_outward(mesh);
    return mesh;
}

}  // namespace

std::vector<ProductionModel> production_models() {
    const Vec3 warm = {1.0f, 0.85f, 0.7f}, cool = {0.45f, 0.6f, 1.0f};
    struct Made {
        const char* number;
        Mesh mesh;
        ModelLook look;
    };
    std::vector<Made> made;
    made.push_back({"001",
                    torus_knot(),
                    {"knot",
                     "knot.jpg",
                     6,
                     1,
                     {light({10, 12, 18}, warm), light({-14, -6, 10}, {0.5f, 0.3f, 0.9f})}}});
    made.push_back({"002",
                    gear(),
                    {"gear",
                     "",
                     1,
                     1,
                     // Dimmer than the others: its broad flat faces catch three lights at once
                     // and would add up to white.
                     {light({8, 10, 16}, {0.7f, 0.5f, 0.25f}), light({-12, 2, 12}, cool * 0.5f),
                      light({0, -12, 6}, {0.35f, 0.12f, 0.18f})}}});
    made.push_back(
        {"003",
         twisted_tower(),
         {"tower",
          "",
          1,
          1,
          {light({12, 8, 14}, {1.0f, 0.5f, 0.8f}), light({-12, -4, 12}, {0.3f, 0.9f, 1.0f})}}});
    made.push_back(
        {"004",
         faceted_gem(),
         {"gem",
          "",
          1,
          1,
          {light({8, 12, 16}, {0.6f, 0.9f, 1.0f}), light({-10, 6, 14}, {1.0f, 0.4f, 0.9f}),
           light({0, -10, 10}, {0.4f, 0.4f, 1.0f})}}});
    made.push_back(
        {"005",
         landscape(),
         {"land",
          "land.jpg",
          1,
          1,
          {light({-10, 14, 6}, {1.0f, 0.8f, 0.6f}), light({10, 6, 12}, {0.4f, 0.5f, 0.9f})}}});
    made.push_back(
        {"006",
         nested_shells(),
         {"shells",
          "",
          1,
          1,
          // Dim lights: the particle modes add the shells and their points up many times over.
          {light({10, 10, 16}, {0.3f, 0.5f, 0.7f}), light({-10, -8, 14}, {0.5f, 0.2f, 0.6f})}}});
    made.push_back(
        {"007",
         galaxy(),
         {"galaxy",
          "",
          1,
          1,
          {light({6, 14, 12}, {0.9f, 0.75f, 1.0f}), light({-12, -6, 10}, {0.3f, 0.45f, 1.0f})}}});
    made.push_back({"009",
                    logo("SARVENITH"),
                    {"logo",
                     "",
                     1,
                     1,
                     {light({-8, 10, 16}, {1.0f, 0.8f, 0.95f}), light({12, -4, 12}, cool)}}});
    made.push_back({"010",
                    ringed_planet(),
                    {"planet", "planet.jpg", 1, 1, {light({-14, 8, 14}, {1.0f, 0.95f, 0.85f})}}});
    made.push_back(
        {"013",
         double_helix(),
         {"helix",
          "",
          1,
          1,
          {light({10, 10, 16}, {0.4f, 1.0f, 0.7f}), light({-12, -4, 12}, {1.0f, 0.4f, 0.6f})}}});
    made.push_back(
        {"015",
         spiky_star(),
         {"star",
          "",
          1,
          1,
          {light({10, 12, 16}, {1.0f, 0.8f, 0.3f}), light({-12, -6, 12}, {1.0f, 0.3f, 0.2f}),
           light({0, 0, 18}, {0.5f, 0.5f, 0.5f})}}});
    made.push_back(
        {"016",
         chalice(),
         {"chalice",
          "",
          1,
          1,
          {light({10, 10, 16}, {1.0f, 0.85f, 0.5f}), light({-12, 0, 12}, {0.5f, 0.6f, 1.0f})}}});
    made.push_back(
        {"018",
         cratered_moon(),
         {"moon",
          "moon.jpg",
          2,
          1,
          {light({-16, 8, 10}, {1.0f, 1.0f, 0.95f}), light({14, -6, 8}, {0.2f, 0.25f, 0.5f})}}});
    // The lights turn with the model (they are placed in its own space), so a model that spins
    // also needs light on its far side: the first light again behind it, a little dimmer.
    for (Made& m : made) {
        ViewLight key = m.look.lights.front();
        m.look.lights.push_back(
            light({-key.position.x, key.position.y * 0.5f, -key.position.z}, key.colour * 0.8f));
    }
    std::vector<ProductionModel> models;
    for (Made& m : made)
        models.push_back(
            {std::string("data\\objects\\xx") + m.number + ".3ds", to_model_file(m.mesh, m.look)});
    return models;
}

std::vector<NamedFile> production_model_files() {
    std::vector<NamedFile> files;
    for (const ProductionModel& m : production_models())
        files.push_back({m.entry_name, write_model_3ds(m.model)});
    const struct {
        const char* name;
        TextureMap map;
        int size;
    } maps[] = {{"knot.jpg", TextureMap::knot_stripes, 256},
                {"land.jpg", TextureMap::terrain, 512},
                {"planet.jpg", TextureMap::planet, 256},
                {"moon.jpg", TextureMap::moon, 512}};
    for (const auto& m : maps)
        files.push_back({std::string("data\\objects\\") + m.name,
                         encode_jpeg(draw_texture_map(m.map, m.size), 88)});
    return files;
}
