// The tray's "Settings…" pressed the moment the tray item appears, on a
// program started hidden: the main window comes up on the settings screen,
// however far its page has got with loading when the press arrives.

#include "page_reader.h"
#include "road_support.h"
#include "tests/support/tray_host.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel::test;

namespace {

// Clicks the tray's "Settings…" entry as soon as the menu has it. A click on
// an entry of a menu rebuilt meanwhile is refused, so the menu is read again
// and the click repeated until one lands.
bool click_settings(FakeTrayHost& host) {
    return wait_for(
        [&] {
            for (const auto& e : host.menu()) {
                if (e.label == "Settings…") {
                    return host.click(e.id);
                }
            }
            return false;
        },
        20s);
}

} // namespace

TEST(TraySettings, PressedAsSoonAsTheTrayItemAppearsShowsTheSettingsScreen) {
    PageReader reader;
    ASSERT_TRUE(reader.ok());
    // Each start is fresh: a bus, a tray host and a home of its own.
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        PrivateBus bus;
        FakeTrayHost host(bus.address());
        ASSERT_TRUE(host.ready());
        Home home;
        Program app(bus, {"--hidden"}, home.dir / "vantrel.log", std::nullopt,
                    home.env(reader.env()));
        ASSERT_TRUE(host.wait_for_item(20s).has_value()) << app.log();
        ASSERT_TRUE(click_settings(host)) << app.log();

        // The settings screen at its first tab, not the home view.
        EXPECT_TRUE(reader.shows(bus, app.pid(),
                                 [](const std::string& p) {
                                     return p.find("How much to keep") != std::string::npos &&
                                            p.find("← Back") != std::string::npos;
                                 }))
            << reader.page << app.log();
        EXPECT_EQ(reader.page.find("Last clip"), std::string::npos) << reader.page;
    }
}
