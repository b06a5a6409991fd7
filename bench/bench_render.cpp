// Frames under Xvfb with Mesa's software renderer: K lit boxes (12
// triangles each) in front of the avatar, drawn by replaying their drawing
// lists, against a hand-written immediate-mode loop drawing the same
// triangles and against a frame of nothing but the clear and the swap.
// Run under an X server (xvfb-run -a -s "-screen 0 1024x768x24").
//
//   BM_ClearAndSwap            the frame's floor
//   BM_DrawingLists/K          render_scene (the client's frame without the
//                              GUI) and the swap, K = 0, 100, 1,000
//   BM_HandWrittenLoop/K       the same triangles from a plain array
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/display.h"
#include "gfx/render.h"
#include "platform/client_dir.h"
#include "platform/threads.h"
#include "vm/instance.h"
#include "world/collision_queue.h"
#include "world/entity.h"
#include "world/grid.h"
#include "world/locks.h"
#include "world/world.h"
#include "world/world_state.h"

namespace {

// A box's 12 triangles: each a normal and three corners (unit cube).
struct Triangle {
    float normal[3];
    float corner[3][3];
};
std::vector<Triangle> box_triangles(float h) {
    const float v[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                           {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    std::vector<Triangle> out;
    for (int f = 0; f < 12; ++f) {
        Triangle t;
        for (int k = 0; k < 3; ++k) t.normal[k] = normals[f / 2][k];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) t.corner[c][k] = v[faces[f][c]][k];
        out.push_back(t);
    }
    return out;
}

// Where box i of k stands: rows of 20 in front of the avatar, within its
// cell and the next.
Vector box_position(int i) { return Vector{(double)(i % 20) * 3.0 - 28.5, (double)((i / 20) % 10) * 3.0 - 13.5, -30.0 - (double)(i / 200) * 6.0}; }

struct Scene {
    std::string directory;
    std::vector<Triangle> triangles = box_triangles(1.0f);
    explicit Scene(int k) {
        char pattern[] = "/tmp/u3d_bench_render_XXXXXX";
        directory = std::string(mkdtemp(pattern)) + "/";
        client_directory_set(directory.c_str());
        setenv("SDL_VIDEODRIVER", "x11", 1);
        init_world();
        display_startup();
        {
            LockGuard hold(g_locks->entity_list);
            set_grid(2000, 2000, 2000, 100);
        }
        Entity* viewer = make_entity(Vector{0, 0, 0});
        {
            LockGuard hold(g_locks->entity_list);
            set_avatar(viewer);
        }
        for (int i = 0; i < k; ++i) {
            Entity* box = make_entity(box_position(i));
            LockGuard draw(g_locks->draw);
            std::vector<Primitive>& list = box->root.primitives;
            auto add = [&](int type, float a = 0, float b = 0, float c = 0) {
                Primitive p;
                p.type = type;
                p.operands[0] = a;
                p.operands[1] = b;
                p.operands[2] = c;
                list.push_back(p);
            };
            add(PRIM_COLOR, 0.8f, 0.4f, 0.2f);
            add(PRIM_BEGIN, GL_TRIANGLES);
            for (const Triangle& t : triangles) {
                add(PRIM_NORMAL, t.normal[0], t.normal[1], t.normal[2]);
                for (const auto& c : t.corner) add(PRIM_VERTEX, c[0], c[1], c[2]);
            }
            add(PRIM_END);
        }
    }
    ~Scene() {
        display_restore();
        request_shutdown();
        world_cleanup();
        shutdown_flag_clear();
        vm_stop_clear();
        std::filesystem::remove_all(directory);
    }
    static Entity* make_entity(Vector position) {
        LockGuard open(g_locks->open);
        Entity* entity = create_entity(nullptr, nullptr, nullptr, -1);
        entity->root.position = position;
        set_entity_flag(entity, ENTITY_VISIBLE, 1);
        set_entity_flag(entity, ENTITY_ACTIVE, 1);
        return entity;
    }
};

void report(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ClearAndSwap(benchmark::State& state) {
    Scene scene(0);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        display_swap();
    }
    glFinish();
    report(state);
}
BENCHMARK(BM_ClearAndSwap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawingLists(benchmark::State& state) {
    Scene scene((int)state.range(0));
    for (auto _ : state) {
        render_scene(GL_RENDER);
        display_swap();
    }
    glFinish();
    report(state);
}
BENCHMARK(BM_DrawingLists)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a programmer would write by hand for the same picture: the camera at
// the origin, each box translated and its triangles sent from an array.
void BM_HandWrittenLoop(benchmark::State& state) {
    const int k = (int)state.range(0);
    Scene scene(0);
    std::vector<Vector> positions;
    for (int i = 0; i < k; ++i) positions.push_back(box_position(i));
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glPushMatrix();
        for (const Vector& p : positions) {
            glPushMatrix();
            glTranslated(p.x, p.y, p.z);
            glColor3f(0.8f, 0.4f, 0.2f);
            glBegin(GL_TRIANGLES);
            for (const Triangle& t : scene.triangles) {
                glNormal3fv(t.normal);
                for (const auto& c : t.corner) glVertex3fv(c);
            }
            glEnd();
            glPopMatrix();
        }
        glPopMatrix();
        display_swap();
    }
    glFinish();
    report(state);
}
BENCHMARK(BM_HandWrittenLoop)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
