#pragma once
// Test clips as the program writes them: fragmented MP4 from real capture
// segments, with and without an edit list, and an AAC .m4a.

#include <filesystem>
#include <string>

struct TestClips {
    std::filesystem::path fragmented;        // init + fragments, no edit list
    std::filesystem::path fragmented_edited; // the same with a 1.5 s pre-roll cut by elst
    std::filesystem::path audio;             // AAC in .m4a, 5 s
    std::filesystem::path later;             // init + the fragments after the first two
    double later_seconds = 0;
    double seconds = 0; // whole length of the fragmented clip
};

inline constexpr double kPreRoll = 1.5;

/// Makes the clips once per process inside `dir`.
TestClips make_test_clips(const std::filesystem::path& dir);

/// Runs a command line and gives its standard output.
std::string run_output(const std::string& command);
