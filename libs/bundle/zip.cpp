#include "libs/bundle/zip.h"

#include "libs/base/durable_write.h"
#include "libs/bundle/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

namespace vantrel::bundle {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = make_crc_table();

struct LE {
    std::vector<std::uint8_t>& out;
    void u16(std::uint16_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(std::uint16_t(v));
        u16(std::uint16_t(v >> 16));
    }
    void str(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
};

struct Written {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

constexpr std::uint64_t kLimit = 0xFFFFFFFFull;
const char* const kTooBig = "the archive would need 64-bit zip records (4 GiB or more)";

bool leap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t len) {
    crc = ~crc;
    for (std::size_t i = 0; i < len; ++i) {
        crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

ZipTime ZipTime::now_local() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ZipTime t;
    if (localtime_r(&now, &tm) == nullptr) {
        return t;
    }
    auto fit8 = [](long v) { return v >= 0 && v <= 255 ? std::uint8_t(v) : std::uint8_t(0); };
    long year = long(tm.tm_year) + 1900;
    t.year = year >= 0 && year <= 65535 ? std::uint16_t(year) : 0;
    t.month = fit8(long(tm.tm_mon) + 1);
    t.day = fit8(tm.tm_mday);
    t.hour = fit8(tm.tm_hour);
    t.minute = fit8(tm.tm_min);
    t.second = fit8(tm.tm_sec);
    return t;
}

std::pair<std::uint16_t, std::uint16_t> ZipTime::dos() const {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool valid = year >= 1980 && year <= 2107 && month >= 1 && month <= 12 && hour < 24 &&
                 minute < 60 && second < 61 && day >= 1;
    if (valid) {
        unsigned len = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
        valid = day <= len;
    }
    ZipTime t = valid ? *this : ZipTime{};
    unsigned sec = t.second > 58 ? 58 : t.second;
    auto time = std::uint16_t(t.hour * 2048 + t.minute * 32 + sec / 2);
    auto date = std::uint16_t((t.year - 1980) * 512 + t.month * 32 + t.day);
    return {time, date};
}

std::expected<fs::path, std::string> write_zip(const fs::path& path,
                                               const std::vector<ZipEntry>& entries, ZipTime time) {
    auto part = base::PartFile::create(path);
    if (!part) {
        return std::unexpected(part.error().code.message());
    }
    const auto [dos_time, dos_date] = time.dos();
    std::vector<Written> written;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> buf(8192);

    for (const ZipEntry& e : entries) {
        if (offset > kLimit) {
            return std::unexpected(kTooBig);
        }
        Written w{e.name, 0, 0, std::uint32_t(offset)};
        header.clear();
        LE le{header};
        le.u32(0x04034b50);
        le.u16(10); // version needed: 1.0
        le.u16(0);  // flags: sizes in this header, no descriptor
        le.u16(0);  // stored
        le.u16(dos_time);
        le.u16(dos_date);
        le.u32(0); // crc, sizes: filled in once the data is written
        le.u32(0);
        le.u32(0);
        le.u16(std::uint16_t(e.name.size()));
        le.u16(0);
        le.str(e.name);
        if (auto r = part->write(header); !r) {
            return std::unexpected(r.error().code.message());
        }
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&e.content)) {
            size = bytes->size();
            if (size > kLimit) {
                return std::unexpected(kTooBig);
            }
            crc = crc32_update(0, bytes->data(), bytes->size());
            if (auto r = part->write(*bytes); !r) {
                return std::unexpected(r.error().code.message());
            }
        } else {
            const fs::path& src = std::get<fs::path>(e.content);
            base::Fd fd(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) {
                return std::unexpected(errno_text(errno));
            }
            for (;;) {
                const auto n = base::read_full(fd.get(), buf);
                if (!n) {
                    return std::unexpected(n.error().message());
                }
                if (*n == 0) {
                    break;
                }
                size += *n;
                if (size > kLimit) {
                    return std::unexpected(kTooBig);
                }
                crc = crc32_update(crc, buf.data(), *n);
                if (auto r = part->write({buf.data(), *n}); !r) {
                    return std::unexpected(r.error().code.message());
                }
            }
        }
        std::uint8_t fix[12];
        std::vector<std::uint8_t> tmp;
        LE fle{tmp};
        fle.u32(crc);
        fle.u32(std::uint32_t(size));
        fle.u32(std::uint32_t(size));
        std::copy(tmp.begin(), tmp.end(), fix);
        if (::pwrite(part->fd(), fix, sizeof fix, off_t(offset + 14)) != ssize_t(sizeof fix)) {
            return std::unexpected(errno_text(errno));
        }
        w.crc = crc;
        w.size = std::uint32_t(size);
        written.push_back(std::move(w));
        offset += 30 + e.name.size() + size;
    }

    header.clear();
    LE le{header};
    for (const Written& w : written) {
        le.u32(0x02014b50);
        le.u16((3 << 8) | 10); // made by Unix, zip 1.0
        le.u16(10);
        le.u16(0);
        le.u16(0);
        le.u16(dos_time);
        le.u16(dos_date);
        le.u32(w.crc);
        le.u32(w.size);
        le.u32(w.size);
        le.u16(std::uint16_t(w.name.size()));
        le.u16(0); // extra
        le.u16(0); // comment
        le.u16(0); // disk
        le.u16(0); // internal attributes
        le.u32(0100644u << 16);
        le.u32(w.offset);
        le.str(w.name);
    }
    const std::uint64_t cd_size = header.size();
    if (offset > kLimit || offset + cd_size > kLimit) {
        return std::unexpected(kTooBig);
    }
    le.u32(0x06054b50);
    le.u16(0);
    le.u16(0);
    le.u16(std::uint16_t(written.size()));
    le.u16(std::uint16_t(written.size()));
    le.u32(std::uint32_t(cd_size));
    le.u32(std::uint32_t(offset));
    le.u16(0);
    if (auto r = part->write(header); !r) {
        return std::unexpected(r.error().code.message());
    }
    fs::path folder = path.parent_path();
    std::string ext = path.extension().string();
    if (!ext.empty()) {
        ext.erase(0, 1);
    }
    auto placed = part->place_at_free_name(folder.empty() ? fs::path(".") : folder,
                                           path.stem().string(), ext);
    if (!placed) {
        return std::unexpected(placed.error().code.message());
    }
    return *placed;
}

} // namespace vantrel::bundle
