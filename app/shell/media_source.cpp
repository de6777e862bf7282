#include "app/shell/media_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace vantrel::shell {

namespace {

// An open descriptor, closed with its owner.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool read_exact(int fd, std::uint64_t offset, char* out, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n <= 0) {
            return false;
        }
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t be32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
           u[3];
}
std::uint64_t be64(const char* p) {
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}
void put32(std::string& s, std::uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, std::uint32_t(v >> 32));
    put32(s, std::uint32_t(v));
}
void set32(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = char(v >> 24);
    s[at + 1] = char(v >> 16);
    s[at + 2] = char(v >> 8);
    s[at + 3] = char(v);
}
void set64(std::string& s, std::size_t at, std::uint64_t v) {
    set32(s, at, std::uint32_t(v >> 32));
    set32(s, at + 4, std::uint32_t(v));
}
std::string box(const char* type, const std::string& payload) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(payload.size() + 8));
    out.append(type, 4);
    out += payload;
    return out;
}
std::string full_box(const char* type, std::uint8_t version, std::uint32_t flags,
                     const std::string& payload) {
    std::string head;
    put32(head, (std::uint32_t(version) << 24) | (flags & 0xffffff));
    return box(type, head + payload);
}

// One box inside a byte range held in memory.
struct Box {
    std::string type;
    std::size_t start;  // of the header
    std::size_t header; // header length
    std::size_t size;   // whole box
    std::string_view body(std::string_view data) const {
        return data.substr(start + header, size - header);
    }
    std::string_view whole(std::string_view data) const { return data.substr(start, size); }
};

std::optional<std::vector<Box>> children(std::string_view data) {
    std::vector<Box> out;
    std::size_t off = 0;
    while (off < data.size()) {
        if (data.size() - off < 8) {
            return std::nullopt;
        }
        std::uint64_t size = be32(data.data() + off);
        std::size_t header = 8;
        if (size == 1) {
            if (data.size() - off < 16) {
                return std::nullopt;
            }
            size = be64(data.data() + off + 8);
            header = 16;
        } else if (size == 0) {
            size = data.size() - off;
        }
        if (size < header || size > data.size() - off) {
            return std::nullopt;
        }
        out.push_back({std::string(data.substr(off + 4, 4)), off, header, std::size_t(size)});
        off += size;
    }
    return out;
}

const Box* find(const std::vector<Box>& boxes, const char* type) {
    for (const auto& b : boxes) {
        if (b.type == type) {
            return &b;
        }
    }
    return nullptr;
}

// A top-level box of the file, seen through its header.
struct TopBox {
    std::string type;
    std::uint64_t start;
    std::uint64_t header;
    std::uint64_t size;
};

std::optional<std::vector<TopBox>> top_boxes(int fd, std::uint64_t file_size) {
    std::vector<TopBox> out;
    std::uint64_t off = 0;
    while (off < file_size) {
        if (file_size - off < 8) {
            return std::nullopt;
        }
        char h[16];
        if (!read_exact(fd, off, h, 8)) {
            return std::nullopt;
        }
        std::uint64_t size = be32(h);
        std::uint64_t header = 8;
        if (size == 1) {
            if (file_size - off < 16 || !read_exact(fd, off + 8, h + 8, 8)) {
                return std::nullopt;
            }
            size = be64(h + 8);
            header = 16;
        } else if (size == 0) {
            size = file_size - off;
        }
        if (size < header || size > file_size - off) {
            return std::nullopt;
        }
        out.push_back({std::string(h + 4, 4), off, header, size});
        off += size;
    }
    return out;
}

class PlainFile : public MediaSource {
  public:
    PlainFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::expected<std::size_t, std::string> read(std::uint64_t offset, char* out,
                                                 std::size_t length) const override {
        if (offset >= size_) {
            return 0;
        }
        length = std::size_t(std::min<std::uint64_t>(length, size_ - offset));
        if (!read_exact(fd_.get(), offset, out, length)) {
            return std::unexpected(std::string("the file could not be read"));
        }
        return length;
    }

  private:
    Fd fd_;
    std::uint64_t size_;
};

// A piece of the flattened file that comes from the source file.
struct Piece {
    std::uint64_t out_offset;
    std::uint64_t src_offset;
    std::uint64_t length;
};

class FlatFile : public MediaSource {
  public:
    FlatFile(int fd, std::string head, std::vector<Piece> pieces, std::uint64_t size)
        : fd_(fd), head_(std::move(head)), pieces_(std::move(pieces)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::expected<std::size_t, std::string> read(std::uint64_t offset, char* out,
                                                 std::size_t length) const override {
        std::size_t done = 0;
        while (done < length && offset < size_) {
            if (offset < head_.size()) {
                std::size_t n = std::min<std::size_t>(length - done, head_.size() - offset);
                std::memcpy(out + done, head_.data() + offset, n);
                done += n;
                offset += n;
                continue;
            }
            auto it =
                std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                 [](std::uint64_t o, const Piece& p) { return o < p.out_offset; });
            if (it == pieces_.begin()) {
                return std::unexpected(std::string("the file could not be read"));
            }
            const Piece& p = *(it - 1);
            std::uint64_t within = offset - p.out_offset;
            std::size_t n = std::size_t(std::min<std::uint64_t>(length - done, p.length - within));
            if (!read_exact(fd_.get(), p.src_offset + within, out + done, n)) {
                return std::unexpected(std::string("the file could not be read"));
            }
            done += n;
            offset += n;
        }
        return done;
    }

  private:
    Fd fd_;
    std::string head_;
    std::vector<Piece> pieces_;
    std::uint64_t size_;
};

struct Sample {
    std::uint32_t duration;
    std::uint32_t size;
    bool sync;
    std::int32_t cto;
};
struct Chunk {
    std::uint64_t src_offset;
    std::uint32_t samples;
    std::uint32_t description;
    std::uint64_t length;
    std::uint64_t out_offset = 0;
};
struct Track {
    std::uint32_t id = 0;
    std::uint32_t timescale = 1;
    std::uint32_t def_description = 1, def_duration = 0, def_size = 0, def_flags = 0;
    std::vector<Sample> samples;
    std::vector<Chunk> chunks;
    std::optional<std::uint64_t> first_decode_time;
    std::uint64_t decode_end = 0; // running decode time, relative to the first
};

std::uint64_t media_duration(const Track& t) {
    std::uint64_t d = 0;
    for (const auto& s : t.samples) {
        d += s.duration;
    }
    return d;
}

// Reads one traf into its track; `moof_start` is the fragment's first byte.
bool read_traf(std::string_view traf, std::uint64_t moof_start, std::uint64_t file_size,
               std::map<std::uint32_t, Track>& tracks) {
    auto kids = children(traf);
    if (!kids) {
        return false;
    }
    const Box* tfhd = find(*kids, "tfhd");
    if (!tfhd) {
        return false;
    }
    auto h = tfhd->body(traf);
    if (h.size() < 8) {
        return false;
    }
    std::uint32_t flags = be32(h.data()) & 0xffffff;
    auto it = tracks.find(be32(h.data() + 4));
    if (it == tracks.end()) {
        return false;
    }
    Track& t = it->second;
    std::size_t p = 8;
    std::uint64_t base = moof_start;
    std::uint32_t description = t.def_description, dur = t.def_duration, size = t.def_size,
                  sflags = t.def_flags;
    auto need = [&](std::size_t n) { return h.size() >= p + n; };
    if (flags & 0x1) {
        if (!need(8)) {
            return false;
        }
        base = be64(h.data() + p);
        p += 8;
    }
    if (flags & 0x2) {
        if (!need(4)) {
            return false;
        }
        description = be32(h.data() + p);
        p += 4;
    }
    if (flags & 0x8) {
        if (!need(4)) {
            return false;
        }
        dur = be32(h.data() + p);
        p += 4;
    }
    if (flags & 0x10) {
        if (!need(4)) {
            return false;
        }
        size = be32(h.data() + p);
        p += 4;
    }
    if (flags & 0x20) {
        if (!need(4)) {
            return false;
        }
        sflags = be32(h.data() + p);
        p += 4;
    }
    if (const Box* tfdt = find(*kids, "tfdt")) {
        auto b = tfdt->body(traf);
        if (b.size() < 8) {
            return false;
        }
        std::uint64_t time =
            b[0] == 1 ? (b.size() >= 12 ? be64(b.data() + 4) : 0) : be32(b.data() + 4);
        if (!t.first_decode_time) {
            t.first_decode_time = time;
        } else if (time >= *t.first_decode_time) {
            // A gap between fragments lengthens the last sample before it.
            std::uint64_t at = time - *t.first_decode_time;
            if (at > t.decode_end && !t.samples.empty()) {
                t.samples.back().duration += std::uint32_t(at - t.decode_end);
                t.decode_end = at;
            }
        }
    }
    std::uint64_t next_data = base;
    for (const auto& k : *kids) {
        if (k.type != "trun") {
            continue;
        }
        auto r = k.body(traf);
        if (r.size() < 8) {
            return false;
        }
        std::uint8_t version = std::uint8_t(r[0]);
        std::uint32_t rflags = be32(r.data()) & 0xffffff;
        std::uint32_t count = be32(r.data() + 4);
        std::size_t q = 8;
        std::uint64_t data = next_data;
        if (rflags & 0x1) {
            if (r.size() < q + 4) {
                return false;
            }
            data = base + std::int64_t(std::int32_t(be32(r.data() + q)));
            q += 4;
        }
        std::optional<std::uint32_t> first_flags;
        if (rflags & 0x4) {
            if (r.size() < q + 4) {
                return false;
            }
            first_flags = be32(r.data() + q);
            q += 4;
        }
        std::size_t per = 4 * (((rflags >> 8) & 1) + ((rflags >> 9) & 1) + ((rflags >> 10) & 1) +
                               ((rflags >> 11) & 1));
        if (per > 0 && count > (r.size() - q) / per) {
            return false;
        }
        // Without per-sample fields the count is bounded by the file itself.
        if (per == 0 && count > 0 && (size == 0 || std::uint64_t(count) * size > file_size)) {
            return false;
        }
        Chunk chunk{data, 0, description, 0};
        for (std::uint32_t i = 0; i < count; ++i) {
            Sample s{dur, size, false, 0};
            std::uint32_t f = (i == 0 && first_flags) ? *first_flags : sflags;
            if (rflags & 0x100) {
                s.duration = be32(r.data() + q);
                q += 4;
            }
            if (rflags & 0x200) {
                s.size = be32(r.data() + q);
                q += 4;
            }
            if (rflags & 0x400) {
                f = be32(r.data() + q);
                if (i == 0 && first_flags) {
                    f = *first_flags;
                }
                q += 4;
            }
            if (rflags & 0x800) {
                std::uint32_t c = be32(r.data() + q);
                s.cto = version == 0 ? std::int32_t(std::min<std::uint32_t>(c, 0x7fffffff))
                                     : std::int32_t(c);
                q += 4;
            }
            s.sync = (f & 0x00010000) == 0;
            chunk.samples++;
            chunk.length += s.size;
            t.decode_end += s.duration;
            t.samples.push_back(s);
        }
        next_data = data + chunk.length;
        if (chunk.samples > 0) {
            t.chunks.push_back(chunk);
        }
    }
    return true;
}

std::string make_stbl(std::string_view stbl, const Track& t) {
    std::string out;
    auto kids = children(stbl);
    if (const Box* stsd = kids ? find(*kids, "stsd") : nullptr) {
        out += std::string(stsd->whole(stbl));
    }
    // stts
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (const auto& s : t.samples) {
        if (!runs.empty() && runs.back().second == s.duration) {
            runs.back().first++;
        } else {
            runs.push_back({1, s.duration});
        }
    }
    std::string p;
    put32(p, std::uint32_t(runs.size()));
    for (auto [n, d] : runs) {
        put32(p, n);
        put32(p, d);
    }
    out += full_box("stts", 0, 0, p);
    // ctts
    bool any_cto = false, negative = false;
    for (const auto& s : t.samples) {
        any_cto |= s.cto != 0;
        negative |= s.cto < 0;
    }
    if (any_cto) {
        std::vector<std::pair<std::uint32_t, std::int32_t>> c;
        for (const auto& s : t.samples) {
            if (!c.empty() && c.back().second == s.cto) {
                c.back().first++;
            } else {
                c.push_back({1, s.cto});
            }
        }
        p.clear();
        put32(p, std::uint32_t(c.size()));
        for (auto [n, o] : c) {
            put32(p, n);
            put32(p, std::uint32_t(o));
        }
        out += full_box("ctts", negative ? 1 : 0, 0, p);
    }
    // stss, when some sample is not a sync sample
    std::vector<std::uint32_t> sync;
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        if (t.samples[i].sync) {
            sync.push_back(std::uint32_t(i + 1));
        }
    }
    if (sync.size() != t.samples.size()) {
        p.clear();
        put32(p, std::uint32_t(sync.size()));
        for (auto n : sync) {
            put32(p, n);
        }
        out += full_box("stss", 0, 0, p);
    }
    // stsc
    p.clear();
    std::string entries;
    std::uint32_t n_entries = 0;
    for (std::size_t i = 0; i < t.chunks.size(); ++i) {
        const auto& c = t.chunks[i];
        if (i > 0 && t.chunks[i - 1].samples == c.samples &&
            t.chunks[i - 1].description == c.description) {
            continue;
        }
        put32(entries, std::uint32_t(i + 1));
        put32(entries, c.samples);
        put32(entries, c.description);
        n_entries++;
    }
    put32(p, n_entries);
    out += full_box("stsc", 0, 0, p + entries);
    // stsz
    p.clear();
    put32(p, 0);
    put32(p, std::uint32_t(t.samples.size()));
    for (const auto& s : t.samples) {
        put32(p, s.size);
    }
    out += full_box("stsz", 0, 0, p);
    // co64
    p.clear();
    put32(p, std::uint32_t(t.chunks.size()));
    for (const auto& c : t.chunks) {
        put64(p, c.out_offset);
    }
    out += full_box("co64", 0, 0, p);
    return box("stbl", out);
}

// Rewrites a full box's duration field (mvhd, tkhd, mdhd) in a copy.
std::string with_duration(std::string_view whole, std::size_t header, const char* type,
                          std::uint64_t duration) {
    std::string out(whole);
    std::uint8_t version = std::uint8_t(out[header]);
    std::size_t at = header + 4; // after version and flags
    if (std::string_view(type) == "tkhd") {
        at += version == 1 ? 8 + 8 + 4 + 4 : 4 + 4 + 4 + 4; // times, track id, reserved
    } else {
        at += version == 1 ? 8 + 8 + 4 : 4 + 4 + 4; // times, timescale
    }
    if (version == 1) {
        if (out.size() >= at + 8) {
            set64(out, at, duration);
        }
    } else if (out.size() >= at + 4) {
        set32(out, at, std::uint32_t(std::min<std::uint64_t>(duration, 0xffffffff)));
    }
    return out;
}

std::uint32_t timescale_of(std::string_view body) {
    // mvhd and mdhd: version, flags, two times, then the timescale.
    if (body.empty()) {
        return 1;
    }
    std::size_t at = std::uint8_t(body[0]) == 1 ? 4 + 16 : 4 + 8;
    return body.size() >= at + 4 ? std::max<std::uint32_t>(be32(body.data() + at), 1) : 1;
}

struct EditInfo {
    std::string box; // the rewritten edts, empty when none
    std::uint64_t movie_duration = 0;
    bool present = false;
};

// Copies an edts, moving its media times onto the flattened timeline that
// starts at the first fragment's decode time.
EditInfo rebase_edits(std::string_view edts_whole, std::size_t header, std::uint64_t first_time) {
    EditInfo info;
    info.present = true;
    std::string copy(edts_whole);
    auto kids = children(std::string_view(copy).substr(header));
    if (!kids) {
        info.box = copy;
        return info;
    }
    for (const auto& k : *kids) {
        if (k.type != "elst") {
            continue;
        }
        std::size_t b = header + k.start + k.header;
        if (copy.size() < b + 8) {
            break;
        }
        std::uint8_t version = std::uint8_t(copy[b]);
        std::uint32_t count = be32(copy.data() + b + 4);
        std::size_t at = b + 8;
        std::size_t entry = version == 1 ? 20 : 12;
        for (std::uint32_t i = 0; i < count && copy.size() >= at + entry; ++i, at += entry) {
            if (version == 1) {
                info.movie_duration += be64(copy.data() + at);
                std::int64_t mt = std::int64_t(be64(copy.data() + at + 8));
                if (mt >= 0) {
                    set64(copy, at + 8,
                          std::uint64_t(std::max<std::int64_t>(mt - std::int64_t(first_time), 0)));
                }
            } else {
                info.movie_duration += be32(copy.data() + at);
                std::int32_t mt = std::int32_t(be32(copy.data() + at + 4));
                if (mt >= 0) {
                    set32(copy, at + 4,
                          std::uint32_t(std::max<std::int64_t>(
                              std::int64_t(mt) - std::int64_t(first_time), 0)));
                }
            }
        }
    }
    info.box = copy;
    return info;
}

std::optional<std::string> make_moov(std::string_view moov,
                                     std::map<std::uint32_t, Track>& tracks) {
    auto kids = children(moov);
    if (!kids) {
        return std::nullopt;
    }
    const Box* mvhd = find(*kids, "mvhd");
    if (!mvhd) {
        return std::nullopt;
    }
    std::uint32_t movie_ts = timescale_of(mvhd->body(moov));
    std::string traks;
    std::uint64_t movie_duration = 0;
    for (const auto& k : *kids) {
        if (k.type != "trak") {
            continue;
        }
        auto trak = k.body(moov);
        auto tk = children(trak);
        if (!tk) {
            return std::nullopt;
        }
        const Box* tkhd = find(*tk, "tkhd");
        const Box* mdia = find(*tk, "mdia");
        if (!tkhd || !mdia || tkhd->body(trak).size() < 16) {
            return std::nullopt;
        }
        auto tb = tkhd->body(trak);
        std::uint32_t id = be32(tb.data() + (std::uint8_t(tb[0]) == 1 ? 4 + 16 : 4 + 8));
        auto found = tracks.find(id);
        if (found == tracks.end()) {
            return std::nullopt;
        }
        Track& t = found->second;
        std::uint64_t media_dur = media_duration(t);
        std::uint64_t track_dur = media_dur * movie_ts / std::max<std::uint32_t>(t.timescale, 1);
        EditInfo edits;
        if (const Box* edts = find(*tk, "edts")) {
            edits = rebase_edits(edts->whole(trak), edts->header, t.first_decode_time.value_or(0));
            track_dur = edits.movie_duration;
        }
        movie_duration = std::max(movie_duration, track_dur);
        std::string trak_out;
        for (const auto& c : *tk) {
            if (c.type == "tkhd") {
                trak_out += with_duration(c.whole(trak), c.header, "tkhd", track_dur);
            } else if (c.type == "edts") {
                trak_out += edits.box;
            } else if (c.type == "mdia") {
                auto md = c.body(trak);
                auto mk = children(md);
                if (!mk) {
                    return std::nullopt;
                }
                std::string mdia_out;
                for (const auto& m : *mk) {
                    if (m.type == "mdhd") {
                        mdia_out += with_duration(m.whole(md), m.header, "mdhd", media_dur);
                    } else if (m.type == "minf") {
                        auto mi = m.body(md);
                        auto ik = children(mi);
                        if (!ik) {
                            return std::nullopt;
                        }
                        std::string minf_out;
                        for (const auto& i : *ik) {
                            minf_out += i.type == "stbl" ? make_stbl(i.body(mi), t)
                                                         : std::string(i.whole(mi));
                        }
                        mdia_out += box("minf", minf_out);
                    } else {
                        mdia_out += std::string(m.whole(md));
                    }
                }
                trak_out += box("mdia", mdia_out);
            } else {
                trak_out += std::string(c.whole(trak));
            }
        }
        traks += box("trak", trak_out);
    }
    std::string out = with_duration(mvhd->whole(moov), mvhd->header, "mvhd", movie_duration);
    out += traks;
    for (const auto& k : *kids) {
        if (k.type != "mvhd" && k.type != "trak" && k.type != "mvex") {
            out += std::string(k.whole(moov));
        }
    }
    return box("moov", out);
}

// Reads the track ids, timescales and fragment defaults of the movie.
bool read_tracks(std::string_view moov, std::map<std::uint32_t, Track>& tracks) {
    auto kids = children(moov);
    if (!kids) {
        return false;
    }
    for (const auto& k : *kids) {
        if (k.type != "trak") {
            continue;
        }
        auto trak = k.body(moov);
        auto tk = children(trak);
        const Box* tkhd = tk ? find(*tk, "tkhd") : nullptr;
        const Box* mdia = tk ? find(*tk, "mdia") : nullptr;
        if (!tkhd || !mdia || tkhd->body(trak).size() < 24) {
            return false;
        }
        auto tb = tkhd->body(trak);
        Track t;
        t.id = be32(tb.data() + (std::uint8_t(tb[0]) == 1 ? 4 + 16 : 4 + 8));
        auto md = mdia->body(trak);
        auto mk = children(md);
        const Box* mdhd = mk ? find(*mk, "mdhd") : nullptr;
        if (!mdhd) {
            return false;
        }
        t.timescale = timescale_of(mdhd->body(md));
        // Samples already listed in the movie box would be lost: such a file
        // is served as it is.
        const Box* minf = mk ? find(*mk, "minf") : nullptr;
        auto mi = minf ? minf->body(md) : std::string_view();
        auto ik = children(mi);
        const Box* stbl = ik ? find(*ik, "stbl") : nullptr;
        auto st = stbl ? stbl->body(mi) : std::string_view();
        auto sk = children(st);
        const Box* stsz = sk ? find(*sk, "stsz") : nullptr;
        if (stsz) {
            auto b = stsz->body(st);
            if (b.size() < 12 || be32(b.data() + 8) != 0) {
                return false;
            }
        }
        tracks[t.id] = t;
    }
    const Box* mvex = find(*kids, "mvex");
    if (!mvex) {
        return false;
    }
    auto mv = mvex->body(moov);
    auto mk = children(mv);
    if (!mk) {
        return false;
    }
    for (const auto& k : *mk) {
        auto b = k.body(mv);
        if (k.type != "trex" || b.size() < 24) {
            continue;
        }
        auto it = tracks.find(be32(b.data() + 4));
        if (it != tracks.end()) {
            it->second.def_description = be32(b.data() + 8);
            it->second.def_duration = be32(b.data() + 12);
            it->second.def_size = be32(b.data() + 16);
            it->second.def_flags = be32(b.data() + 20);
        }
    }
    return !tracks.empty();
}

constexpr std::uint64_t kMaxHeaderBox = 64ull << 20;

std::optional<std::unique_ptr<MediaSource>> flatten(int fd, std::uint64_t file_size) {
    auto top = top_boxes(fd, file_size);
    if (!top) {
        return std::nullopt;
    }
    std::string ftyp, moov;
    std::map<std::uint32_t, Track> tracks;
    bool have_tracks = false;
    for (const auto& b : *top) {
        if (b.type != "ftyp" && b.type != "moov" && b.type != "moof") {
            continue;
        }
        if (b.size > kMaxHeaderBox) {
            return std::nullopt;
        }
        std::string bytes(std::size_t(b.size), '\0');
        if (!read_exact(fd, b.start, bytes.data(), bytes.size())) {
            return std::nullopt;
        }
        if (b.type == "ftyp") {
            ftyp = bytes;
        } else if (b.type == "moov") {
            moov = bytes.substr(std::size_t(b.header));
            if (!read_tracks(moov, tracks)) {
                return std::nullopt;
            }
            have_tracks = true;
        } else {
            if (!have_tracks) {
                return std::nullopt;
            }
            auto body = std::string_view(bytes).substr(std::size_t(b.header));
            auto kids = children(body);
            if (!kids) {
                return std::nullopt;
            }
            for (const auto& k : *kids) {
                if (k.type == "traf" && !read_traf(k.body(body), b.start, file_size, tracks)) {
                    return std::nullopt;
                }
            }
        }
    }
    if (!have_tracks) {
        return std::nullopt;
    }
    // Every chunk must lie inside the file.
    std::vector<Chunk*> order;
    for (auto& [id, t] : tracks) {
        for (auto& c : t.chunks) {
            if (c.src_offset > file_size || c.length > file_size - c.src_offset) {
                return std::nullopt;
            }
            order.push_back(&c);
        }
    }
    std::sort(order.begin(), order.end(),
              [](const Chunk* a, const Chunk* b) { return a->src_offset < b->src_offset; });
    std::uint64_t payload = 0;
    for (auto* c : order) {
        payload += c->length;
    }
    // The moov's size does not depend on the chunk offsets (co64), so one
    // build finds the layout and a second fills in the offsets.
    auto first = make_moov(moov, tracks);
    if (!first) {
        return std::nullopt;
    }
    std::string mdat_head;
    put32(mdat_head, 1);
    mdat_head += "mdat";
    put64(mdat_head, payload + 16);
    std::uint64_t data_start = ftyp.size() + first->size() + mdat_head.size();
    std::vector<Piece> pieces;
    std::uint64_t at = data_start;
    for (auto* c : order) {
        c->out_offset = at;
        pieces.push_back({at, c->src_offset, c->length});
        at += c->length;
    }
    auto second = make_moov(moov, tracks);
    if (!second || second->size() != first->size()) {
        return std::nullopt;
    }
    std::string head = ftyp + *second + mdat_head;
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        return std::nullopt;
    }
    return std::make_unique<FlatFile>(dup, std::move(head), std::move(pieces), at);
}

bool has_mvex(int fd, std::uint64_t file_size) {
    auto top = top_boxes(fd, file_size);
    if (!top) {
        return false;
    }
    for (const auto& b : *top) {
        if (b.type != "moov" || b.size > kMaxHeaderBox) {
            continue;
        }
        std::string bytes(std::size_t(b.size - b.header), '\0');
        if (!read_exact(fd, b.start + b.header, bytes.data(), bytes.size())) {
            return false;
        }
        auto kids = children(bytes);
        return kids && find(*kids, "mvex") != nullptr;
    }
    return false;
}

} // namespace

bool is_fragmented_mp4(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return has_mvex(fd.get(), std::uint64_t(st.st_size));
}

std::expected<std::unique_ptr<MediaSource>, std::string>
open_media_source(const std::string& path) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (raw < 0) {
        return std::unexpected(std::string("the file could not be opened"));
    }
    struct stat st {};
    if (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(raw);
        return std::unexpected(std::string("not a regular file"));
    }
    auto size = std::uint64_t(st.st_size);
    if (has_mvex(raw, size)) {
        if (auto flat = flatten(raw, size)) {
            ::close(raw);
            return std::move(*flat);
        }
    }
    return std::make_unique<PlainFile>(raw, size);
}

} // namespace vantrel::shell
