// The message queue and the player's window procedure, without a display: a window handle that
// is never dereferenced stands for the window.
#include <gtest/gtest.h>

#include <string>

#include "app/player.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "timeline/shell.h"

namespace {

WindowHandle const fake_window = reinterpret_cast<WindowHandle>(0x1000);
std::string received;  // the kinds the procedure got, one letter each

intptr_t recording_proc(WindowHandle window, MessageKind kind, uintptr_t wparam, intptr_t lparam) {
    // The kind's numeric value picks the letter, so the string must keep the order of the
    // MessageKind values: a paint has the value 2 and gives "p". A new or moved kind needs the
    // same change here.
    const char letters[] = "-cpkxdq";  // x: close, d: destroy
    received += letters[kind];
    // Passing the message on puts a close through the default handling, which destroys the window
    // and so sends a destroy back into this same procedure.
    return default_window_proc(window, kind, wparam, lparam);
}

class MessageQueue : public ::testing::Test {
protected:
    // The queue and the shell's state are global and outlive a test, so both are reset before and
    // after it.
    void SetUp() override {
        messages_reset();
        shell_reset();
        received.clear();
    }
    void TearDown() override {
        messages_reset();
        shell_reset();
    }
};

TEST_F(MessageQueue, AWindowAlwaysHasAPaintPending) {
    attach_window(fake_window, recording_proc);
    Message message;
    // Dispatching a paint does not use it up: three rounds with nothing posted give three paints.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(get_message(&message));
        EXPECT_EQ(message.kind, message_paint);
        EXPECT_EQ(message.window, fake_window);
        dispatch_message(&message);
    }
    EXPECT_EQ(received, "ppp");
}

TEST_F(MessageQueue, QuitComesBeforePaintWithItsCode) {
    attach_window(fake_window, recording_proc);
    post_quit_message(7);
    Message message;
    // False marks the quit message. This call also takes it off the queue, so the next one finds
    // the pending paint again.
    EXPECT_FALSE(get_message(&message));
    EXPECT_EQ(message.kind, message_quit);
    EXPECT_EQ(message.wparam, 7u);
    EXPECT_TRUE(get_message(&message));
    EXPECT_EQ(message.kind, message_paint);
}

TEST_F(MessageQueue, NothingToWaitForWithoutAWindow) {
    Message message;
    EXPECT_TRUE(get_message(&message));
    EXPECT_EQ(message.kind, message_none);
    EXPECT_EQ(dispatch_message(&message), 0);
    pump_one_message();  // returns at once
}

TEST_F(MessageQueue, CloseDestroysTheWindowAndThenNothingComes) {
    attach_window(fake_window, recording_proc);
    send_message(fake_window, message_close, 0, 0);
    EXPECT_EQ(received, "xd");
    EXPECT_FALSE(window_is_alive());
    Message message;
    EXPECT_TRUE(get_message(&message));
    EXPECT_EQ(message.kind, message_none);
}

struct KeyCase {
    MessageKind kind;
    uintptr_t wparam;
    bool quits;
};

TEST_F(MessageQueue, WindowProcQuitsOnEscapeAndDestroyOnly) {
    const KeyCase cases[] = {
        {message_key_down, key_escape, true},
        {message_key_down, 'a', false},
        {message_key_down, 13, false},
        {message_destroy, 0, true},
    };
    for (const KeyCase& test : cases) {
        shell_reset();
        messages_reset();
        attach_window(fake_window, window_proc);
        EXPECT_EQ(send_message(fake_window, test.kind, test.wparam, 0), 0);
        EXPECT_EQ(quit_requested, test.quits) << test.kind << " " << test.wparam;
        // Sending message_destroy by hand just runs the procedure; detaching is the work of
        // destroy_window, so the window still counts as alive.
        EXPECT_TRUE(window_is_alive());
    }
}

TEST_F(MessageQueue, ClosingThroughWindowProcAsksToQuit) {
    attach_window(fake_window, window_proc);
    // Unlike the bare destroy message above, a close both sets quit_requested and detaches the
    // window.
    send_message(fake_window, message_close, 0, 0);
    EXPECT_TRUE(quit_requested);
    EXPECT_FALSE(window_is_alive());
}

}  // namespace
