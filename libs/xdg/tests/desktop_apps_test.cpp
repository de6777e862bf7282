/*
 * Tests the program's XDG application naming against a throwaway pair of folders. For each test
 * the fixture builds a data home and one data dir under the temp directory and points
 * XDG_DATA_HOME and XDG_DATA_DIRS at them. It fills them with launchers: a shadowed duplicate, a
 * nested one, a Link entry and a file that is no key file. The tests then check desktop_entries,
 * identify_app and app_from_desktop_file against that fixed set.
 */
#include "libs/xdg/desktop_apps.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using namespace vantrel::xdg;

namespace {

class DesktopFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name holds the process id and the test's name, so separate processes and
        // separate tests get separate folders.
        root_ = std::filesystem::temp_directory_path() /
                ("vantrel-apps-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_ / "home/applications/kde");
        std::filesystem::create_directories(root_ / "sys/applications");
        // The third argument 1 overwrites any value already set, so the library reads only these
        // folders.
        setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "sys").c_str(), 1);
        write("home/applications/org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nStartupWMClass=TextEd\n");
        write("home/applications/kde/calc.desktop",
              "[Desktop Entry]\nType=Application\nName=Calculator\n");
        // Same id as the data-home copy: the test expects the data-home Name to win because
        // XDG_DATA_HOME is searched before XDG_DATA_DIRS.
        write("sys/applications/org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Shadowed Editor\n");
        write("sys/applications/org.gnome.Terminal.desktop",
              "[Desktop Entry]\nType=Application\nName=Terminal\n");
        // A Type=Link entry and an unparsable file must both be left out of the listings.
        write("sys/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Not an app\n");
        write("sys/applications/broken.desktop", "not a key file at all [\n");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write(const std::string& rel, const std::string& text) {
        std::ofstream(root_ / rel) << text;
    }
    std::filesystem::path root_;
};

} // namespace

TEST_F(DesktopFiles, EntriesFollowXdgOrderAndSkipNonApplications) {
    auto entries = desktop_entries();
    std::map<std::string, std::string> names;
    for (const auto& e : entries) {
        names[e.id] = e.name;
    }
    EXPECT_EQ(names["org.example.Editor"], "Editor"); // the data-home copy wins
    // kde/calc.desktop is expected as kde-calc: the subfolder joins the id with '-'.
    EXPECT_EQ(names["kde-calc"], "Calculator");
    EXPECT_EQ(names["org.gnome.Terminal"], "Terminal");
    EXPECT_FALSE(names.contains("link"));
    EXPECT_FALSE(names.contains("broken"));
}

TEST_F(DesktopFiles, WindowsAreNamedByDesktopFileId) {
    // The rows expect a GTK id used as it stands, with the desktop file's Name or else the class.
    // Without a GTK id, the class is expected to match StartupWMClass (TextEd), the id kde-calc
    // despite the capital, or org.gnome.Terminal from plain Terminal. An unmatched class (XClock)
    // names itself, and no WM_CLASS at all gives an empty identity.
    struct Case {
        std::optional<std::string> gtk_id;
        std::optional<WindowClass> wm_class;
        AppIdentity want;
    } cases[] = {
        {"org.gnome.Terminal",
         WindowClass{"gnome-terminal-server", "Gnome-terminal"},
         {"org.gnome.Terminal", "Terminal"}},
        {"org.unknown.App", WindowClass{"app", "App"}, {"org.unknown.App", "App"}},
        {std::nullopt, WindowClass{"texted", "TextEd"}, {"org.example.Editor", "Editor"}},
        {std::nullopt, WindowClass{"kde-calc", "Kde-calc"}, {"kde-calc", "Calculator"}},
        {std::nullopt, WindowClass{"terminal", "Terminal"}, {"org.gnome.Terminal", "Terminal"}},
        {std::nullopt, WindowClass{"xclock", "XClock"}, {"XClock", "XClock"}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // The streamed class labels which row failed.
        EXPECT_EQ(identify_app(c.gtk_id, c.wm_class), c.want)
            << (c.wm_class ? c.wm_class->cls : "<none>");
    }
}

// The files written here exist only for this test. LANGUAGE=C makes the rows below expect the
// untranslated Name.
TEST_F(DesktopFiles, AChosenFileIsNamedAsItsRunningWindowsAre) {
    std::filesystem::create_directories(root_ / "elsewhere");
    write("home/applications/kde/lang.desktop",
          "[Desktop Entry]\nType=Application\nName=Calculator\nName[de]=Rechner\n"
          "Name[fr]=Calculatrice\n");
    write("sys/applications/quiet.desktop",
          "[Desktop Entry]\nType=Application\nName=Quiet\nNoDisplay=true\n");
    write("sys/applications/gone.desktop",
          "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    // No Name key: the expected name falls back to the file stem, space included.
    write("elsewhere/My Tool.desktop", "[Desktop Entry]\nType=Application\nExec=tool\n");
    write("elsewhere/named.desktop", "[Desktop Entry]\nType=Application\nName=Named Tool\n");
    setenv("LANGUAGE", "C", 1);
    // Inside an applications folder the id comes from the path (kde/lang.desktop gives kde-lang),
    // elsewhere from the stem. NoDisplay still yields an identity while Hidden=true does not.
    // Link, broken and missing files and a folder yield none.
    struct Case {
        std::string file;
        std::optional<AppIdentity> want;
    } cases[] = {
        {"home/applications/kde/calc.desktop", AppIdentity{"kde-calc", "Calculator"}},
        {"home/applications/kde/lang.desktop", AppIdentity{"kde-lang", "Calculator"}},
        {"sys/applications/org.gnome.Terminal.desktop",
         AppIdentity{"org.gnome.Terminal", "Terminal"}},
        {"sys/applications/quiet.desktop", AppIdentity{"quiet", "Quiet"}},
        {"elsewhere/My Tool.desktop", AppIdentity{"My Tool", "My Tool"}},
        {"elsewhere/named.desktop", AppIdentity{"named", "Named Tool"}},
        // A path through ".." that ends in an applications folder is inside it.
        {"elsewhere/../sys/applications/quiet.desktop", AppIdentity{"quiet", "Quiet"}},
        {"sys/applications/gone.desktop", std::nullopt},
        {"sys/applications/link.desktop", std::nullopt},
        {"sys/applications/broken.desktop", std::nullopt},
        {"sys/applications/missing.desktop", std::nullopt},
        {"sys/applications", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_from_desktop_file(root_ / c.file), c.want) << c.file;
    }
    // The same id the running application's windows get.
    EXPECT_EQ(identify_app(std::nullopt, WindowClass{"kde-calc", "Kde-calc"}).id, "kde-calc");

    // The Name in the user's language.
    for (const auto& [language, name] :
         {std::pair{"de", "Rechner"}, std::pair{"fr_FR", "Calculatrice"},
          std::pair{"it", "Calculator"}}) {
        // fr_FR is expected to reach the Name[fr] entry, and "it", which has no translation, the
        // plain Name.
        setenv("LANGUAGE", language, 1);
        EXPECT_EQ(app_from_desktop_file(root_ / "home/applications/kde/lang.desktop")->name, name)
            << language;
    }
    // Removed so that later tests in the same process do not see the last language set here.
    unsetenv("LANGUAGE");
}
