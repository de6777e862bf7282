#pragma once
// The updater: made from the build's feed addresses and key and the running
// program's install, it asks the feed for a newer version, downloads the
// package beside the install while hashing it, checks its minisign signature
// and that the signature names the feed's version and this platform, and
// puts the package in place. Every request has connect, total and low-speed
// limits, so a stalled server ends the step with an error.

#include "libs/http/client.h"
#include "libs/update/feed.h"
#include "libs/update/install.h"
#include "libs/update/minisign.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::update {

struct UpdaterConfig {
    /// The feed's https addresses, asked in order.
    std::vector<std::string> endpoints;
    /// Base64 of the minisign public-key file that packages must be signed with.
    std::string pubkey;
    /// One address in place of `endpoints`.
    std::optional<std::string> endpoint_override;
    /// The running program's version.
    std::string current_version;
    /// $APPIMAGE, and the running program's resolved path.
    std::optional<std::string> appimage;
    std::filesystem::path program;
    http::Limits feed_limits{std::chrono::seconds(15), std::chrono::seconds(60), 1,
                             std::chrono::seconds(30)};
    http::Limits download_limits{std::chrono::seconds(15), std::chrono::hours(2), 1024,
                                 std::chrono::seconds(60)};
};

/// What the feed offers beyond the running version.
struct Update {
    Version version;
    Package package;
};

class Updater {
  public:
    /// Fails with the reason when the key cannot be read, an address is not
    /// https, the running version is no version, or the install cannot be
    /// updated (`find_install`'s sentence).
    static std::expected<Updater, std::string> make(UpdaterConfig config);

    /// Asks the feed: none when it answers 204 or a version that is not newer.
    std::expected<std::optional<Update>, std::string> check() const;

    /// Downloads, checks and installs the update. A failure leaves the
    /// install as it was and no part file behind.
    std::expected<void, std::string> download_and_install(const Update& update) const;

    const Install& install() const { return install_; }

  private:
    Updater(UpdaterConfig config, PublicKey key, Version current, Install install,
            http::Client client)
        : config_(std::move(config)), key_(key), current_(std::move(current)),
          install_(std::move(install)), client_(std::move(client)) {}

    std::expected<std::optional<Update>, std::string> ask(const std::string& endpoint) const;

    UpdaterConfig config_;
    PublicKey key_;
    Version current_;
    Install install_;
    http::Client client_;
};

/// Whether this build lets VANTREL_TEST_UPDATE_PUBKEY (base64 of a public-key
/// file) replace the built-in key: test builds only, never a release.
bool test_key_supported();

} // namespace vantrel::update
