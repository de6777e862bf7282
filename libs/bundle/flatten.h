#pragma once
// Flattening for playback: a fragmented movie laid out as the equivalent plain
// one (moov with complete sample tables, the samples in one mdat), made of new
// head bytes and ranges of the source file, so that the media data is handed
// out straight from the file.

#include "libs/bundle/bytes.h"
#include "libs/bundle/error.h"
#include "libs/bundle/image.h"

#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

namespace vantrel::bundle {

/// `length` bytes of the source file from `from`, at `at` in the flattened file.
struct FilePiece {
    std::uint64_t at = 0;
    std::uint64_t from = 0;
    std::uint64_t length = 0;
    bool operator==(const FilePiece&) const = default;
};

/// A flattened movie: `head` (ftyp, moov, the mdat header), then the pieces
/// back to back, in order of their place in the source file.
struct FlatMovie {
    Bytes head;
    std::vector<FilePiece> pieces;

    std::uint64_t size() const;
};

/// The largest ftyp, moov or moof a flattening reads.
inline constexpr std::uint64_t kLargestHeaderBox = 64ull << 20;

/// Lays out a fragmented movie (a moov with mvex, samples only in moofs) held
/// in `file`, of which only the box headers, ftyp, moov and the moofs are read.
Result<FlatMovie> flatten_movie(ByteView file);

/// Why an open file is not handed out flattened.
using FlattenError = std::variant<ReadError, BundleError>;

/// Reads what flatten_movie needs from an open file and flattens it.
std::expected<FlatMovie, FlattenError> flatten_file(int fd);

} // namespace vantrel::bundle
