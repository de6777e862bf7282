// Notifications against a fake notification server on a private session bus.

#include "native/zn.h"
#include "tests/support/fake_services.h"
#include "tests/support/private_bus.h"
#include "tests/support/wait.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace {

using namespace vantrel::test;
using nlohmann::json;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kControl = "app.vantrel.test.Notifications";

std::atomic<int> reviews{0};
std::atomic<bool> review_off_main{false};
GThread* main_thread = nullptr;

void on_review() {
    if (g_thread_self() != main_thread) {
        review_off_main = true;
    }
    ++reviews;
}

class NotifyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        PrivateBus::shared();
        main_thread = g_thread_self();
    }

    json calls(const FakeService& fake) {
        return json::parse(fake_calls(fake.owner(), kPath, kControl));
    }
    void emit(const FakeService& fake, guint32 id, const char* key) {
        GVariant* r = call(fake.owner(), kPath, kControl, "Emit", g_variant_new("(us)", id, key));
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }
    void set_caps(const FakeService& fake, std::vector<const char*> caps) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (auto c : caps) {
            g_variant_builder_add(&b, "s", c);
        }
        GVariant* r =
            call(fake.owner(), kPath, kControl, "SetCapabilities", g_variant_new("(as)", &b));
        ASSERT_NE(r, nullptr);
        g_variant_unref(r);
    }
    // Another connection on the same bus, which does not own the service name.
    void spoof_action(guint32 id, const char* key) {
        GDBusConnection* other = g_dbus_connection_new_for_address_sync(
            PrivateBus::shared().address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(g_dbus_connection_emit_signal(other, nullptr, kPath, kName, "ActionInvoked",
                                                  g_variant_new("(us)", id, key), nullptr));
        g_dbus_connection_flush_sync(other, nullptr, nullptr);
        g_object_unref(other);
    }
    // Waits until the notifier follows `owner`: the bus routes that
    // connection's ActionInvoked to this process. An action sent before then
    // is never delivered.
    ::testing::AssertionResult follows(const std::string& owner) {
        const std::string sender = "sender='" + owner + "'";
        const bool routed = spin_until(
            [&] {
                for (const auto& rule : own_match_rules()) {
                    if (rule.find(sender) != std::string::npos &&
                        rule.find("member='ActionInvoked'") != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(60));
        if (routed) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "waited 60 s for the notifier to follow the actions of " << owner
               << "; this process's match rules: " << ::testing::PrintToString(own_match_rules());
    }
};

// One test walks the whole road, because the notifier is made once per process.
TEST_F(NotifyTest, PostsWithActionsAndAnswersOnlyTheOwnersSignalsForOurIds) {
    FakeXdgOpen open;
    FakeService files("fake-file-manager", "org.freedesktop.FileManager1");
    auto fake = std::make_unique<FakeService>("fake-notifications", kName);
    zn_notify_setup(&on_review);
    ASSERT_TRUE(follows(fake->owner()));

    // A plain notice: no path, no actions; texts made valid UTF-8.
    ASSERT_EQ(zn_notify("Saving in 30 s", "bad \xff byte", nullptr), 0);
    // A clip notice with the three actions and the default one.
    const char* clip = "/tmp/clips/My clip 'one' \"two\".mp4";
    ASSERT_EQ(zn_notify("Clip saved", "Saved as a clip", clip), 0);
    json c = calls(*fake);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0]["summary"], "Saving in 30 s");
    EXPECT_EQ(c[0]["body"], "bad \xef\xbf\xbd byte");
    EXPECT_EQ(c[0]["actions"], json::array());
    EXPECT_EQ(c[0]["app"], "Vantrel");
    EXPECT_EQ(c[1]["actions"], json({"default", "Open", "review", "Review", "open", "Open",
                                     "reveal", "Reveal in Files"}));
    const guint32 clip_id = c[1]["id"];

    // "review" from the owner reaches the callback once, on the main thread.
    emit(*fake, clip_id, "review");
    ASSERT_TRUE(spin_until([] { return reviews.load() == 1; }));
    EXPECT_FALSE(review_off_main.load());

    // The same signal from a connection that does not own the name is ignored,
    // as is an id we did not post and a notice that had no actions.
    spoof_action(clip_id, "review");
    emit(*fake, 999, "review");
    emit(*fake, c[0]["id"].get<guint32>(), "review");
    spin_for(std::chrono::milliseconds(400));
    EXPECT_EQ(reviews.load(), 1);

    // "open" and the default action hand the file to xdg-open as one argument.
    emit(*fake, clip_id, "open");
    emit(*fake, clip_id, "default");
    auto opened = open.wait_calls(2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], std::vector<std::string>{clip});
    EXPECT_EQ(opened[1], std::vector<std::string>{clip});

    // "reveal" asks the file manager to show the file.
    emit(*fake, clip_id, "reveal");
    json shown;
    ASSERT_TRUE(spin_until([&] {
        shown = json::parse(fake_calls(files.owner(), "/org/freedesktop/FileManager1",
                                       "app.vantrel.test.FileManager"));
        return !shown.empty();
    }));
    EXPECT_EQ(shown[0]["method"], "ShowItems");
    GFile* f = g_file_new_for_path(clip);
    char* uri = g_file_get_uri(f);
    EXPECT_EQ(shown[0]["uris"], json({uri}));
    g_free(uri);
    g_object_unref(f);

    // A server without the "actions" capability gets no actions; one that reads
    // markup gets the body escaped.
    set_caps(*fake, {"body", "body-markup"});
    ASSERT_EQ(zn_notify("Clip saved", "a<b>&c", clip), 0);
    c = calls(*fake);
    EXPECT_EQ(c[2]["actions"], json::array());
    EXPECT_EQ(c[2]["body"], "a&lt;b&gt;&amp;c");

    // A new server reuses ids: the ids of the old one are not ours any more.
    fake.reset();
    fake = std::make_unique<FakeService>("fake-notifications", kName);
    ASSERT_TRUE(follows(fake->owner()));
    emit(*fake, clip_id, "review");
    spin_for(std::chrono::milliseconds(400));
    EXPECT_EQ(reviews.load(), 1);
    // ...while a notice posted to it is answered.
    ASSERT_EQ(zn_notify("Clip saved", "again", clip), 0);
    guint32 fresh = calls(*fake)[0]["id"];
    emit(*fake, fresh, "review");
    ASSERT_TRUE(spin_until([] { return reviews.load() == 2; }));

    // No server at all: failure code 3.
    fake.reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(zn_notify("Clip saved", "nobody listens", nullptr), 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vantrel] notification not added: "), std::string::npos) << err;
}

TEST_F(NotifyTest, TwoNoticesFromTwoThreadsEachGetTheirOwnAnswer) {
    FakeService fake("fake-notifications", kName);
    int32_t a = -1;
    int32_t b = -1;
    std::thread t1([&] { a = zn_notify("one", "first", nullptr); });
    std::thread t2([&] { b = zn_notify("two", "second", "/tmp/x.mp4"); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    json c = json::parse(fake_calls(fake.owner(), kPath, kControl));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_NE(c[0]["id"], c[1]["id"]);
}

} // namespace
