// Sending from the review window with no tracker connected, in the real
// window after a real save, read and pressed as a screen reader would: the
// Jira card invites to connect, two buttons offer GitHub and Linear, and each
// of the three opens the settings screen on its tracker's tab.

#include "review_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace vantrel::test;

TEST(ReviewSend, WithNoTrackerEachConnectButtonOpensItsSettingsTab) {
    ReviewedProgram p("Review send");
    ASSERT_FALSE(p.a11y.address().empty());
    ASSERT_TRUE(p.recorded_a_while()) << p.app.log();
    ASSERT_TRUE(p.save_by_shortcut()) << p.app.log();

    ASSERT_TRUE(p.page_shows("\nConnect Jira…\n", 30s)) << p.page();
    const std::string page = p.page();
    for (const char* text :
         {"\nSend to Jira\n",
          "\nConnect Jira to put this clip straight onto a ticket, new or existing, with the "
          "video attached.\n",
          "\nOr send it to GitHub or Linear:\n", "\nConnect GitHub…\n", "\nConnect Linear…\n"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    }
    // With nothing connected there is nothing to choose between.
    EXPECT_EQ(page.find("\nSend to GitHub\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("\nSend to Linear\n"), std::string::npos) << page;

    // Each button brings the settings screen forward on its tracker's tab,
    // whose connect form says what it is for.
    const std::pair<const char*, const char*> tabs[] = {
        {"Connect GitHub…", "Send a clip straight to GitHub, as a new issue or a comment"},
        {"Connect Linear…", "Send a clip straight to Linear, as a new issue or a comment"},
        {"Connect Jira…", "Send a clip straight to a Jira Cloud ticket"},
    };
    for (const auto& [button, form] : tabs) {
        ASSERT_TRUE(p.press(button)) << button << "\n" << p.page();
        std::string shown;
        EXPECT_TRUE(wait_for(
            [&] {
                shown = p.page_of("Vantrel");
                return shown.find(form) != std::string::npos;
            },
            20s))
            << button << "\n"
            << shown << p.app.log();
        for (const auto& [other_button, other_form] : tabs) {
            if (other_form != form) {
                EXPECT_EQ(shown.find(other_form), std::string::npos) << button << "\n" << shown;
            }
        }
    }
}
