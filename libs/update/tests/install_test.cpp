/*
 * Tests find_install, download_file and install_download on layouts built in temporary folders.
 * One layout is an AppImage file; the other is a tarball install of versions/<version>/vantrel
 * with a `current` link. find_install must recognise the install from the running path, refuse
 * layouts where `current` does not lead to a folder of the same versions/, and refuse folders it
 * may not write. Installing must replace the AppImage in place, or add a version folder and move
 * `current`. Every outcome is checked for leftover ".part" names and for an untouched running
 * copy.
 */
#include "libs/update/install.h"

#include "tarball_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace vantrel::update;
using update_test::Entry;
using vantrel::test::read_file;
using vantrel::test::TempDir;
using vantrel::test::write_file;

// root/versions/1.0.0/vantrel with root/current -> versions/1.0.0.
fs::path make_tarball_install(const fs::path& root) {
    // `current` is a relative link. The returned path is the 1.0.0 program, which tests pass to
    // find_install as the running copy.
    fs::create_directories(root / "versions/1.0.0");
    write_file(root / "versions/1.0.0/vantrel", "old");
    fs::permissions(root / "versions/1.0.0/vantrel", fs::perms(0755));
    fs::create_directory_symlink("versions/1.0.0", root / "current");
    return root / "versions/1.0.0/vantrel";
}

// Adds root/versions/<version>/vantrel holding `content`.
void add_version(const fs::path& root, const std::string& version, const std::string& content) {
    fs::create_directories(root / "versions" / version);
    write_file(root / "versions" / version / "vantrel", content);
    fs::permissions(root / "versions" / version / "vantrel", fs::perms(0755));
}

// Points root/current at `target` in place of what it led to.
void move_current(const fs::path& root, const fs::path& target) {
    // Removes the link and then creates it again; the target is stored as given, relative or
    // absolute.
    fs::remove(root / "current");
    fs::create_directory_symlink(target, root / "current");
}

// Names in the folder that are part files of some operation.
std::vector<std::string> part_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().ends_with(".part")) {
            names.push_back(e.path().filename().string());
        }
    }
    return names;
}

TEST(Install, FindsHowTheProgramWasInstalled) {
    TempDir dir("vantrel-install");
    write_file(dir / "Vantrel.AppImage", "image");
    const fs::path program = make_tarball_install(dir / "opt");
    fs::create_directories(dir / "build");
    write_file(dir / "build/vantrel", "dev");

    // When $APPIMAGE names an existing file, the install is that file, whatever the running path.
    auto image = find_install((dir / "Vantrel.AppImage").string(), dir / "build/vantrel");
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(restart_program(*image), dir / "Vantrel.AppImage");
    EXPECT_EQ(package_format(*image), PackageFormat::AppImage);

    // Without $APPIMAGE, a tarball install restarts through current/vantrel, not through the
    // versions path it was started from.
    auto tarball = find_install(std::nullopt, program);
    ASSERT_TRUE(tarball.has_value()) << tarball.error();
    EXPECT_EQ(restart_program(*tarball), dir / "opt/current/vantrel");
    EXPECT_EQ(package_format(*tarball), PackageFormat::Tarball);
    // An empty $APPIMAGE is no AppImage.
    EXPECT_TRUE(find_install(std::string(), program).has_value());

    // Refused cases: a development build with no versions/ layout, a system path, an $APPIMAGE
    // that names a missing file, and a relative $APPIMAGE.
    const std::pair<std::optional<std::string>, fs::path> refused[] = {
        {std::nullopt, dir / "build/vantrel"},
        {std::nullopt, "/usr/bin/vantrel"},
        {(dir / "missing.AppImage").string(), program},
        {"Vantrel.AppImage", program},
    };
    for (const auto& [appimage, path] : refused) {
        auto found = find_install(appimage, path);
        ASSERT_FALSE(found.has_value()) << path;
        // Every refusal starts with the same prefix.
        EXPECT_TRUE(found.error().starts_with("Vantrel cannot update itself: ")) << found.error();
    }
    // The reason given for the system path points to the package manager.
    EXPECT_NE(find_install(std::nullopt, "/usr/bin/vantrel").error().find("package manager"),
              std::string::npos);
}

// A copy started from any folder of a tarball install finds the install, also
// once an update has moved `current` away from its own folder, and restarts
// into the folder `current` leads to. A folder that merely is named
// "versions" is no install.
TEST(Install, FindsATarballInstallFromEveryVersionFolder) {
    using Layout = std::function<void(const fs::path& root)>;
    // Adds 1.2.0 and moves `current` to it, as the install test further down shows an update
    // doing.
    const Layout updated = [](const fs::path& root) {
        add_version(root, "1.2.0", "new");
        move_current(root, "versions/1.2.0");
    };
    const struct {
        const char* what;
        Layout layout;
        const char* running;
        const char* restarts; // none: refused
    } cases[] = {
        {"before an update", [](const fs::path&) {}, "versions/1.0.0/vantrel",
         "versions/1.0.0/vantrel"},
        {"the old copy after an update", updated, "versions/1.0.0/vantrel",
         "versions/1.2.0/vantrel"},
        {"the new copy", updated, "versions/1.2.0/vantrel", "versions/1.2.0/vantrel"},
        {"current an absolute link",
         [](const fs::path& root) {
             add_version(root, "1.2.0", "new");
             // An absolute `current` is accepted when it leads into this root's versions/.
             move_current(root, root / "versions/1.2.0");
         },
         "versions/1.0.0/vantrel", "versions/1.2.0/vantrel"},
        {"no current", [](const fs::path& root) { fs::remove(root / "current"); },
         "versions/1.0.0/vantrel", nullptr},
        {"current a folder, not a link",
         [](const fs::path& root) {
             fs::remove(root / "current");
             fs::create_directory(root / "current");
         },
         "versions/1.0.0/vantrel", nullptr},
        {"current leading out of versions",
         [](const fs::path& root) {
             fs::create_directory(root / "other");
             move_current(root, "other");
         },
         "versions/1.0.0/vantrel", nullptr},
        {"current leading into another install's versions",
         [](const fs::path& root) {
             // The target has a versions/ of its own, but it is not this install's versions/.
             add_version(root / "elsewhere", "1.2.0", "other");
             move_current(root, "elsewhere/versions/1.2.0");
         },
         "versions/1.0.0/vantrel", nullptr},
        {"current leading to versions itself",
         [](const fs::path& root) { move_current(root, "versions"); }, "versions/1.0.0/vantrel",
         nullptr},
        {"current leading to a program, not a folder",
         [](const fs::path& root) { move_current(root, "versions/1.0.0/vantrel"); },
         "versions/1.0.0/vantrel", nullptr},
        {"current leading nowhere",
         [](const fs::path& root) { move_current(root, "versions/9.9.9"); },
         "versions/1.0.0/vantrel", nullptr},
        {"a program right in versions",
         [](const fs::path& root) { write_file(root / "versions/vantrel", "loose"); },
         "versions/vantrel", nullptr},
    };
    // Each case gets a fresh install, so the layouts never mix.
    for (const auto& c : cases) {
        TempDir dir("vantrel-install");
        const fs::path root = dir / "opt";
        make_tarball_install(root);
        c.layout(root);
        auto found = find_install(std::nullopt, root / c.running);
        if (c.restarts == nullptr) {
            ASSERT_FALSE(found.has_value()) << c.what;
            // Each refusal gives the same sentence, naming the running path.
            EXPECT_EQ(found.error(),
                      "Vantrel cannot update itself: " + (root / c.running).string() +
                          " was not installed from Vantrel's AppImage or tarball.")
                << c.what;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << c.what << ": " << found.error();
        // find_install returns a variant, and a tarball layout must give TarballInstall.
        const auto* tarball = std::get_if<TarballInstall>(&*found);
        ASSERT_NE(tarball, nullptr) << c.what;
        // root is the folder that holds versions/ and `current`; program is the bare file name.
        EXPECT_EQ(tarball->root, root) << c.what;
        EXPECT_EQ(tarball->program, "vantrel") << c.what;
        // restart_program gives root/current/vantrel as a path. fs::equivalent then follows the
        // link to show that it reaches the expected version.
        EXPECT_EQ(restart_program(*found), root / "current/vantrel") << c.what;
        EXPECT_TRUE(fs::equivalent(restart_program(*found), root / c.restarts)) << c.what;
    }
}

TEST(Install, RefusesAFolderItCannotWrite) {
    // Permission bits do not stop root, so the refusals could not happen when running as root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write to every folder";
    }
    TempDir dir("vantrel-install");
    fs::create_directory(dir / "ro");
    write_file(dir / "ro/Vantrel.AppImage", "image");
    const fs::path program = make_tarball_install(dir / "opt");
    // An install whose `current` an update moved on, with versions/ read-only.
    const fs::path old_copy = make_tarball_install(dir / "updated");
    add_version(dir / "updated", "1.2.0", "new");
    move_current(dir / "updated", "versions/1.2.0");
    // The bits are cleared only around the find_install calls and are restored before any ASSERT
    // can return, so TempDir can still remove the tree.
    fs::permissions(dir / "ro", fs::perms(0555));
    fs::permissions(dir / "opt", fs::perms(0555));
    fs::permissions(dir / "updated/versions", fs::perms(0555));
    auto image = find_install((dir / "ro/Vantrel.AppImage").string(), program);
    auto tarball = find_install(std::nullopt, program);
    auto updated = find_install(std::nullopt, old_copy);
    fs::permissions(dir / "ro", fs::perms(0755));
    fs::permissions(dir / "opt", fs::perms(0755));
    fs::permissions(dir / "updated/versions", fs::perms(0755));
    ASSERT_FALSE(image.has_value());
    ASSERT_FALSE(tarball.has_value());
    ASSERT_FALSE(updated.has_value());
    // Each reason names the folder made read-only for it. The tarball root and versions/ must both
    // be writable for that install to be updated.
    EXPECT_NE(image.error().find("may not write to " + (dir / "ro").string()), std::string::npos);
    EXPECT_NE(tarball.error().find("may not write to " + (dir / "opt").string()),
              std::string::npos);
    EXPECT_NE(updated.error().find("may not write to " + (dir / "updated/versions").string()),
              std::string::npos);
}

TEST(Install, ReplacesTheAppImageByRename) {
    TempDir dir("vantrel-install");
    write_file(dir / "Vantrel.AppImage", "old");
    fs::permissions(dir / "Vantrel.AppImage", fs::perms(0755));
    const Install install = AppImageInstall{dir / "Vantrel.AppImage"};
    // For an AppImage, the download goes to a hidden file beside the image, so the final rename
    // stays within one folder.
    auto download = download_file(install, "1.2.0");
    ASSERT_TRUE(download.has_value()) << download.error();
    struct stat st {};
    ASSERT_EQ(::stat(download->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "nobody else reads or runs it before it is checked";
    EXPECT_EQ(download->path().parent_path(), dir.path());
    EXPECT_TRUE(download->path().filename().string().starts_with(".Vantrel.AppImage."));
    ASSERT_TRUE(download->write(vantrel::base::as_bytes("new")).has_value());

    // The download is moved into install_download, which takes it over.
    auto installed = install_download(install, std::move(*download), "1.2.0");
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(read_file(dir / "Vantrel.AppImage"), "new");
    ASSERT_EQ(::stat((dir / "Vantrel.AppImage").c_str(), &st), 0);
    // The replacement ends up at 0755, not at the download's 0600.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(part_names(dir.path()).empty());
}

TEST(Install, AddsAVersionFolderAndMovesTheLink) {
    TempDir dir("vantrel-install");
    const fs::path program = make_tarball_install(dir / "opt");
    auto install = find_install(std::nullopt, program);
    ASSERT_TRUE(install.has_value());
    auto download = download_file(*install, "1.2.0");
    ASSERT_TRUE(download.has_value());
    // A package with the program marked 0755 and a second file left at the helper's default mode.
    update_test::write_tarball(dir / "p.tar.gz", {{Entry::Kind::File, "vantrel", "new", 0755},
                                                  {Entry::Kind::File, "NOTICES.txt", "n"}});
    ASSERT_TRUE(download->write(vantrel::base::as_bytes(read_file(dir / "p.tar.gz"))));

    auto installed = install_download(*install, std::move(*download), "1.2.0");
    ASSERT_TRUE(installed.has_value()) << installed.error();
    // The link is written with a relative target, like the one make_tarball_install made.
    EXPECT_EQ(fs::read_symlink(dir / "opt/current"), "versions/1.2.0");
    EXPECT_EQ(read_file(dir / "opt/current/vantrel"), "new");
    EXPECT_EQ(read_file(dir / "opt/versions/1.0.0/vantrel"), "old") << "the running one stays";
    // No part files remain in the root or in versions/.
    EXPECT_TRUE(part_names(dir / "opt").empty());
    EXPECT_TRUE(part_names(dir / "opt/versions").empty());
}

TEST(Install, AFailedTarballInstallLeavesNothingBehind) {
    // The ".." case carries a valid program, so the name alone must cause the refusal. The other
    // two cases lack the program or its execute bits.
    const std::pair<const char*, std::vector<Entry>> cases[] = {
        {"dot-dot",
         {{Entry::Kind::File, "vantrel", "new", 0755}, {Entry::Kind::File, "../x", "x"}}},
        {"no program", {{Entry::Kind::File, "other", "new", 0755}}},
        {"program not executable", {{Entry::Kind::File, "vantrel", "new", 0644}}},
    };
    for (const auto& [what, entries] : cases) {
        TempDir dir("vantrel-install");
        const fs::path program = make_tarball_install(dir / "opt");
        auto install = find_install(std::nullopt, program);
        ASSERT_TRUE(install.has_value());
        auto download = download_file(*install, "1.2.0");
        update_test::write_tarball(dir / "p.tar.gz", entries);
        ASSERT_TRUE(download->write(vantrel::base::as_bytes(read_file(dir / "p.tar.gz"))));
        auto installed = install_download(*install, std::move(*download), "1.2.0");
        ASSERT_FALSE(installed.has_value()) << what;
        // After any failure, `current` still leads to 1.0.0, and no 1.2.0 folder or part file
        // remains.
        EXPECT_EQ(fs::read_symlink(dir / "opt/current"), "versions/1.0.0") << what;
        EXPECT_TRUE(part_names(dir / "opt/versions").empty()) << what;
        EXPECT_FALSE(fs::exists(dir / "opt/versions/1.2.0")) << what;
        EXPECT_FALSE(fs::exists(dir / "opt/x")) << what;
    }
}

// A versions/1.2.0 that is there before 1.2.0 is installed: one that an
// install left when it ended before it moved `current` is replaced; the
// folder `current` leads to and the running copy's folder are never touched.
TEST(Install, ReplacesAVersionFolderLeftBehindButNotOneInUse) {
    // installed is the expected result and current the expected link target. program is the
    // expected content of versions/1.2.0/vantrel, or none when that file must be absent.
    const struct {
        const char* what;
        std::function<void(const fs::path& root)> layout;
        const char* running;
        bool installed;
        const char* current;
        std::optional<std::string> program; // versions/1.2.0/vantrel afterwards
    } cases[] = {
        {"a folder left by an install that ended early",
         [](const fs::path& root) {
             // A half-written folder with a stray file, which must be replaced as a whole.
             add_version(root, "1.2.0", "half");
             write_file(root / "versions/1.2.0/stale.txt", "stale");
         },
         "versions/1.0.0/vantrel", true, "versions/1.2.0", "new"},
        {"a link left in its place, leading out of the install",
         [](const fs::path& root) {
             // A link to ../outside in place of the folder. It must be replaced by a real folder,
             // with outside/ left as it was.
             fs::create_directory_symlink(root.parent_path() / "outside", root / "versions/1.2.0");
         },
         "versions/1.0.0/vantrel", true, "versions/1.2.0", "new"},
        {"a file left in its place",
         [](const fs::path& root) { write_file(root / "versions/1.2.0", "file"); },
         "versions/1.0.0/vantrel", true, "versions/1.2.0", "new"},
        {"the folder current leads to, run from an older folder",
         [](const fs::path& root) {
             // `current` already leads to 1.2.0, so the install counts as done and keeps the
             // folder's content: "in use" survives.
             add_version(root, "1.2.0", "in use");
             move_current(root, "versions/1.2.0");
         },
         "versions/1.0.0/vantrel", true, "versions/1.2.0", "in use"},
        {"the folder current leads to, without the program",
         [](const fs::path& root) {
             // The same case, but with no program in the folder: refused, because the folder is in
             // use.
             fs::create_directory(root / "versions/1.2.0");
             move_current(root, "versions/1.2.0");
         },
         "versions/1.0.0/vantrel", false, "versions/1.2.0", std::nullopt},
        {"the running copy's folder",
         [](const fs::path& root) { add_version(root, "1.2.0", "running"); },
         "versions/1.2.0/vantrel", false, "versions/1.0.0", "running"},
    };
    for (const auto& c : cases) {
        TempDir dir("vantrel-install");
        const fs::path root = dir / "opt";
        make_tarball_install(root);
        // outside/ exists in every case, so the link case has a real target and every case can
        // check that it stays intact.
        fs::create_directory(dir / "outside");
        write_file(dir / "outside/vantrel", "outside");
        c.layout(root);
        auto install = find_install(std::nullopt, root / c.running);
        ASSERT_TRUE(install.has_value()) << c.what << ": " << install.error();
        auto download = download_file(*install, "1.2.0");
        ASSERT_TRUE(download.has_value()) << c.what;
        update_test::write_tarball(dir / "p.tar.gz", {{Entry::Kind::File, "vantrel", "new", 0755}});
        ASSERT_TRUE(download->write(vantrel::base::as_bytes(read_file(dir / "p.tar.gz"))));

        auto installed = install_download(*install, std::move(*download), "1.2.0");
        EXPECT_EQ(installed.has_value(), c.installed)
            << c.what << ": " << (installed ? "" : installed.error());
        if (!installed) {
            // A refusal names versions/1.2.0 in one fixed sentence.
            EXPECT_EQ(installed.error(),
                      (root / "versions/1.2.0").string() + " is there already and is in use")
                << c.what;
        }
        EXPECT_EQ(fs::read_symlink(root / "current"), fs::path(c.current)) << c.what;
        const fs::path program = root / "versions/1.2.0/vantrel";
        EXPECT_EQ(fs::exists(program), c.program.has_value()) << c.what;
        if (c.program) {
            EXPECT_EQ(read_file(program), *c.program) << c.what;
        }
        // A successful install leaves a real folder without the stale file.
        if (c.installed) {
            EXPECT_FALSE(fs::is_symlink(root / "versions/1.2.0")) << c.what;
            EXPECT_FALSE(fs::exists(root / "versions/1.2.0/stale.txt")) << c.what;
        }
        EXPECT_EQ(read_file(root / "versions/1.0.0/vantrel"), "old") << c.what;
        EXPECT_EQ(read_file(dir / "outside/vantrel"), "outside") << c.what;
        // The result is compared with an empty vector, so a failure prints the leftover names.
        EXPECT_EQ(part_names(root), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(part_names(root / "versions"), std::vector<std::string>{}) << c.what;
    }
}

} // namespace
