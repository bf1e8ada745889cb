#include "effects/face_sort.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "effects/stage.h"

double face_distance(const Mesh3ds* mesh, uint32_t f) {
    const uint16_t* face = mesh->faces + size_t(f) * 3;
    const float* p = mesh->vertices + face[0] * 3;
    const float* q = mesh->vertices + face[1] * 3;
    const float* r = mesh->vertices + face[2] * 3;
    const float third = 0.33333334f;  // the single-precision constant nearest to one third
    float x = (p[0] + q[0] + r[0]) * third;
    float y = (p[1] + q[1] + r[1]) * third;
    float z = (p[2] + q[2] + r[2]) * third;
    return std::sqrt(double(x) * x + double(y) * y + double(z) * z);
}

// The selection sort stores its best distance so far as a float and compares every later
// distance d, in double, against it. Let F be a distance rounded to float. Rounding is monotone,
// so d < F(best) holds exactly when F(d) < F(best), or F(d) == F(best) and d lies below F(d) (it
// was rounded up). Hence the face each pass picks, among the faces still to place, is decided by
// the float distances alone plus one flag per face:
//   - the least float distance M over the remaining faces; its first face in position order;
//   - then every later face with float distance M whose double distance lies below M takes the
//     place over, so the last such face wins if there is one, the first face otherwise.
// A NaN distance never compares less: a NaN face in the place being filled keeps that place, and
// elsewhere it is never picked.
//
// A tournament tree over the positions answers "which face would the scan pick" at its root;
// each pass then swaps two faces and updates two leaves, so the sort costs n log n steps instead
// of the scan's n * n / 2 distance computations, and gives the scan's order, swaps included.

namespace {

constexpr uint32_t nan_key = 0xFFFFFFFEu;   // after every number, and never picked
constexpr uint32_t gone_key = 0xFFFFFFFFu;  // a position already filled

// Float distances are never negative, so their bit patterns order like their values.
uint32_t distance_key(float distance) {
    if (std::isnan(distance))
        return nan_key;
    uint32_t bits;
    memcpy(&bits, &distance, sizeof bits);
    return bits;
}

struct Candidate {
    uint32_t key;        // float distance as an ordered key
    int32_t first;       // first position holding the least key
    int32_t last_below;  // last position holding the least key and rounded up; -1 when none
};

Candidate better(const Candidate& left, const Candidate& right) {
    if (left.key != right.key)
        return left.key < right.key ? left : right;
    return Candidate{left.key, left.first,
                     right.last_below >= 0 ? right.last_below : left.last_below};
}

// One face as the sort sees it: its distance and its three indices.
struct SortFace {
    double distance;
    float stored;  // the distance as the scan stores it
    uint16_t corners[3];
};

class PickTree {
public:
    explicit PickTree(const std::vector<SortFace>& faces) {
        leaves_ = 1;
        while (leaves_ < faces.size())
            leaves_ *= 2;
        nodes_.assign(leaves_ * 2, Candidate{gone_key, 0, -1});
        for (size_t p = 0; p < faces.size(); ++p)
            nodes_[leaves_ + p] = leaf(faces[p], int32_t(p));
        for (size_t n = leaves_ - 1; n >= 1; --n)
            nodes_[n] = better(nodes_[n * 2], nodes_[n * 2 + 1]);
    }

    // The position the scan picks for the first remaining place.
    int32_t pick() const {
        const Candidate& root = nodes_[1];
        return root.last_below >= 0 ? root.last_below : root.first;
    }

    void set(size_t position, const SortFace& face) {
        update(position, leaf(face, int32_t(position)));
    }
    void remove(size_t position) { update(position, Candidate{gone_key, int32_t(position), -1}); }

private:
    static Candidate leaf(const SortFace& face, int32_t position) {
        bool below = face.distance < double(face.stored);
        return Candidate{distance_key(face.stored), position, below ? position : -1};
    }

    void update(size_t position, Candidate candidate) {
        size_t n = leaves_ + position;
        nodes_[n] = candidate;
        for (n /= 2; n >= 1; n /= 2)
            nodes_[n] = better(nodes_[n * 2], nodes_[n * 2 + 1]);
    }

    size_t leaves_;
    std::vector<Candidate> nodes_;
};

// The loading bar's step at placed face i.
void step_at(uint32_t i) {
    if (i % placed_faces_per_step == 0) {
        load_progress += 0.001f;
        pump_one_message();
    }
}

void order(Mesh3ds* mesh, bool stepping) {
    uint32_t count = mesh->face_count;
    if (count == 0)
        return;
    // Each face's distance once, travelling with its indices through the swaps.
    std::vector<SortFace> faces(count);
    for (uint32_t f = 0; f < count; ++f) {
        double distance = face_distance(mesh, f);
        faces[f] = SortFace{distance, float(distance), {}};
        memcpy(faces[f].corners, mesh->faces + size_t(f) * 3, sizeof faces[f].corners);
    }
    PickTree tree(faces);
    for (uint32_t i = 0; i < count; ++i) {
        // With a NaN distance in place i the scan's stored best compares false with everything.
        size_t best = std::isnan(faces[i].stored) ? i : size_t(tree.pick());
        if (best != i) {
            std::swap(faces[i], faces[best]);
            tree.set(best, faces[best]);
        }
        tree.remove(i);
        memcpy(mesh->faces + size_t(i) * 3, faces[i].corners, sizeof faces[i].corners);
        if (stepping)
            step_at(i);
    }
}

}  // namespace

void order_faces_by_distance(Mesh3ds* mesh) {
    order(mesh, false);
}

void step_for_sorted_faces(uint32_t face_count) {
    for (uint32_t i = 0; i < face_count; i += placed_faces_per_step)
        step_at(i);
}

void sort_faces_by_distance(Mesh3ds* mesh) {
    order(mesh, true);
}
