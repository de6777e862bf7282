/*
 * Opens media files for reading and writes MPEG-4 files through FFmpeg with file I/O of its own.
 * open_stream builds on open_input to give an input context together with its best stream of one
 * kind. MediaOutput::create opens the file itself, refusing existing files and links, and hands
 * the muxer write_packet and seek callbacks on that descriptor. Callers write the header and
 * packets through format(), then call finish(). FFmpeg's logging is silenced once, before the
 * first open or create.
 */
#include "native/voice_av.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vantrel::native {

namespace {

// Size of the buffer handed to avio_alloc_context; the muxer's bytes reach write_packet in chunks
// of at most this size.
constexpr int kIoBufferSize = 64 * 1024;

// The program's standard error carries its own lines only.
void quiet_ffmpeg() {
    static std::once_flag quiet;
    // call_once lets only the first caller set the level; later or concurrent callers skip it.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::expected<InputPtr, std::string> open_input(const std::filesystem::path& path,
                                                const char* options) {
    quiet_ffmpeg();
    AVDictionary* dict = nullptr;
    if (options != nullptr) {
        // Pairs are split on "=" and ","; for example "a=1,b=2" gives two entries.
        av_dict_parse_string(&dict, options, "=", ",", 0);
    }
    AVFormatContext* raw = nullptr;
    // Options the demuxer did not use are left in dict, which is freed either way.
    int err = avformat_open_input(&raw, path.c_str(), nullptr, &dict);
    av_dict_free(&dict);
    if (err < 0) {
        return std::unexpected(av_error_text(err));
    }
    // From here InputPtr owns the context, so the early return below closes the input.
    InputPtr input(raw);
    if (err = avformat_find_stream_info(raw, nullptr); err < 0) {
        return std::unexpected(av_error_text(err));
    }
    return input;
}

double MediaStream::seconds() const {
    // The stream's own duration comes first, in its time base; for example 441000 at 1/44100 gives
    // 10 s. The file's duration is in AV_TIME_BASE units.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        return double(stream->duration) * av_q2d(stream->time_base);
    }
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
        return double(input->duration) / AV_TIME_BASE;
    }
    return 0;
}

std::expected<MediaStream, std::string> open_stream(const std::filesystem::path& path,
                                                    AVMediaType kind, const char* missing) {
    auto input = open_input(path);
    if (!input) {
        return std::unexpected(input.error());
    }
    const int index = av_find_best_stream(input->get(), kind, -1, -1, nullptr, 0);
    // A negative index means no stream of that kind, and it is reported with the caller's
    // `missing` text.
    if (index < 0) {
        return std::unexpected(std::string(missing));
    }
    AVStream* stream = (*input)->streams[index];
    // The stream lives inside the input context and moves with it, so it stays valid as long as
    // the MediaStream's input.
    return MediaStream{std::move(*input), stream};
}

std::expected<std::unique_ptr<MediaOutput>, std::string>
MediaOutput::create(const std::filesystem::path& path, const char* format_name) {
    quiet_ffmpeg();
    auto out = std::make_unique<MediaOutput>(Key{});
    const AVOutputFormat* kind = av_guess_format(format_name, path.c_str(), nullptr);
    if (kind == nullptr) {
        // Neither the name nor the extension gave a muxer, so MP4 is used.
        kind = av_guess_format("mp4", nullptr, nullptr);
    }
    if (avformat_alloc_output_context2(&out->format_, kind, nullptr, nullptr) < 0 ||
        out->format_ == nullptr) {
        return std::unexpected(std::string("the muxer could not be made"));
    }
    // O_EXCL fails on an existing path and O_NOFOLLOW on a final link; the context allocated above
    // is freed by the destructor on these early returns.
    out->fd_ =
        base::Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out->fd_) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return std::unexpected(std::string("out of memory"));
    }
    // The opaque pointer is this object, so the callbacks reach fd_ and error_; there is no read
    // callback.
    out->format_->pb = avio_alloc_context(buffer, kIoBufferSize, 1, out.get(), nullptr,
                                          &MediaOutput::write_packet, &MediaOutput::seek);
    if (out->format_->pb == nullptr) {
        av_free(buffer);
        return std::unexpected(std::string("out of memory"));
    }
    // The flag marks pb as the caller's, so libavformat leaves it for this destructor to free.
    out->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return out;
}

MediaOutput::~MediaOutput() {
    if (format_ != nullptr) {
        if (format_->pb != nullptr) {
            // pb->buffer is freed rather than the pointer given at creation, since the I/O layer
            // may have replaced that buffer.
            av_freep(&format_->pb->buffer);
            avio_context_free(&format_->pb);
        }
        avformat_free_context(format_);
    }
}

int MediaOutput::write_packet(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<MediaOutput*>(opaque);
    auto written = base::write_all(self->fd_.get(), {buf, static_cast<std::size_t>(size)});
    if (!written) {
        // The errno is kept for finish, and the negative AVERROR makes the muxer stop writing.
        self->error_ = written.error().value();
        return AVERROR(self->error_);
    }
    return size;
}

std::int64_t MediaOutput::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MediaOutput*>(opaque);
    if (whence == AVSEEK_SIZE) {
        // AVSEEK_SIZE asks only for the file's size, taken from fstat without moving the offset.
        struct stat st {};
        return ::fstat(self->fd_.get(), &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a hint bit that lseek does not know, so it is cleared first.
    off_t at = ::lseek(self->fd_.get(), offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

std::expected<void, std::string> MediaOutput::finish() {
    int err = av_write_trailer(format_);
    // The flush runs even after a failed trailer, so buffered bytes still reach write_packet and
    // any write error is recorded.
    avio_flush(format_->pb);
    // A write's errno is reported before FFmpeg's code, since the latter would only echo the
    // AVERROR that write_packet returned.
    if (error_ != 0) {
        return std::unexpected(std::string(std::strerror(error_)));
    }
    if (err < 0) {
        return std::unexpected(av_error_text(err));
    }
    // Errors from close are reported too, so a write that fails only at close still counts as a
    // failure.
    if (auto closed = fd_.close(); !closed) {
        return std::unexpected(closed.error().message());
    }
    return {};
}

} // namespace vantrel::native
