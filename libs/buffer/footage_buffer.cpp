/*
 * Keeps a rolling window of sealed media segments in a deque, oldest first. push seals each
 * segment with the buffer's own SegmentCipher, appends it and trims the front to the window. While
 * spilling is on, it then moves the oldest in-memory entries to numbered files. total_ equals the
 * sum of the kept durations, kept in step by push and drop_oldest. Opening goes back through the
 * same cipher, reading the spill file first when an entry has one.
 */
#include "libs/buffer/footage_buffer.h"

#include "libs/base/durable_write.h"
#include "libs/base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace vantrel::buffer {

namespace {

// Reads a whole regular file into `out`, reusing its storage.
bool read_file_into(const std::filesystem::path& path, Bytes& out) {
    // O_NOFOLLOW refuses a symlink at the path, and S_ISREG refuses directories and devices.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    const auto got = base::read_full(fd.get(), out);
    if (!got) {
        return false;
    }
    // Shrinks to the count read_full reports, in case the file got shorter after fstat.
    out.resize(*got);
    return true;
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace

FootageBuffer::FootageBuffer(Nanos window, std::optional<SpillSettings> disk,
                             std::span<const std::uint8_t> init)
    : disk_(std::move(disk)), window_(window) {
    sealed_init_ = cipher_.seal(init);
}

FootageBuffer::~FootageBuffer() {
    if (disk_) {
        std::error_code ec;
        std::filesystem::remove_all(disk_->dir, ec);
    } else {
        // After a failed spill the folder is left alone, but the files this
        // buffer wrote are of no use to anyone once its key is gone.
        for (const auto& e : entries_) {
            if (e.file) {
                remove_quietly(*e.file);
            }
        }
    }
}

std::size_t FootageBuffer::max_entries() const {
    const auto n = window_ / kShortestSegment;
    // Window divided by 500 ms, but at least 1: a 60 s window gives 120, and a zero window still
    // gives 1.
    return n < 1 ? std::size_t{1} : static_cast<std::size_t>(n);
}

void FootageBuffer::push(std::span<const std::uint8_t> data, Nanos duration, Nanos start) {
    // A negative length counts as zero, so push never lowers total_.
    if (duration < Nanos::zero()) {
        duration = Nanos::zero();
    }
    if (duration == Nanos::zero() && !zero_length_logged_) {
        zero_length_logged_ = true;
        std::fprintf(stderr,
                     "[buffer] a segment came without a length; keeping at most %zu segments\n",
                     max_entries());
    }
    BufferEntry e;
    e.sealed = cipher_.seal(data);
    e.duration = duration;
    e.start = start;
    total_ += duration;
    entries_.push_back(std::move(e));
    trim();
    if (disk_) {
        spill();
    }
}

void FootageBuffer::drop_oldest() {
    BufferEntry& oldest = entries_.front();
    total_ -= oldest.duration;
    if (oldest.file) {
        remove_quietly(*oldest.file);
    }
    entries_.pop_front();
}

void FootageBuffer::trim() {
    while (!entries_.empty()) {
        const Nanos rest = total_ - entries_.front().duration;
        // Drops the front only while the rest still covers the window. With 2.1 s segments and a
        // 60 s window, 29 segments make 60.9 s; dropping one would leave 58.8 s, so 29 stay.
        if (rest < window_) {
            break;
        }
        drop_oldest();
    }
    // Zero-length entries never satisfy the length rule above, so this count cap is what bounds
    // them.
    const std::size_t cap = max_entries();
    while (entries_.size() > cap) {
        drop_oldest();
    }
}

void FootageBuffer::set_window(Nanos window) {
    window_ = window;
    trim();
}

std::size_t FootageBuffer::max_memory_entries() const {
    if (!disk_) {
        return max_entries();
    }
    const auto n = disk_->keep_in_memory / kShortestSegment;
    return n < 1 ? std::size_t{1} : static_cast<std::size_t>(n);
}

void FootageBuffer::spill() {
    Nanos mem{0};
    std::size_t held = 0;
    for (const auto& e : entries_) {
        if (!e.file) {
            mem += e.duration;
            ++held;
        }
    }
    // Lengths decide; the count only matters when lengths are missing or
    // shorter than any capture makes, which would otherwise keep every such
    // segment in memory.
    const std::size_t cap = max_memory_entries();
    for (auto& e : entries_) {
        if (e.file) {
            continue;
        }
        // Stops once moving this entry would leave less than keep_in_memory held and the count is
        // within the cap. With 2 s segments and 300 s kept, 151 held (302 s) spills one; at 150
        // held (300 s) it stops, since 298 s would fall short.
        if (mem - e.duration < disk_->keep_in_memory && held <= cap) {
            return;
        }
        auto path = disk_->dir / (std::to_string(disk_->next) + ".seg");
        // Spill files are sealed under a key that lives only in this process:
        // after a crash they are of no use, so they are not flushed to disk.
        if (auto w = base::write_new_file(path, e.sealed, 0600, base::Durability::ThisProcess);
            !w) {
            std::fprintf(stderr,
                         "[buffer] could not move footage to disk (%s); keeping it in memory\n",
                         w.error().code.message().c_str());
            // Ends spilling for good: push no longer calls spill, and the destructor removes only
            // the files that entries still name. This entry keeps its sealed bytes in memory.
            disk_.reset();
            return;
        }
        disk_->next += 1;
        mem -= e.duration;
        --held;
        e.file = std::move(path);
        // Swapping with an empty vector releases the storage, which clear() would keep, so stats()
        // counts this entry as zero bytes.
        Bytes().swap(e.sealed);
    }
}

std::expected<Bytes, BufferError> FootageBuffer::open_init() {
    return cipher_.open(sealed_init_);
}

std::expected<Bytes, BufferError> FootageBuffer::open_entry(const BufferEntry& entry) {
    if (!entry.file) {
        return cipher_.open(entry.sealed);
    }
    Bytes bytes;
    if (!read_file_into(*entry.file, bytes)) {
        return std::unexpected(BufferError{});
    }
    return cipher_.open(bytes);
}

std::expected<OpenedFootage, BufferError> FootageBuffer::open_all() {
    OpenedFootage out;
    if (!cipher_.open_into(sealed_init_, out.init)) {
        return std::unexpected(BufferError{});
    }
    out.segments.reserve(entries_.size());
    Bytes scratch; // one read buffer for every spill file
    for (const auto& e : entries_) {
        OpenedSegment seg;
        seg.duration = e.duration;
        seg.start = e.start;
        bool ok = false;
        if (e.file) {
            // A missing, shortened or foreign spill file fails here, and with it the whole
            // open_all.
            ok = read_file_into(*e.file, scratch) && cipher_.open_into(scratch, seg.data);
        } else {
            ok = cipher_.open_into(e.sealed, seg.data);
        }
        if (!ok) {
            return std::unexpected(BufferError{});
        }
        out.segments.push_back(std::move(seg));
    }
    return out;
}

BufferStats FootageBuffer::stats() const {
    BufferStats s;
    s.total = total_;
    s.segments = entries_.size();
    s.memory_bytes = sealed_init_.size();
    for (const auto& e : entries_) {
        s.memory_bytes += e.sealed.size();
    }
    return s;
}

} // namespace vantrel::buffer
