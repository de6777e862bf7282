// Jira's and Atlassian's answers as the client reads them: every record of a
// successful answer (a create form down to its field descriptors), the token
// and site answers of the sign-in, and the errors of failed answers.
#include "libs/jira/errors.h"
#include "libs/jira/fields.h"
#include "libs/jira/oauth.h"
#include "libs/jira/records.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::jira;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)read_user(text);
    (void)read_issue(text);
    (void)read_search(text);
    (void)read_issue_types(text);
    (void)read_project_page(text);
    (void)read_attachment_meta(text);
    (void)read_created(text);
    if (auto page = read_field_page(text)) {
        const RequiredFields required = descriptors_from_metadata(*page);
        for (const auto& field : required.fields) {
            (void)descriptor_json(field);
        }
    }
    (void)read_tokens(text);
    (void)read_sites(text);
    const auto status = static_cast<std::uint16_t>(size > 0 ? 200 + data[0] % 400 : 400);
    (void)error_message(classify_answer(status, std::nullopt, text));
    (void)error_message(classify_token_answer(status, text, size > 1 && data[1] % 2 == 0));
    return 0;
}
