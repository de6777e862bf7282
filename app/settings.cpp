// settings.json on disk and the shared record.

#include "app/settings.h"

#include "app/paths.h"
#include "app/registry.h"
#include "libs/base/durable_write.h"
#include "libs/base/fd.h"
#include "libs/base/try.h"
#include "libs/base/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantrel::app {
namespace {

/// Far beyond any real settings file; a bigger one is not read at all.
constexpr off_t kMaxSettingsBytes = 8 * 1024 * 1024;

std::string io_error(const std::filesystem::path& path, int err) {
    return path.string() + ": " + std::strerror(err);
}

/// Moves an unreadable settings.json out of the way under a free name.
std::expected<void, std::string> keep_aside(const std::filesystem::path& file) {
    for (int n = 1; n < 100; ++n) {
        std::filesystem::path aside = file;
        aside += n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr, "[vantrel] kept the unreadable settings file as %s\n",
                         aside.c_str());
            return {};
        }
        if (errno == ENOENT) {
            return {}; // nothing left to keep
        }
        if (errno != EEXIST) {
            return std::unexpected(io_error(file, errno));
        }
    }
    return std::unexpected(io_error(file, EEXIST));
}

} // namespace

std::filesystem::path default_save_folder() {
    return videos_dir() / "Vantrel";
}

std::filesystem::path settings_file(const std::filesystem::path& config_dir) {
    return config_dir / "settings.json";
}

std::expected<void, std::string> save_settings(const Settings& settings,
                                               const std::filesystem::path& config_dir) {
    std::error_code ec;
    std::filesystem::create_directories(config_dir, ec);
    if (ec) {
        return std::unexpected(config_dir.string() + ": " + ec.message());
    }
    const std::string text = VANTREL_TRY(settings_to_text(settings));
    // The file is always either the old or the new content.
    if (auto replaced = base::replace_file(settings_file(config_dir), base::as_bytes(text));
        !replaced) {
        return std::unexpected(replaced.error().text());
    }
    return {};
}

LoadedSettings read_settings_file() {
    LoadedSettings out;
    const std::filesystem::path path = settings_file(config_dir());
    // Non-blocking so that a named pipe in its place cannot hang start-up.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Something that exists but cannot be opened is kept aside like an
        // unreadable file; a missing file or a non-file holds nothing to keep.
        out.refused_file = fd.get() < 0 && errno != ENOENT && errno != ENOTDIR;
        out.settings = load_settings("");
        return out;
    }
    std::string text;
    bool readable = st.st_size <= kMaxSettingsBytes;
    if (readable) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const auto got =
            base::read_full(fd.get(), {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
        // A file that shrank while being read is read as far as it goes.
        text.resize(got.value_or(0));
        readable = got && base::is_valid_utf8(text);
    }
    std::optional<Settings> parsed = readable ? parse_settings_text(text) : std::nullopt;
    out.refused_file = !parsed && !(readable && base::is_blank(text));
    out.settings = parsed.value_or(Settings{});
    clean_up_settings(out.settings);
    return out;
}

SharedSettings::SharedSettings(LoadedSettings loaded)
    : record_(std::move(loaded.settings)), keep_aside_(loaded.refused_file) {}

Settings SharedSettings::snapshot() const {
    std::lock_guard lock(mu_);
    return record_;
}

void SharedSettings::update(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(mu_);
    change(record_);
    const std::filesystem::path dir = config_dir();
    if (keep_aside_) {
        if (auto kept = keep_aside(settings_file(dir)); !kept) {
            std::fprintf(stderr, "[vantrel] could not save settings: %s\n", kept.error().c_str());
            return;
        }
        keep_aside_ = false;
    }
    if (auto saved = save_settings(record_, dir); !saved) {
        std::fprintf(stderr, "[vantrel] could not save settings: %s\n", saved.error().c_str());
    }
}

void register_settings(LoadedSettings loaded) {
    manage(std::make_shared<SharedSettings>(std::move(loaded)));
}

Settings settings_snapshot() {
    return state<SharedSettings>()->snapshot();
}

void update_settings(const std::function<void(Settings&)>& change) {
    state<SharedSettings>()->update(change);
}

} // namespace vantrel::app
