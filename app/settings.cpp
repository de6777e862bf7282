// settings.json on disk and the shared record.

#include "app/settings.h"

#include "app/paths.h"
#include "app/registry.h"
#include "libs/http/text.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantrel::app {
namespace {

/// Far beyond any real settings file; a bigger one is not read at all.
constexpr off_t kMaxSettingsBytes = 8 * 1024 * 1024;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    /// Closes now and reports the close's own failure.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

std::string io_error(const std::filesystem::path& path, int err) {
    return path.string() + ": " + std::strerror(err);
}

std::string random_hex() {
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "[vantrel] the system gives no randomness\n");
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    for (unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

} // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::string_view text) {
    const std::filesystem::path temp =
        target.parent_path() / ("." + target.filename().string() + "." + random_hex() + ".part");
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return std::unexpected(io_error(temp, errno));
    }
    auto fail = [&](const std::filesystem::path& where, int err) {
        ::unlink(temp.c_str());
        return std::unexpected(io_error(where, err));
    };
    // An existing file keeps its permissions.
    struct stat old {};
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd.get(), old.st_mode & 07777);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(temp, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
        return fail(temp, errno);
    }
    if (fd.close() != 0) {
        return fail(temp, errno);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(target, errno);
    }
    Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get()); // makes the rename itself durable; best effort
    }
    return {};
}

namespace {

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
    auto text = settings_to_text(settings);
    if (!text) {
        return std::unexpected(text.error());
    }
    return replace_file(settings_file(config_dir), *text);
}

LoadedSettings read_settings_file() {
    LoadedSettings out;
    const std::filesystem::path path = settings_file(config_dir());
    // Non-blocking so that a named pipe in its place cannot hang start-up.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        // A file that shrank while being read is read as far as it goes.
        text.resize(got);
        readable = http::is_valid_utf8(text);
    }
    std::optional<Settings> parsed = readable ? parse_settings_text(text) : std::nullopt;
    out.refused_file = !parsed && !(readable && http::is_blank(text));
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
