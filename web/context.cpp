/*
 * Builds the application's fixed description at start-up and reads from it. build_app_context
 * fills the package, window, security and bundle settings. It then checks the development address
 * and the version string, ending the process through stop if either is malformed. Next it adds
 * updater settings from build settings, the page permission table, the embedded icon and the
 * caller's asset table. window and updater read from that result; review_window_config describes a
 * window the context itself does not list.
 */
#include "web/context.h"

#include <cstdio>
#include <cstdlib>

#ifndef VANTREL_UPDATE_ENDPOINT
#error "VANTREL_UPDATE_ENDPOINT is a setting of the build"
#endif
#ifndef VANTREL_UPDATE_PUBKEY
#error "VANTREL_UPDATE_PUBKEY is a setting of the build"
#endif
#ifndef VANTREL_DEV_URL
#error "VANTREL_DEV_URL is a setting of the build"
#endif

namespace vantrel::web {

namespace {

constexpr std::uint8_t kWindowIcon[] = {
#include "web/window_icon.inc"
};
// Thirty-two by 32 pixels at four bytes each: the table must hold exactly 4096 bytes.
static_assert(sizeof kWindowIcon == 32 * 32 * 4);

[[noreturn]] void stop(const char* what) {
    std::fprintf(stderr, "[vantrel] the built-in application context is broken: %s\n", what);
    std::abort();
}

// Accepts "http://localhost:PORT/" style development addresses.
bool valid_dev_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) {
        return false;
    }
    const auto rest = url.substr(scheme.size());
    const auto colon = rest.find(':');
    const auto slash = rest.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
        return false;
    }
    const auto port = rest.substr(colon + 1, slash - colon - 1);
    return !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string_view::npos;
}

WindowConfig main_window() {
    WindowConfig w;
    w.label = std::string(kMainWindow);
    w.create_at_start = true;
    w.url = "index.html";
    w.title = "Vantrel";
    w.width = 460;
    w.height = 740;
    w.center = true;
    w.resizable = false;
    w.visible = false;
    return w;
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    unsigned parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // The first two parts end at the next dot; the last runs to the end, so "1.2.3-rc" fails
        // the digit check.
        const auto end = i < 2 ? text.find('.') : text.size();
        // At most nine digits keeps each part below 10^9, within a 32-bit unsigned.
        if (end == std::string_view::npos || end == 0 || end > 9) {
            return std::nullopt;
        }
        const auto digits = text.substr(0, end);
        if (digits.find_first_not_of("0123456789") != std::string_view::npos ||
            (digits.size() > 1 && digits[0] == '0')) {
            return std::nullopt;
        }
        for (char c : digits) {
            parts[i] = parts[i] * 10 + static_cast<unsigned>(c - '0');
        }
        // For "1.1.0": "1" leaves "1.0", "1" leaves "0", then "0" leaves "", giving {1, 1, 0}.
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    return SemVer{parts[0], parts[1], parts[2]};
}

const WindowConfig* AppContext::window(std::string_view label) const {
    for (const auto& w : windows) {
        if (w.label == label) {
            return &w;
        }
    }
    return nullptr;
}

UpdaterSettings AppContext::updater() const {
    UpdaterSettings settings;
    const auto it = plugins.find("updater");
    // Without an "updater" entry the settings stay empty; inside the entry, at() throws on a
    // missing key.
    if (it == plugins.end()) {
        return settings;
    }
    for (const auto& endpoint : it->second.at("endpoints")) {
        settings.endpoints.push_back(endpoint.get<std::string>());
    }
    settings.pubkey = it->second.at("pubkey").get<std::string>();
    return settings;
}

AppContext build_app_context(std::span<const Asset> assets) {
    AppContext ctx;
    ctx.package.product_name = "Vantrel";
    ctx.package.version = "1.1.0";
    ctx.package.description = "Rolling screen buffer for QA testers";
    ctx.package.package_name = "vantrel";
    ctx.identifier = "app.vantrel.desktop";
    ctx.build.dev_url = VANTREL_DEV_URL;
    ctx.build.frontend_dist = "../build";
    ctx.windows.push_back(main_window());
    ctx.security.content_security_policy = std::nullopt;
    ctx.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico"};
    ctx.bundle.minimum_system_version = "10.13";

    // The checks run after the fields are set, so a malformed build setting stops the program at
    // start-up.
    if (!valid_dev_url(ctx.build.dev_url)) {
        stop("development server address");
    }
    const auto semver = parse_semver(ctx.package.version);
    if (!semver) {
        stop("version");
    }
    ctx.package.semver = *semver;

    ctx.plugins["updater"] = nlohmann::json{
        {"endpoints", nlohmann::json::array({VANTREL_UPDATE_ENDPOINT})},
        {"pubkey", VANTREL_UPDATE_PUBKEY},
    };
    ctx.permissions = build_page_permissions();
    ctx.default_window_icon = IconImage{kWindowIcon, 32, 32};
    // The span is kept as a view, so the caller's table must outlive the context.
    ctx.assets = assets;
    return ctx;
}

// Not in ctx.windows, which holds only the main window; unlike it, this one is resizable down to
// 720 by 680.
WindowConfig review_window_config() {
    WindowConfig w;
    w.label = std::string(kReviewWindow);
    w.url = "review";
    w.title = "Review clip";
    w.width = 900;
    w.height = 820;
    w.min_width = 720;
    w.min_height = 680;
    return w;
}

} // namespace vantrel::web
