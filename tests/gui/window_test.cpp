/*
 * Tests of the window tree through its public calls: linking children, per-level focus and mouse
 * capture, routing of clicks and keys from the root, title-bar dragging, border resizing, buttons,
 * radio groups, timed messages on an injected clock, and the GL scissor box. The fixture builds a
 * fresh 500 by 380 top window before each test. After each test it destroys every top window and
 * resets the clock. Recorded messages land in g_seen as a window name, a message type and three
 * values. Most tests clear g_seen before an action and compare what arrived, in order.
 */
#include "gui/window.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gui/widgets.h"
#include "gui_recorder.h"

namespace {

class WindowTest : public ::testing::Test {
protected:
    // Made fresh in SetUp; every window a test creates hangs below it, and TearDown destroys it
    // with any other top windows.
    GuiWindow* root_ = nullptr;

    void SetUp() override {
        // Records from an earlier test would otherwise leak into this test's comparisons; g_names
        // maps a window to its name for lookups such as the root's focus.
        g_seen.clear();
        g_names.clear();
        root_ = gui_create_top(root_handler, 0, 0);
        ASSERT_NE(root_, nullptr);
        gui_resize_window(root_, 500, 380);
    }
    void TearDown() override {
        gui_destroy_top_windows();
        // A test that injects fake_clock would otherwise leave it in place for the next test.
        gui_set_clock(nullptr);
    }
    // A shown child of parent, 10 by 10 and using recording_handler unless told otherwise, so its
    // messages appear in g_seen under name.
    GuiWindow* child(GuiWindow* parent, const char* name, int x = 0, int y = 0, int width = 10,
                     int height = 10, GuiHandler handler = recording_handler,
                     uint32_t flags = GUI_SHOWN) {
        return gui_create_child(handler, parent, x, y, width, height, flags, name);
    }
    // Mouse messages enter at the root, so routing starts at the top window. The result is 0 when
    // a window took the message and 1 when it fell through to the 3D view.
    int mouse(int type, int x, int y, int button = 1) {
        return gui_send_simple(root_, type, x, y, button);
    }
    void click(int x, int y) {
        mouse(GUI_BUTTON_DOWN, x, y);
        mouse(GUI_BUTTON_UP, x, y);
    }
};

}  // namespace

TEST_F(WindowTest, CreateLinksAndDestroyUnlinks) {
    GuiWindow* parent = child(root_, "P", 0, 0, 100, 100);
    GuiWindow* a = child(parent, "A");
    GuiWindow* b = child(parent, "B");
    EXPECT_EQ(child_names(parent),
              (std::vector<std::string>{"B", "A"}));  // the newest at the bottom
    EXPECT_EQ(a->parent, parent);
    // The newer sibling comes before the older one in the child list, so a's prev is b.
    EXPECT_EQ(a->prev, b);
    // Type 1 is the create message, one per window in creation order.
    EXPECT_EQ(seen_of_type(GUI_CREATE),
              (std::vector<Seen>{{"P", 1, 0, 0, 0}, {"A", 1, 0, 0, 0}, {"B", 1, 0, 0, 0}}));
    // With no parent, nothing is created.
    EXPECT_EQ(gui_create_child(recording_handler, nullptr, 0, 0, 1, 1, 0, "orphan"), nullptr);

    gui_set_focus(a);
    gui_capture_mouse(a);
    ASSERT_EQ(parent->focus, a);
    ASSERT_EQ(parent->capture, a);
    g_seen.clear();
    // Destroying sends type 2 carrying the given code, 7 here, and clears the parent's focus and
    // capture that pointed at the window.
    gui_destroy_tree(a, 7);
    EXPECT_EQ(g_seen, (std::vector<Seen>{{"A", 2, 7, 0, 0}}));
    EXPECT_EQ(child_names(parent), (std::vector<std::string>{"B"}));
    EXPECT_EQ(parent->focus, nullptr);
    EXPECT_EQ(parent->capture, nullptr);

    // The window first, then its children.
    child(b, "C");
    g_seen.clear();
    // P is told first, then B, then B's child C, and root_ is left with no children.
    gui_destroy_tree(parent, 3);
    EXPECT_EQ(g_seen, (std::vector<Seen>{{"P", 2, 3, 0, 0}, {"B", 2, 3, 0, 0}, {"C", 2, 3, 0, 0}}));
    EXPECT_EQ(root_->first_child, nullptr);
}

TEST_F(WindowTest, FocusRaisesAndTellsBothWindows) {
    GuiWindow* parent = child(root_, "P", 0, 0, 100, 100);
    GuiWindow* a = child(parent, "A");
    GuiWindow* b = child(parent, "B");
    GuiWindow* c = child(parent, "C");
    g_seen.clear();
    // Type 10 is focus gained. Focusing also moves B to the end of its parent's list, the top.
    gui_set_focus(b);
    EXPECT_EQ(g_seen, (std::vector<Seen>{{"B", 10, 0, 0, 0}}));
    EXPECT_EQ(child_names(parent), (std::vector<std::string>{"C", "A", "B"}));
    g_seen.clear();
    // Focusing the window that already has the focus sends nothing.
    gui_set_focus(b);
    EXPECT_TRUE(g_seen.empty());
    gui_set_focus(c);
    // B gets type 11, focus lost, before C gets 10.
    EXPECT_EQ(g_seen, (std::vector<Seen>{{"B", 11, 0, 0, 0}, {"C", 10, 0, 0, 0}}));
    EXPECT_EQ(child_names(parent), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(parent->focus, c);
    // Focus is per level.
    GuiWindow* inner = child(a, "inner");
    gui_set_focus(inner);
    EXPECT_EQ(a->focus, inner);
    EXPECT_EQ(parent->focus, c);
}

TEST_F(WindowTest, CaptureFollowsThePathToTheRoot) {
    GuiWindow* frame = child(root_, "F", 0, 0, 100, 100);
    GuiWindow* inner = child(frame, "I");
    GuiWindow* leaf = child(inner, "L");
    // Capturing the leaf sets capture on every level from the root down, each pointing to the next
    // window on the path; releasing clears the whole chain.
    gui_capture_mouse(leaf);
    EXPECT_EQ(root_->capture, frame);
    EXPECT_EQ(frame->capture, inner);
    EXPECT_EQ(inner->capture, leaf);
    EXPECT_TRUE(gui_has_capture(leaf));
    gui_release_mouse(leaf);
    EXPECT_EQ(root_->capture, nullptr);
    EXPECT_EQ(frame->capture, nullptr);
    EXPECT_EQ(inner->capture, nullptr);
}

// Clicks go to the top-most window under the pointer, which comes to the top
// with the focus; hidden windows still take them; a click on no window is
// the 3D view's and clears the focus.
TEST_F(WindowTest, ClicksFocusTheTopMostWindow) {
    GuiWindow* first = child(root_, "F1", 0, 0, 100, 100, recording_frame);
    child(first, "in1", 0, 0, 100, 100);
    GuiWindow* second = child(root_, "F2", 50, 50, 100, 100, recording_frame);
    child(second, "in2", 0, 0, 100, 100);
    ASSERT_EQ(root_->focus, second);  // frames take the focus as they are made

    struct Step {
        int x, y;
        const char* receiver;  // none: the 3D view's
        int rx, ry;
        const char* focus;
    } steps[] = {
        {60, 60, "in2", 10, 10, "F2"},
        {20, 20, "in1", 20, 20, "F1"},
        {60, 60, "in1", 60, 60, "F1"},  // the first frame is on top now
        {300, 300, nullptr, 0, 0, nullptr},
    };
    // Each step presses and releases at (x, y), keeps only the records of the in* windows, and
    // checks their local coordinates and the frame that ends up focused. For example, (60, 60)
    // first hits in2 at (10, 10), since F2 at (50, 50) is on top. After the click at (20, 20)
    // raises F1, the same point lands in in1 at (60, 60).
    for (const Step& step : steps) {
        g_seen.clear();
        int down = mouse(GUI_BUTTON_DOWN, step.x, step.y);
        int up = mouse(GUI_BUTTON_UP, step.x, step.y);
        std::vector<Seen> received;
        for (const Seen& seen : g_seen)
            if (seen.window.rfind("in", 0) == 0) received.push_back(seen);
        if (step.receiver) {
            // 0 means a window handled both messages; records 6 and 7 are button down and up, both
            // with button 1.
            EXPECT_EQ(down, 0);
            EXPECT_EQ(up, 0);
            EXPECT_EQ(received, (std::vector<Seen>{{step.receiver, 6, step.rx, step.ry, 1},
                                                   {step.receiver, 7, step.rx, step.ry, 1}}))
                << step.x << "," << step.y;
            EXPECT_EQ(g_names[root_->focus], step.focus);
            // Hit-testing the same point must now find the focused frame, which shows it was
            // raised.
            EXPECT_EQ(g_names[gui_hit_child(root_, step.x, step.y)], step.focus);
        } else {
            // No window lies under (300, 300), so both messages fall through with 1 and the root's
            // focus is cleared.
            EXPECT_EQ(down, 1);
            EXPECT_EQ(up, 1);
            EXPECT_TRUE(received.empty());
            EXPECT_EQ(root_->focus, nullptr);
        }
    }
    // Clearing GUI_SHOWN on F1 doesn't stop it from taking the click at (20, 20).
    first->flags &= ~GUI_SHOWN;
    g_seen.clear();
    click(20, 20);
    EXPECT_EQ(seen_of_type(GUI_BUTTON_DOWN).back(), (Seen{"in1", 6, 20, 20, 1}));
}

TEST_F(WindowTest, KeysFollowTheFocus) {
    GuiWindow* frame = child(root_, "F", 0, 0, 100, 100, recording_frame);
    // A frame with no focused child doesn't take the key, so 1 comes back.
    EXPECT_EQ(gui_send_simple(root_, GUI_KEY, 0, 0, 'x'), 1);  // the frame has no focus
    GuiWindow* field = child(frame, "field");
    gui_set_focus(field);
    g_seen.clear();
    // With field focused, the key arrives there as type 8 and 0 comes back.
    EXPECT_EQ(gui_send_simple(root_, GUI_KEY, 0, 0, 'x', 0), 0);
    EXPECT_EQ(g_seen.back(), (Seen{"field", 8, 0, 0, 'x'}));
    // Clearing the root's focus directly makes keys fall through again.
    root_->focus = nullptr;
    EXPECT_EQ(gui_send_simple(root_, GUI_KEY, 0, 0, 'x'), 1);
}

// A titled window moves while dragged by its top 17 pixels; the release
// that ends the drag reaches no window.
TEST_F(WindowTest, TitleBarDragsTheWindow) {
    struct Case {
        int grab_y;
        bool drags;
    } cases[] = {{0, true}, {16, true}, {17, false}};
    // Each case makes a fresh frame at (100, 100), 200 by 150. The move goes 40 right and 25 down,
    // so a drag leaves the frame at (140, 125).
    for (const Case& c : cases) {
        GuiWindow* frame =
            child(root_, "F", 100, 100, 200, 150, recording_frame, GUI_SHOWN | GUI_TITLED);
        child(frame, "inside", 0, 0, 200, 134);
        g_seen.clear();
        mouse(GUI_BUTTON_DOWN, 130, 100 + c.grab_y);
        mouse(GUI_MOUSE_MOVE, 170, 125 + c.grab_y);
        mouse(GUI_BUTTON_UP, 170, 125 + c.grab_y);
        std::vector<Seen> inside;
        for (const Seen& seen : g_seen)
            if (seen.window == "inside") inside.push_back(seen);
        if (c.drags) {
            EXPECT_EQ(frame->x, 140) << c.grab_y;
            EXPECT_EQ(frame->y, 125) << c.grab_y;
            EXPECT_TRUE(inside.empty()) << c.grab_y;
            // A drag marks the root GUI_DIRTY.
            EXPECT_TRUE(root_->flags & GUI_DIRTY);
        } else {
            EXPECT_EQ(frame->x, 100);
            EXPECT_EQ(frame->y, 100);
            // At offset 17 the press reaches inside at (30, 1): 130 - 100 across, and 117 - 100
            // less the 16 rows above the client area. The move (type 5) and the release then
            // arrive at (70, 26).
            EXPECT_EQ(inside, (std::vector<Seen>{{"inside", 6, 30, 1, 1},
                                                 {"inside", 5, 70, 26, 1},
                                                 {"inside", 7, 70, 26, 1}}));
        }
        // The next case starts with only its own new frame under the root.
        gui_destroy_tree(frame, 0);
    }
}

// The right and bottom 5-pixel bands resize; no window gets narrower than
// its client_x + 5 or lower than its client_y + 5.
TEST_F(WindowTest, BordersResizeWithinLimits) {
    GuiWindow* frame =
        child(root_, "F", 100, 100, 200, 150, recording_frame, GUI_SHOWN | GUI_TITLED);
    child(frame, "inside", 0, 0, 200, 134);
    struct Move {
        int x, y;           // relative to the window's corner
        int width, height;  // afterwards
    };
    struct Case {
        const char* band;
        int grab_x, grab_y;
        std::vector<Move> moves;
    } cases[] = {
        {"right", 197, 50, {{4, 50, 200, 150}, {5, 50, 5, 150}, {120, 50, 120, 150}}},
        {"bottom", 50, 147, {{50, 20, 120, 150}, {50, 21, 120, 21}, {50, 90, 120, 90}}},
        {"corner", 117, 87, {{3, 60, 120, 60}, {150, 20, 150, 60}, {160, 100, 160, 100}}},
    };
    // All cases share one frame, so each starts from the size the last one left; the bottom case
    // begins at width 120. The width follows the pointer's x relative to the corner and the height
    // its y. A move under the limit leaves that side unchanged instead of clamping it. On the
    // right band, x 4 is under client_x + 5 = 5, so the width stays 200, while x 5 gives 5. On the
    // bottom band the limit is 16 + 5 = 21, so y 20 keeps the height at 150.
    for (const Case& c : cases) {
        g_seen.clear();
        // In the corner case, (117, 87) is within both bands of the 120 by 90 frame. There each
        // axis changes on its own: at (150, 20) the width becomes 150 while the height stays 60.
        mouse(GUI_BUTTON_DOWN, 100 + c.grab_x, 100 + c.grab_y);
        for (const Move& move : c.moves) {
            mouse(GUI_MOUSE_MOVE, 100 + move.x, 100 + move.y);
            EXPECT_EQ(frame->width, move.width) << c.band << " at " << move.x << "," << move.y;
            EXPECT_EQ(frame->height, move.height) << c.band << " at " << move.x << "," << move.y;
        }
        // The release that ends a resize reports 0, and the client height follows the new height
        // less the 16 title rows.
        EXPECT_EQ(mouse(GUI_BUTTON_UP, 100 + c.moves.back().x, 100 + c.moves.back().y), 0);
        EXPECT_EQ(frame->client_height, frame->height - 16) << c.band;
        // No message of a resize reaches the child.
        for (const Seen& seen : g_seen) EXPECT_NE(seen.window, "inside") << c.band;
    }
    EXPECT_EQ(frame->x, 100);
    EXPECT_EQ(frame->y, 100);
}

// A button is clicked when pressed over it and released over it; leaving
// and coming back counts, a release after a press elsewhere does not.
TEST_F(WindowTest, ButtonsActivateOnPressAndReleaseOverThem) {
    GuiWindow* frame = child(root_, "F", 0, 0, 300, 300, frame_handler);
    GuiWindow* button = child(frame, "OK", 10, 10, 50, 20, activation_button);
    struct Point {
        int x, y;
    };
    struct Case {
        const char* name;
        std::vector<Point> path;    // press at the first point, release at the last
        std::vector<bool> pressed;  // after each move
        size_t activations;
    } cases[] = {
        {"click", {{20, 20}, {20, 20}}, {true}, 1},
        {"released outside", {{20, 20}, {100, 100}, {100, 100}}, {false, false}, 0},
        {"back inside", {{20, 20}, {100, 100}, {30, 15}, {30, 15}}, {false, true, true}, 1},
        {"pressed elsewhere", {{100, 100}, {20, 20}, {20, 20}}, {false, false}, 0},
    };
    // The button spans (10, 10) to (60, 30) in the frame. It counts as pressed only while the
    // pointer is over it after a press on it. In the back inside case, the move to (100, 100)
    // clears the pressed state, (30, 15) sets it again, and the release there activates once.
    for (const Case& c : cases) {
        g_seen.clear();
        mouse(GUI_BUTTON_DOWN, c.path.front().x, c.path.front().y);
        for (size_t i = 1; i < c.path.size(); ++i) {
            mouse(GUI_MOUSE_MOVE, c.path[i].x, c.path[i].y);
            EXPECT_EQ(gui_button_pressed(button), c.pressed[i - 1]) << c.name << " move " << i;
        }
        mouse(GUI_BUTTON_UP, c.path.back().x, c.path.back().y);
        EXPECT_EQ(seen_of_type(GUI_ACTIVATE).size(), c.activations) << c.name;
        EXPECT_FALSE(gui_button_pressed(button)) << c.name;
        // Whatever the path, the release leaves no capture at the root.
        EXPECT_EQ(root_->capture, nullptr) << c.name;
    }
}

TEST_F(WindowTest, RadioButtonsOfAGroupExcludeEachOther) {
    GuiWindow* frame = child(root_, "F", 0, 0, 300, 300, frame_handler);
    GuiWindow* r1 = child(frame, "r1", 10, 10, 80, 15, activation_radio);
    GuiWindow* r2 = child(frame, "r2", 10, 30, 80, 15, activation_radio);
    GuiWindow* r3 = child(frame, "r3", 10, 50, 80, 15, activation_radio);
    GuiWindow* other = child(frame, "other", 10, 70, 80, 15, activation_radio);
    GuiWindow* label = child(frame, "label", 10, 90, 80, 15, label_handler);
    // Group 1 holds only other, so selecting it deselects none of r1 to r3.
    gui_set_radio_group(other, 1);
    gui_select_radio(other, true);
    auto selected = [&] {
        std::vector<bool> result;
        for (GuiWindow* w : {r1, r2, r3, other, label}) result.push_back(gui_radio_selected(w));
        return result;
    };
    g_seen.clear();
    // (20, 35) lies in r2's rows 30 to 45 and (20, 15) in r1's rows 10 to 25. Selecting one radio
    // deselects the others of its group, and the label is never selected.
    click(20, 35);
    EXPECT_EQ(selected(), (std::vector<bool>{false, true, false, true, false}));
    click(20, 15);
    EXPECT_EQ(selected(), (std::vector<bool>{true, false, false, true, false}));
    click(20, 15);  // already selected: nothing new
    // Type 12 is activation; the second click on r1 adds none.
    EXPECT_EQ(seen_of_type(GUI_ACTIVATE),
              (std::vector<Seen>{{"r2", 12, 0, 0, 0}, {"r1", 12, 0, 0, 0}}));
    // Deselecting by call sends no activation.
    gui_select_radio(r1, false);
    EXPECT_EQ(selected(), (std::vector<bool>{false, false, false, true, false}));
    EXPECT_EQ(seen_of_type(GUI_ACTIVATE).size(), 2u);
}

// Due times on an injected clock: delivered on the first run that reaches
// them, once; dropped with their window.
TEST_F(WindowTest, TimedMessagesArriveWhenDue) {
    // The times set in g_fake_now below are what posting and running see.
    gui_set_clock(fake_clock);
    GuiWindow* a = child(root_, "A");
    GuiWindow* b = child(root_, "B");
    g_fake_now = 1000;
    GuiMessage late = {50, 1, 0, 0, 0, nullptr}, now = {51, 2, 0, 0, 0, nullptr};
    // Posted at 1000, late with its delay of 500 is due at 1500, and now with 0 is due at 1000.
    gui_post_timed(a, &late, 500);
    gui_post_timed(b, &now, 0);
    g_seen.clear();
    struct Run {
        uint32_t at;
        std::vector<Seen> delivered;
    } runs[] = {
        {1000, {{"B", 51, 2, 0, 0}}},
        {1499, {}},
        {1500, {{"A", 50, 1, 0, 0}}},
        {9000, {}},
    };
    // Each run delivers what has come due, once each: 1499 is one short for late, and by 9000
    // nothing is left.
    for (const Run& run : runs) {
        g_fake_now = run.at;
        g_seen.clear();
        gui_run_timed_messages();
        EXPECT_EQ(g_seen, run.delivered) << run.at;
    }

    // Across the clock's wrap.
    g_fake_now = 0xFFFFFF00u;
    // 0xFFFFFF00 + 0x200 wraps to 0x100, so the message is not yet due at 0xFFFFFFFF, just before
    // the wrap, but is due at 0x100.
    gui_post_timed(a, &late, 0x200);
    g_seen.clear();
    g_fake_now = 0xFFFFFFFFu;
    gui_run_timed_messages();
    EXPECT_TRUE(g_seen.empty());
    g_fake_now = 0x100;
    gui_run_timed_messages();
    EXPECT_EQ(g_seen.size(), 1u);

    // Destroyed before its due time, a gets nothing, so a window's pending messages go with it.
    gui_post_timed(a, &late, 10);
    gui_destroy_tree(a, 0);
    g_fake_now += 10;
    g_seen.clear();
    gui_run_timed_messages();
    EXPECT_TRUE(g_seen.empty());
}

namespace {

// The window destroying_handler destroys on message 60; it is set to null after that so it is
// destroyed only once.
GuiWindow* g_victim = nullptr;

// Destroys the victim on message 60; posts itself 61 again at once.
int destroying_handler(GuiWindow* window, GuiMessage* message) {
    record(window, message);
    if (message->type == 60 && g_victim) {
        gui_destroy_tree(g_victim, 0);
        g_victim = nullptr;
    }
    if (message->type == 61) {
        // The copy is reposted with no delay, yet the test expects it in the next run, not the
        // current one.
        GuiMessage again = *message;
        gui_post_timed(window, &again, 0);
    }
    return 0;
}

}  // namespace

// What a delivered message's handler does to the list: a message it posts
// waits for the next run; a window it destroys gets nothing more.
TEST_F(WindowTest, TimedHandlersMayPostAndDestroy) {
    gui_set_clock(fake_clock);
    g_fake_now = 5;
    GuiWindow* killer = child(root_, "killer", 0, 0, 10, 10, destroying_handler);
    g_victim = child(root_, "victim");
    GuiMessage to_victim = {70, 0, 0, 0, 0, nullptr}, kill = {60, 0, 0, 0, 0, nullptr},
               repeat = {61, 0, 0, 0, 0, nullptr};
    gui_post_timed(g_victim, &to_victim, 0);
    gui_post_timed(killer, &kill, 0);  // newer: delivered first
    gui_post_timed(killer, &repeat, 0);
    g_seen.clear();
    // The first run delivers 61 first as the newest, then 60, which destroys the victim (its type
    // 2 record) so its pending 70 never arrives. The 61 reposted during the run waits for the
    // second run.
    gui_run_timed_messages();
    EXPECT_EQ(g_seen,
              (std::vector<Seen>{
                  {"killer", 61, 0, 0, 0}, {"killer", 60, 0, 0, 0}, {"victim", 2, 0, 0, 0}}));
    g_seen.clear();
    gui_run_timed_messages();
    EXPECT_EQ(g_seen, (std::vector<Seen>{{"killer", 61, 0, 0, 0}}));
}

namespace {

// A window built without gui_create_child, for calls that need only geometry, flags and a parent;
// its client area starts as the whole window.
GuiWindow make_window(int x, int y, int width, int height, uint32_t flags, GuiWindow* parent) {
    GuiWindow window;
    // Every field not set below is zero, client_x and client_y included.
    memset(&window, 0, sizeof window);
    window.x = x;
    window.y = y;
    window.width = window.client_width = width;
    window.height = window.client_height = height;
    window.flags = flags;
    window.parent = parent;
    return window;
}

}  // namespace

// The scissor box: clipped to each clipping ancestor's client area, then
// turned into GL's y-up coordinates.
TEST(GuiClip, BoxClipsToClippingAncestors) {
    GuiWindow root = make_window(0, 0, 500, 380, 0, nullptr);
    struct Case {
        const char* name;
        uint32_t frame_flags;
        int x, y, width, height;
        uint32_t flags;
        GuiClipBox box;
    } cases[] = {
        {"inside", GUI_CLIP_CHILDREN, 10, 10, 50, 20, 0, {110, 284, 51, 21}},
        {"over the right and bottom", GUI_CLIP_CHILDREN, 180, 120, 50, 30, 0, {280, 181, 20, 14}},
        {"over the left and top", GUI_CLIP_CHILDREN, -5, -8, 20, 20, 0, {100, 302, 16, 13}},
        {"outside", GUI_CLIP_CHILDREN, 300, 10, 20, 20, 0, {400, 284, 0, 21}},
        {"parent does not clip", 0, 180, 120, 50, 30, 0, {280, 164, 51, 31}},
        {"clipped to its parents", 0, 180, 120, 50, 30, GUI_CLIP_TO_PARENT, {280, 181, 20, 14}},
    };
    for (const Case& c : cases) {
        GuiWindow frame = make_window(100, 50, 200, 150, GUI_TITLED | c.frame_flags, &root);
        frame.client_y = 16;
        frame.client_height = 134;
        GuiWindow window = make_window(c.x, c.y, c.width, c.height, c.flags, &frame);
        // For the inside case, the frame's client area starts at (100, 50 + 16), so the window's
        // left is 110, its top 76 and its bottom 96. GL's y is 380 - 96 = 284. An unclipped box is
        // one wider and higher than the window, 51 by 21. When clipped, the client area ends at
        // column 299 and row 199: right clipping gives 299 - 280 + 1 = 20, and the GL y is 380 -
        // 199 = 181.
        GuiClipBox box = gui_clip_box(&window);
        EXPECT_EQ(box.x, c.box.x) << c.name;
        EXPECT_EQ(box.y, c.box.y) << c.name;
        EXPECT_EQ(box.width, c.box.width) << c.name;
        EXPECT_EQ(box.height, c.box.height) << c.name;
    }
    // Two clipping levels.
    GuiWindow frame = make_window(100, 50, 200, 150, GUI_TITLED | GUI_CLIP_CHILDREN, &root);
    frame.client_y = 16;
    frame.client_height = 134;
    GuiWindow middle = make_window(10, 10, 50, 20, GUI_CLIP_CHILDREN, &frame);
    GuiWindow inner = make_window(40, 5, 30, 30, 0, &middle);
    // middle covers columns 110 to 159 and rows 76 to 95, and inner starts at (150, 81). The box
    // is therefore columns 150 to 159 (10), rows 81 to 95 (15), and the GL y is 380 - 95 = 285.
    GuiClipBox box = gui_clip_box(&inner);
    EXPECT_EQ(box.x, 150);
    EXPECT_EQ(box.y, 285);
    EXPECT_EQ(box.width, 10);
    EXPECT_EQ(box.height, 15);
}
