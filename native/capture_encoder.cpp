/*
 * Encodes captured pictures on a thread of its own. The grabbing side takes a pooled YUV420P frame
 * from free_picture, fills it and hands it to push, which queues a second reference to it; repeat
 * queues a job with no picture, meaning the previous picture again at a new time. run takes jobs
 * in order under mu_ and makes the SegmentWriter from the first real picture's size and time.
 * After any failure it reports once through fail_ and drops every later job. key_due_ and
 * has_picture_ are written by the encoding thread and read by the caller.
 */
#include "native/capture_encoder.h"

#include "native/zn.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <limits>

namespace vantrel::native {

void CaptureEncoder::FrameFree::operator()(AVFrame* f) const {
    av_frame_free(&f);
}

CaptureEncoder::CaptureEncoder(SegmentSink sink, std::function<void(const ZnError&)> fail,
                               base::RandomFill random)
    : sink_(std::move(sink)), fail_(std::move(fail)), random_(random),
      key_due_(std::numeric_limits<double>::infinity()) {
    // Started in the body, after every member is initialised, because run reads them at once.
    thread_ = std::thread([this] { run(); });
}

CaptureEncoder::~CaptureEncoder() {
    {
        std::lock_guard g(mu_);
        quit_ = true;
        // Clearing here lets run leave without encoding what is queued; it then resets the writer
        // on its own thread.
        jobs_.clear();
    }
    cv_.notify_all();
    thread_.join();
}

AVFrame* CaptureEncoder::free_picture(int width, int height) {
    {
        std::lock_guard g(mu_);
        if (jobs_.size() >= kQueueDepth) {
            return nullptr;
        }
    }
    // A pooled picture is free once neither the queue nor the writer holds it.
    for (auto& f : pool_) {
        // Writable only when this pool entry holds the sole reference, that is, once run has
        // released the clone that push queued and the writer keeps none.
        if (f->width == width && f->height == height && av_frame_is_writable(f.get()) != 0) {
            return f.get();
        }
    }
    FramePtr f(av_frame_alloc());
    if (!f) {
        return nullptr;
    }
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0) {
        return nullptr;
    }
    pool_.push_back(std::move(f));
    return pool_.back().get();
}

void CaptureEncoder::push(AVFrame* picture, double t) {
    // The clone shares the picture's buffers, so the pooled frame stays unwritable until the
    // encoding thread lets go of this reference.
    FramePtr ref(av_frame_clone(picture));
    if (!ref) {
        return;
    }
    {
        std::lock_guard g(mu_);
        jobs_.push_back(Job{std::move(ref), t});
    }
    cv_.notify_one();
}

void CaptureEncoder::repeat(double t) {
    {
        std::lock_guard g(mu_);
        if (jobs_.size() >= kQueueDepth) {
            return;
        }
        jobs_.push_back(Job{nullptr, t});
    }
    cv_.notify_one();
}

void CaptureEncoder::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock g(mu_);
            cv_.wait(g, [&] { return quit_ || !jobs_.empty(); });
            if (quit_) {
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (failed_) {
            continue;
        }
        // A repeat queued before any writer exists is dropped just below, since there is no
        // earlier picture to repeat.
        if (!writer_ && job.picture) {
            auto made =
                SegmentWriter::make(job.picture->width, job.picture->height, job.t, sink_, random_);
            if (!made) {
                failed_ = true;
                fail_(made.error());
                continue;
            }
            writer_ = std::move(*made);
        }
        if (!writer_) {
            continue;
        }
        auto r =
            job.picture ? writer_->append(job.picture.get(), job.t) : writer_->append_again(job.t);
        // Released right after encoding so that free_picture can hand this pooled frame out again.
        job.picture.reset();
        if (!r) {
            failed_ = true;
            fail_(ZnError{ZN_CAPTURE_FAILED, "writer failed: " + r.error()});
            continue;
        }
        has_picture_ = true;
        key_due_ = writer_->key_frame_due();
    }
    writer_.reset();
}

} // namespace vantrel::native
