/*
 * Records a voice-over from the default PulseAudio source into an AAC file and offers it through
 * the C entry points at the end. start opens a mono float record stream and an AacWriter, then
 * runs Impl::run on its own thread. That thread reads 50 ms chunks, updates the shared level
 * atomic and passes the writer only the samples due by the elapsed time. The stop time reaches the
 * thread through the atomic end_at; finish stores it, joins the thread, closes the source and only
 * then finishes the writer, so two threads never use the writer at once. A process-wide Recorder
 * under a mutex holds at most one take between zn_voice_start and zn_voice_stop or
 * zn_voice_cancel.
 */
#include "native/errbuf.h"
#include "native/voice.h"
#include "native/voice_av.h"
#include "native/zn.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel::native {

namespace {

// The source is read in pieces of 50 ms: few wake-ups, and a stop waits for
// at most one piece.
constexpr int kChunkFrames = kVoiceSampleRate / 20;
// The level is the power of the last 100 ms.
constexpr int kLevelChunks = 2;

// Lets SimplePtr close the record stream with pa_simple_free when the take's source is reset or
// destroyed.
struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleFree>;

// AAC frames of the take, written to the file as they come.
class AacWriter {
  public:
    AacWriter() = default;
    // Sets the encoder up for mono planar float at the voice rate, opens the container through
    // MediaOutput, adds one stream and writes the header. Any failure returns its message, and the
    // partly built writer is destroyed with it. The output is opened before avcodec_open2 because
    // the container's global-header flag must reach the codec first.
    static std::expected<std::unique_ptr<AacWriter>, std::string>
    create(const std::filesystem::path& path) {
        auto w = std::make_unique<AacWriter>();
        const AVCodec* aac = avcodec_find_encoder_by_name("aac");
        if (aac == nullptr) {
            return std::unexpected(std::string("the AAC encoder is missing"));
        }
        w->codec_.reset(avcodec_alloc_context3(aac));
        w->frame_.reset(av_frame_alloc());
        w->packet_.reset(av_packet_alloc());
        if (!w->codec_ || !w->frame_ || !w->packet_) {
            return std::unexpected(std::string("out of memory"));
        }
        AVCodecContext* c = w->codec_.get();
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = kVoiceSampleRate;
        c->bit_rate = kVoiceBitRate;
        // Timestamps count samples, so pts 1024 is 1024 samples after the start.
        c->time_base = AVRational{1, kVoiceSampleRate};
        av_channel_layout_default(&c->ch_layout, 1);

        auto out = MediaOutput::create(path);
        if (!out) {
            return std::unexpected(out.error());
        }
        w->out_ = std::move(*out);
        AVFormatContext* f = w->out_->format();
        if (f->oformat->flags & AVFMT_GLOBALHEADER) {
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (int err = avcodec_open2(c, aac, nullptr); err < 0) {
            return std::unexpected("the AAC encoder refused the format (" + av_error_text(err) +
                                   ")");
        }
        w->stream_ = avformat_new_stream(f, nullptr);
        if (w->stream_ == nullptr || avcodec_parameters_from_context(w->stream_->codecpar, c) < 0) {
            return std::unexpected(std::string("out of memory"));
        }
        // The muxer may pick another time base in avformat_write_header, so send rescales each
        // packet to whatever the stream ends up with.
        w->stream_->time_base = c->time_base;
        if (int err = avformat_write_header(f, nullptr); err < 0) {
            return std::unexpected(av_error_text(err));
        }
        // Made only now because codec_->frame_size is known only after avcodec_open2; this
        // replaces the frame allocated above.
        if (auto fresh = w->fresh_frame(); !fresh) {
            return std::unexpected(fresh.error());
        }
        return w;
    }

    // Copies samples into the current frame and sends the frame each time it reaches frame_size; a
    // count of 0 does nothing. With a frame_size of 1024 and 300 samples already held, adding 2400
    // sends two frames (taking 724, then 1024) and leaves 652 waiting.
    std::expected<void, std::string> add(const float* samples, std::size_t count) {
        const int size = codec_->frame_size;
        while (count > 0) {
            // Read again on each pass, because send replaces frame_ after every full frame.
            auto* into = reinterpret_cast<float*>(frame_->data[0]);
            const std::size_t n = std::min<std::size_t>(count, std::size_t(size - filled_));
            std::copy_n(samples, n, into + filled_);
            filled_ += int(n);
            samples += n;
            count -= n;
            if (filled_ == size) {
                if (auto sent = send(frame_.get()); !sent) {
                    return sent;
                }
            }
        }
        return {};
    }

    /// The last partial frame, the encoder's rest and the trailer.
    std::expected<void, std::string> finish() {
        // A short last frame goes out with nb_samples lowered to the samples it holds.
        if (filled_ > 0) {
            frame_->nb_samples = filled_;
            if (auto sent = send(frame_.get()); !sent) {
                return sent;
            }
        }
        // A null frame makes the encoder flush; send then drains packets until AVERROR_EOF.
        if (auto sent = send(nullptr); !sent) {
            return sent;
        }
        return out_->finish();
    }

  private:
    std::expected<void, std::string> fresh_frame() {
        frame_.reset(av_frame_alloc());
        if (!frame_) {
            return std::unexpected(std::string("out of memory"));
        }
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->nb_samples = codec_->frame_size;
        frame_->sample_rate = kVoiceSampleRate;
        av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
        if (int err = av_frame_get_buffer(frame_.get(), 0); err < 0) {
            return std::unexpected(av_error_text(err));
        }
        filled_ = 0;
        return {};
    }

    // Stamps the frame with the running sample count, hands it to the encoder and writes every
    // packet the encoder can give now. EAGAIN means it wants more input; EOF means a flush is
    // complete.
    std::expected<void, std::string> send(AVFrame* frame) {
        if (frame != nullptr) {
            frame->pts = next_pts_;
            next_pts_ += frame->nb_samples;
        }
        if (int err = avcodec_send_frame(codec_.get(), frame); err < 0) {
            return std::unexpected(av_error_text(err));
        }
        for (;;) {
            int err = avcodec_receive_packet(codec_.get(), packet_.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) {
                break;
            }
            if (err < 0) {
                return std::unexpected(av_error_text(err));
            }
            // Converts from the sample-count time base to the stream's, which the muxer may have
            // changed.
            av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if (err = av_write_frame(out_->format(), packet_.get()); err < 0) {
                return std::unexpected(av_error_text(err));
            }
        }
        // The encoder keeps a reference to the frame it took: the next
        // samples go into a new one.
        return frame != nullptr ? fresh_frame() : std::expected<void, std::string>{};
    }

    std::unique_ptr<MediaOutput> out_;
    CodecPtr codec_;
    FramePtr frame_;
    PacketPtr packet_;
    AVStream* stream_ = nullptr;
    // Samples already in frame_, from 0 up to frame_size.
    int filled_ = 0;
    // The pts of the next frame, equal to the total samples sent so far.
    std::int64_t next_pts_ = 0;
};

} // namespace

// Maps a mean square to 0..1 on a decibel scale from -50 dB to 0 dB. For example, 0.001 is -30 dB
// and gives (-30 + 50) / 50 = 0.4, and 1 gives 1. The negated comparison sends zero, negative and
// NaN inputs to 0.
float level_of_power(double mean_square) {
    if (!(mean_square > 0)) {
        return 0;
    }
    const double p = 10 * std::log10(mean_square);
    return float(std::clamp((p + 50) / 50, 0.0, 1.0));
}

struct VoiceRecording::Impl {
    std::filesystem::path path;
    SimplePtr source;
    std::unique_ptr<AacWriter> writer;
    // Set just before the thread starts; the stop time and the due sample counts are measured from
    // here.
    std::chrono::steady_clock::time_point began;
    // NaN while the take runs; then the seconds after `began` at which it
    // ends, or a negative value to end at once.
    std::atomic<double> end_at{std::nan("")};
    std::string failure; // the reading thread's, read after it ended
    // Joinable from start until finish joins it; finish relies on that so it runs only once.
    std::thread thread;

    void run(std::atomic<float>& level);
};

namespace {

// Truncates toward zero; at a rate of 48000, 0.1 s gives 4800 frames.
std::int64_t frames_in(double seconds) {
    return std::int64_t(seconds * kVoiceSampleRate);
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

// The take is the stretch of time between its start and its stop, and holds
// the sound the source gives for it: no more (a source may give sound ahead
// of time, as PulseAudio's sine source does in bursts of two seconds), and
// after the stop the sound still on its way is waited for, within a limit.
void VoiceRecording::Impl::run(std::atomic<float>& level) {
    // Seconds past the stop time during which the loop keeps reading sound still on its way. It is
    // checked only between reads, so a blocking read can stretch it by up to one read.
    constexpr double kDrainLimit = 3.0;
    std::vector<float> chunk(kChunkFrames);
    std::vector<float> early; // arrived ahead of its time
    std::vector<double> powers(kLevelChunks, 0.0);
    std::size_t next = 0;
    // Frames handed to the writer so far, compared against the frames due by the elapsed time.
    std::int64_t kept = 0;
    for (;;) {
        // Checked before each read: -1 ends at once, while a stop time ends the loop once that
        // many frames are kept or the drain limit has passed.
        const double end = end_at.load();
        if (!std::isnan(end) &&
            (end < 0 || kept >= frames_in(end) || since(began) > end + kDrainLimit)) {
            break;
        }
        int err = 0;
        if (pa_simple_read(source.get(), chunk.data(), chunk.size() * sizeof(float), &err) < 0) {
            failure = std::string("the microphone stopped: ") + pa_strerror(err);
            // What arrived for the time until now is still the take's.
            const double upto = std::isnan(end) ? since(began) : end;
            const auto usable = std::size_t(
                std::clamp<std::int64_t>(frames_in(upto) - kept, 0, std::int64_t(early.size())));
            if (auto added = writer->add(early.data(), usable); !added) {
                failure += "; " + added.error();
            }
            break;
        }
        double sum = 0;
        for (float v : chunk) {
            sum += double(v) * v;
        }
        // A ring of the last kLevelChunks chunk powers; until it fills, the zeros it starts with
        // pull the mean down.
        powers[next++ % powers.size()] = sum / double(chunk.size());
        double mean = 0;
        for (double p : powers) {
            mean += p;
        }
        level.store(level_of_power(mean / double(powers.size())));

        // Every chunk passes through early, and only the part up to the due count is written while
        // the rest waits for its time. If a source gives two seconds at once 0.1 s after the
        // start, only about 0.1 s of it is written now.
        early.insert(early.end(), chunk.begin(), chunk.end());
        // Read again because a stop may have come in during the read; after a stop, due stays
        // fixed at the stop time, so nothing later is written.
        const double upto = end_at.load();
        const std::int64_t due = frames_in(std::isnan(upto) ? since(began) : upto);
        const auto usable =
            std::size_t(std::clamp<std::int64_t>(due - kept, 0, std::int64_t(early.size())));
        if (auto added = writer->add(early.data(), usable); !added) {
            failure = "the voice-over could not be written: " + added.error();
            break;
        }
        kept += std::int64_t(usable);
        // Written frames leave the front of early, so its first sample is always frame number kept
        // of the take.
        early.erase(early.begin(), early.begin() + std::ptrdiff_t(usable));
    }
    // Drops the meter to 0 once the take no longer records.
    level.store(0);
    if (!failure.empty()) {
        std::fprintf(stderr, "[vantrel] voice-over: %s\n", failure.c_str());
        std::fflush(stderr);
    }
}

VoiceRecording::VoiceRecording(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VoiceRecording::~VoiceRecording() {
    // Ends at once without keeping more sound, and does nothing if stop or cancel already ran.
    finish(-1);
}

std::expected<std::unique_ptr<VoiceRecording>, std::string>
VoiceRecording::start(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    // Native-endian mono 32-bit floats at the voice rate, the layout AacWriter expects.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(kVoiceSampleRate), 1};
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    // Asks the server to deliver about one chunk at a time; maxlength -1 keeps the server's
    // default.
    attr.fragsize = std::uint32_t(kChunkFrames * sizeof(float));
    int error = 0;
    impl->source.reset(pa_simple_new(nullptr, "Vantrel", PA_STREAM_RECORD, nullptr, "Voice-over",
                                     &spec, nullptr, &attr, &error));
    if (!impl->source) {
        return std::unexpected(std::string("the microphone could not be opened: ") +
                               pa_strerror(error));
    }
    std::error_code ec;
    // Checked before the writer may create the file, so a failure can tell its own file from one
    // already there; symlink_status also counts a dangling link as present.
    const bool existed =
        std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    auto writer = AacWriter::create(path);
    if (!writer) {
        // A file made before the encoder refused is no take; one that was
        // there before is not ours to remove.
        if (!existed) {
            std::filesystem::remove(path, ec);
        }
        return std::unexpected(writer.error());
    }
    impl->writer = std::move(*writer);

    auto rec = std::make_unique<VoiceRecording>(std::move(impl));
    // The clock starts only once the file and source are ready, right before the thread.
    rec->impl_->began = std::chrono::steady_clock::now();
    // The thread holds a raw pointer. The VoiceRecording stays at one heap address under its
    // unique_ptr, and finish joins the thread before the object is destroyed.
    rec->impl_->thread = std::thread([r = rec.get()] { r->impl_->run(r->level_); });
    return rec;
}

// Hands end_at to the thread, waits for it, closes the source, then finishes the writer, which by
// then only this thread touches; a failure to close is only printed. It returns at once when there
// is no thread to join, so a second call does nothing.
void VoiceRecording::finish(double end_at) {
    if (!impl_ || !impl_->thread.joinable()) {
        return;
    }
    impl_->end_at.store(end_at);
    impl_->thread.join();
    impl_->source.reset();
    if (auto done = impl_->writer->finish(); !done) {
        std::fprintf(stderr, "[vantrel] voice-over: the take could not be closed (%s)\n",
                     done.error().c_str());
        std::fflush(stderr);
    }
    impl_->writer.reset();
}

double VoiceRecording::stop() {
    // Uses now as the stop time; the thread still keeps sound captured up to it, for up to
    // kDrainLimit more seconds. The result is the length of the written file, or 0 when the file
    // can't be read.
    finish(since(impl_->began));
    auto seconds = audio_seconds(impl_->path);
    return seconds ? *seconds : 0.0;
}

void VoiceRecording::cancel() {
    // -1 keeps no more sound; the file, whole or partial, is then removed with errors ignored.
    finish(-1);
    std::error_code ignored;
    std::filesystem::remove(impl_->path, ignored);
}

// A length of 0 or less counts as a failure with the message "no length".
std::expected<double, std::string> audio_seconds(const std::filesystem::path& path) {
    auto audio = open_stream(path, AVMEDIA_TYPE_AUDIO, "no sound");
    if (!audio) {
        return std::unexpected(audio.error());
    }
    if (const double seconds = audio->seconds(); seconds > 0) {
        return seconds;
    }
    return std::unexpected(std::string("no length"));
}

} // namespace vantrel::native

namespace {

// The process's one recorder: the running take, if any.
struct Recorder {
    // Each entry point holds this for its whole call, including the join inside stop and cancel,
    // so zn_voice_level waits while a take ends.
    std::mutex lock;
    std::unique_ptr<vantrel::native::VoiceRecording> take;
};

Recorder& recorder() {
    // A function-local static, built on first use.
    static Recorder r;
    return r;
}

} // namespace

// PulseAudio has no permission gate: the microphone is always allowed.
extern "C" int32_t zn_mic_status(void) {
    return ZN_MIC_ALLOWED;
}

extern "C" int32_t zn_mic_request(void) {
    return ZN_MIC_ALLOWED;
}

// Holds the lock through the start so two calls can't both make a take; err is written only when
// the start fails.
extern "C" int32_t zn_voice_start(const char* path, char* err, long err_len) {
    if (path == nullptr) {
        return ZN_VOICE_FAILED;
    }
    Recorder& r = recorder();
    std::lock_guard lock(r.lock);
    if (r.take) {
        return ZN_VOICE_ALREADY_RECORDING;
    }
    // Always passes here, since zn_mic_status answers ZN_MIC_ALLOWED.
    if (zn_mic_status() != ZN_MIC_ALLOWED) {
        return ZN_VOICE_NOT_ALLOWED;
    }
    auto take = vantrel::native::VoiceRecording::start(path);
    if (!take) {
        vantrel::native::write_error(err, err_len, take.error());
        return ZN_VOICE_FAILED;
    }
    r.take = std::move(*take);
    return ZN_VOICE_RECORDING;
}

extern "C" float zn_voice_level(void) {
    Recorder& r = recorder();
    std::lock_guard lock(r.lock);
    return r.take ? r.take->level() : 0.0f;
}

extern "C" double zn_voice_stop(void) {
    Recorder& r = recorder();
    std::lock_guard lock(r.lock);
    if (!r.take) {
        return 0;
    }
    // The take leaves the recorder before it stops, so a later start isn't refused. When it is
    // destroyed, its destructor finds the thread already joined and does nothing.
    auto take = std::move(r.take);
    return take->stop();
}

extern "C" void zn_voice_cancel(void) {
    Recorder& r = recorder();
    std::lock_guard lock(r.lock);
    // Same order as stop: the take is taken out first, then cancelled, which deletes its file.
    if (auto take = std::move(r.take)) {
        take->cancel();
    }
}
