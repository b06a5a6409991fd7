// What the frame shows: drawing lists replayed from the avatar, the cells
// walked, the flags that hide entities, and picking.
#include "gfx/display_fixture.h"

namespace {

class Render : public DisplayTest {};

TEST_F(Render, ATriangleBuiltByAModuleAppearsInFrontOfTheAvatar) {
    set_world_grid();
    make_avatar();
    build("tri.xc", triangle(0, -5, kRed));
    draw();
    EXPECT_PRED2(near, pixel(centre_x(), centre_y()), kRed);
    EXPECT_PRED2(near, pixel(5, 5), kBlack) << "the triangle fills only the middle";
    // Beside the apex, above the centre: outside the triangle.
    EXPECT_PRED2(near, pixel(centre_x() - 60, centre_y() - 60), kBlack);
}

TEST_F(Render, TheViewFollowsTheAvatarsPlacement) {
    set_world_grid();
    Entity* a = make_avatar();
    build("tri.xc", triangle(0, -5, kRed));
    {
        // Half a turn: the triangle is behind.
        LockGuard state(g_locks->state);
        matrix_rotation(&a->root.orientation, 0, 1, 0, 180);
    }
    draw();
    EXPECT_PRED2(near, pixel(centre_x(), centre_y()), kBlack);
    {
        // Facing it again but moved sideways: it slides out of the centre.
        LockGuard state(g_locks->state);
        a->root.orientation = matrix_identity;
        a->root.position = Vector{2, 0, 0};
    }
    draw();
    EXPECT_PRED2(near, pixel(centre_x(), centre_y()), kBlack);
    EXPECT_PRED2(near, pixel(centre_x() - 150, centre_y() + 20), kRed);
}

TEST_F(Render, APartLeftOpenIsClosedBeforeTheNextIsDrawn) {
    set_world_grid();
    make_avatar();
    // Left: a list without "end"; right: a whole triangle drawn after it.
    build("open.xc", triangle(-1.5f, -5, kGreen, false, 1.0f));
    build("closed.xc", triangle(1.5f, -5, kBlue, true, 1.0f));
    draw();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // One of the two is drawn first; whichever, both must show.
    EXPECT_PRED2(near, pixel(centre_x() - 88, centre_y() + 20), kGreen);
    EXPECT_PRED2(near, pixel(centre_x() + 88, centre_y() + 20), kBlue);
}

TEST_F(Render, OnlyVisibleActiveEntitiesAreDrawnOrPicked) {
    set_world_grid();
    make_avatar();
    struct Case {
        bool visible, active, shown;
    };
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
    int n = 0;
    for (const Case& c : cases) {
        std::vector<Call> body = {{"part_add", {}}};
        std::vector<Call> tri = triangle(0, -5, kRed);
        body.insert(body.end(), tri.begin(), tri.end());
        Entity* e = build("flags" + std::to_string(n++) + ".xc", body, c.visible, c.active);
        draw();
        EXPECT_EQ(near(pixel(centre_x(), centre_y()), kRed), c.shown) << c.visible << c.active;
        int32_t id = -1, part = -1;
        EXPECT_EQ(pick_part_at(centre_x(), centre_y(), &id, &part), c.shown);
        if (c.shown) {
            EXPECT_EQ(id, e->id);
        }
        remove(e);
    }
}

TEST_F(Render, WithoutAnAvatarOnlyTheBackgroundIsDrawn) {
    set_world_grid();
    build("tri.xc", triangle(0, -5, kRed));
    glClearColor(0, 0, 1, 1);
    draw();
    EXPECT_PRED2(near, pixel(centre_x(), centre_y()), kBlue);
    int32_t id, part;
    EXPECT_FALSE(pick_part_at(centre_x(), centre_y(), &id, &part));
}

// Entities in the unbounded list are drawn wherever the avatar is; those
// in cells only from the avatar's cell and its neighbours; an avatar that
// is in no cell sees only the unbounded ones.
TEST_F(Render, CellsBeyondTheNeighboursAndTheUnboundedList) {
    set_world_grid();  // cells of 100
    Entity* a = make_avatar();
    // A red triangle 5 ahead, filed in the avatar's cell; a green one 250
    // ahead (two cells on), drawn large enough to cover the centre.
    build("near.xc", triangle(0, -5, kRed, true, 0.5f));
    std::vector<Call> far_body = {{"part_set_position", {floats({0, 0, -250})}}};
    std::vector<Call> far_triangle = triangle(0, 0, kGreen, true, 200.0f);
    far_body.insert(far_body.end(), far_triangle.begin(), far_triangle.end());
    Entity* far = build("far.xc", far_body);
    {
        LockGuard list(g_locks->entity_list);
        ASSERT_NE(a->cell, far->cell);
    }
    draw();
    // The far one is two cells away: not drawn.
    EXPECT_PRED2(near, pixel(centre_x(), centre_y()), kRed);
    EXPECT_PRED2(near, pixel(centre_x() + 100, centre_y()), kBlack);

    // Unbounded, it is drawn whatever its distance.
    std::vector<Call> body = {{"entity_set_unbounded", {number(1)}},
                              {"part_set_position", {floats({0, 0, -250})}}};
    std::vector<Call> tri = triangle(0, 0, kGreen, true, 200.0f);
    body.insert(body.end(), tri.begin(), tri.end());
    build("unbounded.xc", body);
    draw();
    EXPECT_PRED2(near, pixel(centre_x() + 100, centre_y()), kGreen);

    // The avatar out of the grid: the unbounded entity only.
    {
        LockGuard list(g_locks->entity_list);
        entity_leave_chain(a);
        a->cell = -1;
    }
    draw();
    EXPECT_PRED2(near, pixel(centre_x() + 100, centre_y()), kGreen);
    EXPECT_FALSE(near(pixel(centre_x(), centre_y()), kRed)) << "the near entity is in a cell";
}

// Two parts under the cursor: the nearer is reported, whichever is drawn
// first; a click beside them reports nothing.
TEST_F(Render, PickingReportsTheNearerPart) {
    set_world_grid();
    make_avatar();
    for (bool near_first : {true, false}) {
        std::vector<Call> body;
        for (int k = 0; k < 2; ++k) {
            bool is_near = (k == 0) == near_first;
            body.push_back({"part_select", {number(0)}});
            body.push_back({"part_add", {}});
            std::vector<Call> tri = triangle(0, is_near ? -4.0f : -8.0f, is_near ? kRed : kGreen);
            body.insert(body.end(), tri.begin(), tri.end());
        }
        Entity* e = build(near_first ? "pick1.xc" : "pick2.xc", body);
        int32_t id = -1, part = -1;
        ASSERT_TRUE(pick_part_at(centre_x(), centre_y(), &id, &part));
        EXPECT_EQ(id, e->id);
        EXPECT_EQ(part, near_first ? 1 : 2) << "the nearer part";
        EXPECT_FALSE(pick_part_at(5, 5, &id, &part));
        remove(e);
    }
}

// A root part has no pick name: its geometry is not reported, and not
// taken for a part of the entity drawn before it.
TEST_F(Render, RootPartsAreNotPickable) {
    set_world_grid();
    make_avatar();
    std::vector<Call> first = {{"part_add", {}}};
    std::vector<Call> tri = triangle(-2.5f, -5, kRed, true, 1.0f);
    first.insert(first.end(), tri.begin(), tri.end());
    build("named.xc", first);
    build("root.xc", triangle(0, -5, kGreen, true, 1.0f));
    draw();
    ASSERT_PRED2(near, pixel(centre_x(), centre_y()), kGreen);
    int32_t id, part;
    EXPECT_FALSE(pick_part_at(centre_x(), centre_y(), &id, &part));
}

// A click posts client event 5 with the entity and the part number.
TEST_F(Render, PickAtPostsTheClientEvent) {
    ModuleEntry* client = install_module("client.xc", kClientEchoModule);
    ASSERT_TRUE(client);
    set_client_module(client->module.load());
    ASSERT_EQ(start_client_event_thread(), 1);
    set_world_grid();
    make_avatar();
    std::vector<Call> body = {{"part_add", {}}, {"part_add", {}}};
    std::vector<Call> tri = triangle(0, -5, kRed);
    body.insert(body.end(), tri.begin(), tri.end());
    Entity* e = build("clicked.xc", body);
    pick_at(5, 5);  // nothing there
    pick_at(centre_x(), centre_y());
    std::string expected = "client=5," + std::to_string(e->id) + ",2:";
    ASSERT_TRUE(console_.wait_for(expected));
    int events = 0;
    for (const std::string& line : console_.lines()) events += line.rfind("client=", 0) == 0;
    EXPECT_EQ(events, 1) << "the click on empty space posted nothing";
}

TEST_F(Render, TheFpsCounterCountsFramesSinceItsReset) {
    reset_fps_counter();
    EXPECT_EQ(frames_per_second(), 0);
    for (int i = 0; i < 20; ++i) render_frame();
    sleep_ms(50);
    int fps = frames_per_second();
    EXPECT_GT(fps, 0);
    EXPECT_LE(fps, 20 * 1000 / 50);
}

}  // namespace
