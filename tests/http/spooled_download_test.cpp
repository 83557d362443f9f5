// The download built a piece at a time: held in memory while small, moved to a private temporary
// file past its limit, with room kept in front, and its file gone with the last holder.

#include "http/spooled_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "http/http.hpp"

namespace {

std::string spooled_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SpooledDownload, ASmallFileStaysInMemoryAndALargeOneMovesWhole) {
    api::SpooledDownload small(10, ::testing::TempDir());
    ASSERT_TRUE(small.append("abc"));
    ASSERT_TRUE(small.append("defghij"));
    EXPECT_FALSE(small.spilled());
    api::Response in_memory;
    small.answer(in_memory);
    EXPECT_EQ(in_memory.body, "abcdefghij");
    EXPECT_FALSE(in_memory.file);

    api::SpooledDownload large(10, ::testing::TempDir());
    ASSERT_TRUE(large.append("abcdefgh"));
    ASSERT_TRUE(large.append("ijk"));
    ASSERT_TRUE(large.append("lmn"));
    EXPECT_TRUE(large.spilled());
    EXPECT_EQ(large.size(), 14u);
    api::Response on_disk;
    large.answer(on_disk);
    ASSERT_TRUE(on_disk.file);
    EXPECT_EQ(spooled_file_bytes(on_disk.file->path), "abcdefghijklmn");
    EXPECT_EQ(on_disk.body_size(), 14u);

    // What is put in front lands in the room kept there, in memory or in the file; more than
    // the room is refused.
    for (const std::size_t limit : {std::size_t{100}, std::size_t{4}}) {
        SCOPED_TRACE(limit);
        api::SpooledDownload fronted(limit, ::testing::TempDir());
        fronted.keep_room_in_front(6);
        ASSERT_TRUE(fronted.append("world"));
        ASSERT_TRUE(fronted.append("!"));
        ASSERT_TRUE(fronted.prepend(" "));
        ASSERT_TRUE(fronted.prepend("hello"));
        EXPECT_EQ(fronted.size(), 12u);
        if (fronted.spilled()) {
            EXPECT_FALSE(fronted.prepend("x")) << "the room is used up";
        }
        api::Response answer;
        fronted.answer(answer);
        if (answer.file) {
            EXPECT_EQ(answer.file->offset, 0u);
            EXPECT_EQ(spooled_file_bytes(answer.file->path).substr(answer.file->offset, answer.file->length),
                      "hello world!");
        } else {
            EXPECT_EQ(answer.body, "hello world!");
        }
    }

    // A download never answered removes its file as well.
    const auto folder = std::filesystem::path(::testing::TempDir()) / "spooled_download_test";
    std::filesystem::create_directories(folder);
    const auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    {
        api::SpooledDownload dropped(0, folder.string());
        ASSERT_TRUE(dropped.append("x"));
        EXPECT_EQ(files(), 1);
    }
    EXPECT_EQ(files(), 0);

    api::SpooledDownload nowhere(0, "/nonexistent-folder-for-the-test");
    auto refused = nowhere.append("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(refused.error().text().find("download spool: "), std::string::npos);
}

// Forty exports at once took 2 GB of the database's disk. The files of every download together
// hold at most the bound: a download whose file would pass it writes nothing (its file, when it
// had one, goes), says so, and refuses every later piece; the room comes back as files go.
TEST(SpooledDownload, TheFilesOfEveryDownloadTogetherHoldAtMostTheBound) {
    const std::uint64_t before = api::spool_bound();
    api::set_spool_bound(100);
    const auto folder = std::filesystem::path(::testing::TempDir()) / "spooled_download_bound";
    std::filesystem::create_directories(folder);
    const auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    const std::uint64_t held_before = api::spooled_bytes();
    {
        api::SpooledDownload first(10, folder.string());
        ASSERT_TRUE(first.append(std::string(60, 'a')));
        EXPECT_EQ(api::spooled_bytes(), held_before + 60);

        // Past the bound at its first file: nothing reaches the disk.
        api::SpooledDownload second(10, folder.string());
        ASSERT_TRUE(second.append("12345"));
        auto refused = second.append(std::string(50, 'b'));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(second.refused_for_room());
        EXPECT_EQ(files(), 1) << "the second made no file";
        EXPECT_FALSE(second.append("c")) << "a refused download takes nothing more";
        EXPECT_EQ(api::SpooledDownload::room_refusal().status, 503);

        // Past the bound with a file already: the file goes with its room.
        api::SpooledDownload third(10, folder.string());
        ASSERT_TRUE(third.append(std::string(30, 'c')));
        EXPECT_EQ(files(), 2);
        ASSERT_FALSE(third.append(std::string(20, 'd')));
        EXPECT_TRUE(third.refused_for_room());
        EXPECT_EQ(files(), 1);
        EXPECT_EQ(api::spooled_bytes(), held_before + 60);

        // Under the bound a download spills as before, and its answer holds the room while it is sent.
        api::SpooledDownload fourth(10, folder.string());
        ASSERT_TRUE(fourth.append(std::string(40, 'e')));
        api::Response answer;
        fourth.answer(answer);
        EXPECT_EQ(api::spooled_bytes(), held_before + 100);
    }
    EXPECT_EQ(api::spooled_bytes(), held_before) << "the room comes back with the files";
    EXPECT_EQ(files(), 0);
    api::set_spool_bound(0);
    {
        api::SpooledDownload unbounded(10, folder.string());
        EXPECT_TRUE(unbounded.append(std::string(1000, 'f')));
    }
    api::set_spool_bound(before);
}

}  // namespace
