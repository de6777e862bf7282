#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/assets.h"
#include "web/permissions.h"

namespace vantrel::web {

struct SemVer {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads "MAJOR.MINOR.PATCH" (plain decimal, no leading zeros); none otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// Who the application is.
struct PackageInfo {
    std::string product_name; // "Vantrel"
    std::string version;      // "1.1.0"
    SemVer semver;
    std::string description;
    std::string package_name; // "vantrel"
};

struct BuildSettings {
    std::string dev_url;       // the development server, a setting of the build
    std::string frontend_dist; // the page build's output folder
};

// How the shell makes one window.
struct WindowConfig {
    std::string label;
    bool create_at_start = false;
    std::string url; // "index.html" (the root path "/") or a route such as "review"
    std::string title;
    unsigned width = 0; // inner size in logical pixels
    unsigned height = 0;
    std::optional<unsigned> min_width;
    std::optional<unsigned> min_height;
    bool center = true;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool drag_drop = true;
    bool transparent = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool accept_first_mouse = false;
    bool private_browsing = false;
    bool zoom_hotkeys = false;
    bool javascript = true;
};

struct SecuritySettings {
    std::optional<std::string> content_security_policy; // none: no policy is added
    std::vector<std::string> asset_scope;               // files the pages may load; empty at start
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::string minimum_system_version;
};

// A window icon as raw RGBA pixels.
struct IconImage {
    std::span<const std::uint8_t> rgba;
    unsigned width = 0;
    unsigned height = 0;
};

// What the update check reads from the context.
struct UpdaterSettings {
    std::vector<std::string> endpoints; // one https address ending in "/latest.json"
    std::string pubkey;                 // Base64 of a minisign public-key file (152 characters)
};

// The built-in, read-only description of the application the shell starts from.
struct AppContext {
    PackageInfo package;
    std::string identifier; // "app.vantrel.desktop": names the config and cache folders
    BuildSettings build;
    std::vector<WindowConfig> windows; // exactly the window "main"
    SecuritySettings security;
    BundleSettings bundle;
    std::map<std::string, nlohmann::json> plugins; // component name -> its settings
    IconImage default_window_icon;
    PagePermissions permissions;
    std::span<const Asset> assets;

    // The configured window with this label, or null.
    const WindowConfig* window(std::string_view label) const;
    // The "updater" component's settings.
    UpdaterSettings updater() const;
};

// Builds the context around the embedded asset table. Called once at start-up;
// ends the process when a built-in constant does not parse.
AppContext build_app_context(std::span<const Asset> assets);

// The review window, made by code when a clip is first reviewed.
WindowConfig review_window_config();

} // namespace vantrel::web
