#pragma once
// The video's way into Linear's file storage: fileUpload hands out a signed
// address, and the bytes go there in one PUT, streamed in 64 KiB slices with
// progress events. The key never travels with the PUT.

#include "libs/jira/upload.h"
#include "libs/linear/client.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::linear {

/// The PUT's own limit in place of the client's usual 30 s.
inline constexpr std::chrono::seconds kLinearUploadLimit{900};
/// Characters of a refusing storage answer that are read.
inline constexpr std::size_t kStorageAnswerChars = 2000;

/// Stores the video and gives the public link of the stored file.
std::expected<std::string, LinearError>
upload_linear_video(const LinearClient& client, const std::string& file_name,
                    const std::string& content_type,
                    std::shared_ptr<const std::vector<std::uint8_t>> video,
                    std::shared_ptr<jira::ProgressReporter> reporter);

} // namespace vantrel::linear
