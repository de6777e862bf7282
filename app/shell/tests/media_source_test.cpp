/*
 * Tests the media source, which turns fragmented MP4 clips into plain movies with the same frames,
 * duration and edit list. It serves other files, truncated ones and ones with damaged headers as
 * they are, and always reads back its full size. The tests also check the loopback asset server
 * that hands out those bytes: only allowed paths under its token answer, and each byte range gets
 * its status, Content-Range and Content-Length. ffprobe and ffmpeg judge the results through
 * run_output, on clips made once per program by clips(). read_all pulls a whole source through
 * read().
 */
#include "app/shell/asset_server.h"
#include "app/shell/media_source.h"
#include "clips_support.h"
#include "tests/support/temp_dir.h"
#include "libs/bundle/lib.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace vantrel::shell;

namespace {

const TestClips& clips() {
    // Made once for the whole program; the folder goes with it at exit.
    static vantrel::test::TempDir folder("vantrel-media");
    // These clips live in their own folder, apart from other test programs. The folder is declared
    // first, so it outlasts the clips.
    static TestClips c = make_test_clips(folder.path());
    return c;
}

// Sizes the buffer from size() and reads in chunks of at most 7777 bytes, so a 20000-byte source
// is read as 7777, 7777 and 4446. A failed or zero-byte read stops the loop early and leaves the
// rest as NUL bytes. Comparisons against the expected bytes then still show the short read.
std::string read_all(const MediaSource& source) {
    std::string out(std::size_t(source.size()), '\0');
    std::size_t at = 0;
    while (at < out.size()) {
        // Odd-sized reads cross the head/piece borders.
        auto n = source.read(at, out.data() + at, std::min<std::size_t>(7777, out.size() - at));
        EXPECT_TRUE(n.has_value());
        if (!n || *n == 0) {
            break;
        }
        at += *n;
    }
    return out;
}

struct Probe {
    double duration;
    long frames;
    std::string errors;
};

// Wraps the path in single quotes for the shell. Duration comes from the container and the frame
// count from decoding the first video stream, with an empty answer counting as 0. errors captures
// a full decode to the null muxer, with stderr merged into the output.
Probe probe(const fs::path& file) {
    auto q = "'" + file.string() + "'";
    std::string duration =
        run_output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q);
    std::string frames = run_output("ffprobe -v error -count_frames -select_streams v:0 "
                                    "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                    q);
    // Decoded in the file's own time base, so frames closer together than a
    // tick of the frame rate ffmpeg guesses are not taken for an error.
    std::string errors =
        run_output("ffmpeg -nostdin -v error -i " + q + " -enc_time_base -1 -f null - 2>&1");
    return {std::stod(duration), frames.empty() ? 0 : std::stol(frames), errors};
}

// True when the file's movie box announces fragments (mvex).
bool is_fragmented_mp4(const fs::path& file) {
    // Reads the whole file and lists its top-level boxes. A file whose boxes cannot be listed, or
    // that has no moov, counts as not fragmented.
    std::ifstream in(file, std::ios::binary);
    const vantrel::bundle::Bytes bytes(std::istreambuf_iterator<char>(in), {});
    using namespace vantrel::bundle;
    auto top = list_boxes(bytes, 0, bytes.size());
    const BoxEntry* moov = top ? find_box(*top, fourcc("moov")) : nullptr;
    if (moov == nullptr) {
        return false;
    }
    auto in_moov = children(bytes, *moov);
    return in_moov && find_box(*in_moov, fourcc("mvex")) != nullptr;
}

// Writes what the media source serves into a sibling file with the caller's name, so the ffmpeg
// tools can inspect the flattened movie.
fs::path flatten_to_file(const fs::path& in, const std::string& name) {
    auto source = open_media_source(in.string());
    EXPECT_TRUE(source.has_value());
    fs::path out = in.parent_path() / name;
    std::ofstream(out, std::ios::binary) << read_all(**source);
    return out;
}

struct RawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// One GET on a connection of its own with the Range header exactly as given,
// read until the server closes it: httplib's client gives up on an answer whose
// Content-Length cannot be right before showing any of it.
RawAnswer raw_get(int port, const std::string& target, const std::string& range) {
    // Sends the request by hand with Connection: close, then reads until the peer closes or 60 s
    // pass without data. The response is split at the first blank line. Header names are
    // lower-cased and leading spaces are trimmed from values, and a repeated name keeps the last
    // value. With no blank line at all, status 0 and empty headers come back.
    RawAnswer out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range +
                                    "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
        EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) {
                ADD_FAILURE() << range << ": the server neither answered nor closed";
                break;
            }
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            text.append(buf, std::size_t(n));
        }
    }
    ::close(fd);
    const auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        return out;
    }
    out.body = text.substr(end + 4);
    std::size_t line = text.find("\r\n");
    // "HTTP/1.1 " is 9 characters long, so the three characters after it are the status code.
    out.status = std::atoi(text.substr(9, 3).c_str());
    // line starts at the end of the status line. Each pass takes the text up to the next CRLF as
    // one field and stops at the blank line.
    while (line < end) {
        const std::size_t next = text.find("\r\n", line + 2);
        const std::string field = text.substr(line + 2, next - line - 2);
        line = next;
        const auto colon = field.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = field.substr(0, colon);
        for (auto& c : name) {
            c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string value = field.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out.headers[name] = value;
    }
    return out;
}

} // namespace

TEST(MediaSource, FragmentedClipsBecomePlainMoviesWithTheSameFrames) {
    const auto& c = clips();
    // The flattened file must lose its mvex, decode without errors, and keep the frame count and
    // the duration within 0.05 s. framemd5 of the copied video packets proves the samples are
    // unchanged.
    ASSERT_TRUE(is_fragmented_mp4(c.fragmented));
    Probe original = probe(c.fragmented);
    ASSERT_GT(original.frames, 300);

    fs::path flat = flatten_to_file(c.fragmented, "flat.mp4");
    EXPECT_FALSE(is_fragmented_mp4(flat));
    Probe p = probe(flat);
    EXPECT_EQ(p.errors, "");
    EXPECT_EQ(p.frames, original.frames);
    EXPECT_NEAR(p.duration, c.seconds, 0.05);
    // The samples are the very same bytes, in the same order.
    EXPECT_EQ(run_output("ffmpeg -nostdin -v error -i '" + c.fragmented.string() +
                         "' -map 0:v -c copy -f framemd5 -"),
              run_output("ffmpeg -nostdin -v error -i '" + flat.string() +
                         "' -map 0:v -c copy -f framemd5 -"));

    fs::path flat_edited = flatten_to_file(c.fragmented_edited, "flat-edited.mp4");
    Probe e = probe(flat_edited);
    EXPECT_EQ(e.errors, "");
    // A non-empty start_time from ffprobe shows that the flattened edited movie still carries a
    // start time from its edit list.
    EXPECT_NEAR(e.duration, c.edited_seconds, 0.05) << "the edit list is kept";
    EXPECT_NE(run_output("ffprobe -v error -show_entries stream=start_time -of csv=p=0 '" +
                         flat_edited.string() + "'"),
              "");
}

TEST(MediaSource, ClipCutFromTheMiddleStartsAtZero) {
    const auto& c = clips();
    Probe original = probe(c.later);
    fs::path flat = flatten_to_file(c.later, "flat-later.mp4");
    Probe p = probe(flat);
    EXPECT_EQ(p.errors, "");
    EXPECT_EQ(p.frames, original.frames);
    EXPECT_NEAR(p.duration, c.later_seconds, 0.05);
    // The flattened cut must report a start time of exactly 0.000000.
    EXPECT_EQ(run_output("ffprobe -v error -show_entries stream=start_time -of csv=p=0 '" +
                         flat.string() + "'"),
              "0.000000\n");
}

// Non-MP4 audio is served unchanged, and a missing file does not open. A fragmented file cut to
// half its size plus 3 bytes, a plain movie copied by ffmpeg, and a frag_keyframe movie all keep
// their own file size, meaning none of them is rewritten.
TEST(MediaSource, OtherFilesAreServedByteForByte) {
    const auto& c = clips();
    std::ifstream in(c.audio, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto source = open_media_source(c.audio.string());
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(read_all(**source), bytes);
    EXPECT_FALSE(open_media_source((c.audio.parent_path() / "missing.m4a").string()).has_value());
    // A file that claims fragments but is cut short is served as it is.
    fs::path cut = c.audio.parent_path() / "cut.mp4";
    std::ifstream whole(c.fragmented, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(whole)), {});
    std::ofstream(cut, std::ios::binary) << data.substr(0, data.size() / 2 + 3);
    auto cut_source = open_media_source(cut.string());
    ASSERT_TRUE(cut_source.has_value());
    EXPECT_EQ((*cut_source)->size(), data.size() / 2 + 3);
    // A plain movie (samples in its moov) is served as it is.
    fs::path flat = c.audio.parent_path() / "plain.mp4";
    run_output("ffmpeg -nostdin -v error -y -i '" + c.fragmented.string() + "' -c copy '" +
               flat.string() + "'");
    auto plain = open_media_source(flat.string());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ((*plain)->size(), fs::file_size(flat));
    // So is a fragmented movie whose moov already lists the first samples.
    fs::path mixed = c.audio.parent_path() / "mixed.mp4";
    run_output("ffmpeg -nostdin -v error -y -i '" + c.fragmented.string() +
               "' -c copy -movflags frag_keyframe '" + mixed.string() + "'");
    ASSERT_TRUE(is_fragmented_mp4(mixed));
    auto mixed_source = open_media_source(mixed.string());
    ASSERT_TRUE(mixed_source.has_value());
    EXPECT_EQ((*mixed_source)->size(), fs::file_size(mixed));
}

TEST(MediaSource, DamagedBoxesNeverReadOutsideTheFile) {
    // Bytes of the movie and fragment headers changed at random: every file
    // still opens (flattened or as it is) and reads back its whole size.
    const auto& c = clips();
    std::ifstream in(c.fragmented_edited, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::size_t> header_bytes;
    // Walks the top-level boxes by their 32-bit size and collects every byte offset of boxes other
    // than mdat, so the mutations below hit only headers. A size below 8, which covers the 0 and 1
    // forms, stops the walk, because stepping by it would loop or leave the box.
    for (std::size_t at = 0; at + 8 <= data.size();) {
        // Reads the size big-endian: the bytes 00 00 01 00 give 256.
        std::uint32_t size = (std::uint32_t(std::uint8_t(data[at])) << 24) |
                             (std::uint32_t(std::uint8_t(data[at + 1])) << 16) |
                             (std::uint32_t(std::uint8_t(data[at + 2])) << 8) |
                             std::uint8_t(data[at + 3]);
        std::string type = data.substr(at + 4, 4);
        if (type != "mdat") {
            for (std::size_t i = at; i < at + size && i < data.size(); ++i) {
                header_bytes.push_back(i);
            }
        }
        if (size < 8) {
            break;
        }
        at += size;
    }
    ASSERT_FALSE(header_bytes.empty());

    // A run that claims four billion samples without listing them.
    {
        // find gives the offset of the type. trun+4 is the version, trun+5 to trun+7 are the
        // flags, and trun+8 to trun+11 are the sample count. The last two flag bytes become 00 01,
        // leaving only the data-offset flag, and the count becomes 4294967295. The file must still
        // open at its own size.
        std::string copy = data;
        auto trun = copy.find("trun");
        ASSERT_NE(trun, std::string::npos);
        copy[trun + 6] = 0; // flags: no per-sample fields
        copy[trun + 7] = 1; // data offset only
        for (int i = 0; i < 4; ++i) {
            copy[trun + 8 + i] = char(0xff);
        }
        fs::path huge = c.audio.parent_path() / "huge-count.mp4";
        std::ofstream(huge, std::ios::binary) << copy;
        auto source = open_media_source(huge.string());
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ((*source)->size(), copy.size()) << "served as it is";
    }
    // A linear congruential generator with a fixed seed changes the same bytes on every run, and
    // the shift drops the weakest low bits.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    fs::path damaged = c.audio.parent_path() / "damaged.mp4";
    // Each of the 300 rounds changes 1 to 4 header bytes (round % 4 + 1), rewrites damaged.mp4
    // from scratch, and requires the file to open and read back exactly its size.
    for (int round = 0; round < 300; ++round) {
        std::string copy = data;
        for (int k = 0; k < 1 + round % 4; ++k) {
            copy[header_bytes[next() % header_bytes.size()]] = char(next());
        }
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << copy;
        auto source = open_media_source(damaged.string());
        ASSERT_TRUE(source.has_value()) << round;
        EXPECT_EQ(read_all(**source).size(), (*source)->size()) << round;
    }
}

TEST(AssetServer, ServesOnlyAllowedFilesWithRanges) {
    const auto& c = clips();
    auto server = AssetServer::start();
    ASSERT_TRUE(server.has_value()) << server.error();
    auto& s = **server;
    ASSERT_TRUE(s.origin().starts_with("http://127.0.0.1:"));
    std::string address = s.allow(c.fragmented);
    EXPECT_NE(address.find("clip%20fragmented%20%C3%BC.mp4"), std::string::npos) << address;
    EXPECT_EQ(encode_component("/a b/ü?#&+"), "%2Fa%20b%2F%C3%BC%3F%23%26%2B");

    auto port = std::stoi(s.origin().substr(17));
    httplib::Client client("127.0.0.1", port);
    std::string path = address.substr(address.find('/', 7));
    auto expected = read_all(**open_media_source(c.fragmented.string()));

    auto whole = client.Get(path.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, expected);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");

    auto part = client.Get(path.c_str(), {{"Range", "bytes=1000-1999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, expected.substr(1000, 1000));

    // Not allowed, a neighbour, a wrong token: nothing.
    std::string token = s.origin().substr(17);
    token = token.substr(token.find('/') + 1);
    token.pop_back(); // the trailing slash
    ASSERT_EQ(path, "/" + token + "/" + encode_component(c.fragmented.string()));
    // A query string does not stop the file from being found, and the range is still honoured.
    auto with_query = client.Get((path + "?t=1").c_str(), {{"Range", "bytes=0-9"}});
    ASSERT_TRUE(with_query);
    EXPECT_EQ(with_query->status, 206);
    std::string dir = c.fragmented.parent_path().string();
    // Every one of these must give 404. They cover a file never allowed, a path with an extra
    // character, a 32-character token of zeros, a path outside the clips, the same file reached
    // through "./", the raw unencoded path, and a cut-off percent escape.
    for (std::string other :
         {"/" + token + "/" + encode_component(c.audio.string()),
          "/" + token + "/" + encode_component(c.fragmented.string() + "x"),
          "/" + std::string(32, '0') + "/" + encode_component(c.fragmented.string()),
          "/" + token + "/" + encode_component("/etc/passwd"),
          "/" + token + "/" + encode_component(dir + "/./") +
              encode_component(c.fragmented.filename().string()),
          "/" + token + c.fragmented.string(),
          "/" + token + "/" + encode_component(c.fragmented.string()) + "%2"}) {
        auto r = client.Get(other.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << other;
    }
}

TEST(AssetServer, AnswersEachRangeWithinTheMovie) {
    const auto& c = clips();
    auto server = AssetServer::start();
    ASSERT_TRUE(server.has_value()) << server.error();
    const std::string address = (*server)->allow(c.fragmented);
    const int port = std::stoi((*server)->origin().substr(17));
    const std::string target = address.substr(address.find('/', 7));
    // The server serves the flattened movie, so the expected bytes and size come from the media
    // source and not from the file on disk.
    const auto movie = read_all(**open_media_source(c.fragmented.string()));
    const std::size_t size = movie.size();
    ASSERT_GT(size, 6000u);
    auto n = [](std::size_t v) { return std::to_string(v); };
    const std::string total = "/" + n(size);
    const std::string none = "bytes */" + n(size);

    struct Row {
        std::string range;
        int status;
        std::string content_range; // empty: no such header
        std::string content_length;
        std::string body;
    };
    // With size S, "bytes=-500" expects "bytes S-500-S-1/S" and 500 bytes. A suffix longer than
    // the movie gives the whole movie, and an end past the movie is clamped to S-1. A start at or
    // past S, and "-0", give 416 with no body.
    const Row rows[] = {
        {"bytes=99999999999999-", 416, none, "0", ""},
        {"bytes=" + n(size) + "-", 416, none, "0", ""},
        {"bytes=-0", 416, none, "0", ""},
        {"bytes=" + n(size) + "-,99999999999999-", 416, none, "0", ""},
        // httplib answers a Range it cannot read before the handler sees it.
        {"bytes=5-3", 416, "", "0", ""},
        {"bytes=-" + n(size + 1000), 206, "bytes 0-" + n(size - 1) + total, n(size), movie},
        {"bytes=1000-1999", 206, "bytes 1000-1999" + total, "1000", movie.substr(1000, 1000)},
        {"bytes=-500", 206, "bytes " + n(size - 500) + "-" + n(size - 1) + total, "500",
         movie.substr(size - 500)},
        {"bytes=1000-", 206, "bytes 1000-" + n(size - 1) + total, n(size - 1000),
         movie.substr(1000)},
        {"bytes=" + n(size - 1) + "-", 206, "bytes " + n(size - 1) + "-" + n(size - 1) + total, "1",
         movie.substr(size - 1)},
        {"bytes=" + n(size - 100) + "-" + n(size + 5000), 206,
         "bytes " + n(size - 100) + "-" + n(size - 1) + total, "100", movie.substr(size - 100)},
        // Several ranges are answered with the whole movie.
        {"bytes=0-9," + n(size) + "-", 200, "", n(size), movie},
    };
    for (const auto& row : rows) {
        // raw_get is used because some rows expect answers that httplib's client would reject. A
        // missing header compares as an empty string.
        const RawAnswer got = raw_get(port, target, row.range);
        EXPECT_EQ(got.status, row.status) << row.range;
        EXPECT_EQ(got.headers.contains("content-range") ? got.headers.at("content-range") : "",
                  row.content_range)
            << row.range;
        EXPECT_EQ(got.headers.contains("content-length") ? got.headers.at("content-length") : "",
                  row.content_length)
            << row.range;
        // EXPECT_TRUE with the sizes in the message keeps a mismatch from printing the whole
        // movie.
        EXPECT_TRUE(got.body == row.body)
            << row.range << ": " << got.body.size() << " bytes, not " << row.body.size();
    }
}
