/*
 * Tests the edit widget's text model, caret movement, mouse handling, scrolling and re-wrapping by
 * sending it synthetic GUI messages and then reading its GuiEdit state. SetUp builds a 500 by 380
 * top window holding a frame, and every edit is created as a child of that frame at (10, 10).
 * TearDown destroys the top windows and puts the real clock back. Caret positions use the widget's
 * encoding: a non-negative value is a byte offset, while ~n is the end of wrapped line n, a place
 * distinct from the start of line n + 1. Key strings are sent one byte at a time, with < > ^ v
 * turned into arrow keys.
 */
#include "gui/edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font/font.h"
#include "gl_fixture.h"
#include "gui/widgets.h"
#include "gui/window.h"
#include "gui_recorder.h"

namespace {

// Records GUI_ACTIVATE so tests can count activations, and hands every other message to
// edit_handler; activations therefore never reach edit_handler's own default action.
int activation_edit(GuiWindow* window, GuiMessage* message) {
    if (message->type == GUI_ACTIVATE) return record(window, message);
    return edit_handler(window, message);
}

// SetUp asserts that the GUI line height equals this, so heights built from kLine match what the
// font actually draws.
const int kLine = 13;  // the test font's line height

class EditTest : public GlTest {
protected:
    GuiWindow* root_ = nullptr;
    GuiWindow* frame_ = nullptr;

    void SetUp() override {
        GlTest::SetUp();
        // If GlTest skipped or failed, no windows are created.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(gui_line_height(), kLine);
        // The recorder's globals are cleared so message counts start from zero in each test.
        g_seen.clear();
        g_names.clear();
        root_ = gui_create_top(root_handler, 0, 0);
        gui_resize_window(root_, 500, 380);
        frame_ = gui_create_child(frame_handler, root_, 0, 0, 480, 360, GUI_SHOWN, "frame");
    }
    void TearDown() override {
        gui_destroy_top_windows();
        gui_set_clock(nullptr);
    }
    GuiWindow* edit(uint32_t flags, int width, int height, const char* text = "",
                    GuiHandler handler = edit_handler) {
        return gui_create_child(handler, frame_, 10, 10, width, height, GUI_SHOWN | flags, text);
    }
    // Width (for multi-line edits) that wraps `fits` plus one more byte
    // after it.
    static int wrapping_at(const char* fits_but_not_one_more) {
        // The width of the text that must fit, one pixel less, plus 6; the arrow and resize tests
        // assert the resulting line counts and line starts.
        return gui_text_width(fits_but_not_one_more) - 1 + 6;
    }
    // Keys: '<' left, '>' right, '^' up, 'v' down; anything else is typed.
    static int keys(GuiWindow* window, const std::string& keys) {
        int result = 0;
        for (char key : keys) {
            // An arrow goes as the special code with character 0; any other byte goes as the
            // character with special code 0.
            int special = key == '<'   ? GUI_KEY_LEFT
                          : key == '>' ? GUI_KEY_RIGHT
                          : key == '^' ? GUI_KEY_UP
                          : key == 'v' ? GUI_KEY_DOWN
                                       : 0;
            // Results are ORed, so the total is 0 only if every send returned 0.
            result |=
                gui_send_simple(window, GUI_KEY, 0, 0, special ? 0 : (unsigned char)key, special);
        }
        return result;
    }
    static void press(GuiWindow* window, int x, int y) {
        gui_send_simple(window, GUI_BUTTON_DOWN, x, y, 1);
    }
    static void release(GuiWindow* window, int x, int y) {
        gui_send_simple(window, GUI_BUTTON_UP, x, y, 1);
    }
};

// Numbers 0 to count - 1, one per line, with no trailing newline, so there are exactly count
// lines; lines_text(3) is "0\n1\n2".
std::string lines_text(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(i) + (i + 1 < count ? "\n" : "");
    return text;
}

}  // namespace

TEST_F(EditTest, AppendingToAnEmptyMultiLineEdit) {
    GuiWindow* output = edit(GUI_MULTI_LINE, 200, 45);
    edit_append_text(output, "a");
    GuiEdit* e = edit_of(output);
    EXPECT_STREQ(edit_get_text(output), "a");
    EXPECT_EQ(e->lines.count, 1);
    EXPECT_EQ(e->cursor, ~0);  // the end of line 0
    EXPECT_EQ(e->anchor, ~0);
}

// The view follows appended lines while the last line is in view, and
// stays where the user scrolled otherwise.
TEST_F(EditTest, AppendingFollowsTheEndUnlessScrolledUp) {
    // Three lines fit; six appends of "line N\n" give 7 lines, the last one empty, and following
    // the end puts first_line at 7 - 3 = 4.
    GuiWindow* output = edit(GUI_MULTI_LINE, 200, 6 + 3 * kLine);
    GuiEdit* e = edit_of(output);
    for (int i = 0; i < 6; ++i)
        edit_append_text(output, ("line " + std::to_string(i) + "\n").c_str());
    ASSERT_EQ(e->lines.count, 7);
    EXPECT_EQ(e->first_line, 4);
    // Scrolled away from the end, an append must leave first_line alone.
    e->first_line = 1;
    edit_append_text(output, "x\n");
    EXPECT_EQ(e->first_line, 1);
    e->first_line = e->lines.count - 3;
    edit_append_text(output, "y\n");
    EXPECT_EQ(e->first_line, e->lines.count - 3);
    EXPECT_EQ(e->cursor, ~(e->lines.count - 1));
}

TEST_F(EditTest, TypingEditsAtTheCaret) {
    // Each case starts from the given anchor and cursor, types keys, and expects the text, the
    // caret's byte offset and a collapsed selection. With selection 1..4, "hello" plus "Z"
    // replaces "ell" to give "hZo" with the caret at 2. Backspace at 0 and delete at the end
    // change nothing, and "hi" with "<<<>" stops at 0 before stepping to 1.
    struct Case {
        const char* text;
        int anchor, cursor;
        std::string keys;
        const char* result;
        int caret;
    } cases[] = {
        {"", 0, 0, "abc", "abc", 3},      {"abc", 3, 3, "<<X", "aXbc", 2},
        {"abc", 1, 1, "\b", "bc", 0},     {"abc", 0, 0, "\b", "abc", 0},
        {"abc", 3, 3, "\x7f", "abc", 3},  {"abc", 1, 1, "\x7f", "ac", 1},
        {"hello", 1, 4, "Z", "hZo", 2},   {"hello", 4, 1, "\b", "ho", 1},
        {"hello", 1, 4, "\x7f", "ho", 1}, {"hello", 1, 4, ">", "hello", 5},
        {"hi", 2, 2, "<<<>", "hi", 1},
    };
    // Every case runs in both the one-line and the multi-line mode.
    for (int flags : {0, (int)GUI_MULTI_LINE}) {
        for (const Case& c : cases) {
            GuiWindow* field = edit((uint32_t)flags, 400, 60, c.text);
            GuiEdit* e = edit_of(field);
            e->anchor = c.anchor;
            e->cursor = c.cursor;
            EXPECT_EQ(keys(field, c.keys), 0);
            EXPECT_STREQ(edit_get_text(field), c.result) << c.text << " + " << c.keys;
            EXPECT_EQ(edit_offset(e, e->cursor), c.caret) << c.text << " + " << c.keys;
            EXPECT_EQ(e->anchor, e->cursor) << c.text << " + " << c.keys;
            // Each case gets a fresh field, so no state carries over.
            gui_destroy_tree(field, 0);
        }
    }
}

TEST_F(EditTest, ReadOnlyIgnoresTypingButMovesTheCaret) {
    GuiWindow* output = edit(GUI_MULTI_LINE | GUI_READ_ONLY, 200, 45, "abc");
    // Typing, backspace, delete and Enter all leave the text unchanged; the caret starts at 0 for
    // preset text, and arrows still move it.
    EXPECT_EQ(keys(output, "x\b\x7f\r"), 0);
    EXPECT_STREQ(edit_get_text(output), "abc");
    EXPECT_EQ(edit_of(output)->cursor, 0);
    keys(output, ">>");
    EXPECT_EQ(edit_of(output)->cursor, 2);
}

// Enter activates a one-line edit and never becomes part of its text; in a
// multi-line edit it breaks the line.
TEST_F(EditTest, EnterActivatesOneLineEdits) {
    GuiWindow* line = edit(0, 200, 20, "", activation_edit);
    keys(line, "ab\r");
    EXPECT_STREQ(edit_get_text(line), "ab");
    GuiEdit* e = edit_of(line);
    e->anchor = 0;
    e->cursor = 2;
    // With 0..2 selected, Enter activates again without replacing the selection.
    keys(line, "\r");
    EXPECT_STREQ(edit_get_text(line), "ab");
    EXPECT_EQ(seen_of_type(GUI_ACTIVATE).size(), 2u);

    GuiWindow* lines = edit(GUI_MULTI_LINE, 200, 60, "ab", activation_edit);
    edit_of(lines)->anchor = edit_of(lines)->cursor = 2;
    keys(lines, "\rc");
    // The '\r' is stored as it is and starts a second line; no activation is recorded, so the
    // count stays at 2.
    EXPECT_STREQ(edit_get_text(lines), "ab\rc");
    EXPECT_EQ(edit_of(lines)->lines.count, 2);
    EXPECT_EQ(seen_of_type(GUI_ACTIVATE).size(), 2u);
}

// Without its own action, Enter puts the line into the parent's title.
TEST_F(EditTest, DefaultActivationSetsTheParentsTitle) {
    GuiWindow* titled =
        gui_create_child(frame_handler, root_, 0, 0, 200, 100, GUI_SHOWN | GUI_TITLED, "Title");
    GuiWindow* line = gui_create_child(edit_handler, titled, 5, 5, 150, 20, GUI_SHOWN, "");
    // The default activation also prints "Enter pressed!", so stdout is captured to check it.
    testing::internal::CaptureStdout();
    keys(line, "New title\r");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Enter pressed!\n");
    EXPECT_STREQ(gui_title(titled), "New title");
}

// Left and right stop at the end of each wrapped line, between its last
// byte and the next line's first.
TEST_F(EditTest, ArrowsStopAtLineEnds) {
    GuiWindow* field = edit(GUI_MULTI_LINE, wrapping_at("abc d"), 60, "abc def");
    GuiEdit* e = edit_of(field);
    ASSERT_EQ(e->lines.count, 2);
    ASSERT_EQ(e->lines.starts[1], 4);
    std::vector<int> right, left;
    for (int i = 0; i < 9; ++i) {
        keys(field, ">");
        right.push_back(e->cursor);
    }
    EXPECT_EQ(right, (std::vector<int>{1, 2, 3, ~0, 4, 5, 6, ~1, ~1}));
    for (int i = 0; i < 5; ++i) {
        keys(field, "<");
        left.push_back(e->cursor);
    }
    EXPECT_EQ(left, (std::vector<int>{6, 5, 4, ~0, 3}));
}

// Up and down keep the pixel column of the caret where they started.
TEST_F(EditTest, UpAndDownKeepTheColumn) {
    GuiWindow* field = edit(GUI_MULTI_LINE, wrapping_at("aaaa a"), 60, "aaaa aaaa");
    GuiEdit* e = edit_of(field);
    ASSERT_EQ(e->lines.count, 2);
    struct Case {
        int from;
        std::string keys;
        std::vector<int> positions;
    } cases[] = {
        {2, "v^", {7, 2}},
        {~0, "v^^", {~1, ~0, ~0}},  // the column past line 1's end is kept
        {7, "vv^", {7, 7, 2}},
    };
    for (const Case& c : cases) {
        e->anchor = e->cursor = c.from;
        // -1 clears the remembered column, so each case starts from its own caret.
        e->desired_x = -1;
        std::vector<int> positions;
        for (char key : c.keys) {
            keys(field, std::string(1, key));
            positions.push_back(e->cursor);
        }
        EXPECT_EQ(positions, c.positions) << c.from << " " << c.keys;
    }
    keys(field, "<");
    // A left or right move forgets the column again.
    EXPECT_EQ(e->desired_x, -1);
}

TEST_F(EditTest, ClickPlacesTheCaret) {
    GuiWindow* lines = edit(GUI_MULTI_LINE, 300, 60, "aaaa\nbbbb");
    GuiEdit* e = edit_of(lines);
    // The second line starts at byte 5 ("aaaa\n"); a click at the width of "bb" there lands at 5 +
    // 2 = 7.
    press(lines, gui_text_width("bb"), kLine + 2);
    EXPECT_EQ(e->cursor, 7);
    release(lines, 0, 0);
    press(lines, 5, 4 * kLine);  // below the last line: unchanged
    EXPECT_EQ(e->cursor, 7);
    release(lines, 0, 0);
    press(lines, 200, 2);
    EXPECT_EQ(e->cursor, ~0);
    release(lines, 0, 0);

    GuiWindow* line = edit(0, 300, 20, "aaaa");
    e = edit_of(line);
    press(line, gui_text_width("a") + 1, 5);
    EXPECT_EQ(e->cursor, 1);
    release(line, 0, 0);
    // In a one-line edit, a click past the end gives the plain offset 4, not ~0.
    press(line, 250, 5);
    EXPECT_EQ(e->cursor, 4);
    release(line, 0, 0);
}

// A drag selects; the release ends the selection wherever it happens.
TEST_F(EditTest, DragSelectsUntilTheButtonGoesUp) {
    GuiWindow* line = edit(0, 200, 20, "abcdefgh");
    GuiEdit* e = edit_of(line);
    // Root coordinates: the edit's x of 10, plus one pixel past the prefix, so the point falls
    // after the prefix's last byte.
    auto at = [](const char* prefix) { return 10 + gui_text_width(prefix) + 1; };
    gui_send_simple(root_, GUI_BUTTON_DOWN, at("a"), 15, 1);
    gui_send_simple(root_, GUI_MOUSE_MOVE, at("abcd"), 15, 1);
    EXPECT_EQ(e->anchor, 1);
    EXPECT_EQ(e->cursor, 4);
    // A release far outside the edit still ends the drag and clears the capture; a later move
    // without a button leaves the caret where it was.
    EXPECT_EQ(gui_send_simple(root_, GUI_BUTTON_UP, 400, 300, 1), 0);
    EXPECT_EQ(root_->capture, nullptr);
    gui_send_simple(root_, GUI_MOUSE_MOVE, at("ab"), 15, 0);
    EXPECT_EQ(e->cursor, 4);
    EXPECT_EQ(e->state, 0u);
}

// Holding a scroll arrow scrolls one line at once, the next after 500 ms,
// then one every 130 ms, until the button goes up, the focus goes or the end
// is reached.
TEST_F(EditTest, ScrollArrowsRepeatWhileHeld) {
    // With the fake clock, timed repeats fire only when g_fake_now reaches them and
    // gui_run_timed_messages runs.
    gui_set_clock(fake_clock);
    GuiWindow* output = edit(GUI_MULTI_LINE | GUI_SCROLL_BAR | GUI_READ_ONLY, 200, 6 + 3 * kLine,
                             lines_text(20).c_str());
    GuiEdit* e = edit_of(output);
    ASSERT_EQ(e->lines.count, 20);
    // The edit is 200 by 45; x 195 is in the scroll bar, y 40 is on the lower arrow and y 5 on the
    // upper one.
    const int arrow_x = 195, lower_y = 40, upper_y = 5;
    auto run_at = [&](uint32_t now) {
        g_fake_now = now;
        gui_run_timed_messages();
        return e->first_line;
    };
    g_fake_now = 1000;
    // A press at 1000 scrolls at once, then again at 1500, 1630 and 1760; a time one millisecond
    // before each repeat changes nothing.
    press(output, arrow_x, lower_y);
    EXPECT_EQ(e->first_line, 1);
    EXPECT_EQ(e->cursor, 0);  // the caret stays
    EXPECT_EQ(run_at(1499), 1);
    EXPECT_EQ(run_at(1500), 2);
    EXPECT_EQ(run_at(1629), 2);
    EXPECT_EQ(run_at(1630), 3);
    EXPECT_EQ(run_at(1760), 4);
    release(output, arrow_x, lower_y);
    EXPECT_EQ(run_at(1890), 4);
    EXPECT_EQ(run_at(3000), 4);

    g_fake_now = 4000;
    press(output, arrow_x, upper_y);
    EXPECT_EQ(e->first_line, 3);
    EXPECT_EQ(run_at(4500), 2);
    // Losing the focus stops the repeat even though the button is still down.
    gui_send_simple(output, GUI_FOCUS_LOST);
    EXPECT_EQ(run_at(4630), 2);
    release(output, arrow_x, upper_y);

    press(output, arrow_x, 20);  // between the arrows
    EXPECT_EQ(e->first_line, 2);
    release(output, arrow_x, 20);

    // Of 20 lines, with three visible, 19 is as far as the press can scroll, and repeats stay
    // there.
    e->first_line = 18;
    g_fake_now = 5000;
    press(output, arrow_x, lower_y);
    EXPECT_EQ(e->first_line, 19);
    EXPECT_EQ(run_at(5500), 19);
    EXPECT_EQ(run_at(6000), 19);
    release(output, arrow_x, lower_y);
}

TEST_F(EditTest, CaretScrollsIntoView) {
    GuiWindow* lines = edit(GUI_MULTI_LINE, 200, 6 + 3 * kLine, lines_text(20).c_str());
    GuiEdit* e = edit_of(lines);
    keys(lines, "vv");
    EXPECT_EQ(e->first_line, 0);
    keys(lines, "v");
    EXPECT_EQ(e->first_line, 2);  // line 3, centred
    keys(lines, "^^");
    EXPECT_EQ(e->first_line, 0);

    // After 30 bytes in a 56-pixel field the text scrolls, and the caret stays between 25 and 50
    // pixels from the scrolled start.
    GuiWindow* line = edit(0, 56, 20);
    e = edit_of(line);
    keys(line, std::string(30, 'a'));
    EXPECT_GT(e->scroll_offset, 0);
    EXPECT_LT(gui_text_width_n(e->text + e->scroll_offset, (size_t)(e->cursor - e->scroll_offset)),
              50);
    EXPECT_GE(gui_text_width_n(e->text + e->scroll_offset, (size_t)(e->cursor - e->scroll_offset)),
              25);
    keys(line, std::string(30, '<'));
    EXPECT_EQ(e->scroll_offset, 0);
    keys(line, std::string(30, '>'));
    // Setting the text resets both the scroll offset and the caret to 0.
    edit_set_text(line, "ab");
    EXPECT_EQ(e->scroll_offset, 0);
    EXPECT_EQ(e->cursor, 0);
}

// Re-wrapping after a resize keeps the caret on its byte.
TEST_F(EditTest, ResizeKeepsTheCaretInPlace) {
    GuiWindow* field = edit(GUI_MULTI_LINE, 400, 60, "aaaa aaaa aaaa");
    GuiEdit* e = edit_of(field);
    ASSERT_EQ(e->lines.count, 1);
    e->anchor = e->cursor = 7;
    // The narrower width wraps the text into three lines, and the caret stays on byte 7.
    gui_resize_window(field, wrapping_at("aaaa b"), 60);
    ASSERT_EQ(e->lines.count, 3);
    EXPECT_EQ(edit_offset(e, e->cursor), 7);
    // ~2 is offset 14; after the re-wrap to two lines the same place is ~1.
    e->anchor = e->cursor = ~2;  // after the last byte
    gui_resize_window(field, wrapping_at("aaaa aaaa a"), 60);
    ASSERT_EQ(e->lines.count, 2);
    EXPECT_EQ(e->cursor, ~1);
    EXPECT_EQ(edit_offset(e, e->cursor), 14);
}
