/*
 * Writes a gzip-compressed, pax-restricted tar archive through libarchive, one entry per Entry,
 * taking each name, permission, kind and link target exactly as given. The unique_ptr owners free
 * the archive and each entry on every exit, including the early returns of a failed ASSERT. An
 * ASSERT in this void helper returns only from the helper, and the calling test goes on with the
 * failure recorded.
 */
#include "tarball_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>

namespace update_test {

void write_tarball(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                                archive_write_free);
    // The filter and format must be set before the archive is opened.
    archive_write_add_filter_gzip(out.get());
    archive_write_set_format_pax_restricted(out.get());
    ASSERT_EQ(archive_write_open_filename(out.get(), path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        // The mode is stored as given, set-id bits included.
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
        case Entry::Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The size in the header must match the data written after it.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
            break;
        case Entry::Kind::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case Entry::Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.data.c_str());
            break;
        // A hard link is a regular-file entry whose data names the earlier entry it shares.
        case Entry::Kind::Hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.data.c_str());
            break;
        case Entry::Kind::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        ASSERT_EQ(archive_write_header(out.get(), entry.get()), ARCHIVE_OK)
            << archive_error_string(out.get());
        // Only files carry data, and an empty file writes nothing after its header.
        if (e.kind == Entry::Kind::File && !e.data.empty()) {
            archive_write_data(out.get(), e.data.data(), e.data.size());
        }
    }
    // Closing flushes the last tar blocks and the gzip trailer, so a failed close leaves a broken
    // archive.
    ASSERT_EQ(archive_write_close(out.get()), ARCHIVE_OK);
}

} // namespace update_test
