// Without a display the clipboard cannot be taken, and the copy says so.

#include "app/shell/clipboard.h"

#include <gtest/gtest.h>

namespace vantrel::shell {
namespace {

TEST(Clipboard, NoDisplayIsAFailureNotASuccess) {
    auto copied = set_clipboard_text("https://linear.app/team/issue/ENG-1");
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "cannot open display");
}

} // namespace
} // namespace vantrel::shell
