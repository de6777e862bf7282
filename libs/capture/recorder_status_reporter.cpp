#include "libs/capture/recorder_status_reporter.h"

namespace vantrel::capture {

void StatusReporter::deliver(StatusReport report) {
    std::unique_lock lock(mu_);
    if (report.seq <= newest_) {
        return; // a newer state has already been reported or is queued
    }
    newest_ = report.seq;
    pending_ = std::move(report);
    if (delivering_) {
        return; // the thread in the callback delivers it next
    }
    delivering_ = true;
    struct Done {
        StatusReporter& self;
        ~Done() { self.delivering_ = false; }
    } done{*this};
    while (pending_) {
        StatusReport next = std::move(*pending_);
        pending_.reset();
        lock.unlock();
        try {
            if (callback_) {
                callback_(next.status);
            }
        } catch (...) {
            lock.lock();
            throw;
        }
        lock.lock();
    }
}

} // namespace vantrel::capture
