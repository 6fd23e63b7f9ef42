#include "image_cache/image_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <vector>

#include "image_cache/image_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "updater/update_fixtures.hpp"

namespace velmora::image_cache {
namespace {

namespace fs = std::filesystem;
using testing::ImageServer;
using testing::run_awaitable;

using ImageResult = Result<fs::path, ImageCacheError>;

class ImageCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velmora_image_cache_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<ImageCache> make_cache(std::optional<std::uint64_t> bound = std::nullopt) {
        auto cache = ImageCache::create(dir_, bound);
        EXPECT_TRUE(cache.ok()) << (cache.ok() ? "" : cache.error().display());
        return std::move(cache).value();
    }

    // A cache file of `size` bytes whose modification time is `age_s` seconds
    // in the past (older files are evicted first).
    fs::path put_file(const std::string& name, std::size_t size, int age_s) {
        fs::create_directories(dir_);
        fs::path path = dir_ / name;
        std::ofstream(path) << std::string(size, 'o');
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
        return path;
    }

    ImageResult get(ImageCache& cache, const std::string& url) {
        return run_awaitable(cache.get_image(url));
    }

    fs::path dir_;
    ImageServer server_;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ImageCacheHash, IsTheLowerCaseSha256OfTheExactText) {
    EXPECT_EQ(ImageCache::hash_url("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ImageCache::hash_url(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Letter case, a trailing slash or a query make different names.
    std::vector<std::string> variants = {"http://a/img", "http://a/IMG", "http://a/img/",
                                         "http://a/img?x=1"};
    for (std::size_t i = 0; i < variants.size(); ++i) {
        for (std::size_t j = i + 1; j < variants.size(); ++j) {
            EXPECT_NE(ImageCache::hash_url(variants[i]), ImageCache::hash_url(variants[j]));
        }
    }
}

TEST(ImageCacheErrorText, DisplayAndDebugForms) {
    struct Case {
        ImageCacheError error;
        std::string display;
        std::string debug;
    };
    std::vector<Case> cases = {
        {ImageCacheError::io_errno(ENOENT), "IO error: No such file or directory (os error 2)",
         "IoError(\"No such file or directory (os error 2)\")"},
        {ImageCacheError::network("boom"), "Network error: boom", "NetworkError(\"boom\")"},
        {ImageCacheError(ImageCacheError::Kind::InvalidUrl, "x"), "Invalid URL: x",
         "InvalidUrl(\"x\")"},
        {ImageCacheError::cache_full("Could not free enough space in cache"),
         "Cache full: Could not free enough space in cache",
         "CacheFull(\"Could not free enough space in cache\")"},
        {ImageCacheError::cache_dir("no home"), "Cache directory error: no home",
         "CacheDirError(\"no home\")"},
        {ImageCacheError::client("init"), "Client error: init", "ClientError(\"init\")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST_F(ImageCacheTest, SecondRequestIsAHitWithoutNetwork) {
    auto cache = make_cache();
    const std::string url = server_.url("/image/cover?size=300");

    auto first = get(*cache, url);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(*first, dir_ / ImageCache::hash_url(url));
    EXPECT_EQ(read_file(*first), std::string(300, 'i'));
    EXPECT_EQ(cache->current_size(), 300U);

    auto second = get(*cache, url);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(server_.requests("/image/cover"), 1);
    EXPECT_EQ(cache->current_size(), 300U);
    // Only the finished file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Artwork is kept like the program's other files: private to its user. An
// address with a user name and password never shows them in a log line or
// an error text.
TEST_F(ImageCacheTest, ImagesArePrivateAndLogLinesKeepNoCredentials) {
    velmora::test::LogCapture log;
    auto cache = make_cache();
    const std::string base = server_.url("");
    const std::string signed_in =
        "http://artist:hunter2@" + base.substr(std::string("http://").size());
    const std::string url = signed_in + "/image/cover?size=10&sig=s3cret";

    auto image = get(*cache, url);
    ASSERT_TRUE(image.ok()) << image.error().display();
    struct stat info {};
    ASSERT_EQ(::stat(image->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    (void)get(*cache, url);  // a hit logs too

    auto missing = get(*cache, signed_in + "/missing/cover?sig=s3cret");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display().find("hunter2"), std::string::npos)
        << missing.error().display();
    EXPECT_EQ(missing.error().display().find("artist"), std::string::npos);

    const auto lines = log.messages("image_cache");
    ASSERT_GE(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("artist"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    EXPECT_NE(lines[0].find(base + "/image/cover"), std::string::npos) << lines[0];
}

TEST_F(ImageCacheTest, AnyEntryUnderTheNameIsAHit) {
    const std::string url = server_.url("/image/empty");
    put_file(ImageCache::hash_url(url), 0, 0);
    auto cache = make_cache();
    auto image = get(*cache, url);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(server_.requests("/image/empty"), 0);
}

TEST_F(ImageCacheTest, ErrorPagesAreNeverCached) {
    auto cache = make_cache();
    const std::string url = server_.url("/missing/cover?sig=secret");
    auto image = get(*cache, url);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().kind(), ImageCacheError::Kind::NetworkError);
    EXPECT_EQ(image.error().display(),
              "Network error: HTTP status 404 for url (" + server_.url("/missing/cover") + ")");
    EXPECT_FALSE(fs::exists(dir_ / ImageCache::hash_url(url)));
    EXPECT_EQ(cache->current_size(), 0U);

    // Asked again, it is fetched again rather than served from disk.
    EXPECT_FALSE(get(*cache, url).ok());
    EXPECT_EQ(server_.requests("/missing/cover"), 2);
}

TEST_F(ImageCacheTest, UnusableAddressesFailAsNetworkErrors) {
    auto cache = make_cache();
    std::vector<std::string> urls = {
        "",                              // empty text
        "file:///etc/passwd",            // only http and https are fetched
        "ftp://127.0.0.1/cover.png",     //
        "http://127.0.0.1:1/cover.png",  // nothing listens
        "not a url at all",
    };
    for (const std::string& url : urls) {
        auto image = get(*cache, url);
        ASSERT_FALSE(image.ok()) << url;
        EXPECT_EQ(image.error().kind(), ImageCacheError::Kind::NetworkError) << url;
        EXPECT_FALSE(fs::exists(dir_ / ImageCache::hash_url(url))) << url;
    }
    EXPECT_EQ(cache->current_size(), 0U);
}

TEST_F(ImageCacheTest, ConstructionCountsEntriesAndDropsUnfinishedWrites) {
    put_file("a", 100, 0);
    put_file("b", 23, 0);
    fs::create_directories(dir_ / "sub");
    struct stat sub {};
    ASSERT_EQ(::lstat((dir_ / "sub").c_str(), &sub), 0);
    const auto sub_size = static_cast<std::uint64_t>(sub.st_size);
    put_file(".deadbeef.tmp", 1000, 0);

    auto cache = make_cache();
    EXPECT_EQ(cache->current_size(), 123U + sub_size);
    EXPECT_FALSE(fs::exists(dir_ / ".deadbeef.tmp"));
    EXPECT_EQ(cache->max_size(), kDefaultMaxSize);
}

TEST_F(ImageCacheTest, ConstructionFailsWhenTheFolderCannotBeMade) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "file") << "x";
    auto cache = ImageCache::create(dir_ / "file" / "image_cache");
    ASSERT_FALSE(cache.ok());
    EXPECT_EQ(cache.error().kind(), ImageCacheError::Kind::IoError);
    EXPECT_EQ(cache.error().display().rfind("IO error: ", 0), 0U);
}

TEST_F(ImageCacheTest, FillingUpToTheBoundEvictsNothing) {
    put_file("old", 400, 300);
    put_file("new", 500, 100);
    auto cache = make_cache(1000);
    ASSERT_TRUE(get(*cache, server_.url("/image/x?size=100")).ok());
    EXPECT_TRUE(fs::exists(dir_ / "old"));
    EXPECT_TRUE(fs::exists(dir_ / "new"));
    EXPECT_EQ(cache->current_size(), 1000U);
}

TEST_F(ImageCacheTest, OldestFilesAreEvictedFirst) {
    put_file("oldest", 60, 300);
    put_file("older", 60, 200);
    put_file("newer", 380, 100);
    put_file("newest", 400, 50);
    auto cache = make_cache(1000);  // holds 900
    const std::string url = server_.url("/image/y?size=101");
    auto image = get(*cache, url);
    ASSERT_TRUE(image.ok()) << image.error().display();
    // At least 101 bytes freed, oldest first: 60 + 60.
    EXPECT_FALSE(fs::exists(dir_ / "oldest"));
    EXPECT_FALSE(fs::exists(dir_ / "older"));
    EXPECT_TRUE(fs::exists(dir_ / "newer"));
    EXPECT_TRUE(fs::exists(dir_ / "newest"));
    EXPECT_EQ(cache->current_size(), 780U + 101U);
}

TEST_F(ImageCacheTest, AnImageLargerThanTheBoundIsRefusedAndEvictsNothing) {
    put_file("kept", 300, 100);
    auto cache = make_cache(1000);
    auto image = get(*cache, server_.url("/image/huge?size=1001"));
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().display(), "Cache full: Could not free enough space in cache");
    EXPECT_TRUE(fs::exists(dir_ / "kept"));
    EXPECT_EQ(cache->current_size(), 300U);
}

TEST_F(ImageCacheTest, AnImageThatFitsOnceTheCacheIsEmptiedIsStored) {
    put_file("a", 450, 200);
    put_file("b", 450, 100);
    auto cache = make_cache(1000);
    auto image = get(*cache, server_.url("/image/big?size=950"));
    ASSERT_TRUE(image.ok()) << image.error().display();
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_FALSE(fs::exists(dir_ / "b"));
    EXPECT_EQ(cache->current_size(), 950U);
}

TEST_F(ImageCacheTest, ASubfolderInTheWayEndsEvictionWithAnIoError) {
    fs::create_directories(dir_ / "sub");
    fs::last_write_time(dir_ / "sub", fs::file_time_type::clock::now() - std::chrono::hours(1));
    put_file("file", 900, 10);
    auto cache = make_cache(1000);
    auto image = get(*cache, server_.url("/image/z?size=200"));
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().kind(), ImageCacheError::Kind::IoError);
    EXPECT_TRUE(fs::exists(dir_ / "file"));
}

TEST_F(ImageCacheTest, SimultaneousMissesStayWithinTheBound) {
    auto cache = make_cache(1000);
    asio::thread_pool callers(4);
    std::vector<std::future<std::optional<ImageResult>>> results;
    for (int i = 0; i < 12; ++i) {
        results.push_back(asio::co_spawn(
            callers,
            [&, i]() -> asio::awaitable<std::optional<ImageResult>> {
                co_return co_await cache->get_image(
                    server_.url("/image/n" + std::to_string(i) + "?size=300"));
            },
            asio::use_future));
    }
    for (auto& result : results) {
        auto image = result.get();
        ASSERT_TRUE(image->ok()) << image->error().display();
    }
    std::uint64_t on_disk = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with('.'));
        on_disk += entry.file_size();
    }
    EXPECT_EQ(on_disk, cache->current_size());
    EXPECT_LE(on_disk, 1000U);
}

TEST_F(ImageCacheTest, AFetchIsBoundInSizeAndTimeAndNothingIsKept) {
    FetchOptions limits;
    limits.max_image_bytes = 1000;
    limits.total_timeout = std::chrono::milliseconds(500);
    auto cache = ImageCache::create(dir_, std::nullopt, limits).value();
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"/image/big?size=1001", "Network error: the image is larger than 1000 bytes"},
             {"/chunked/big?size=50000", "Network error: the image is larger than 1000 bytes"},
             {"/slow/cover", ""},  // 4000 bytes at 200 bytes/s: past the time limit
         }) {
        const auto url = server_.url(c.path);
        auto image = get(*cache, url);
        ASSERT_FALSE(image.ok()) << c.path;
        EXPECT_EQ(image.error().kind(), ImageCacheError::Kind::NetworkError) << c.path;
        if (!c.error.empty()) {
            EXPECT_EQ(image.error().display(), c.error);
        } else {
            EXPECT_NE(image.error().display().find("imed out"), std::string::npos)
                << image.error().display();
        }
        EXPECT_FALSE(fs::exists(dir_ / ImageCache::hash_url(url))) << c.path;
    }
    EXPECT_EQ(cache->current_size(), 0U);
    // At the limit is fine.
    EXPECT_TRUE(get(*cache, server_.url("/image/fits?size=1000")).ok());
    EXPECT_TRUE(get(*cache, server_.url("/chunked/fits?size=1000")).ok());
}

TEST_F(ImageCacheTest, AnHttpsAddressIsNeverRedirectedToHttp) {
    testing::TempDir keys;
    const auto ca = testing::make_test_ca(keys.path());
    testing::HttpsServer secure(ca);
    secure.serve("/cover.png", "secure image");
    secure.redirect("/to-http", server_.url("/image/plain?size=10"));
    secure.redirect("/to-https", secure.url("/cover.png"));
    FetchOptions options;
    options.ca_file = ca.ca_file;
    auto cache = ImageCache::create(dir_, std::nullopt, options).value();

    auto refused = get(*cache, secure.url("/to-http"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ImageCacheError::Kind::NetworkError);
    EXPECT_EQ(server_.requests("/image/plain"), 0);

    auto followed = get(*cache, secure.url("/to-https"));
    ASSERT_TRUE(followed.ok()) << followed.error().display();
    EXPECT_EQ(read_file(*followed), "secure image");
    // Plain http may still move to https or stay on http.
    EXPECT_TRUE(get(*cache, server_.url("/image/plain?size=10")).ok());
}

TEST_F(ImageCacheTest, BuiltUnderTheApplicationCacheFolder) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    std::string previous = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    auto cache = build_image_cache();
    if (saved) {
        ::setenv("XDG_CACHE_HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
    ASSERT_TRUE(cache.ok());
    EXPECT_EQ((*cache)->cache_dir(), dir_ / "com.velmoraapp" / "image_cache");
    EXPECT_TRUE(fs::is_directory((*cache)->cache_dir()));
}

}  // namespace
}  // namespace velmora::image_cache
