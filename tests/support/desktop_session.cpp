/*
 * Without DISPLAY, replaces this process through execv with scripts/desktop-session, passing "--",
 * then this program's own executable path, then its original arguments.
 */
#include "tests/support/desktop_session.h"

#include "tests/support/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vantrel::test {

std::string own_path() {
    char self[4096] = {};
    // readlink writes no terminator, so one byte of the buffer is kept free; on failure the path
    // is empty.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, std::size_t(n)) : std::string();
}

bool ensure_desktop_session(int argc, char** argv) {
    if (std::getenv("DISPLAY")) {
        return true;
    }
    std::string session = (source_dir() / "scripts/desktop-session").string();
    std::string dashes = "--";
    std::string me = own_path();
    std::vector<char*> args = {session.data(), dashes.data(), me.data()};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execv(session.c_str(), args.data());
    // Reached only when execv failed, since a successful execv never returns.
    return false;
}

} // namespace vantrel::test
