// The collision-request queue and the texture registry, from several
// threads at once.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "physics/collision.h"
#include "world/collision_queue.h"
#include "world/textures.h"
#include "world/world_support.h"

namespace {

using CollisionQueue = WorldTest;

// Counts without reacting to any contact.
void ignore_contact(void*, int, int, const CollisionWitness*) {}

// The caller must hold the collision lock. The default response is set only for the test and
// cleared afterwards.
int count_contacts() {
    collision_set_default_response(ignore_contact, nullptr);
    int count = collision_test();
    collision_clear_default_response();
    return count;
}

// The requests that make a unit box (twelve triangles) for pool index `index`.
std::vector<CollisionRequest> box_requests(int32_t index, uint64_t owner) {
    // Sends a create request, then twelve triangle requests, then a finish, all for the same
    // index. The create and the finish both carry the owner.
    std::vector<CollisionRequest> requests;
    CollisionRequest create{};
    create.type = COLLISION_CREATE_SHAPE;
    create.index = index;
    create.payload.owner = owner;
    requests.push_back(create);
    const double v[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                            {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const int faces[12][3] = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                              {3, 2, 6}, {3, 6, 7}, {0, 3, 7}, {0, 7, 4}, {1, 5, 6}, {1, 6, 2}};
    for (const auto& f : faces) {
        CollisionRequest triangle{};
        triangle.type = COLLISION_ADD_TRIANGLE;
        triangle.index = index;
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) triangle.payload.vertices[3 * k + c] = v[f[k]][c];
        requests.push_back(triangle);
    }
    CollisionRequest finish{};
    finish.type = COLLISION_FINISH_SHAPE;
    finish.index = index;
    finish.payload.owner = owner;
    requests.push_back(finish);
    return requests;
}

CollisionRequest placement(int32_t index, double x) {
    CollisionRequest request{};
    request.type = COLLISION_SET_PLACEMENT;
    request.index = index;
    // A pure translation along x, used as the object's placement.
    matrix_translation(&request.payload.placement, x, 0, 0);
    return request;
}

// Two threads queue at once: each gets its own batch, applied whole and in
// its own order (a box made, placed, and for one of them deleted last).
TEST_F(CollisionQueue, BatchesOfTwoThreadsStayApart) {
    auto build = [](int32_t index, double x, bool delete_it) {
        // Each thread takes its own key. Its requests go only into that key's batch until the
        // flush applies the batch.
        uint32_t key = collision_key();
        for (const CollisionRequest& r : box_requests(index, (uint64_t)index)) queue_collision_request(key, &r);
        CollisionRequest place = placement(index, x);
        queue_collision_request(key, &place);
        if (delete_it) {
            CollisionRequest gone{};
            gone.type = COLLISION_DELETE_OBJECT;
            gone.index = index;
            queue_collision_request(key, &gone);
        }
        flush_collision_batch(key);
    };
    // The boxes have half-size 1. At x = 0 and x = 0.5, boxes 101 and 102 overlap, giving the one
    // contact. Box 103 at 0.25 would also overlap both, but it is deleted.
    std::thread one(build, 101, 0.0, false);
    std::thread two(build, 102, 0.5, false);
    std::thread three(build, 103, 0.25, true);
    one.join();
    two.join();
    three.join();
    LockGuard hold(g_locks->collision);
    EXPECT_TRUE(collision_part_finished(101));
    EXPECT_TRUE(collision_part_finished(102));
    EXPECT_FALSE(collision_part_finished(103));  // its delete came after its finish
    EXPECT_EQ(count_contacts(), 1);
}

TEST_F(CollisionQueue, FlushWithNothingQueuedReturnsAtOnce) {
    auto started = std::chrono::steady_clock::now();
    flush_collision_batch(collision_key());
    close_collision_batch(collision_key());
    // A flush and a close with nothing queued must not wait for the collision thread.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));
}

// A placement for an id with no object must not move the object selected
// before it.
TEST_F(CollisionQueue, PlacementOfAnUnknownIdMovesNothing) {
    // One key holds both boxes, so the whole batch is applied together.
    uint32_t key = collision_key();
    for (int32_t index : {201, 202})
        for (const CollisionRequest& r : box_requests(index, (uint64_t)index)) queue_collision_request(key, &r);
    // Box 202 at x = 10 is too far to reach box 201, which spans -1 to 1.
    CollisionRequest far = placement(202, 10);
    queue_collision_request(key, &far);
    // If this stray placement moved 202 to 0.5, the count below would be 1 instead of 0.
    CollisionRequest stray = placement(999, 0.5);  // 202 was selected last
    queue_collision_request(key, &stray);
    flush_collision_batch(key);
    LockGuard hold(g_locks->collision);
    EXPECT_EQ(count_contacts(), 0);
}

TEST_F(CollisionQueue, TexturesAreRegisteredOnceWhoeverAsks) {
    // The callback captures nothing, so its counters are statics. They are reset here because they
    // outlive the test.
    static std::atomic<int> requests{0};
    static std::mutex names_lock;
    static std::multiset<std::string> asked;
    requests = 0;
    asked.clear();
    texture_registry_set_download_request([](TextureEntry*, const char* name) {
        ++requests;
        std::lock_guard<std::mutex> hold(names_lock);
        asked.insert(name);
        return 0;
    });
    std::vector<std::thread> threads;
    // One slot for each ask: thread t's i-th name goes to t * 50 + i.
    std::vector<TextureEntry*> seen(8 * 50);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &seen] {
            // All eight threads ask for the same fifty names, so each name is requested eight
            // times at once.
            for (int i = 0; i < 50; ++i) seen[(size_t)t * 50 + i] = request_texture(("tex" + std::to_string(i) + ".jpg").c_str());
        });
    for (std::thread& thread : threads) thread.join();
    texture_registry_set_download_request(nullptr);
    // There are 400 asks but only one download request per name.
    EXPECT_EQ(requests.load(), 50);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(asked.count("tex" + std::to_string(i) + ".jpg"), 1u);
        // Every thread must get the same entry as thread 0, whose slot for name i is seen[i].
        for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[(size_t)t * 50 + i], seen[(size_t)i]);
    }
    // Asking again later returns the existing entry and makes no new request.
    EXPECT_EQ(request_texture("tex7.jpg"), seen[7]);
    EXPECT_STREQ(seen[7]->name, "tex7.jpg");
    // The callback did nothing with the entry, so gl_name is still 0.
    EXPECT_EQ(seen[7]->gl_name.load(), 0u);
}

// A walk of the registry (the reload after a new window) while a run
// registers new names: it meets every entry registered before it began,
// and none twice.
TEST_F(CollisionQueue, RegistryWalkWhileOthersRegisterMeetsEachEntryOnce) {
    std::vector<TextureEntry*> before;
    for (int i = 0; i < 100; ++i) before.push_back(request_texture(("old" + std::to_string(i) + ".jpg").c_str()));
    std::atomic<bool> stop{false};
    std::thread registering([&stop] {
        // Names repeat after 20000, so later calls mostly find entries that already exist.
        for (int i = 0; !stop.load(); ++i) request_texture(("new" + std::to_string(i % 20000) + ".jpg").c_str());
    });
    for (int walk = 0; walk < 50; ++walk) {
        std::multiset<TextureEntry*> met;
        // The visitor gets each entry together with the pointer passed as the second argument.
        texture_registry_visit([](TextureEntry* entry, void* all) {
            static_cast<std::multiset<TextureEntry*>*>(all)->insert(entry);
        }, &met);
        // The same entry must never come up twice in one walk.
        EXPECT_EQ(std::set<TextureEntry*>(met.begin(), met.end()).size(), met.size());
        for (TextureEntry* entry : before) EXPECT_EQ(met.count(entry), 1u);
    }
    stop = true;
    registering.join();
}

TEST_F(CollisionQueue, RefusedTextureDownloadIsReported) {
    // A callback that returns nonzero refuses the download.
    texture_registry_set_download_request([](TextureEntry*, const char*) { return 1; });
    TextureEntry* entry = request_texture("wall.jpg");
    texture_registry_set_download_request(nullptr);
    // The entry is still registered and returned, and the refusal shows up only on the console.
    EXPECT_NE(entry, nullptr);
    EXPECT_TRUE(console_.wait_for("Can't queue download of texture wall.jpg"));
    texture_queue_put(entry);
    // The queue gives back what was put in, then nullptr once it is empty.
    EXPECT_EQ(texture_queue_take(), entry);
    EXPECT_EQ(texture_queue_take(), nullptr);
}

}  // namespace
