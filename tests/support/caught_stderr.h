#pragma once
// Standard error of this process, caught in a file, to be read while it is
// being written (to wait for a line) or once at the end.

#include "tests/support/temp_dir.h"

#include <string>

namespace vantrel::test {

/// Catches what this process writes to standard error from its construction
/// until text() or its end, when standard error goes back where it went.
class CaughtStderr {
  public:
    CaughtStderr();
    ~CaughtStderr();
    CaughtStderr(const CaughtStderr&) = delete;
    CaughtStderr& operator=(const CaughtStderr&) = delete;

    /// What was written so far; catching goes on.
    std::string so_far() const;
    /// Everything written; catching ends here.
    std::string text();

  private:
    void restore();

    TempDir dir_{"vantrel-stderr"};
    int saved_ = -1;
};

} // namespace vantrel::test
