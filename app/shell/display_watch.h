#pragma once
// Changes of the display arrangement on X11: RandR screen, output and CRTC
// events, and a look at the RandR monitors every 2 s (monitors that clients
// set send no event), on a watch thread of its own, "vantrel.display".

#include "app/desktop.h"

#include <chrono>
#include <memory>

namespace vantrel::shell {

class RandrDisplayWatch final : public app::DisplayWatch {
  public:
    /// How often the RandR monitors are looked at.
    static constexpr std::chrono::seconds kMonitorPoll{2};

    explicit RandrDisplayWatch(std::chrono::seconds monitor_poll = kMonitorPoll);
    /// Stops the watch thread and closes its X connection.
    ~RandrDisplayWatch() override;
    RandrDisplayWatch(const RandrDisplayWatch&) = delete;
    RandrDisplayWatch& operator=(const RandrDisplayWatch&) = delete;

    /// The first call opens the X connection ($DISPLAY) and starts watching;
    /// without a display or RandR nothing is ever reported.
    void watch_display_changes(Callback cb, void* user) override;

  private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

} // namespace vantrel::shell
