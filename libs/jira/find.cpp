/*
 * Turns what the tester types into the body of a ticket search. `suggest_words` splits the text
 * into runs of word characters, keeping the first six and cutting each one to 40 characters.
 * `suggest_search_body` then builds the JQL from those words. With no words it lists the recent
 * tickets whose keys read back unchanged, and failing that the user's own open tickets. Recent ids
 * that are plain unsigned decimals go along as reconcileIssues.
 */
#include "libs/jira/find.h"

#include "libs/base/utf8.h"
#include "libs/jira/keys.h"

namespace vantrel::jira {
namespace {

// Runs after the sixth are still scanned but dropped by `finish`.
constexpr std::size_t kWords = 6;
// Counted in decoded characters rather than bytes, so a word keeps whole UTF-8 sequences.
constexpr std::size_t kWordChars = 40;

bool word_char(char32_t c) {
    return c == U'_' || c == U'.' || base::is_alphanumeric(c);
}

} // namespace

std::vector<std::string> suggest_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    std::size_t chars = 0;
    bool only_marks = true;
    // A run made only of "_" and "." is discarded, so "..." or "__" never becomes a search word.
    // The state is reset either way, so the next run starts fresh.
    auto finish = [&] {
        if (!word.empty() && !only_marks && words.size() < kWords) {
            words.push_back(word);
        }
        word.clear();
        chars = 0;
        only_marks = true;
    };
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = base::decode_utf8_at(text, i, c);
        // A byte that does not decode advances by one and ends the current run, because the `n >
        // 0` test fails.
        const std::size_t step = n == 0 ? 1 : n;
        if (n > 0 && word_char(c)) {
            // Characters past the limit are skipped but still counted, so a long run yields one
            // cut word rather than several pieces.
            if (chars < kWordChars) {
                word.append(text.substr(i, step));
            }
            ++chars;
            only_marks = only_marks && (c == U'_' || c == U'.');
        } else {
            finish();
        }
        i += step;
    }
    finish();
    return words;
}

Json suggest_search_body(std::string_view typed, const std::vector<RecentTicket>& recent) {
    const auto words = suggest_words(base::trim(typed));
    std::string jql;
    if (!words.empty()) {
        for (const auto& w : words) {
            // For example, the words "crash" and "login" give `summary ~ "crash*" AND summary ~
            // "login*"`.
            jql += (jql.empty() ? "" : " AND ") + std::string("summary ~ \"") + w + "*\"";
        }
    } else {
        std::string keys;
        for (const auto& r : recent) {
            // Only keys that are already in normal form are used, so no other text from the
            // settings enters the JQL.
            if (parse_ticket_key(r.key) == r.key) {
                keys += (keys.empty() ? "" : ", ") + r.key;
            }
        }
        jql = keys.empty() ? "(assignee = currentUser() OR reporter = currentUser()) AND "
                             "statusCategory != Done"
                           : "key in (" + keys + ")";
    }
    jql += " ORDER BY updated DESC";
    Json body = {{"jql", jql}, {"fields", Json::array({"summary", "status"})}, {"maxResults", 8}};
    Json ids = Json::array();
    for (const auto& r : recent) {
        if (auto id = base::unsigned_decimal(r.id)) {
            ids.push_back(*id);
        }
    }
    if (!ids.empty()) {
        body["reconcileIssues"] = ids;
    }
    return body;
}

} // namespace vantrel::jira
