#pragma once
// The capture's encoding thread: takes converted pictures from the grabbing
// thread through a queue of at most 6, encodes and cuts them, so that a slow
// frame (a key frame) does not cost the grabber its 30 Hz rhythm.

#include "native/segment_writer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;

namespace vantrel::native {

class CaptureEncoder {
  public:
    /// Most pictures waiting for the encoder.
    static constexpr std::size_t kQueueDepth = 6;

    /// `fail` is called (on the encoding thread) once the writer cannot be made
    /// or breaks; later pictures are then dropped. `random` gives the writer's id.
    CaptureEncoder(SegmentSink sink, std::function<void(const ZnError&)> fail,
                   base::RandomFill random = base::random_bytes);
    /// Drops waiting pictures and the writer: the segment in progress is discarded.
    ~CaptureEncoder();
    CaptureEncoder(const CaptureEncoder&) = delete;
    CaptureEncoder& operator=(const CaptureEncoder&) = delete;

    /// A picture of `width` x `height` to fill, or null while the queue is full.
    AVFrame* free_picture(int width, int height);
    /// Queues the filled picture (from free_picture) as the frame at host-clock time t.
    void push(AVFrame* picture, double t);
    /// Queues the last picture again at time t, unless the queue is full: a
    /// busy encoder keeps every beat of a still screen, each at its own time.
    void repeat(double t);

    /// Host-clock time from which the next frame is a key frame; +inf before the first.
    double key_frame_due() const { return key_due_.load(); }
    /// True once a picture was encoded.
    bool has_picture() const { return has_picture_.load(); }

  private:
    struct FrameFree {
        void operator()(AVFrame* f) const;
    };
    using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
    struct Job {
        FramePtr picture; // none: the last picture again
        double t = 0;
    };

    void run();

    SegmentSink sink_;
    std::function<void(const ZnError&)> fail_;
    base::RandomFill random_;
    std::vector<FramePtr> pool_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    std::atomic<double> key_due_;
    std::atomic<bool> has_picture_{false};
    std::unique_ptr<SegmentWriter> writer_; // encoding thread only
    bool failed_ = false;                   // encoding thread only
    std::thread thread_;
};

} // namespace vantrel::native
