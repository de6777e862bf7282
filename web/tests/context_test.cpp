/*
 * Checks the application context that build_app_context derives from the bundled assets: package
 * identity, the single configured main window, the separately built review window, security and
 * icon settings, the updater feed and its minisign public key, and the page permission table. The
 * tests build a fresh context from all_assets() and assert exact values, so any change to the
 * packaged configuration must be mirrored here. A local base64 helper lets the updater test look
 * inside the encoded key.
 */
#include "web/context.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

using namespace vantrel::web;

namespace {

// Decodes standard base64 and returns an empty string when OpenSSL rejects the input. The output
// buffer is sized to the input length, which is always enough because decoding yields at most
// three bytes per four characters.
std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        return {};
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    const auto padding = text.size() - text.find_last_not_of('=') - 1;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

} // namespace

TEST(Context, IdentityAndMainWindow) {
    const auto ctx = build_app_context(all_assets());
    EXPECT_EQ(ctx.package.product_name, "Vantrel");
    EXPECT_EQ(ctx.package.version, "1.1.0");
    EXPECT_EQ(ctx.package.semver, (SemVer{1, 1, 0}));
    EXPECT_EQ(ctx.package.description, "Rolling screen buffer for QA testers");
    EXPECT_EQ(ctx.package.package_name, "vantrel");
    EXPECT_EQ(ctx.identifier, "app.vantrel.desktop");

    // Only the main window is configured statically; the review window is absent from ctx.windows
    // and comes from review_window_config instead.
    ASSERT_EQ(ctx.windows.size(), 1u);
    const WindowConfig* main = ctx.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->create_at_start);
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->title, "Vantrel");
    EXPECT_EQ(main->width, 460u);
    EXPECT_EQ(main->height, 740u);
    EXPECT_TRUE(main->center);
    EXPECT_FALSE(main->resizable);
    EXPECT_FALSE(main->visible);
    EXPECT_TRUE(main->focus);
    EXPECT_TRUE(main->closable);
    EXPECT_TRUE(main->decorations);
    EXPECT_FALSE(main->min_width.has_value());
    EXPECT_FALSE(main->always_on_top);
    EXPECT_EQ(ctx.window("review"), nullptr); // made by code when needed

    const auto review = review_window_config();
    EXPECT_EQ(review.label, "review");
    EXPECT_EQ(review.url, "review");
    EXPECT_EQ(review.title, "Review clip");
    EXPECT_EQ(review.width, 900u);
    EXPECT_EQ(review.height, 820u);
    EXPECT_EQ(review.min_width, 720u);
    EXPECT_EQ(review.min_height, 680u);

    EXPECT_FALSE(ctx.security.content_security_policy.has_value());
    EXPECT_TRUE(ctx.security.asset_scope.empty());
    EXPECT_EQ(ctx.bundle.icons.size(), 5u);
    EXPECT_EQ(ctx.bundle.icons.front(), "icons/32x32.png");
    EXPECT_EQ(ctx.default_window_icon.width, 32u);
    EXPECT_EQ(ctx.default_window_icon.height, 32u);
    // 32 × 32 pixels × 4 RGBA bytes = 4096.
    EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
    // Pointer equality shows that the context refers to the same asset storage that was passed in.
    EXPECT_EQ(ctx.assets.data(), all_assets().data());
}

TEST(Context, UpdaterSettingsAreAOneFeedAndAMinisignKey) {
    const auto ctx = build_app_context(all_assets());
    EXPECT_EQ(ctx.plugins.size(), 1u);
    const auto updater = ctx.updater();
    ASSERT_EQ(updater.endpoints.size(), 1u);
    EXPECT_TRUE(updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(updater.endpoints[0].ends_with("/latest.json"));

    // 152 base64 characters with no padding decode to 152 / 4 × 3 = 114 bytes, which is a two-line
    // minisign public key file.
    ASSERT_EQ(updater.pubkey.size(), 152u);
    const auto file = base64_decode(updater.pubkey);
    ASSERT_EQ(file.size(), 114u);
    EXPECT_TRUE(file.starts_with("untrusted comment: "));
    EXPECT_EQ(file[56], '\n');
    EXPECT_EQ(file[113], '\n');
    // The second line runs from byte 57 for 56 characters, up to the final newline at 113. Those
    // 56 characters decode to 42 bytes: the 2-byte algorithm tag, an 8-byte key id and a 32-byte
    // Ed25519 key.
    const auto key = base64_decode(file.substr(57, 56));
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed"); // Ed25519 signature algorithm
}

TEST(Context, SemverParsing) {
    EXPECT_EQ(parse_semver("1.1.0"), (SemVer{1, 1, 0}));
    EXPECT_EQ(parse_semver("10.20.300"), (SemVer{10, 20, 300}));
    // Each string is rejected for a different reason: missing or empty parts, a leading zero, a
    // fourth part, non-digits, a prefix or suffix, a sign, or a component too large to fit.
    for (const char* bad : {"", "1", "1.1", "1.1.", "1..0", "01.1.0", "1.1.0.0", "1.1.x", "v1.1.0",
                            "1.1.0-beta", "-1.1.0", "9999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    }
}

TEST(PagePermissions, BothPagesGetTheGrantsAndNothingMore) {
    const auto ctx = build_app_context(all_assets());
    const auto& perms = ctx.permissions;
    const char* granted[] = {
        "event.listen", "event.unlisten",  "event.emit",        "event.emit_to",
        "app.version",  "window.close",    "window.inner_size", "window.internal_toggle_maximize",
        "path.join",    "resources.close", "tray.set_title",    "image.from_bytes",
        "webview.size"};
    const char* refused[] = {"window.set_size",
                             "window.show",
                             "window.hide",
                             "window.create",
                             "window.destroy",
                             "window.set_title",
                             "webview.create",
                             "webview.set_zoom",
                             "app.hide",
                             "app.exit",
                             "app.set_dock_visibility",
                             "dialog.message",
                             "dialog.open",
                             "global_shortcut.register",
                             "autostart.enable",
                             "updater.check",
                             "updater.install"};
    // The third argument to allows marks a local page, so every grant must pass for local pages
    // and fail for remote ones. Refused operations must still be known, which separates "known but
    // not granted" from unknown names.
    for (const char* window : {"main", "review"}) {
        for (const char* op : granted) {
            EXPECT_TRUE(perms.knows(op)) << op;
            EXPECT_TRUE(perms.allows(window, op, true)) << window << " " << op;
            EXPECT_FALSE(perms.allows(window, op, false)) << "remote page: " << op;
        }
        for (const char* op : refused) {
            EXPECT_TRUE(perms.knows(op)) << op;
            EXPECT_FALSE(perms.allows(window, op, true)) << window << " " << op;
        }
        EXPECT_FALSE(perms.allows(window, "no.such_operation", true));
        EXPECT_FALSE(perms.allows(window, "", true));
    }
    // Window labels must match exactly: a different case or an extra suffix gets nothing.
    for (const char* window : {"settings", "", "Main", "review2"}) {
        EXPECT_FALSE(perms.allows(window, "event.listen", true)) << window;
        EXPECT_FALSE(perms.allows(window, "window.close", true)) << window;
    }
    for (const auto& grant : perms.grants) {
        EXPECT_TRUE(grant.local_pages_only) << grant.identifier;
    }
}

TEST(PagePermissions, CommandsOnlyFromOwnPagesOfTheTwoWindows) {
    EXPECT_TRUE(page_may_call_commands("main", true));
    EXPECT_TRUE(page_may_call_commands("review", true));
    EXPECT_FALSE(page_may_call_commands("main", false));
    EXPECT_FALSE(page_may_call_commands("other", true));
    // The refusal message puts the operation first and then the window label in double quotes.
    EXPECT_EQ(refusal_text("window.set_size", "main"),
              "window.set_size not allowed on window \"main\"");
}
