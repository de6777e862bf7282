#pragma once
// Click counting of the input tap: the X server reports single presses, the tap
// counts double and triple clicks itself.

#include <cstdint>

namespace vantrel::native {

/// Counts presses of one button at about one place in quick succession: 1, 2, 3,
/// then 1 again.
class ClickCounter {
  public:
    static constexpr std::uint32_t kIntervalMs = 500;
    static constexpr int kSlop = 5;

    /// The count of this press (server time in milliseconds, root position).
    int press(int button, std::uint32_t time_ms, int x, int y);

  private:
    int button_ = 0;
    std::uint32_t time_ = 0;
    int x_ = 0;
    int y_ = 0;
    int count_ = 0;
};

} // namespace vantrel::native
