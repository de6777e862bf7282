// Linear's answers are outside bytes: the failed-answer reader and the
// decoders of every document's data member must take anything.

#include "libs/linear/errors.h"
#include "libs/linear/records.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::linear;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)linear_error_text(classify_linear_answer(size > 0 ? 400 + data[0] : 200, 5, text));
    const auto parsed = parse_answer_json(text);
    if (!parsed) {
        return 0;
    }
    const auto& d = parsed->is_object() && parsed->contains("data") ? (*parsed)["data"] : *parsed;
    (void)decode_viewer(d);
    (void)decode_teams(d);
    (void)decode_issue(d);
    (void)decode_team_issues(d);
    (void)decode_search_issues(d);
    (void)decode_issue_create(d);
    (void)decode_comment_create(d);
    (void)decode_file_upload(d);
    return 0;
}
