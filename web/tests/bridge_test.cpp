/*
 * Tests the page bridge: both message shapes and the one refusal text for everything else, the
 * start script's JSON escaping, and the file address encoding and decoding shared with the page,
 * including targets that must be refused.
 */
#include "web/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel::web;

TEST(Bridge, ReadsTheTwoMessageShapes) {
    const auto call = parse_page_message(R"({"cmd":"set_buffer_seconds","args":{"seconds":30}})");
    ASSERT_TRUE(call.has_value());
    const auto* command = std::get_if<CommandMessage>(&*call);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->name, "set_buffer_seconds");
    EXPECT_EQ(command->args, nlohmann::json({{"seconds", 30}}));

    const auto bare = parse_page_message(R"({"cmd":"overview"})");
    ASSERT_TRUE(bare.has_value());
    // A message without "args" still carries an empty object.
    EXPECT_EQ(std::get<CommandMessage>(*bare).args, nlohmann::json::object());

    const auto op =
        parse_page_message(R"({"op":"event.listen","args":{"event":"new-clip","id":3}})");
    ASSERT_TRUE(op.has_value());
    const auto* shell = std::get_if<ShellOpMessage>(&*op);
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->op, "event.listen");
    EXPECT_EQ(shell->args.at("event"), "new-clip");
}

TEST(Bridge, RefusesAnythingElseWithOneSentence) {
    // Cases: empty and broken JSON, JSON that is not an object, neither or both of "cmd" and "op",
    // and non-string names. A null "op" counts as present, so it fails only the string check. Also
    // an "args" that is not an object, and text after the object.
    for (const char* text :
         {"", "null", "[]", "\"overview\"", "{", R"({"args":{}})", R"({"cmd":"a","op":"b"})",
          R"({"cmd":5})", R"({"op":null})", R"({"cmd":"overview","args":[1]})",
          R"({"cmd":"overview","args":"x"})", R"({"cmd":"overview"} trailing)"}) {
        const auto result = parse_page_message(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), kUnreadableMessage) << text;
    }
}

TEST(Bridge, DocumentStartScriptCarriesTheBaseAsJson) {
    EXPECT_EQ(document_start_script("http://127.0.0.1:4000/abc"),
              R"(window.__vantrel = Object.freeze({"assetBase":"http://127.0.0.1:4000/abc"});)");
    // Text that could end the string is escaped, never pasted into the script.
    EXPECT_EQ(document_start_script("x\"});alert(1);//"),
              R"(window.__vantrel = Object.freeze({"assetBase":"x\"});alert(1);//"});)");
}

// The same cases as the page's fileAddress tests: both sides agree.
TEST(Bridge, FileAddressesRoundTrip) {
    const std::string base = "http://127.0.0.1:41234/0123456789abcdef0123456789abcdef";
    // The '+', '&', '=' and '%' case shows each is encoded, '%' as %25, and decoded back to
    // itself; the last case keeps unreserved punctuation unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/tess/Videos/Vantrel/clip.mp4", "%2Fhome%2Ftess%2FVideos%2FVantrel%2Fclip.mp4"},
        {"/home/tess/Videos/Vantrel 2026-12-14 at 14.05.03.mp4",
         "%2Fhome%2Ftess%2FVideos%2FVantrel%202026-12-14%20at%2014.05.03.mp4"},
        {"/tmp/vantrel-voice-42/t\xC3\xA4ke #1?.m4a",
         "%2Ftmp%2Fvantrel-voice-42%2Ft%C3%A4ke%20%231%3F.m4a"},
        {"/x/a+b&c=d%20e.mp4", "%2Fx%2Fa%2Bb%26c%3Dd%2520e.mp4"},
        {"/x/\xE6\x97\xA5\xE6\x9C\xAC.mp4", "%2Fx%2F%E6%97%A5%E6%9C%AC.mp4"},
        {"/x/(it's)!~*.mp4", "%2Fx%2F(it's)!~*.mp4"},
    };
    for (const auto& [path, encoded] : cases) {
        // The base is given with a trailing slash to check that it is dropped; the target is the
        // address without scheme, host and port.
        const auto address = file_address(base + "/", path);
        EXPECT_EQ(address, base + "/file/" + encoded) << path;
        const auto target = address.substr(std::string("http://127.0.0.1:41234").size());
        EXPECT_EQ(file_path_from_target(target, "0123456789abcdef0123456789abcdef"), path) << path;
        // The query is cut before decoding, so "?t=3" gives the same path.
        EXPECT_EQ(file_path_from_target(target + "?t=3", "0123456789abcdef0123456789abcdef"), path);
    }
}

TEST(Bridge, FileTargetsThatAreRefused) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const std::string prefix = "/" + token + "/file/";
    // In turn: missing token or file part, a wrong or shortened token, an empty token segment, and
    // a raw slash in the segment. Then a path that is not absolute once decoded, cut or bad
    // escapes, an encoded NUL, and a full address given instead of a target.
    const std::vector<std::string> targets = {
        std::string("/"),
        "/" + token,
        "/" + token + "/file/",
        "/" + token + "/files/%2Fa",
        "/wrongtoken0000000000000000000000/file/%2Fa",
        "/" + token.substr(1) + "/file/%2Fa",
        "//file/%2Fa",
        prefix + "/etc/passwd",  // a raw slash: not one segment
        prefix + "%2Fa/b",       // likewise
        prefix + "etc%2Fpasswd", // not absolute
        prefix + "%2Fa%2",       // cut escape
        prefix + "%2Fa%zz",      // bad escape
        prefix + "%2Fa%00b",     // NUL
        "http://127.0.0.1/" + token + "/file/%2Fa",
    };
    for (const auto& target : targets) {
        EXPECT_EQ(file_path_from_target(target, token), std::nullopt) << target;
    }
    // An empty token is refused even when the target's token segment is empty too.
    EXPECT_EQ(file_path_from_target("//file/%2Fa", ""), std::nullopt);
    // Decoded exactly once: an encoded escape stays an escape.
    EXPECT_EQ(file_path_from_target(prefix + "%2Fa%252Fb", token), "/a%2Fb");
}
