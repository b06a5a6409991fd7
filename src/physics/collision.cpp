// The collision world on FCL: BVH triangle meshes (OBBRSS) for the narrow
// phase, our own grid of bounding boxes (broad_phase.h) for the broad phase.
// A test examines only the pairs of objects that changed since the last one,
// and reuses what it found for the rest. The only file that includes FCL: it
// is slow to compile.
#include "physics/collision.h"

#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/math/bv/OBBRSS.h>
#include <fcl/math/geometry.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/distance.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "physics/broad_phase.h"

using Mesh = fcl::BVHModel<fcl::OBBRSSd>;

struct CollisionShape {
    std::shared_ptr<Mesh> mesh;
    int triangles = 0;
    bool ended = false;
};

namespace {

// What the broad phase's pairs, placing and the tests' bookkeeping read comes
// first, in one cache line; the narrow phase reads on into the FCL object
// and the previous placement.
struct alignas(64) Body {
    int id = 0;
    int proxy = -1;          // in the broad phase, or -1
    int moving_index = -1;   // position in World::moving, or -1
    int dirty_index = -1;    // position in World::dirty, or -1
    int changed_index = -1;  // position in World::changed, or -1
    bool placed = false;     // the first placement also sets the previous one
    bool gone = false;       // deleted, kept until a test has dropped its contacts
    // Tokens of the current and the previous placement (and shape): equal
    // tokens, equal placements. They tell when a contact found by one test
    // already holds the witness a later test needs.
    uint64_t version = 0;
    uint64_t previous_version = 0;
    // Read for every contact at every test.
    CollisionSimpleResponse response = nullptr;
    void* response_data = nullptr;
    CollisionShape* shape = nullptr;
    std::shared_ptr<CollisionShape> shape_hold;  // keeps a freed shape while the body uses it
    std::vector<int> excluded;  // ids paired with this one under "no response"
    // Empty for a shape without triangles: such an object never touches anything.
    std::optional<fcl::CollisionObjectd> object;
    fcl::Transform3d previous = fcl::Transform3d::Identity();
    // The last placement away from the previous one, and its token (0 for
    // none): a body resting on another is pulled into it and put back
    // every tick, meeting it at the same two placements over and over, and
    // a test finds such a pair where an earlier one did.
    uint64_t away_version = 0;
    fcl::Transform3d away;
};

// An intersecting pair found by a test, kept while neither object changes:
// its intersection and witness depend only on the two objects' shapes,
// placements and exclusions. a has the lower id, so that a pair's order, and
// with it the witness, does not depend on the order the broad phase finds it in.
struct Contact {
    const Body* a;
    const Body* b;
    bool witnessed;  // witness computed; a pair found under a simple response has none
    CollisionWitness witness;
    // Found with a contact (not under a simple response): the witness at the
    // placements it was found at, and their tokens.
    bool found_witnessed;
    uint64_t found_a, found_b;
    CollisionWitness found;
};

// What a dropped contact leaves for the test that drops it: once the bodies
// have proceeded, the placements a pair was found at are their previous
// ones, where its witness is wanted.
struct Found {
    uint64_t key;  // pair_key
    uint64_t version_a, version_b;
    CollisionWitness witness;
};

// A pair whose response is due; holds no Body pointers so that nothing
// dangles while the responses run.
struct Hit {
    int id1, id2;
    CollisionSimpleResponse simple;
    CollisionWitnessedResponse witnessed;
    void* client_data;
    CollisionWitness witness;
};

struct World {
    // Shapes not yet freed by their maker (bodies hold the ones they use).
    std::unordered_map<CollisionShape*, std::shared_ptr<CollisionShape>> shapes;
    // Ended meshes by the hash of their triangles (mesh_hash), so that shapes
    // with the same triangles share one; a mesh goes when its last shape
    // and object do, and its entry at the next sweep.
    std::unordered_multimap<uint64_t, std::weak_ptr<Mesh>> meshes;
    size_t meshes_swept = 0;  // entries left by the last sweep
    std::unordered_map<int, std::unique_ptr<Body>> bodies;
    // The same bodies by id, for ids below kTableIds (part pool indices are
    // small): one read finds a body where the map's bucket and node are two
    // more cache misses each time a placement selects one.
    std::vector<Body*> by_id;
    Body* selected = nullptr;
    BroadPhase grid;
    std::vector<Body*> proxy_bodies;  // by broad phase proxy
    // Bodies created and not placed since: the broad phase learns of them
    // at the next test, so that a new object is not first inserted at the
    // identity, where all new objects pile up. A placed body is moved in the
    // broad phase as it is placed, while its records are in the caches.
    std::vector<Body*> dirty;
    // Bodies placed away from their previous placement: proceed needs to
    // visit only these.
    std::vector<Body*> moving;
    // Bodies whose pairs the next test examines again: created, replaced,
    // placed, proceeded after a move, newly excluded from a pair, or given a
    // response when their pairs may have been skipped for want of one.
    std::vector<Body*> changed;
    // Every pair is examined again at the next test (a record of changes
    // was lost to memory, or pairs skipped for want of a response may count).
    bool recheck_all = false;
    // The intersecting pairs the tests have found, each kept until one of
    // its two bodies changes.
    std::vector<Contact> contacts;
    std::vector<Found> found;  // by key, from the contacts this test dropped
    // Witnesses at previous placements, by pair (lower id first) and the
    // tokens of the placements they were taken at: a body at rest against
    // another keeps its previous placement tick after tick (a slide puts it
    // back), and the same distance query on the same placements is not run
    // again.
    struct CachedWitness {
        uint64_t version_a, version_b;
        CollisionWitness witness;
    };
    std::unordered_map<uint64_t, CachedWitness> witnesses;
    uint64_t versions = 0;
    std::vector<std::unique_ptr<Body>> gone;
    size_t objects = 0;  // bodies with an FCL object
    std::unordered_set<uint64_t> excluded_pairs;
    CollisionWitnessedResponse default_response = nullptr;
    void* default_data = nullptr;
    // Reused from test to test so that a test allocates nothing once warm.
    std::vector<Hit> hits;
    // Pairs whose bounding boxes overlap, in the broad phase's order.
    std::vector<std::pair<int, int>> proxy_pairs;
    std::vector<int> overlaps;
    std::vector<std::pair<Body*, Body*>> candidates;
    fcl::CollisionRequestd test_request{1, false};
    fcl::CollisionRequestd contact_request{1, true};
    fcl::CollisionResultd result;
    fcl::DistanceRequestd distance_request{true};
    fcl::DistanceResultd distance_result;
};

World& world() {
    // Never destroyed: shapes outlive everything, and a thread still using
    // the world at exit finds it intact.
    static World* w = new World;
    return *w;
}

uint64_t pair_key(int id1, int id2) {
    uint32_t a = static_cast<uint32_t>(id1 < id2 ? id1 : id2);
    uint32_t b = static_cast<uint32_t>(id1 < id2 ? id2 : id1);
    return (static_cast<uint64_t>(a) << 32) | b;
}

constexpr int kTableIds = 1 << 22;

bool in_table(int id) { return id >= 0 && id < kTableIds; }

Body* find_body(int id) {
    World& w = world();
    if (in_table(id)) return static_cast<size_t>(id) < w.by_id.size() ? w.by_id[id] : nullptr;
    auto it = w.bodies.find(id);
    return it == w.bodies.end() ? nullptr : it->second.get();
}

// Throws bad_alloc, changing nothing.
void table_add(Body* body) {
    World& w = world();
    if (!in_table(body->id)) return;
    size_t id = static_cast<size_t>(body->id);
    if (id >= w.by_id.size()) w.by_id.resize(std::max(id + 1, 2 * w.by_id.size()), nullptr);
    w.by_id[id] = body;
}

void table_remove(int id) {
    World& w = world();
    if (in_table(id) && static_cast<size_t>(id) < w.by_id.size()) w.by_id[id] = nullptr;
}

// Lists of bodies in which each body knows its position, so that leaving
// one costs the same however long it is.
void list_add(std::vector<Body*>& list, int Body::*slot, Body* body) {
    if (body->*slot >= 0) return;
    list.push_back(body);
    body->*slot = static_cast<int>(list.size()) - 1;
}

void list_remove(std::vector<Body*>& list, int Body::*slot, Body* body) {
    int i = body->*slot;
    if (i < 0) return;
    Body* last = list.back();
    list[i] = last;
    last->*slot = i;
    list.pop_back();
    body->*slot = -1;
}

void mark_dirty(Body* body) { list_add(world().dirty, &Body::dirty_index, body); }

// Without a record of the change, the next test trusts no contact.
void mark_changed(Body* body) noexcept {
    try {
        list_add(world().changed, &Body::changed_index, body);
    } catch (const std::bad_alloc&) {
        world().recheck_all = true;
    }
}

void detach_object(Body* body) {
    if (!body->object) return;
    World& w = world();
    list_remove(w.dirty, &Body::dirty_index, body);
    list_remove(w.moving, &Body::moving_index, body);
    if (body->proxy >= 0) {
        broad_phase_remove(w.grid, body->proxy);
        w.proxy_bodies[body->proxy] = nullptr;
        body->proxy = -1;
    }
    w.objects--;
    body->object.reset();
}

// --- shapes with the same triangles share one mesh ---------------------------
//
// Worlds build many objects from one model (crates, bricks, a player's
// avatar for each player); one mesh and its hierarchy for all of them stays
// in the caches, where a copy for each would not. A mesh is built from its
// triangles alone, so the shared one answers every query exactly as a copy
// would.

uint64_t mesh_hash(const Mesh& mesh) {
    uint64_t h = 0xcbf29ce484222325u;
    auto add = [&h](const void* data, size_t bytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3u;
    };
    add(mesh.vertices, sizeof(fcl::Vector3d) * static_cast<size_t>(mesh.num_vertices));
    add(mesh.tri_indices, sizeof(fcl::Triangle) * static_cast<size_t>(mesh.num_tris));
    return h;
}

// Compared bit for bit: 0 and -0 are different input.
bool same_triangles(const Mesh& a, const Mesh& b) {
    return a.num_vertices == b.num_vertices && a.num_tris == b.num_tris &&
           std::memcmp(a.vertices, b.vertices, sizeof(fcl::Vector3d) * static_cast<size_t>(a.num_vertices)) == 0 &&
           std::memcmp(a.tri_indices, b.tri_indices, sizeof(fcl::Triangle) * static_cast<size_t>(a.num_tris)) == 0;
}

// An ended mesh with the same triangles as the one being built, if any.
std::shared_ptr<Mesh> interned_mesh(uint64_t hash, const Mesh& building) {
    auto [first, last] = world().meshes.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        std::shared_ptr<Mesh> mesh = it->second.lock();
        if (mesh && same_triangles(*mesh, building)) return mesh;
    }
    return nullptr;
}

// Entries of meshes gone are dropped once they are as many as the rest.
void intern_mesh(uint64_t hash, const std::shared_ptr<Mesh>& mesh) noexcept {
    World& w = world();
    try {
        if (w.meshes.size() >= 2 * w.meshes_swept + 64) {
            for (auto it = w.meshes.begin(); it != w.meshes.end();)
                it = it->second.expired() ? w.meshes.erase(it) : std::next(it);
            w.meshes_swept = w.meshes.size();
        }
        w.meshes.emplace(hash, mesh);
    } catch (const std::bad_alloc&) {
        // Not shared: the shape keeps a mesh of its own.
    }
}

Vector to_vector(const fcl::Vector3d& v) { return Vector{v.x(), v.y(), v.z()}; }

fcl::Vector3d to_local(const fcl::Transform3d& placement, const fcl::Vector3d& p) {
    return placement.linear().transpose() * (p - placement.translation());
}

// Distance of a local point from the plane of one of the mesh's triangles.
double plane_distance(const Mesh& mesh, intptr_t triangle, const fcl::Vector3d& p) {
    const fcl::Triangle& t = mesh.tri_indices[triangle];
    const fcl::Vector3d& v0 = mesh.vertices[t[0]];
    fcl::Vector3d n = (mesh.vertices[t[1]] - v0).cross(mesh.vertices[t[2]] - v0);
    double length = n.norm();
    if (length == 0.0) return (p - v0).norm();
    return std::fabs(n.dot(p - v0)) / length;
}

// FCL gives one world point on the plane of one of the two triangles; moved
// by normal x depth (one way or the other) it lands on the other's plane.
// Each object gets whichever of these lies on its own triangle's plane.
fcl::Vector3d own_point(const fcl::Vector3d candidates[3], const Mesh& mesh, intptr_t triangle,
                        const fcl::Transform3d& placement) {
    fcl::Vector3d best = to_local(placement, candidates[0]);
    double best_distance = plane_distance(mesh, triangle, best);
    for (int i = 1; i < 3; ++i) {
        fcl::Vector3d local = to_local(placement, candidates[i]);
        double d = plane_distance(mesh, triangle, local);
        if (d < best_distance) {
            best = local;
            best_distance = d;
        }
    }
    return best;
}

void world_triangle(const Mesh& mesh, intptr_t triangle, const fcl::Transform3d& placement,
                    fcl::Vector3d out[3]) {
    const fcl::Triangle& t = mesh.tri_indices[triangle];
    for (int i = 0; i < 3; ++i) out[i] = placement * mesh.vertices[t[i]];
}

// Inside or on the edge of the triangle whose (unnormalised) normal is n,
// for a point in its plane.
bool inside_triangle(const fcl::Vector3d& x, const fcl::Vector3d t[3], const fcl::Vector3d& n) {
    double nn = n.squaredNorm();
    for (int i = 0; i < 3; ++i) {
        const fcl::Vector3d& a = t[i];
        const fcl::Vector3d& b = t[(i + 1) % 3];
        if ((b - a).cross(x - a).dot(n) / nn < -1e-9) return false;
    }
    return true;
}

// Where the segment p-q crosses the triangle, if it does (a segment lying in
// the triangle's plane crosses nothing).
bool segment_hits_triangle(const fcl::Vector3d& p, const fcl::Vector3d& q, const fcl::Vector3d t[3],
                           fcl::Vector3d* hit) {
    fcl::Vector3d n = (t[1] - t[0]).cross(t[2] - t[0]);
    double dp = n.dot(p - t[0]);
    double dq = n.dot(q - t[0]);
    if ((dp > 0.0 && dq > 0.0) || (dp < 0.0 && dq < 0.0) || dp == dq) return false;
    fcl::Vector3d x = p + (q - p) * (dp / (dp - dq));
    if (!inside_triangle(x, t, n)) return false;
    *hit = x;
    return true;
}

// Where two segments of one plane (normal n) cross, if they do.
bool segments_cross(const fcl::Vector3d& p, const fcl::Vector3d& p2, const fcl::Vector3d& q,
                    const fcl::Vector3d& q2, const fcl::Vector3d& n, fcl::Vector3d* hit) {
    fcl::Vector3d r = p2 - p, t = q2 - q;
    double denominator = r.cross(t).dot(n);
    if (denominator == 0.0) return false;
    double s = (q - p).cross(t).dot(n) / denominator;
    double u = (q - p).cross(r).dot(n) / denominator;
    if (s < -1e-9 || s > 1 + 1e-9 || u < -1e-9 || u > 1 + 1e-9) return false;
    *hit = p + r * s;
    return true;
}

// A world point on both of two intersecting triangles: the mean of points of
// their (convex) intersection. Crossing triangles: where the edges of each
// pass through the other. Coplanar ones: the corners of each inside the
// other and the crossings of their edges.
bool common_point(const fcl::Vector3d t1[3], const fcl::Vector3d t2[3], fcl::Vector3d* point) {
    fcl::Vector3d sum = fcl::Vector3d::Zero();
    int hits = 0;
    fcl::Vector3d x;
    for (int i = 0; i < 3; ++i) {
        if (segment_hits_triangle(t1[i], t1[(i + 1) % 3], t2, &x)) {
            sum += x;
            ++hits;
        }
        if (segment_hits_triangle(t2[i], t2[(i + 1) % 3], t1, &x)) {
            sum += x;
            ++hits;
        }
    }
    if (hits == 0) {
        fcl::Vector3d n1 = (t1[1] - t1[0]).cross(t1[2] - t1[0]);
        fcl::Vector3d n2 = (t2[1] - t2[0]).cross(t2[2] - t2[0]);
        double length = n1.norm();
        if (length == 0.0 || n2.squaredNorm() == 0.0) return false;
        for (int i = 0; i < 3; ++i)
            if (std::fabs(n1.dot(t2[i] - t1[0])) / length > 1e-7)
                return false;  // not coplanar after all
        for (int i = 0; i < 3; ++i) {
            if (inside_triangle(t1[i], t2, n2)) {
                sum += t1[i];
                ++hits;
            }
            if (inside_triangle(t2[i], t1, n1)) {
                sum += t2[i];
                ++hits;
            }
            for (int j = 0; j < 3; ++j) {
                if (segments_cross(t1[i], t1[(i + 1) % 3], t2[j], t2[(j + 1) % 3], n1, &x)) {
                    sum += x;
                    ++hits;
                }
            }
        }
    }
    if (hits == 0) return false;
    *point = sum / hits;
    return true;
}

void witness_from_contact(const fcl::Contactd& contact, const Body* a, const Body* b,
                          const fcl::Transform3d& ta, const fcl::Transform3d& tb,
                          CollisionWitness* witness) {
    // collide() keeps the argument order for two meshes: b1 is a's triangle.
    const Mesh& ma = *a->shape->mesh;
    const Mesh& mb = *b->shape->mesh;
    fcl::Vector3d t1[3], t2[3], pa, pb;
    world_triangle(ma, contact.b1, ta, t1);
    world_triangle(mb, contact.b2, tb, t2);
    fcl::Vector3d common;
    if (common_point(t1, t2, &common)) {
        // FCL's own point may lie far outside the other triangle; a point
        // on both is a contact on each object's actual surface.
        pa = to_local(ta, common);
        pb = to_local(tb, common);
    } else {
        // Rounding left no common point (nearly degenerate triangles).
        fcl::Vector3d shift = contact.normal * contact.penetration_depth;
        fcl::Vector3d candidates[3] = {contact.pos, contact.pos + shift, contact.pos - shift};
        pa = own_point(candidates, ma, contact.b1, ta);
        pb = own_point(candidates, mb, contact.b2, tb);
    }
    witness->point1 = to_vector(pa);
    witness->point2 = to_vector(pb);
    witness->difference = to_vector(ta * pa - tb * pb);
}

// Witness at the previous placements: a contact point if the two already
// intersected there, otherwise the nearest points between them.
void compute_witness_at_previous(const Body* a, const Body* b, CollisionWitness* witness) {
    World& w = world();
    const Mesh* ma = a->shape->mesh.get();
    const Mesh* mb = b->shape->mesh.get();
    w.result.clear();
    fcl::collide(ma, a->previous, mb, b->previous, w.contact_request, w.result);
    if (w.result.numContacts() > 0) {
        witness_from_contact(w.result.getContact(0), a, b, a->previous, b->previous, witness);
        return;
    }
    w.distance_result.clear();
    fcl::distance(ma, a->previous, mb, b->previous, w.distance_request, w.distance_result);
    fcl::Vector3d pa = w.distance_result.nearest_points[0];
    fcl::Vector3d pb = w.distance_result.nearest_points[1];
    witness->point1 = to_vector(to_local(a->previous, pa));
    witness->point2 = to_vector(to_local(b->previous, pb));
    witness->difference = to_vector(pa - pb);
}

// The same, taken from the cache when the pair's previous placements are
// the ones it was taken at. a has the lower id.
void witness_at_previous(const Body* a, const Body* b, CollisionWitness* witness) {
    World& w = world();
    uint64_t key = pair_key(a->id, b->id);
    auto cached = w.witnesses.find(key);
    if (cached != w.witnesses.end() && cached->second.version_a == a->previous_version &&
        cached->second.version_b == b->previous_version) {
        *witness = cached->second.witness;
        return;
    }
    compute_witness_at_previous(a, b, witness);
    try {
        w.witnesses[key] = World::CachedWitness{a->previous_version, b->previous_version, *witness};
    } catch (const std::bad_alloc&) {
        // Not kept: computed again next time.
    }
}

// A box around a mesh in its own coordinates, grown by a hair so that
// rounding in the overlap test can only keep a pair, never drop one.
fcl::OBBd local_box(const Mesh& mesh, double margin) {
    fcl::OBBd box;
    box.axis.setIdentity();
    box.To = mesh.aabb_local.center();
    box.extent = (mesh.aabb_local.max_ - mesh.aabb_local.min_) * 0.5;
    box.extent.array() += margin;
    return box;
}

// Whether the boxes around two meshes, each in its own coordinates, overlap
// at their placements. Boxes apart mean meshes apart. FCL's own first test
// uses the root of each mesh's hierarchy, which for a cube (isotropic
// vertices) may be any rotation of it and much looser: at 10,000 scattered
// boxes this rejects about three quarters of the broad phase's pairs (all
// that do not touch), where the root test rejected a sixth.
bool local_boxes_overlap(const fcl::CollisionObjectd* o1, const fcl::CollisionObjectd* o2) {
    const Mesh& m1 = static_cast<const Mesh&>(*o1->collisionGeometry());
    const Mesh& m2 = static_cast<const Mesh&>(*o2->collisionGeometry());
    fcl::Matrix3d r;
    fcl::Vector3d t;
    fcl::relativeTransform(o1->getTransform(), o2->getTransform(), r, t);
    double margin = 1e-9 * (1.0 + t.norm() + m1.aabb_radius + m2.aabb_radius);
    return fcl::overlap(r, t, local_box(m1, margin), local_box(m2, margin));
}

// What an earlier test found for the pair, in a contact this test dropped.
const Found* found_for(const Body* a, const Body* b) {
    const std::vector<Found>& found = world().found;
    uint64_t key = pair_key(a->id, b->id);
    auto it = std::lower_bound(found.begin(), found.end(), key,
                               [](const Found& f, uint64_t k) { return f.key < k; });
    return it == found.end() || it->key != key ? nullptr : &*it;
}

// The narrow phase for one pair from the broad phase.
void test_candidate(const Body* a, const Body* b) {
    World& w = world();
    if (a->id > b->id) std::swap(a, b);
    if (!a->excluded.empty() && !b->excluded.empty() &&
        w.excluded_pairs.count(pair_key(a->id, b->id)) != 0)
        return;

    // Nothing would be called: not worth testing. Giving one of the two a
    // response, or setting the default, has the pair examined again.
    bool simple = a->response || b->response;
    if (!simple && !w.default_response) return;

    const fcl::CollisionObjectd* o1 = &*a->object;
    const fcl::CollisionObjectd* o2 = &*b->object;
    const Found* before = found_for(a, b);
    Contact contact{a, b, !simple, {}, !simple, a->version, b->version, {}};
    if (before && before->version_a == a->version && before->version_b == b->version) {
        // Found at these very placements by an earlier test.
        contact.found_witnessed = true;
        contact.found = before->witness;
    } else {
        // A witnessed pair asks for a contact: where neither object moved
        // since the last proceed, it is the witness, and one narrow phase
        // does both; otherwise it is kept for a later test (before). Whether
        // the pair intersects does not depend on the request.
        if (!local_boxes_overlap(o1, o2)) return;
        w.result.clear();
        fcl::collide(o1, o2, simple ? w.test_request : w.contact_request, w.result);
        if (!w.result.isCollision()) return;
        if (!simple)
            witness_from_contact(w.result.getContact(0), a, b, o1->getTransform(),
                                 o2->getTransform(), &contact.found);
    }
    if (!simple) {
        if (a->moving_index < 0 && b->moving_index < 0)
            contact.witness = contact.found;
        else if (before && before->version_a == a->previous_version &&
                 before->version_b == b->previous_version)
            contact.witness = before->witness;  // the same narrow phase, not run twice
        else
            witness_at_previous(a, b, &contact.witness);
    }
    w.contacts.push_back(contact);
}

bool unchanged(const Body* body) { return body->changed_index < 0 && !body->gone; }

// The walks over every candidate, contact or changed body read bodies that
// lie anywhere in the heap: asked for this many places ahead, they arrive
// while the walk does the ones before. (By index: a pointer formed past the
// end lets the compiler drop the request as never valid.)
constexpr size_t kAhead = 8;

// A body's first line (its bookkeeping and response) and the second (its
// exclusions), which the pair tests read.
inline void prefetch_body(const Body* body) {
    __builtin_prefetch(body);
    __builtin_prefetch(reinterpret_cast<const char*>(body) + 64);
}

inline void prefetch_contact(const std::vector<Contact>& contacts, size_t i) {
    if (i + kAhead >= contacts.size()) return;
    __builtin_prefetch(contacts[i + kAhead].a);
    __builtin_prefetch(contacts[i + kAhead].b);
}

// Keeps what a dropped contact found, for found_for.
void keep_found(const Contact& c) noexcept {
    if (!c.found_witnessed || c.a->gone || c.b->gone) return;
    try {
        world().found.push_back(Found{pair_key(c.a->id, c.b->id), c.found_a, c.found_b, c.found});
    } catch (const std::bad_alloc&) {
        // Only work saved is lost.
    }
}

// Drops the contacts that the coming test examines again; true when it
// examines every pair. Frees the deleted bodies: no contact names them after.
bool drop_changed_contacts() {
    World& w = world();
    w.found.clear();
    // A query per changed body; past a quarter of the bodies, one walk of
    // the whole grid instead.
    bool all = w.recheck_all || w.changed.size() * 4 > w.objects;
    if (all) {
        for (size_t i = 0; i < w.contacts.size(); ++i) {
            prefetch_contact(w.contacts, i);
            keep_found(w.contacts[i]);
        }
        w.contacts.clear();
    } else {
        const Contact* first = w.contacts.data();
        auto end = std::remove_if(w.contacts.begin(), w.contacts.end(), [&w, first](const Contact& c) {
            prefetch_contact(w.contacts, static_cast<size_t>(&c - first));
            if (unchanged(c.a) && unchanged(c.b)) return false;
            keep_found(c);
            return true;
        });
        w.contacts.erase(end, w.contacts.end());
    }
    std::sort(w.found.begin(), w.found.end(),
              [](const Found& x, const Found& y) { return x.key < y.key; });
    w.recheck_all = false;
    w.gone.clear();
    return all;
}

// The box around a mesh at a placement: its own box turned, a hair larger
// than the boxes the narrow phase's first test uses (local_boxes_overlap), so
// that rounding never drops a pair here that the narrow phase would keep.
// (FCL's box for a turned mesh is one around its bounding sphere: for a cube
// half as large again, on average, and more pairs to reject.)
Bounds world_bounds(const Mesh& mesh, const fcl::Transform3d& placement) {
    fcl::Vector3d centre = placement * mesh.aabb_local.center();
    fcl::Vector3d half = (mesh.aabb_local.max_ - mesh.aabb_local.min_) * 0.5;
    fcl::Vector3d extent = placement.linear().cwiseAbs() * half;
    double margin =
        4e-9 * (1.0 + placement.translation().norm() + centre.norm() + mesh.aabb_radius);
    Bounds b;
    for (int i = 0; i < 3; ++i) {
        b.min[i] = centre[i] - extent[i] - margin;
        b.max[i] = centre[i] + extent[i] + margin;
    }
    return b;
}

// Puts the body in the broad phase at the placement; throws bad_alloc,
// changing nothing.
void place_in_grid(Body* body, const fcl::Transform3d& placement) {
    World& w = world();
    // The object's own mesh (its shape's): read from the body's record
    // rather than the shape's, one cache miss fewer per placement.
    Bounds bounds = world_bounds(static_cast<const Mesh&>(*body->object->collisionGeometry()), placement);
    if (body->proxy >= 0) {
        broad_phase_move(w.grid, body->proxy, bounds);
        return;
    }
    size_t room = w.grid.proxies.size() + 1;  // the most a new proxy needs
    if (w.proxy_bodies.capacity() < room)
        w.proxy_bodies.reserve(std::max(room, 2 * w.proxy_bodies.capacity()));
    int proxy = broad_phase_add(w.grid, bounds);
    if (w.proxy_bodies.size() <= static_cast<size_t>(proxy))
        w.proxy_bodies.resize(proxy + 1);  // room reserved
    w.proxy_bodies[proxy] = body;
    body->proxy = proxy;
}

// Brings the broad phase up to date with the bodies created and not placed
// since the last test.
void sync_grid() {
    World& w = world();
    while (!w.dirty.empty()) {
        Body* body = w.dirty.back();
        place_in_grid(body, body->object->getTransform());
        body->dirty_index = -1;
        w.dirty.pop_back();
    }
}

// The pairs the test examines: every pair whose boxes overlap, or those of
// the changed bodies.
void list_candidates(bool all) {
    World& w = world();
    if (all) {
        w.proxy_pairs.clear();
        broad_phase_all_pairs(w.grid, &w.proxy_pairs);
        for (const auto& [p, q] : w.proxy_pairs)
            w.candidates.emplace_back(w.proxy_bodies[p], w.proxy_bodies[q]);
        return;
    }
    for (Body* body : w.changed) {
        if (body->proxy < 0) continue;
        w.overlaps.clear();
        broad_phase_query(w.grid, body->proxy, &w.overlaps);
        for (int proxy : w.overlaps) {
            Body* other = w.proxy_bodies[proxy];
            // A pair of two changed bodies is met by both queries and kept
            // from the one of the lower id.
            if (other->changed_index >= 0 && other->id < body->id) continue;
            w.candidates.emplace_back(body, other);
        }
    }
}

// A token stands for exactly one placement: 0 and -0 are not the same.
bool same_bits(const fcl::Transform3d& x, const fcl::Transform3d& y) {
    return std::memcmp(x.matrix().data(), y.matrix().data(), sizeof(double) * 16) == 0;
}

// Rigid placement from a client matrix; false for a basis without usable axes
// (NaN fails the length tests too) or an origin that is not finite.
bool rigid_placement(const Matrix* placement, fcl::Transform3d* out) {
    const double* m = placement->m;
    fcl::Vector3d origin(m[12], m[13], m[14]);
    if (!origin.allFinite()) return false;  // would poison the broad phase's bounds
    fcl::Vector3d x(m[0], m[1], m[2]);
    fcl::Vector3d y(m[4], m[5], m[6]);
    double x_length = x.norm();
    if (!(x_length > 1e-12)) return false;
    x /= x_length;
    y -= x * x.dot(y);
    double y_length = y.norm();
    if (!(y_length > 1e-12)) return false;
    y /= y_length;
    fcl::Matrix3d basis;
    basis.col(0) = x;
    basis.col(1) = y;
    basis.col(2) = x.cross(y);
    *out = fcl::Transform3d::Identity();
    out->linear() = basis;
    out->translation() = origin;
    return true;
}

}  // namespace

CollisionShape* collision_begin_shape() {
    try {
        World& w = world();
        auto shape = std::make_shared<CollisionShape>();
        shape->mesh = std::make_shared<Mesh>();
        if (shape->mesh->beginModel() != fcl::BVH_OK) return nullptr;
        CollisionShape* handle = shape.get();
        w.shapes.emplace(handle, std::move(shape));
        return handle;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool collision_add_triangle(CollisionShape* shape, const Vector* a, const Vector* b,
                            const Vector* c) {
    if (!shape || shape->ended) return false;
    try {
        int r = shape->mesh->addTriangle(fcl::Vector3d(a->x, a->y, a->z),
                                         fcl::Vector3d(b->x, b->y, b->z),
                                         fcl::Vector3d(c->x, c->y, c->z));
        if (r != fcl::BVH_OK) return false;
        shape->triangles++;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool collision_end_shape(CollisionShape* shape) {
    if (!shape || shape->ended) return false;
    try {
        // FCL refuses to build an empty model; such a shape just never touches.
        if (shape->triangles > 0) {
            uint64_t hash = mesh_hash(*shape->mesh);
            if (std::shared_ptr<Mesh> same = interned_mesh(hash, *shape->mesh)) {
                shape->mesh = std::move(same);
            } else {
                if (shape->mesh->endModel() != fcl::BVH_OK) return false;
                shape->mesh->computeLocalAABB();
                intern_mesh(hash, shape->mesh);
            }
        }
        shape->ended = true;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void collision_free_shape(CollisionShape* shape) {
    if (shape) world().shapes.erase(shape);
}

bool collision_create_object(int id, CollisionShape* shape) {
    if (!shape || !shape->ended) return false;
    World& w = world();
    auto held = w.shapes.find(shape);
    if (held == w.shapes.end()) return false;
    Body* body = find_body(id);
    bool fresh = false;
    try {
        if (!body) {
            auto made = std::make_unique<Body>();
            made->id = id;
            body = made.get();
            w.bodies.emplace(id, std::move(made));
            fresh = true;
            table_add(body);
        }
        mark_changed(body);
        detach_object(body);
        body->shape = shape;
        body->shape_hold = held->second;
        if (shape->triangles > 0) {
            body->object.emplace(shape->mesh);
            body->object->setUserData(body);
            w.objects++;
            mark_dirty(body);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory half way: no object rather than a half-made one.
        if (body->object) {
            body->object.reset();
            w.objects--;
        }
        if (fresh) {
            list_remove(w.changed, &Body::changed_index, body);
            table_remove(id);
            w.bodies.erase(id);
        }
        return false;
    }
    body->previous = fcl::Transform3d::Identity();
    body->placed = false;
    body->version = body->previous_version = ++w.versions;
    body->away_version = 0;  // a token is for a shape too
    w.selected = body;
    return true;
}

bool collision_select_object(int id) {
    Body* body = find_body(id);
    if (!body) return false;
    world().selected = body;
    return true;
}

void collision_prefetch_object(int id) {
    World& w = world();
    if (!in_table(id) || static_cast<size_t>(id) >= w.by_id.size()) return;
    const char* body = reinterpret_cast<const char*>(w.by_id[id]);
    if (!body) return;
    for (size_t line = 0; line < sizeof(Body); line += 64) __builtin_prefetch(body + line);
}

bool collision_set_placement(const Matrix* placement) {
    World& w = world();
    Body* body = w.selected;
    fcl::Transform3d tf;
    if (!body || !rigid_placement(placement, &tf)) return false;
    if (!body->object) return true;  // touches nothing wherever it is
    // Parts are placed every tick whether they moved or not.
    if (body->placed && tf.matrix() == body->object->getTransform().matrix()) return true;
    bool first = !body->placed;
    bool moved = !first && tf.matrix() != body->previous.matrix();
    bool listed = moved && body->moving_index < 0;
    try {
        if (moved) list_add(w.moving, &Body::moving_index, body);
        place_in_grid(body, tf);
    } catch (const std::bad_alloc&) {
        if (listed) list_remove(w.moving, &Body::moving_index, body);
        return false;
    }
    list_remove(w.dirty, &Body::dirty_index, body);
    mark_changed(body);
    if (!moved) list_remove(w.moving, &Body::moving_index, body);
    if (first) {
        body->previous = tf;
        body->placed = true;
        body->version = body->previous_version = ++w.versions;
    } else if (!moved) {
        body->version = body->previous_version;  // back at its previous placement
    } else if (body->away_version != 0 && same_bits(tf, body->away)) {
        body->version = body->away_version;
    } else {
        body->version = ++w.versions;
        body->away = tf;
        body->away_version = body->version;
    }
    body->object->setTransform(tf);
    return true;
}

bool collision_delete_object(int id) {
    World& w = world();
    auto it = w.bodies.find(id);
    if (it == w.bodies.end()) return false;
    Body* body = it->second.get();
    detach_object(body);
    for (int other_id : body->excluded) {
        w.excluded_pairs.erase(pair_key(id, other_id));
        if (Body* other = find_body(other_id)) {
            std::vector<int>& list = other->excluded;
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i] == id) {
                    list[i] = list.back();
                    list.pop_back();
                    break;
                }
            }
        }
    }
    if (w.selected == body) w.selected = nullptr;
    // Contacts may still name the body: it is freed once a test has dropped them.
    list_remove(w.changed, &Body::changed_index, body);
    body->gone = true;
    try {
        w.gone.push_back(std::move(it->second));
    } catch (const std::bad_alloc&) {
        w.recheck_all = true;  // the next test drops every contact unread
    }
    table_remove(id);
    w.bodies.erase(it);
    return true;
}

void collision_set_default_response(CollisionWitnessedResponse response, void* client_data) {
    World& w = world();
    // Pairs of bodies without responses were skipped while there was no default.
    if (!w.default_response && response) w.recheck_all = true;
    w.default_response = response;
    w.default_data = response ? client_data : nullptr;
}

void collision_clear_default_response() { collision_set_default_response(nullptr, nullptr); }

bool collision_set_object_response(int id, CollisionSimpleResponse response, void* client_data) {
    World& w = world();
    Body* body = find_body(id);
    if (!body) return false;
    // Without a default, the body's pairs with others without responses
    // were skipped. (With one, none was: setting it rechecks every pair.)
    if (!body->response && response && !w.default_response) mark_changed(body);
    body->response = response;
    body->response_data = response ? client_data : nullptr;
    return true;
}

void collision_clear_object_response(int id) {
    collision_set_object_response(id, nullptr, nullptr);
}

bool collision_set_pair_no_response(int id1, int id2) {
    World& w = world();
    Body* a = find_body(id1);
    Body* b = find_body(id2);
    if (!a || !b || a == b) return false;
    try {
        a->excluded.reserve(a->excluded.size() + 1);
        b->excluded.reserve(b->excluded.size() + 1);
        if (w.excluded_pairs.insert(pair_key(id1, id2)).second) {
            a->excluded.push_back(id2);
            b->excluded.push_back(id1);
            mark_changed(a);
            mark_changed(b);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int collision_test() {
    World& w = world();
    // Pairs of bodies long gone or moved on would pile up: start afresh now
    // and then (the cache only saves work).
    if (w.witnesses.size() > 4 * w.bodies.size() + 4096) w.witnesses.clear();
    w.hits.clear();
    w.candidates.clear();
    bool all = drop_changed_contacts();
    try {
        sync_grid();
        // The broad phase only lists its pairs; the narrow phase then runs
        // over the list, so that the two do not keep evicting each other
        // from the caches.
        list_candidates(all);
        for (size_t i = 0; i < w.candidates.size(); ++i) {
            if (i + kAhead < w.candidates.size()) {
                prefetch_body(w.candidates[i + kAhead].first);
                prefetch_body(w.candidates[i + kAhead].second);
            }
            test_candidate(w.candidates[i].first, w.candidates[i].second);
        }
    } catch (const std::bad_alloc&) {
        // Report what was found before memory ran out; the pairs missed are
        // examined at the next test.
        w.recheck_all = true;
    }
    for (size_t i = 0; i < w.changed.size(); ++i) {
        if (i + kAhead < w.changed.size()) __builtin_prefetch(w.changed[i + kAhead], 1);
        w.changed[i]->changed_index = -1;
    }
    w.changed.clear();

    // Responses are looked up now: they may have changed since a contact was found.
    try {
        for (size_t i = 0; i < w.contacts.size(); ++i) {
            prefetch_contact(w.contacts, i);
            Contact& contact = w.contacts[i];
            const Body* a = contact.a;
            const Body* b = contact.b;
            Hit hit{a->id, b->id, nullptr, nullptr, nullptr, {}};
            if (a->response) {
                hit.simple = a->response;
                hit.client_data = a->response_data;
            } else if (b->response) {
                hit.simple = b->response;
                hit.client_data = b->response_data;
            } else if (w.default_response) {
                hit.witnessed = w.default_response;
                hit.client_data = w.default_data;
                if (!contact.witnessed) {
                    // Neither object changed since the pair was found, so
                    // their previous placements are those it had then.
                    witness_at_previous(a, b, &contact.witness);
                    contact.witnessed = true;
                }
                hit.witness = contact.witness;
            } else {
                continue;
            }
            w.hits.push_back(hit);
        }
    } catch (const std::bad_alloc&) {
        // Report what was found before memory ran out.
    }
    int called = 0;
    for (const Hit& hit : w.hits) {
        if (hit.simple)
            hit.simple(hit.client_data, hit.id1, hit.id2);
        else
            hit.witnessed(hit.client_data, hit.id1, hit.id2, &hit.witness);
        ++called;
    }
    return called;
}

void collision_proceed() {
    // Every other body is already where it was. A body's witnesses depend on
    // its previous placement, so one that moved has its pairs examined again.
    World& w = world();
    for (Body* body : w.moving) {
        body->previous = body->object->getTransform();
        body->previous_version = body->version;
        body->moving_index = -1;
        mark_changed(body);
    }
    w.moving.clear();
}
