#pragma once
// FFmpeg handles of the voice-over files: owners for the codec, format and
// packet objects, and MPEG-4 output into a file that the writer creates itself.

#include "libs/base/fd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vantrel::native {

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct InputClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;

/// FFmpeg's text for an error code.
std::string av_error_text(int code);

/// Opens a media file for reading, with `options` ("key=value" pairs of the
/// demuxer) applied; the error is FFmpeg's text.
std::expected<InputPtr, std::string> open_input(const std::filesystem::path& path,
                                                const char* options = nullptr);

/// A media file open for reading and its best stream of one kind.
struct MediaStream {
    InputPtr input;
    AVStream* stream = nullptr;
    /// Seconds of the stream's presentation (its edit list applied), else of
    /// the file; 0 when neither is known.
    double seconds() const;
};

/// Opens `path` and finds its best stream of `kind`; the error is FFmpeg's
/// text, or `missing` when the file has no such stream.
std::expected<MediaStream, std::string> open_stream(const std::filesystem::path& path,
                                                    AVMediaType kind, const char* missing);

/// An MPEG-4 (or .m4a) file being written: a file created here (never an
/// existing one, never through a link) and the muxer writing into it.
class MediaOutput {
  public:
    /// Creates `path` (mode 0600) and a muxer for it: the named one, else
    /// the one its extension calls for.
    static std::expected<std::unique_ptr<MediaOutput>, std::string>
    create(const std::filesystem::path& path, const char* format_name = nullptr);
    ~MediaOutput();
    MediaOutput(const MediaOutput&) = delete;
    MediaOutput& operator=(const MediaOutput&) = delete;

    AVFormatContext* format() const { return format_; }
    /// Writes the trailer and closes the file; a write error on the way is the error.
    std::expected<void, std::string> finish();

  private:
    struct Key {};

  public:
    /// Made by create: only it has the key.
    explicit MediaOutput(Key) {}

  private:
    static int write_packet(void* opaque, std::uint8_t* buf, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    base::Fd fd_;
    AVFormatContext* format_ = nullptr;
    int error_ = 0; // the first failed write's errno
};

} // namespace vantrel::native
