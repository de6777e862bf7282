#include "native/segment_writer.h"

#include "native/zn.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <mutex>
#include <cstdio>
#include <vector>

namespace vantrel::native {
namespace {

// One 90 kHz clock serves the codec, the stream and every pts; for example, a frame 1.5 s after
// first_time gets pts 135000.
constexpr AVRational kTimeBase{1, 90000};
// Seconds between forced key frames; since only forced key frames occur, each fragment lasts about
// this long.
constexpr double kKeyFrameInterval = 2.0;
// Muxer output collects in a buffer of this size before avio hands it to write_bytes.
constexpr int kAvioBufferSize = 64 * 1024;

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// The muxer does not free a caller-supplied pb, so the AVIO buffer and context are released here
// before the format context.
struct FormatDeleter {
    void operator()(AVFormatContext* f) const {
        if (f->pb != nullptr) {
            av_freep(&f->pb->buffer);
            avio_context_free(&f->pb);
        }
        avformat_free_context(f);
    }
};
struct DictDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

} // namespace

// State shared by make, the append calls and the muxer callback; the AVIO context holds a raw
// pointer to it as its opaque value.
struct SegmentWriter::Impl {
    SegmentSink sink;
    // Host-clock time of the first frame; every pts is an offset from it in 90 kHz ticks.
    double first_time = 0;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    // Owned by format; freed along with it.
    AVStream* stream = nullptr;
    // Holds a reference to the last appended frame so append_again can encode it again.
    std::unique_ptr<AVFrame, FrameDeleter> picture;
    // Reused for each packet received from the encoder, and unreferenced after each one.
    std::unique_ptr<AVPacket, PacketDeleter> out;
    std::unique_ptr<AVPacket, PacketDeleter> held; // last packet, waiting for its duration
    bool have_held = false;
    std::vector<std::uint8_t> bytes; // what the muxer wrote since the last cut
    // -1 until the first frame is sent, which also makes the first frame a key frame.
    std::int64_t last_pts = -1;
    // Far in the past, so key_frame_due is already due before any frame is sent.
    double last_key_time = -1e9;
    // Pts of the first packet of the fragment being built; -1 before any packet arrives.
    std::int64_t fragment_first_pts = -1;

    // AVIO write callback: opaque is the Impl given in make; it accepts every byte by returning
    // size.
    static int write_bytes(void* opaque, std::uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        self->bytes.insert(self->bytes.end(), buf, buf + size);
        return size;
    }

    // Converts from the 90 kHz base to the stream's base, because writing the header may change
    // the stream's time base. The packet is unreferenced and have_held cleared even when writing
    // fails.
    std::expected<void, std::string> write_held() {
        AVPacket* p = held.get();
        av_packet_rescale_ts(p, kTimeBase, stream->time_base);
        p->stream_index = stream->index;
        int err = av_write_frame(format.get(), p);
        av_packet_unref(p);
        have_held = false;
        if (err < 0) {
            return std::unexpected(av_error_text(err));
        }
        return {};
    }

    // Closes the fragment in progress, which ends where `end_pts` begins.
    std::expected<void, std::string> cut(std::int64_t end_pts) {
        // A null packet flushes the muxer; with frag_custom, this is what emits the pending
        // fragment.
        int err = av_write_frame(format.get(), nullptr);
        if (err < 0) {
            return std::unexpected(av_error_text(err));
        }
        // Pushes whatever is left in the AVIO buffer into bytes, so the sink receives the whole
        // fragment.
        avio_flush(format->pb);
        // For example, fragment_first_pts 180000 and end_pts 360000 give a duration of 2.0 s and a
        // start of first_time + 2.0.
        double duration = static_cast<double>(end_pts - fragment_first_pts) / kTimeBase.den;
        double start = first_time + static_cast<double>(fragment_first_pts) / kTimeBase.den;
        // The vector reaches the sink as a span that is valid only for this call; it is cleared
        // right after.
        sink(false, bytes, duration, start);
        bytes.clear();
        return {};
    }

    // Keeps a one-packet delay, because a packet's duration is known only once the next pts
    // arrives.
    std::expected<void, std::string> take_packet(AVPacket* pkt) {
        bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        if (have_held) {
            // For example, a held pts of 3000 followed by 6000 gives duration 3000. Without B
            // frames, pts rise in output order, so this is positive.
            held->duration = pkt->pts - held->pts;
            if (auto r = write_held(); !r) {
                return r;
            }
            // The cut happens after the held packet is written, so the fragment ends just before
            // the key packet and the key packet opens the next one.
            if (key) {
                if (auto r = cut(pkt->pts); !r) {
                    return r;
                }
            }
        }
        // The first packet ever, and each key packet, starts a new fragment.
        if (fragment_first_pts < 0 || key) {
            fragment_first_pts = pkt->pts;
        }
        // The move leaves pkt blank, so drain's later unref of it frees nothing twice.
        av_packet_move_ref(held.get(), pkt);
        have_held = true;
        return {};
    }

    // Receives packets until the encoder needs more input. EAGAIN and EOF both count as success.
    std::expected<void, std::string> drain() {
        for (;;) {
            int err = avcodec_receive_packet(codec.get(), out.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) {
                return {};
            }
            if (err < 0) {
                return std::unexpected(av_error_text(err));
            }
            auto r = take_packet(out.get());
            // Unreferenced on both success and failure, before any error is returned.
            av_packet_unref(out.get());
            if (!r) {
                return r;
            }
        }
    }
};

SegmentWriter::SegmentWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SegmentWriter::~SegmentWriter() = default;

std::expected<std::unique_ptr<SegmentWriter>, ZnError>
SegmentWriter::make(int width, int height, double first_time, SegmentSink sink,
                    base::RandomFill random) {
    const ZnError rejected{ZN_CAPTURE_FAILED, "writer rejected the video input settings"};
    const ZnError not_started{ZN_CAPTURE_FAILED, "startWriting failed"};
    // The id makes every capture's initialization segment differ; without one
    // the capture does not start.
    const auto capture_id = base::random_hex(16, random);
    // Without an id no writer is made, so every initialization segment carries a distinct comment.
    if (!capture_id) {
        return std::unexpected(
            ZnError{ZN_CAPTURE_FAILED, capture_id.error().text() + " for the capture id"});
    }
    // The program's standard error carries its own lines only.
    static std::once_flag quiet;
    // The FFmpeg log level is global to the process, so it is set only once across all writers.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto impl = std::make_unique<Impl>();
    impl->sink = std::move(sink);
    impl->first_time = first_time;

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
        return std::unexpected(rejected);
    }
    impl->codec.reset(avcodec_alloc_context3(h264));
    if (!impl->codec) {
        return std::unexpected(rejected);
    }
    AVCodecContext* c = impl->codec.get();
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = kTimeBase;
    // A nominal rate only; actual timing comes from the pts taken from host time.
    c->framerate = AVRational{30, 1};
    c->bit_rate = 4000000;
    // With no B frames, packets come out in pts order, which take_packet's duration arithmetic
    // relies on.
    c->max_b_frames = 0;
    // Key frames are forced by time (at most every 2 s); frame counts never cut.
    c->gop_size = 100000;
    // Puts SPS and PPS in extradata, which the muxer writes into the initialization segment.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Four slices keep 1080p within a frame's time on two cores, with less
    // thread overhead than one slice per core.
    c->thread_count = 4;
    av_opt_set(c->priv_data, "preset", kCapturePreset, 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "high", 0);
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
    if (avcodec_open2(c, h264, nullptr) < 0) {
        return std::unexpected(rejected);
    }

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || raw == nullptr) {
        return std::unexpected(not_started);
    }
    impl->format.reset(raw);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kAvioBufferSize));
    if (buffer == nullptr) {
        return std::unexpected(not_started);
    }
    // Write-only context with impl as opaque; it has no read or seek callbacks.
    raw->pb = avio_alloc_context(buffer, kAvioBufferSize, 1, impl.get(), nullptr,
                                 &Impl::write_bytes, nullptr);
    if (raw->pb == nullptr) {
        // The buffer is not yet owned by any AVIO context, so it is freed here; once attached,
        // FormatDeleter frees it.
        av_free(buffer);
        return std::unexpected(not_started);
    }
    // Marks the output as non-seekable, since bytes already given to the sink cannot be revised.
    raw->pb->seekable = 0;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    av_dict_set(&raw->metadata, "comment", ("vantrel capture " + *capture_id).c_str(), 0);

    impl->stream = avformat_new_stream(raw, nullptr);
    if (impl->stream == nullptr || avcodec_parameters_from_context(impl->stream->codecpar, c) < 0) {
        return std::unexpected(not_started);
    }
    impl->stream->time_base = kTimeBase;

    AVDictionary* opts = nullptr;
    // empty_moov writes a moov with no samples, default_base_moof makes offsets relative to each
    // moof, and frag_custom cuts fragments only when cut flushes.
    av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
    av_dict_set(&opts, "use_editlist", "0", 0);
    int err = avformat_write_header(raw, &opts);
    // avformat_write_header leaves unused options in opts; the guard frees them on every path.
    std::unique_ptr<AVDictionary, DictDeleter> left(opts);
    if (err < 0) {
        return std::unexpected(not_started);
    }
    avio_flush(raw->pb);

    impl->picture.reset(av_frame_alloc());
    impl->out.reset(av_packet_alloc());
    impl->held.reset(av_packet_alloc());
    if (!impl->picture || !impl->out || !impl->held) {
        return std::unexpected(not_started);
    }
    // The initialization segment is delivered with is_init true and zero duration and start.
    impl->sink(true, impl->bytes, 0.0, 0.0);
    impl->bytes.clear();
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<SegmentWriter>(new SegmentWriter(std::move(impl)));
}

std::expected<void, std::string> SegmentWriter::append(AVFrame* picture, double t) {
    // The previous frame's reference is dropped before the new one is taken.
    av_frame_unref(impl_->picture.get());
    int err = av_frame_ref(impl_->picture.get(), picture);
    if (err < 0) {
        return std::unexpected(av_error_text(err));
    }
    return append_again(t);
}

std::expected<void, std::string> SegmentWriter::append_again(double t) {
    AVFrame* f = impl_->picture.get();
    // Nothing has been appended yet, so there is nothing to repeat.
    if (f->buf[0] == nullptr) {
        return {};
    }
    // For example, t = first_time + 0.0333 gives round(0.0333 × 90000) = 2997.
    auto pts = static_cast<std::int64_t>(std::llround((t - impl_->first_time) * kTimeBase.den));
    // Duplicate or earlier times are dropped, which keeps pts strictly increasing.
    if (pts <= impl_->last_pts) {
        return {};
    }
    f->pts = pts;
    // The 1 ms tolerance lets a frame just short of 2 s count; for example, last key 10.0 and t
    // 11.9995 gives 1.9995 ≥ 1.999, so it is a key frame.
    bool key = impl_->last_pts < 0 || t - impl_->last_key_time >= kKeyFrameInterval - 1e-3;
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int err = avcodec_send_frame(impl_->codec.get(), f);
    if (err < 0) {
        return std::unexpected(av_error_text(err));
    }
    // Recorded only after the encoder accepts the frame.
    impl_->last_pts = pts;
    if (key) {
        impl_->last_key_time = t;
    }
    return impl_->drain();
}

// Before any frame, this returns a time far in the past, so the first frame is always due.
double SegmentWriter::key_frame_due() const {
    return impl_->last_key_time + kKeyFrameInterval;
}

int SegmentWriter::width() const {
    return impl_->codec->width;
}
int SegmentWriter::height() const {
    return impl_->codec->height;
}

} // namespace vantrel::native
