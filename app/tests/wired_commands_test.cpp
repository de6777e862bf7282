// The program as main wires it plugs a body into every name of the command
// table: a name left without one would answer "This part of Vantrel isn't
// available yet." only once a page called it.
//
// The bodies are not run (each would need the whole running program): this
// test program links with --wrap of register_command (app/CMakeLists.txt), so
// every registration passes through the recorder below on its way to the
// dispatch.

#include "app/commands.h"
#include "app/github_auth.h"
#include "app/launch.h"
#include "app/linear_auth.h"
#include "app/open_targets.h"
#include "app/registry.h"
#include "app/wiring.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#ifndef VANTREL_REGISTER_COMMAND_SYMBOL
#error "the test program names register_command's symbol for its --wrap"
#endif

namespace vantrel::app {

// The dispatch's own registration, and the recorder that stands in front of it.
bool real_register_command(std::string_view name, Waits waits, BoundBody body,
                           const char* search) asm("__real_" VANTREL_REGISTER_COMMAND_SYMBOL);
bool recorded_register_command(std::string_view name, Waits waits, BoundBody body,
                               const char* search) asm("__wrap_" VANTREL_REGISTER_COMMAND_SYMBOL);

namespace {

// Each name registered, and whether the dispatch took it (a name outside the
// table is refused).
std::mutex registered_mu;
std::map<std::string, bool> registered;

std::map<std::string, bool> registered_names() {
    std::lock_guard lock(registered_mu);
    return registered;
}

} // namespace

bool recorded_register_command(std::string_view name, Waits waits, BoundBody body,
                               const char* search) {
    const bool taken = real_register_command(name, waits, std::move(body), search);
    std::lock_guard lock(registered_mu);
    registered[std::string(name)] = taken;
    return taken;
}

namespace {

TEST(WiredProgram, EveryNameOfTheCommandTableHasABody) {
    test::TempHome home;
    // What main registers before it wires the program.
    manage(std::make_shared<LastExport>());
    manage(std::make_shared<GithubState>());
    manage(std::make_shared<LinearState>());
    manage(std::make_shared<Launch>(Launch{{}, "1.0.0", WindowSpec{}, nullptr}));
    {
        std::lock_guard lock(registered_mu);
        registered.clear();
    }

    wire_program();

    const std::map<std::string, bool> bodies = registered_names();
    ASSERT_FALSE(bodies.empty()) << "no registration passed the recorder: is the --wrap in place?";
    std::vector<std::string> without_body;
    for (const auto& row : command_table()) {
        if (!bodies.contains(row.name)) {
            without_body.emplace_back(row.name);
        }
    }
    EXPECT_EQ(without_body, std::vector<std::string>{})
        << "these commands would answer \"" << kCommandNotBuilt << "\"";
    // A body registered under a name the table does not have is never called.
    std::vector<std::string> outside_table;
    for (const auto& [name, taken] : bodies) {
        if (!taken) {
            outside_table.push_back(name);
        }
    }
    EXPECT_EQ(outside_table, std::vector<std::string>{});
}

} // namespace
} // namespace vantrel::app
