// GitHub's answers as the client reads them: the records of successful
// answers and the messages and statuses of error answers.
#include "libs/base/strict_json.h"
#include "libs/github/errors.h"
#include "libs/github/records.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The same bytes are tried twice: as JSON records when they parse, and always as the body of an
// error answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto json = vantrel::base::parse_strict_json(text)) {
        (void)vantrel::github::read_user(*json);
        (void)vantrel::github::read_repo(*json);
        // A summary is built only from an issue that was read successfully.
        if (auto issue = vantrel::github::read_issue(*json)) {
            (void)vantrel::github::summary_json(vantrel::github::summarize(*issue));
        }
    }
    vantrel::http::Response answer;
    // The status is 300 plus the first byte modulo 230, so 300 to 529; a byte of 42 gives 342, and
    // empty input gives 422.
    answer.status = size > 0 ? static_cast<std::uint16_t>(300 + data[0] % 230) : 422;
    // The Retry-After and X-RateLimit-Remaining values are the first 8 and 2 input bytes, or fewer
    // when the input is shorter, so the error reader meets arbitrary header texts.
    answer.headers = {{"Content-Type", "application/json; charset=utf-8"},
                      {"Retry-After", std::string(text.substr(0, 8))},
                      {"X-RateLimit-Remaining", std::string(text.substr(0, 2))}};
    answer.body = std::string(text);
    (void)vantrel::github::github_error_text(vantrel::github::error_from_answer(answer));
    return 0;
}
