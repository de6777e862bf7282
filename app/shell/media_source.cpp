/*
 * Serves a local media file as a MediaSource, either straight from the file or as the movie that
 * bundle::flatten_file makes of it. open_media_source opens the path without following a final
 * symlink and accepts only regular files. It picks FlatFile when flattening succeeds and PlainFile
 * otherwise. Both classes keep the descriptor and a size fixed at open, and they read through
 * read_exact, which turns a short read into an error.
 */
#include "app/shell/media_source.h"

#include "libs/base/fd.h"
#include "libs/base/try.h"
#include "libs/bundle/flatten.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vantrel::shell {

namespace {

// Fills `out` from `offset`: the file must hold those bytes.
std::expected<void, std::string> read_exact(int fd, std::uint64_t offset, char* out,
                                            std::size_t length) {
    // A short read counts as a failure, just like an error from the read itself.
    auto n = base::read_full_at(fd, offset, {reinterpret_cast<std::uint8_t*>(out), length});
    if (!n || *n != length) {
        return std::unexpected(std::string("the file could not be read"));
    }
    return {};
}

class PlainFile : public MediaSource {
  public:
    PlainFile(base::Fd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::expected<std::size_t, std::string> read(std::uint64_t offset, char* out,
                                                 std::size_t length) const override {
        // A read at or past the end gives 0, the end-of-file answer.
        if (offset >= size_) {
            return 0;
        }
        // Clamped to the bytes that are left; for example, size 100, offset 90 and length 64 read
        // 10 bytes.
        length = std::size_t(std::min<std::uint64_t>(length, size_ - offset));
        VANTREL_TRY(read_exact(fd_.get(), offset, out, length));
        return length;
    }

  private:
    base::Fd fd_;
    std::uint64_t size_;
};

// The flattened movie's head from memory, its pieces from the file.
class FlatFile : public MediaSource {
  public:
    FlatFile(base::Fd fd, bundle::FlatMovie movie)
        : fd_(std::move(fd)), movie_(std::move(movie)), size_(movie_.size()) {}
    std::uint64_t size() const override { return size_; }
    std::expected<std::size_t, std::string> read(std::uint64_t offset, char* out,
                                                 std::size_t length) const override {
        const bundle::Bytes& head = movie_.head;
        const auto& pieces = movie_.pieces;
        std::size_t done = 0;
        // Each pass fills from the head or from one piece, so a range across the head's end or a
        // piece border takes several passes.
        while (done < length && offset < size_) {
            if (offset < head.size()) {
                // With a 1000-byte head, offset 990 and length 64 copy 10 bytes here, and the next
                // pass goes on at 1000 in the pieces.
                std::size_t n = std::min<std::size_t>(length - done, head.size() - offset);
                std::memcpy(out + done, head.data() + offset, n);
                done += n;
                offset += n;
                continue;
            }
            // Needs pieces sorted by at. upper_bound finds the first piece that starts after
            // offset, so the piece before it is the one holding offset.
            auto it = std::upper_bound(
                pieces.begin(), pieces.end(), offset,
                [](std::uint64_t o, const bundle::FilePiece& p) { return o < p.at; });
            // An offset past the head but before the first piece has no bytes to come from.
            if (it == pieces.begin()) {
                return std::unexpected(std::string("the file could not be read"));
            }
            const bundle::FilePiece& p = *(it - 1);
            const std::uint64_t within = offset - p.at;
            // Reads no further than this piece's end; for example, a piece at 1000 of length 500
            // read at 1200 gives at most 300 bytes, starting at p.from + 200.
            std::size_t n = std::size_t(std::min<std::uint64_t>(length - done, p.length - within));
            VANTREL_TRY(read_exact(fd_.get(), p.from + within, out + done, n));
            done += n;
            offset += n;
        }
        return done;
    }

  private:
    base::Fd fd_;
    bundle::FlatMovie movie_;
    std::uint64_t size_;
};

} // namespace

std::expected<std::unique_ptr<MediaSource>, std::string>
open_media_source(const std::string& path) {
    // O_NOFOLLOW refuses a path whose last component is a symlink.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return std::unexpected(std::string("the file could not be opened"));
    }
    struct stat st {};
    // The check uses fstat on the opened descriptor, so it applies to the same file that is later
    // read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(std::string("not a regular file"));
    }
    // A file the bundle library cannot lay out plainly is served as it is.
    if (auto flat = bundle::flatten_file(fd.get())) {
        return std::make_unique<FlatFile>(std::move(fd), std::move(*flat));
    }
    // The size is taken once here, so reads past it give 0 even if the file grows.
    return std::make_unique<PlainFile>(std::move(fd), std::uint64_t(st.st_size));
}

} // namespace vantrel::shell
