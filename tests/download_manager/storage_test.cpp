#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "download_manager/error_text.hpp"
#include "download_manager/storage.hpp"
#include "support/temp_dir.hpp"

namespace velmora::download_manager {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(HumanReadableSize, Table) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {1152, "1.12 KB"},  // 1.125: an exact half goes to the even digit
        {1408, "1.38 KB"},  // 1.375
        {5ULL << 40, "5120.00 GB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(bytes_to_human_readable(bytes), text) << bytes;
    }
}

TEST(TreeSize, CountsFileLengthsBelowThePath) {
    testing::TempDir dir;
    const auto songs = dir.path() / "songs";
    EXPECT_EQ(get_memory_usage(songs).value_or(99), 0u) << "missing counts 0";
    write_bytes(songs / "a.vlmr", 1000);
    write_bytes(songs / "nested" / "deeper" / "b.vlmr", 24);
    write_bytes(dir.path() / "outside.bin", 5000);
    // A link below the path counts as itself, not as what it points at.
    fs::create_symlink(dir.path() / "outside.bin", songs / "link");
    const auto link_length = fs::read_symlink(songs / "link").string().size();
    const auto total = get_memory_usage(songs);
    ASSERT_TRUE(total.ok()) << total.error();
    EXPECT_EQ(*total, 1024u + link_length);
    EXPECT_EQ(get_memory_usage(songs / "a.vlmr").value_or(0), 1000u);
    // The path itself is followed when it is a link.
    fs::create_directory_symlink(songs, dir.path() / "songs-link");
    EXPECT_EQ(get_memory_usage(dir.path() / "songs-link").value_or(0), 1024u + link_length);
}

TEST(TreeSize, AnUnreadableSubdirectoryFailsTheCount) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every directory";
    }
    testing::TempDir dir;
    const auto songs = dir.path() / "songs";
    write_bytes(songs / "a.vlmr", 10);
    write_bytes(songs / "locked" / "b.vlmr", 10);
    fs::permissions(songs / "locked", fs::perms::none);
    EXPECT_FALSE(get_memory_usage(songs).ok());
    fs::permissions(songs / "locked", fs::perms::owner_all);
}

TEST(SongFiles, PathRuleAndPartialDownloads) {
    const fs::path local = "/data";
    EXPECT_EQ(song_file_path(local, "abc"), fs::path("/data/songs/abc.vlmr"));
    for (const char* unsafe : {"", ".", "..", "a/b", "a\\b", "../x"}) {
        EXPECT_FALSE(song_file_path(local, unsafe)) << unsafe;
    }
    EXPECT_FALSE(song_file_path(std::nullopt, "abc"));

    testing::TempDir dir;
    write_bytes(dir.path() / (std::string(kPartialPrefix) + "a1b2c3"), 10);
    write_bytes(dir.path() / "kept.vlmr", 10);
    EXPECT_EQ(remove_partial_downloads(dir.path()), 1u);
    EXPECT_TRUE(fs::exists(dir.path() / "kept.vlmr"));
    EXPECT_EQ(remove_partial_downloads(dir.path() / "missing"), 0u);
}

TEST(ErrorText, DetailedForms) {
    EXPECT_EQ(detailed(std::make_error_code(std::errc::permission_denied)),
              "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
    EXPECT_EQ(detailed("No signed URL"), "\"No signed URL\"");
}

}  // namespace
}  // namespace velmora::download_manager
