/*
 * Asks Linear's fileUpload mutation for a storage slot, checks the slot's upload address, public
 * link and extra headers, then streams the video there in one PUT and returns the public link.
 * Every check runs before the PUT is sent, so a bad slot ends the upload with no bytes sent and no
 * progress reported. The PUT is built with no authorization header of its own; its headers are the
 * content type, the caching rule, the slot's headers in their order and the length.
 */
#include "libs/linear/upload.h"

#include "libs/linear/records.h"

namespace vantrel::linear {

std::expected<std::string, LinearError>
upload_linear_video(const LinearClient& client, const std::string& file_name,
                    const std::string& content_type,
                    std::shared_ptr<const std::vector<std::uint8_t>> video,
                    std::shared_ptr<jira::ProgressReporter> reporter) {
    const std::uint64_t size = video->size();
    const nlohmann::ordered_json variables = {
        {"contentType", content_type}, {"filename", file_name}, {"size", size}};
    auto made =
        graphql_post<Made<File>>(client, kFileUploadMutation, variables, decode_file_upload);
    if (!made) {
        return std::unexpected(std::move(made.error()));
    }
    // A reply without success, or without an uploadFile, counts as a refusal rather than a bad
    // answer.
    if (!made->success || !made->object) {
        return std::unexpected(LinearError::rejected({"it would not take the video"}));
    }
    const File& file = *made->object;
    const auto target = http::Url::parse(file.upload_url);
    // A relative address such as "storage/x" fails to parse; "http" fails the exact scheme check.
    if (!target || target->scheme() != "https") {
        return std::unexpected(
            LinearError::bad_answer("Linear sent back an address that can't be used"));
    }
    if (!file.asset_url.starts_with("https://")) {
        return std::unexpected(
            LinearError::bad_answer("Linear sent back a link that can't be used"));
    }

    // Content-Type leads, named here so that the transport does not add the
    // body's type after the others.
    http::Request request{.method = http::Method::Put, .url = target->text()};
    request.headers.push_back({"Content-Type", content_type});
    request.headers.push_back({"Cache-Control", "public, max-age=31536000"});
    for (const Header& h : file.headers) {
        // Each slot header is checked before it is added, so a value containing CR LF cannot
        // inject extra header lines.
        if (!http::is_header_name(h.key) || !http::is_header_value(h.value)) {
            return std::unexpected(
                LinearError::bad_answer("Linear sent back a header that can't be used"));
        }
        request.headers.push_back({h.key, h.value});
    }
    // Added last, after the slot's headers, which fixes the order the storage sees.
    request.headers.push_back({"Content-Length", std::to_string(size)});
    request.limits.connect = kLinearConnectLimit;
    request.limits.total = kLinearUploadLimit;
    request.body = http::Body{content_type, jira::upload_stream(video, std::move(reporter))};

    auto sent = client.http().send(request);
    // An error with no head means no status line ever arrived; with a head, the storage's answer
    // is judged by its status.
    if (!sent && !sent.error().head) {
        return std::unexpected(linear_transport_error(sent.error()));
    }
    // The storage answered even when the body of its answer broke off: that
    // body counts as empty.
    const http::Response answer = sent ? std::move(*sent) : std::move(*sent.error().head);
    if (answer.status >= 200 && answer.status <= 299) {
        return file.asset_url;
    }
    const std::string text = http::body_text(answer);
    // Only the first kStorageAnswerChars characters of the refusing body reach the classifier.
    return std::unexpected(classify_linear_answer(answer.status, std::nullopt,
                                                  first_chars(text, kStorageAnswerChars)));
}

} // namespace vantrel::linear
