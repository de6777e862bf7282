#pragma once
// The desktop opener of the shell: xdg-open for files, folders and web
// addresses, the file manager's "show this item" for revealing.

#include "app/desktop.h"
#include "libs/xdg/open.h"

namespace vantrel::shell {

class XdgOpener final : public app::DesktopOpener {
  public:
    std::expected<void, std::string> open(std::string_view target) override {
        return xdg::spawn_xdg_open(target);
    }
    std::expected<void, std::string> show_in_file_manager(std::string_view path) override {
        return xdg::show_in_file_manager(path);
    }
};

} // namespace vantrel::shell
