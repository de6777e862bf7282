// The worker thread "recorder": one per capture start, filing what the capture
// produces into the recorder's buffer.

#include "libs/capture/recorder.h"

#include <cstdio>
#include <pthread.h>
#include <system_error>
#include <type_traits>

namespace vantrel::capture {

// The recorder is locked per message, so this thread does not keep it alive while blocked in recv.
void run_recorder(RecorderReceiver rx, std::weak_ptr<Recorder> weak, std::uint64_t generation) {
    pthread_setname_np(pthread_self(), "recorder");
    for (;;) {
        std::optional<RecorderMsg> msg = rx.recv();
        if (!msg) {
            return; // every sender is gone and nothing is left
        }
        std::shared_ptr<Recorder> recorder = weak.lock();
        if (!recorder) {
            return;
        }
        recorder->handle_message(std::move(*msg), generation);
    }
}

void Recorder::handle_message(RecorderMsg msg, std::uint64_t generation) {
    std::unique_lock lock(buffer_mu_);
    // Under the buffer lock the generation check is exact: a worker started for generation 3 drops
    // every message once the buffer has been reset to 4.
    if (generation_ != generation) {
        return; // a capture that has since been stopped or replaced
    }
    if (auto* init = std::get_if<RecorderMsg::Init>(&msg.value)) {
        // Each Init starts a fresh buffer: the previous one is released and the spill folder is
        // emptied and made again.
        buffer_.reset();
        std::optional<buffer::SpillSettings> spill;
        {
            std::lock_guard disk(disk_mu_);
            if (disk_) {
                std::error_code ignored;
                std::filesystem::remove_all(disk_->dir, ignored);
                std::error_code ec;
                std::filesystem::create_directories(disk_->dir, ec);
                // A folder that cannot be created leaves spill empty, so capture goes on with a
                // memory-only buffer.
                if (ec) {
                    std::fprintf(stderr,
                                 "[recorder] no disk for older footage (%s); keeping it all in "
                                 "memory\n",
                                 ec.message().c_str());
                } else {
                    spill = buffer::SpillSettings{disk_->dir, disk_->keep, 0};
                }
            }
        }
        buffer_ = std::make_unique<buffer::FootageBuffer>(window(), std::move(spill), init->data);
        mark_segment();
    } else if (auto* seg = std::get_if<RecorderMsg::Segment>(&msg.value)) {
        // A Segment before any Init finds no buffer and is neither stored nor counted, but
        // mark_segment is still called.
        if (buffer_) {
            buffer_->push(seg->data, seg->duration, seg->start);
            segments_received_ += 1;
        }
        mark_segment();
    } else if (auto* stopped = std::get_if<RecorderMsg::Stopped>(&msg.value)) {
        StatusReport report = lost_stream(stopped->error, false);
        // The report is built under the buffer lock but delivered after unlocking, since deliver
        // must run with no recorder lock held.
        lock.unlock();
        reporter_.deliver(std::move(report));
    }
}

} // namespace vantrel::capture
