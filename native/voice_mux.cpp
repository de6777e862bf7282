#include "native/errbuf.h"
#include "native/voice.h"
#include "native/voice_av.h"
#include "native/zn.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace vantrel::native {

namespace {

namespace fs = std::filesystem;

// The path as it will be written: a file's own real path, or for a file that
// does not exist yet the real path of its folder with its name.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (!ec) {
        return real;
    }
    fs::path folder = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    return folder / path.filename();
}

std::expected<AVStream*, std::string> add_copied_stream(AVFormatContext* out, const AVStream* in) {
    AVStream* st = avformat_new_stream(out, nullptr);
    if (st == nullptr || avcodec_parameters_copy(st->codecpar, in->codecpar) < 0) {
        return std::unexpected(std::string("out of memory"));
    }
    st->codecpar->codec_tag = 0;
    st->time_base = in->time_base;
    // The picture's orientation and the like travel as stream side data.
    for (int i = 0; i < in->nb_side_data; ++i) {
        const AVPacketSideData& sd = in->side_data[i];
        std::uint8_t* copy = av_stream_new_side_data(st, sd.type, sd.size);
        if (copy == nullptr) {
            return std::unexpected(std::string("out of memory"));
        }
        std::copy_n(sd.data, sd.size, copy);
    }
    return st;
}

// A packet of the take, already placed on the output's timeline.
struct PlacedPacket {
    PacketPtr packet;
    double at; // seconds into the output
};

// The take's packets that start within [skip, skip + length), moved so that
// `skip` falls on `insert`. AAC packets are self-contained enough to copy: the
// voice starts at most one packet (23 ms) after `skip`, exactly in time.
std::expected<std::vector<PlacedPacket>, std::string>
pick_voice(AVFormatContext* in, const AVStream* st, const AVStream* out_st, double insert,
           double skip, double length) {
    std::vector<PlacedPacket> picked;
    const double tb = av_q2d(st->time_base);
    const double slack = 0.001;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        return std::unexpected(std::string("out of memory"));
    }
    for (;;) {
        int err = av_read_frame(in, pkt.get());
        if (err == AVERROR_EOF) {
            break;
        }
        if (err < 0) {
            return std::unexpected(av_error_text(err));
        }
        const std::int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        const double t = double(pts) * tb;
        if (pkt->stream_index != st->index || pts == AV_NOPTS_VALUE || t < skip - slack ||
            t >= skip + length) {
            av_packet_unref(pkt.get());
            continue;
        }
        const double at = insert + (t - skip);
        const std::int64_t ts = std::llround(at / av_q2d(out_st->time_base));
        // Priming and trimming notes of the take's first and last packets
        // describe the take, not this placement.
        av_packet_free_side_data(pkt.get());
        pkt->pts = ts;
        pkt->dts = ts;
        pkt->duration = av_rescale_q(pkt->duration, st->time_base, out_st->time_base);
        pkt->stream_index = out_st->index;
        pkt->pos = -1;
        picked.push_back({std::move(pkt), at});
        pkt.reset(av_packet_alloc());
        if (!pkt) {
            return std::unexpected(std::string("out of memory"));
        }
    }
    return picked;
}

std::expected<void, std::string> write_mix(AVFormatContext* video_in, const AVStream* video_st,
                                           AVFormatContext* audio_in, const AVStream* audio_st,
                                           const fs::path& out, double insert, double skip,
                                           double length) {
    auto output = MediaOutput::create(out, "mp4");
    if (!output) {
        return std::unexpected(output.error());
    }
    AVFormatContext* f = (*output)->format();
    auto vout = add_copied_stream(f, video_st);
    if (!vout) {
        return std::unexpected(vout.error());
    }
    auto aout = add_copied_stream(f, audio_st);
    if (!aout) {
        return std::unexpected(aout.error());
    }
    (*aout)->time_base =
        AVRational{1, audio_st->codecpar->sample_rate > 0 ? audio_st->codecpar->sample_rate
                                                          : audio_st->time_base.den};
    if (int err = avformat_write_header(f, nullptr); err < 0) {
        return std::unexpected("the clip could not be written (" + av_error_text(err) + ")");
    }
    auto voice = pick_voice(audio_in, audio_st, *aout, insert, skip, length);
    if (!voice) {
        return std::unexpected(voice.error());
    }
    if (voice->empty()) {
        return std::unexpected(std::string("the voice-over could not be added"));
    }
    std::size_t next_voice = 0;
    auto write_voice_until = [&](double until) -> std::expected<void, std::string> {
        for (; next_voice < voice->size() && (*voice)[next_voice].at <= until; ++next_voice) {
            if (int err = av_interleaved_write_frame(f, (*voice)[next_voice].packet.get());
                err < 0) {
                return std::unexpected(av_error_text(err));
            }
        }
        return {};
    };

    // The video's packets go across as they are, edit list and all: the
    // demuxer gives the hidden pre-roll negative times and the muxer writes
    // the matching edit list again.
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) {
        return std::unexpected(std::string("out of memory"));
    }
    const double vtb = av_q2d(video_st->time_base);
    for (;;) {
        int err = av_read_frame(video_in, pkt.get());
        if (err == AVERROR_EOF) {
            break;
        }
        if (err < 0) {
            return std::unexpected(av_error_text(err));
        }
        if (pkt->stream_index != video_st->index) {
            av_packet_unref(pkt.get());
            continue;
        }
        if (pkt->dts != AV_NOPTS_VALUE) {
            if (auto w = write_voice_until(double(pkt->dts) * vtb); !w) {
                return w;
            }
        }
        av_packet_rescale_ts(pkt.get(), video_st->time_base, (*vout)->time_base);
        pkt->stream_index = (*vout)->index;
        pkt->pos = -1;
        if (err = av_interleaved_write_frame(f, pkt.get()); err < 0) {
            return std::unexpected(av_error_text(err));
        }
    }
    if (auto w = write_voice_until(INFINITY); !w) {
        return w;
    }
    return (*output)->finish();
}

} // namespace

std::expected<void, std::string> mux_voice(const fs::path& video, const fs::path& audio,
                                           const fs::path& out, double insert_at, double skip,
                                           double keep) {
    // The output never takes the place of an input.
    const fs::path target = resolved(out);
    if (target == resolved(video) || target == resolved(audio)) {
        return std::unexpected(std::string("the output would replace the clip or the voice-over"));
    }
    auto video_in = open_stream(video, AVMEDIA_TYPE_VIDEO, "the clip has no video");
    if (!video_in) {
        return std::unexpected(video_in.error());
    }
    auto audio_in = open_stream(audio, AVMEDIA_TYPE_AUDIO, "the voice-over has no sound");
    if (!audio_in) {
        return std::unexpected(audio_in.error());
    }

    const double insert = std::max(insert_at, 0.0);
    const double from = std::max(skip, 0.0);
    const double length =
        std::min({video_in->seconds() - insert, audio_in->seconds() - from, keep});
    if (!(length > 0) || !std::isfinite(insert) || !std::isfinite(from)) {
        return std::unexpected(std::string("the voice-over falls outside the clip"));
    }

    // Written beside the output and renamed over it, so an existing file is
    // replaced only by a whole one.
    const fs::path part = out.string() + "." + std::to_string(::getpid()) + ".part";
    auto written = write_mix(video_in->input.get(), video_in->stream, audio_in->input.get(),
                             audio_in->stream, part, insert, from, length);
    std::error_code ec;
    if (written) {
        fs::rename(part, out, ec);
        if (!ec) {
            return {};
        }
        written = std::unexpected(ec.message());
    }
    fs::remove(part, ec);
    return written;
}

} // namespace vantrel::native

extern "C" int32_t zn_voice_mux(const char* video, const char* audio, const char* out,
                                double insert_at, double skip, double keep, char* err,
                                long err_len) {
    if (video == nullptr || audio == nullptr || out == nullptr) {
        return ZN_MUX_FAILED;
    }
    auto done = vantrel::native::mux_voice(video, audio, out, insert_at, skip, keep);
    if (!done) {
        vantrel::native::write_error(err, err_len, done.error());
        return ZN_MUX_FAILED;
    }
    return ZN_MUX_WRITTEN;
}
