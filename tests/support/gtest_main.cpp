// The main of every test program. A test program holds the tests of several
// files of one folder; --vantrel-file=NAME runs only those of the file NAME,
// so that each file's tests run in a process of their own, as CTest starts them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The filter naming every test defined in `file`; empty when there is none.
std::string filter_for(std::string_view file) {
    std::string filter;
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto* suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) {
            const auto* info = suite->GetTestInfo(j);
            if (file_name(info->file()) == file) {
                filter += filter.empty() ? "" : ":";
                filter += std::string(suite->name()) + "." + info->name();
            }
        }
    }
    return filter;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    constexpr std::string_view option = "--vantrel-file=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with(option)) {
            continue;
        }
        const std::string_view file = arg.substr(option.size());
        const std::string filter = filter_for(file);
        if (filter.empty()) {
            std::fprintf(stderr, "no tests in %.*s\n", static_cast<int>(file.size()), file.data());
            return 1;
        }
        // A filter given on the command line is the caller's choice and stays.
        if (std::string(GTEST_FLAG_GET(filter)) == "*") {
            GTEST_FLAG_SET(filter, filter);
        }
    }
    return RUN_ALL_TESTS();
}
