/*
 * Builds an Updater only after every input has been checked, then serves two calls: check asks the
 * feed addresses in turn for a newer version, and download_and_install fetches the offered
 * package, verifies it and hands it to the install step. make resolves the key (a test build may
 * take it from the environment), limits addresses to https, parses the running version, finds the
 * install and sets up the HTTP client, returning a sentence on the first failure. The Updater then
 * holds the config, key, running version, install and client, which the const methods only read.
 */
#include "libs/update/updater.h"

#include "libs/base/fd.h"
#include "libs/http/url.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdlib>

namespace vantrel::update {

namespace {

// Text that does not parse as a URL is refused the same way as a non-https address.
std::expected<void, std::string> https_only(const std::string& address) {
    auto url = http::Url::parse(address);
    if (!url || url->scheme() != "https") {
        return std::unexpected("The update address " + address +
                               " is refused: Vantrel takes updates only over https.");
    }
    return {};
}

// Timeouts get a readable prefix; every other transport error passes its text through unchanged.
std::string transport_text(const http::Error& error) {
    return error.kind == http::ErrorKind::Timeout ? "it took too long (" + error.text + ")"
                                                  : error.text;
}

// The legacy form signs the file itself: it is mapped for the check.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return std::unexpected(base::FileError{path, base::last_error()}.text());
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a zero length, so an empty file is verified as an empty span instead of being
    // mapped.
    if (size == 0) {
        return verify(key, signature, {});
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (map == MAP_FAILED) {
        return std::unexpected(base::FileError{path, base::last_error()}.text());
    }
    auto result = verify(key, signature, {static_cast<const std::uint8_t*>(map), size});
    ::munmap(map, size);
    return result;
}

} // namespace

// Decided when the program is built, by VANTREL_TEST_UPDATE_KEY; no runtime setting changes it.
bool test_key_supported() {
#ifdef VANTREL_TEST_UPDATE_KEY
    return true;
#else
    return false;
#endif
}

std::expected<Updater, std::string> Updater::make(UpdaterConfig config) {
    std::string key_text = config.pubkey;
    // Only test builds read the environment, and an empty variable leaves the built-in key in use.
    if (test_key_supported()) {
        if (const char* test_key = std::getenv("VANTREL_TEST_UPDATE_PUBKEY");
            test_key && *test_key) {
            key_text = test_key;
        }
    }
    auto key = public_key_from_setting(key_text);
    if (!key) {
        return std::unexpected("The update key built into Vantrel cannot be used: " + key.error() +
                               ".");
    }
    // The override replaces the whole list; config is stored afterwards, so check sees only that
    // one address.
    if (config.endpoint_override) {
        config.endpoints = {*config.endpoint_override};
    }
    if (config.endpoints.empty()) {
        return std::unexpected(std::string("Vantrel has no update address."));
    }
    // Every address is checked before any request is made, so a single non-https entry refuses the
    // whole config.
    for (const auto& endpoint : config.endpoints) {
        if (auto ok = https_only(endpoint); !ok) {
            return std::unexpected(ok.error());
        }
    }
    auto current = parse_version(config.current_version);
    if (!current) {
        return std::unexpected("Vantrel's own version \"" + config.current_version +
                               "\" is not a version.");
    }
    auto install = find_install(config.appimage, config.program);
    if (!install) {
        return std::unexpected(install.error());
    }
    auto client = http::Client::make({.user_agent = "Vantrel/" + config.current_version});
    if (!client) {
        return std::unexpected("The update connection cannot be set up: " + client.error());
    }
    // The constructor is private, so every Updater comes from here with a usable key, at least one
    // https address and a parsed running version.
    return Updater(std::move(config), *key, std::move(*current), std::move(*install),
                   std::move(*client));
}

std::expected<std::optional<Update>, std::string> Updater::ask(const std::string& endpoint) const {
    http::Request request{.url = endpoint};
    request.headers.push_back({"Accept", "application/json"});
    request.limits = config_.feed_limits;
    // The feed answer is capped at 1 MiB (1 << 20 bytes).
    request.answer_limit = 1u << 20;
    auto answer = client_.send(request);
    if (!answer) {
        return std::unexpected("the update feed " + endpoint +
                               " could not be read: " + transport_text(answer.error()));
    }
    // 204 means the feed has nothing to offer, which is not an error.
    if (answer->status == 204) {
        return std::nullopt;
    }
    if (answer->status != 200) {
        return std::unexpected("the update feed " + endpoint + " answered " +
                               std::to_string(answer->status));
    }
    auto feed = parse_feed(answer->body);
    if (!feed) {
        return std::unexpected("the update feed " + endpoint + " cannot be used: " + feed.error());
    }
    // An equal version counts as no update; build metadata is ignored, so "1.2.0+b.2" offered to a
    // running "1.2.0" is not newer.
    if (compare(feed->version, current_) <= 0) {
        return std::nullopt;
    }
    return Update{std::move(feed->version), std::move(feed->package)};
}

// The first address that answers at all wins, even when its answer is that there is no update;
// only failures move on, and when every address fails the last one's reason is returned.
std::expected<std::optional<Update>, std::string> Updater::check() const {
    std::string last_error;
    for (const auto& endpoint : config_.endpoints) {
        auto answer = ask(endpoint);
        if (answer) {
            return answer;
        }
        last_error = answer.error();
    }
    return std::unexpected(last_error);
}

std::expected<void, std::string> Updater::download_and_install(const Update& update) const {
    const std::string& version = update.version.text;
    auto signature = parse_signature(update.package.signature);
    if (!signature) {
        return std::unexpected("the signature of " + version +
                               " cannot be read: " + signature.error());
    }
    // The signature must be for this version and platform, so that an older
    // signed package cannot be passed off as a newer one.
    auto fields = comment_fields(signature->trusted_comment);
    if (fields["version"] != version || fields["platform"] != kPlatform) {
        return std::unexpected("the signature of " + version + " is for version \"" +
                               fields["version"] + "\" on \"" + fields["platform"] +
                               "\", not for " + version + " on " + std::string(kPlatform));
    }
    // A package in another format than the running install's is refused before anything is
    // downloaded.
    if (update.package.format != package_format(install_)) {
        return std::unexpected("the feed offers a " +
                               std::string(format_name(update.package.format)) +
                               " package, and this copy was installed from a " +
                               std::string(format_name(package_format(install_))));
    }
    // The package address is held to https on its own, since the feed may name any address for it.
    if (auto ok = https_only(update.package.url); !ok) {
        return std::unexpected(ok.error());
    }

    auto download = download_file(install_, version);
    if (!download) {
        return std::unexpected(download.error());
    }
    auto hash = Blake2b512::make();
    if (!hash) {
        return std::unexpected(hash.error());
    }
    // A prehashed signature covers the BLAKE2b-512 hash, fed as bytes arrive; the legacy form is
    // checked against the whole saved file afterwards.
    const bool prehashed = signature->form == SignatureForm::Prehashed;
    std::string write_error;
    http::Request request{.url = update.package.url};
    request.limits = config_.download_limits;
    request.answer_limit = 64u << 10;
    // Returning false stops taking bytes; the write error is kept for the report below.
    request.sink = [&](std::span<const std::uint8_t> bytes) {
        if (auto written = download->write(bytes); !written) {
            write_error = written.error().text();
            return false;
        }
        if (prehashed) {
            hash->update(bytes);
        }
        return true;
    };
    auto answer = client_.send(request);
    // Checked before the send's own result, so a failed save is reported as such rather than by
    // whatever error the send returned.
    if (!write_error.empty()) {
        return std::unexpected("the package could not be saved: " + write_error);
    }
    if (!answer) {
        return std::unexpected("the package " + update.package.url +
                               " could not be downloaded: " + transport_text(answer.error()));
    }
    // Any 2xx counts as success here, unlike the feed, which must answer exactly 200.
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected("the package " + update.package.url + " answered " +
                               std::to_string(answer->status));
    }
    auto verified = prehashed ? verify(key_, *signature, hash->finish())
                              : verify_file(key_, *signature, download->path());
    if (!verified) {
        return std::unexpected("the package of " + version +
                               " did not check out: " + verified.error());
    }
    // Reached only once the signature has checked out; the download is handed over to be put in
    // place.
    return install_download(install_, std::move(*download), version);
}

} // namespace vantrel::update
