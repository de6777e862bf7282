#include "libs/update/install.h"

#include "tarball_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vantrel::update;
using update_test::Entry;
using vantrel::test::read_file;
using vantrel::test::TempDir;
using vantrel::test::write_file;

// root/versions/1.0.0/vantrel with root/current -> versions/1.0.0.
fs::path make_tarball_install(const fs::path& root) {
    fs::create_directories(root / "versions/1.0.0");
    write_file(root / "versions/1.0.0/vantrel", "old");
    fs::permissions(root / "versions/1.0.0/vantrel", fs::perms(0755));
    fs::create_directory_symlink("versions/1.0.0", root / "current");
    return root / "versions/1.0.0/vantrel";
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

    auto image = find_install((dir / "Vantrel.AppImage").string(), dir / "build/vantrel");
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(restart_program(*image), dir / "Vantrel.AppImage");
    EXPECT_EQ(package_format(*image), PackageFormat::AppImage);

    auto tarball = find_install(std::nullopt, program);
    ASSERT_TRUE(tarball.has_value()) << tarball.error();
    EXPECT_EQ(restart_program(*tarball), dir / "opt/current/vantrel");
    EXPECT_EQ(package_format(*tarball), PackageFormat::Tarball);
    // An empty $APPIMAGE is no AppImage.
    EXPECT_TRUE(find_install(std::string(), program).has_value());

    const std::pair<std::optional<std::string>, fs::path> refused[] = {
        {std::nullopt, dir / "build/vantrel"},
        {std::nullopt, "/usr/bin/vantrel"},
        {(dir / "missing.AppImage").string(), program},
        {"Vantrel.AppImage", program},
    };
    for (const auto& [appimage, path] : refused) {
        auto found = find_install(appimage, path);
        ASSERT_FALSE(found.has_value()) << path;
        EXPECT_TRUE(found.error().starts_with("Vantrel cannot update itself: ")) << found.error();
    }
    EXPECT_NE(find_install(std::nullopt, "/usr/bin/vantrel").error().find("package manager"),
              std::string::npos);
}

TEST(Install, RefusesAFolderItCannotWrite) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write to every folder";
    }
    TempDir dir("vantrel-install");
    fs::create_directory(dir / "ro");
    write_file(dir / "ro/Vantrel.AppImage", "image");
    const fs::path program = make_tarball_install(dir / "opt");
    fs::permissions(dir / "ro", fs::perms(0555));
    fs::permissions(dir / "opt", fs::perms(0555));
    auto image = find_install((dir / "ro/Vantrel.AppImage").string(), program);
    auto tarball = find_install(std::nullopt, program);
    fs::permissions(dir / "ro", fs::perms(0755));
    fs::permissions(dir / "opt", fs::perms(0755));
    ASSERT_FALSE(image.has_value());
    ASSERT_FALSE(tarball.has_value());
    EXPECT_NE(image.error().find("may not write to " + (dir / "ro").string()), std::string::npos);
    EXPECT_NE(tarball.error().find("may not write to " + (dir / "opt").string()),
              std::string::npos);
}

TEST(Install, ReplacesTheAppImageByRename) {
    TempDir dir("vantrel-install");
    write_file(dir / "Vantrel.AppImage", "old");
    fs::permissions(dir / "Vantrel.AppImage", fs::perms(0755));
    const Install install = AppImageInstall{dir / "Vantrel.AppImage"};
    auto download = download_file(install, "1.2.0");
    ASSERT_TRUE(download.has_value()) << download.error();
    struct stat st {};
    ASSERT_EQ(::stat(download->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "nobody else reads or runs it before it is checked";
    EXPECT_EQ(download->path().parent_path(), dir.path());
    EXPECT_TRUE(download->path().filename().string().starts_with(".Vantrel.AppImage."));
    ASSERT_TRUE(download->write(vantrel::base::as_bytes("new")).has_value());

    auto installed = install_download(install, std::move(*download), "1.2.0");
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(read_file(dir / "Vantrel.AppImage"), "new");
    ASSERT_EQ(::stat((dir / "Vantrel.AppImage").c_str(), &st), 0);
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
    update_test::write_tarball(dir / "p.tar.gz", {{Entry::Kind::File, "vantrel", "new", 0755},
                                                  {Entry::Kind::File, "NOTICES.txt", "n"}});
    ASSERT_TRUE(download->write(vantrel::base::as_bytes(read_file(dir / "p.tar.gz"))));

    auto installed = install_download(*install, std::move(*download), "1.2.0");
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(fs::read_symlink(dir / "opt/current"), "versions/1.2.0");
    EXPECT_EQ(read_file(dir / "opt/current/vantrel"), "new");
    EXPECT_EQ(read_file(dir / "opt/versions/1.0.0/vantrel"), "old") << "the running one stays";
    EXPECT_TRUE(part_names(dir / "opt").empty());
    EXPECT_TRUE(part_names(dir / "opt/versions").empty());
}

TEST(Install, AFailedTarballInstallLeavesNothingBehind) {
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
        EXPECT_EQ(fs::read_symlink(dir / "opt/current"), "versions/1.0.0") << what;
        EXPECT_TRUE(part_names(dir / "opt/versions").empty()) << what;
        EXPECT_FALSE(fs::exists(dir / "opt/versions/1.2.0")) << what;
        EXPECT_FALSE(fs::exists(dir / "opt/x")) << what;
    }
}

} // namespace
