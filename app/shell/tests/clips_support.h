#pragma once
// Test clips as the program writes them: real capture segments put together by
// the clip assembly (fragmented MP4, with and without an edit list, a cut from
// the middle of the buffer) and an AAC .m4a.

#include <filesystem>
#include <string>

struct TestClips {
    std::filesystem::path fragmented;        // every fragment, no edit list
    std::filesystem::path fragmented_edited; // cut 1.5 s into the third fragment: edit list
    std::filesystem::path audio;             // AAC in .m4a, 5 s
    std::filesystem::path later;             // the fragments after the first two, rebased
    double later_seconds = 0;
    double seconds = 0;        // whole length of the fragmented clip
    double edited_seconds = 0; // length of the edited clip
    double edited_from = 0;    // where in the whole clip the edited one begins
};

inline constexpr double kPreRoll = 1.5;

/// Makes the clips once per process inside `dir`.
TestClips make_test_clips(const std::filesystem::path& dir);

/// Runs a command line and gives its standard output.
std::string run_output(const std::string& command);
