#pragma once
// The page of the program's window as a screen reader reads it, for the
// whole-program tests that look at what a page shows.

#include "road_support.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

// The page as a screen reader reads it: an accessibility bus of the test's
// own with its registry, and the texts of the program's window on it.
class PageReader {
  public:
    PageReader()
        : bus_("/usr/share/defaults/at-spi2/accessibility.conf"),
          registry_({"/usr/libexec/at-spi2-registryd"},
                    ChildOptions().with_env({{"AT_SPI_BUS_ADDRESS", bus_.address()}})) {}
    bool ok() const { return !bus_.address().empty(); }
    /// What the program needs to show its page on this bus.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"NO_AT_BRIDGE", "0"}, {"AT_SPI_BUS_ADDRESS", bus_.address()}};
    }
    /// Reads the page in the window `title` of the program `pid` on `session`
    /// until `ok` holds of it. The limit only guards against a page that
    /// never gets there: a busy machine paints late.
    bool shows(const PrivateBus& session, pid_t pid,
               const std::function<bool(const std::string&)>& ok,
               const std::string& title = "Vantrel") {
        const std::string read = "AT_SPI_BUS_ADDRESS='" + bus_.address() +
                                 "' DBUS_SESSION_BUS_ADDRESS='" + session.address() + "' '" +
                                 VANTREL_SOURCE_DIR + "/tests/fakes/a11y-text' " +
                                 std::to_string(pid) + " '" + title + "' 2>&1";
        return wait_for(
            [&] {
                page = output_of(read);
                return ok(page);
            },
            120s);
    }
    /// The page last read.
    std::string page;

  private:
    PrivateBus bus_;
    Child registry_;
};

inline std::function<bool(const std::string&)> has(const std::string& text) {
    return [text](const std::string& p) { return p.find(text) != std::string::npos; };
}

} // namespace vantrel::test
