#pragma once
// The rolling buffer of one capture: its initialization segment and the newest
// media segments covering the window, all sealed with AES-256-GCM under a key of
// this buffer alone; older footage beyond the in-memory part goes to spill files.

#include "libs/buffer/segment_cipher.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vantrel::buffer {

using Nanos = std::chrono::nanoseconds;

/// Where older footage goes: `dir` holds "{n}.seg" files; the newest
/// `keep_in_memory` of footage always stays in memory.
struct SpillSettings {
    std::filesystem::path dir;
    Nanos keep_in_memory = std::chrono::seconds(300);
    std::uint64_t next = 0; // number of the next spill file
};

/// One stored media segment.
struct BufferEntry {
    Bytes sealed;                              // empty once moved to disk
    std::optional<std::filesystem::path> file; // its spill file, once moved
    Nanos duration{0};
    Nanos start{0};
};

/// A media segment read back in plaintext.
struct OpenedSegment {
    Bytes data;
    Nanos duration{0};
    Nanos start{0};
};

/// The whole buffer read back in plaintext, oldest segment first.
struct OpenedFootage {
    Bytes init;
    std::vector<OpenedSegment> segments;
};

/// Figures for diagnostics.
struct BufferStats {
    Nanos total{0};
    std::size_t segments = 0;
    std::size_t memory_bytes = 0; // sealed bytes held in memory, init included
};

class FootageBuffer {
  public:
    /// Segments shorter than this are not expected from a capture; the window
    /// divided by it bounds how many entries are kept, so zero-length reports
    /// cannot grow the buffer without end.
    static constexpr Nanos kShortestSegment = std::chrono::milliseconds(500);

    /// A new key; seals `init`. No entries.
    FootageBuffer(Nanos window, std::optional<SpillSettings> disk,
                  std::span<const std::uint8_t> init);
    /// Discards: removes the spill folder (or, after a failed spill, the files
    /// still in use) and wipes the key.
    ~FootageBuffer();
    FootageBuffer(const FootageBuffer&) = delete;
    FootageBuffer& operator=(const FootageBuffer&) = delete;

    /// Seals and appends a segment, trims, then moves older footage to disk.
    void push(std::span<const std::uint8_t> data, Nanos duration, Nanos start);
    /// Drops the oldest segments the window no longer needs.
    void trim();
    /// Changes the window and trims at once.
    void set_window(Nanos window);

    Bytes seal(std::span<const std::uint8_t> plain) { return cipher_.seal(plain); }
    std::expected<Bytes, BufferError> open_sealed(std::span<const std::uint8_t> blob) {
        return cipher_.open(blob);
    }
    /// Opens the initialization segment.
    std::expected<Bytes, BufferError> open_init();
    /// Opens one entry, from memory or from its spill file.
    std::expected<Bytes, BufferError> open_entry(const BufferEntry& entry);
    /// Opens everything; any failure fails the whole.
    std::expected<OpenedFootage, BufferError> open_all();

    const std::deque<BufferEntry>& entries() const { return entries_; }
    Nanos window() const { return window_; }
    Nanos total() const { return total_; }
    bool spilling() const { return disk_.has_value(); }
    std::size_t max_entries() const;
    /// How many segments the in-memory part holds at most while spilling:
    /// `keep_in_memory` divided by the shortest length, so that segments
    /// without a length still go to disk. Without spilling, `max_entries`.
    std::size_t max_memory_entries() const;
    BufferStats stats() const;

  private:
    void drop_oldest();
    void spill();

    std::deque<BufferEntry> entries_;
    std::optional<SpillSettings> disk_;
    Nanos window_;
    Nanos total_{0};
    SegmentCipher cipher_;
    Bytes sealed_init_;
    bool zero_length_logged_ = false;
};

} // namespace vantrel::buffer
