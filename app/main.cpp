// The program's entry: registers the first shared objects, builds the pages'
// lookup on a thread with an 8 MiB stack, builds the shell and hands the main
// thread to its event loop.

#include "app/exit.h"
#include "app/registry.h"
#include "app/shell/shell.h"
#include "app/startup.h"
#include "web/assets.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct PagesContext {
    vantrel::shell::PageLookup lookup;
};

void* build_context_thread(void* out) {
    auto* context = static_cast<PagesContext*>(out);
    context->lookup = [](std::string_view path) -> std::optional<vantrel::shell::PageFile> {
        const auto* asset = vantrel::web::find_asset(path);
        if (!asset) {
            return std::nullopt;
        }
        auto bytes = vantrel::web::decode(*asset);
        return vantrel::shell::PageFile{std::string(asset->mime),
                                        std::string(bytes.begin(), bytes.end())};
    };
    return nullptr;
}

PagesContext build_context() {
    PagesContext context;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_context_thread, &context) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::fflush(stderr);
        ::_exit(101);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return context;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vantrel;
    app::set_launch_args(std::vector<std::string>(argv + 1, argv + argc));

    PagesContext context = build_context();

    shell::ShellConfig config;
    config.pages = context.lookup;
    config.setup = [] { return app::setup_app(); };
    config.on_run_event = [](shell::RunEvent e) {
        app::on_run_event(e == shell::RunEvent::Exit     ? app::AppRunEvent::Exit
                          : e == shell::RunEvent::Reopen ? app::AppRunEvent::Reopen
                                                         : app::AppRunEvent::Ready);
    };
    config.on_window_event = [](const std::string& label, shell::WindowEvent e) {
        return app::on_window_event(label, e == shell::WindowEvent::CloseRequested
                                               ? app::AppWindowEvent::CloseRequested
                                               : app::AppWindowEvent::Destroyed);
    };
    auto built = shell::build_shell(std::move(config));
    if (!built) {
        std::fprintf(stderr, "error while building Vantrel: %s\n", built.error().c_str());
        std::fflush(stderr);
        ::_exit(101);
    }
    int code = shell::run_shell();
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads may still run: leave without destroying statics.
    ::_exit(code);
}
