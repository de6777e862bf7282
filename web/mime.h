#pragma once

#include <string_view>

namespace vantrel::web {

// The media type for a file name by its extension ("application/octet-stream"
// when unknown).
std::string_view mime_for(std::string_view file_name);

} // namespace vantrel::web
