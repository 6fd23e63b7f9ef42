// The updater against a real local HTTPS server whose certificate comes from
// a test CA, installing over a copy of a program in a temporary folder.

#include "updater/updater.hpp"

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "context/acl.hpp"
#include "context/app_context.hpp"
#include "shell/app_shell.hpp"
#include "shell/ipc_bridge.hpp"
#include "support/temp_dir.hpp"
#include "updater/update_fixtures.hpp"
#include "updater/updater_plugin.hpp"

namespace velmora::updater {
namespace {

// The three scripts are each 22 bytes long, so size alone could not tell them apart. The tests
// therefore compare the whole content of the program's file and never run it.
constexpr const char* kOldProgram = "#!/bin/sh\necho 1.14.0\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho 1.14.1\n";
constexpr const char* kOlderProgram = "#!/bin/sh\necho 1.13.2\n";

// Each test gets its own program folder and server, while the keys and certificates are made once
// per suite because they come from external tools. The usual order in a test is to publish a
// manifest, create an updater, check, download and install, then look at the program's bytes and
// at what remains beside it.
class UpdaterTest : public ::testing::Test {
  protected:
    // UpdaterCommandsTest inherits this, so it runs once for each of the two suites and fills the
    // static members anew. It must come before the constructor, which needs ca_ to start the
    // server.
    static void SetUpTestSuite() {
        keys_dir_ = new testing::TempDir();
        ca_ = testing::make_test_ca(keys_dir_->path());
        ours_ = testing::make_signing_key(keys_dir_->path(), "ours");
        theirs_ = testing::make_signing_key(keys_dir_->path(), "theirs");
    }
    static void TearDownTestSuite() { delete keys_dir_; }

    UpdaterTest() : server_(ca_) {
        program_ = dir_.path() / "velmora";
        // The program starts as the old release and executable; the install test later expects
        // mode 0755 on the file that replaced it.
        testing::write_file(program_, kOldProgram);
        ::chmod(program_.c_str(), 0755);
    }

    // Describes a working set-up for release 1.14.0. Tests that need a broken one change a single
    // field of the returned copy before they create the updater, so the failure can be put down to
    // that field. The endpoint is asked of the server because its port differs from run to run.
    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoint = server_.url("/latest.json");
        c.pubkey = ours_.pubkey;
        c.current_version = "1.14.0";
        c.program = program_;
        c.ca_file = ca_.ca_file;
        return c;
    }

    // Builds a new updater per call, so no state of an earlier check or download carries over.
    // Creating one also removes stale packages from the program's folder, so files placed there
    // beforehand may disappear.
    std::shared_ptr<Updater> updater() const { return Updater::create(config()).value(); }

    // Serves kNewProgram as 1.14.1, signed as `sign` says, and answers the
    // manifest's signature.
    void publish(const std::string& version, const testing::SigningKey& key, bool legacy = false,
                 const std::string& target = "linux-x86_64") {
        // The package to sign lies in the keys' folder, not beside the program, where leftovers()
        // would count it.
        const auto package = keys_dir_->path() / "package";
        testing::write_file(package, kNewProgram);
        // The signature's trusted comment carries the version, for example "velmora 1.14.1". The
        // updater compares it with the version in the manifest, so both are made from the same
        // argument here.
        publish_signed(version, testing::sign_file(key, package, legacy, "velmora " + version),
                       kNewProgram, target);
    }
    // Takes signature and body separately, so that a test can serve bytes the signature was not
    // made for. Serving again under the same paths replaces what an earlier call published.
    void publish_signed(const std::string& version, const std::string& signature,
                        const std::string& body, const std::string& target = "linux-x86_64") {
        // The manifest's package address has a query, so the body is offered under the path both
        // with and without it.
        server_.serve("/download/velmora?token=x", body);
        server_.serve("/download/velmora", body);
        server_.serve("/latest.json",
                      testing::manifest_json(version, server_.url("/download/velmora?token=x"),
                                             signature, target));
    }

    // Files in the program's folder other than the program itself.
    std::vector<std::string> leftovers() const {
        // Looks only at the top level of the folder, in no particular order. An empty result after
        // an install or a refusal shows that no downloaded package was left behind.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            if (entry.path() != program_) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    static inline testing::TempDir* keys_dir_ = nullptr;
    static inline testing::TestCa ca_;
    static inline testing::SigningKey ours_;
    static inline testing::SigningKey theirs_;
    // Members are built in this order and destroyed in reverse: the server stops before the
    // program's folder is removed.
    testing::TempDir dir_;
    testing::HttpsServer server_;
    std::filesystem::path program_;
};

TEST_F(UpdaterTest, ChecksTheManifestOverHttps) {
    struct Case {
        std::string version;
        std::string target;
        bool offered;
    };
    // The running version is 1.14.0. The same version and 1.13.9 are not offered, 1.14.1 is. With
    // 1.13.9 the minor number decides, 13 against 14, although its last number is the higher one.
    for (const auto& c : std::vector<Case>{{"1.14.0", "linux-x86_64", false},
                                           {"1.13.9", "linux-x86_64", false},
                                           {"1.14.1", "linux-x86_64", true}}) {
        publish(c.version, ours_);
        auto update = updater()->check();
        // No newer version is still a successful check, with an empty optional inside; the two
        // levels are tested separately.
        ASSERT_TRUE(update.ok()) << c.version << ": " << update.error();
        EXPECT_EQ(update->has_value(), c.offered) << c.version;
    }
    // A newer version without an entry for this platform is an error, not the empty answer that
    // means "up to date".
    publish("1.14.1", ours_, false, "darwin-x86_64");
    auto failed = updater()->check();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the update manifest has no entry for target \"linux-x86_64\"");
}

TEST_F(UpdaterTest, TrustsOnlyHttpsWithAKnownCertificateAuthority) {
    publish("1.14.1", ours_);
    auto untrusted = config();
    // This is a minisign public key, so it holds no certificate. Creating the updater still
    // succeeds, and the failure shows at the first fetch.
    untrusted.ca_file = keys_dir_->path() / "theirs.pub";  // no authority of this server
    auto refused = Updater::create(untrusted).value()->check();
    ASSERT_FALSE(refused.ok());
    // Only the start of the message is compared, since the server's port follows it.
    EXPECT_NE(refused.error().find("cannot fetch https://127.0.0.1:"), std::string::npos)
        << refused.error();

    auto plain = config();
    // A plain HTTP endpoint is already refused when the updater is created, so no check can be
    // started with it.
    plain.endpoint = "http://127.0.0.1:1/latest.json";
    auto created = Updater::create(plain);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(),
              "the update endpoint must be an HTTPS address: http://127.0.0.1:1/latest.json");

    // A package address that is not HTTPS is not fetched.
    const auto package = keys_dir_->path() / "package";
    testing::write_file(package, kNewProgram);
    // The signature is good for the package, which leaves the address as the one reason to refuse.
    // The check accepts this manifest; the address is judged when the download begins.
    server_.serve("/latest.json",
                  testing::manifest_json("1.14.1", "http://127.0.0.1:1/velmora?sig=1",
                                         testing::sign_file(ours_, package, false)));
    auto u = updater();
    auto update = u->check();
    ASSERT_TRUE(update.ok() && update->has_value()) << update.error();
    auto plain_package = u->download_and_install(**update);
    ASSERT_FALSE(plain_package.ok());
    // The message shows the address without its query: "?sig=1" is cut off, so a token in a
    // package address does not end up in error texts.
    EXPECT_EQ(plain_package.error(),
              "refusing to fetch http://127.0.0.1:1/velmora: updates are fetched over HTTPS only");
    EXPECT_TRUE(leftovers().empty());

    auto missing = config();
    server_.serve("/latest.json", "");
    // Nothing is served under this path, so the server answers 404, and the message names the full
    // endpoint.
    missing.endpoint = server_.url("/nothing.json");
    auto not_found = Updater::create(missing).value()->check();
    ASSERT_FALSE(not_found.ok());
    EXPECT_EQ(not_found.error(), "the update server answered 404 for " + missing.endpoint);
}

TEST_F(UpdaterTest, InstallsACorrectlySignedPackageOverTheProgram) {
    // Both signature forms of minisign must be accepted: false signs the prehashed package, true
    // makes the legacy form.
    for (bool legacy : {false, true}) {
        // The first pass leaves the new program in place, so the old one is put back; otherwise
        // the second pass could succeed without installing anything.
        testing::write_file(program_, kOldProgram);
        publish("1.14.1", ours_, legacy);
        auto u = updater();
        auto update = u->check();
        ASSERT_TRUE(update.ok() && update->has_value()) << update.error();
        std::uint64_t last_progress = 0;
        auto installed = u->download_and_install(
            **update, [&](std::uint64_t received, std::optional<std::uint64_t>) {
                // The callback gets the running total, not the size of the latest piece, so its
                // last value must equal the package's 22 bytes.
                last_progress = received;
            });
        ASSERT_TRUE(installed.ok()) << installed.error();
        EXPECT_EQ(testing::read_file(program_), kNewProgram);
        EXPECT_EQ(last_progress, std::string(kNewProgram).size());
        struct stat info {};
        ASSERT_EQ(::stat(program_.c_str(), &info), 0);
        // The installed file must be executable like the one it replaced, or the program could not
        // be started again.
        EXPECT_EQ(info.st_mode & 0777, 0755u);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(UpdaterTest, RefusesABadPackageAndLeavesTheProgramAsItWas) {
    const auto package = keys_dir_->path() / "package";
    testing::write_file(package, kNewProgram);
    // Signs the bytes of the new program. The "tampered" case pairs this signature with a longer
    // body, and the edited comment below is derived from it.
    const auto good = testing::sign_file(ours_, package, false, "velmora 1.14.1");
    const auto from_them = testing::sign_file(theirs_, package, false, "velmora 1.14.1");
    // An older release, correctly signed by us for its own version, offered
    // under a higher manifest version.
    testing::write_file(package, kOlderProgram);
    const auto old_release = testing::sign_file(ours_, package, false, "velmora 1.14.0");
    const auto older_release = testing::sign_file(ours_, package, false, "velmora 1.13.2");
    const auto no_version = testing::sign_file(ours_, package, false, "timestamp:1700000000");
    const auto edited_comment = testing::edit_line(
        good, 2, [](std::string& line) { line = "trusted comment: timestamp:1900000000"; });
    struct Case {
        const char* name;
        std::string signature;
        std::string body;
        std::string message;
    };
    // Each case breaks one thing and expects its own message. In the last three the signature
    // matches the body and the key is ours, so only the version in the trusted comment stops the
    // install.
    const std::vector<Case> cases = {
        {"tampered", good, std::string(kNewProgram) + "rm -rf ~\n",
         "the update package does not match its signature"},
        {"other key", from_them, kNewProgram, "the update package was signed with another key"},
        {"edited trusted comment", edited_comment, kNewProgram,
         "the trusted comment of the update signature does not verify"},
        {"the running release under a higher version", old_release, kOlderProgram,
         "the update package is signed as version 1.14.0, not the offered 1.14.1"},
        {"an older release under a higher version", older_release, kOlderProgram,
         "the update package is signed as version 1.13.2, not the offered 1.14.1"},
        {"a trusted comment without the version", no_version, kOlderProgram,
         "the update signature's trusted comment names no version (expected \"velmora "
         "1.14.1\")"},
    };
    for (const auto& c : cases) {
        publish_signed("1.14.1", c.signature, c.body);
        auto u = updater();
        auto update = u->check();
        // The check succeeds even for a bad signature, because there is no package to verify until
        // the download.
        ASSERT_TRUE(update.ok() && update->has_value()) << c.name;
        auto refused = u->download_and_install(**update);
        ASSERT_FALSE(refused.ok()) << c.name;
        EXPECT_EQ(refused.error(), c.message) << c.name;
        // A refusal must leave the old program byte for byte and no rejected package beside it.
        EXPECT_EQ(testing::read_file(program_), kOldProgram) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

TEST_F(UpdaterTest, WithoutTheProgramsFileNothingIsDownloaded) {
    publish("1.14.1", ours_);
    auto unknown = config();
    // The check works without knowing the program's file. The download needs it and must fail
    // before any request for the package, which the count of 0 confirms.
    unknown.program.clear();
    auto u = Updater::create(unknown).value();
    auto update = u->check();
    ASSERT_TRUE(update.ok() && update->has_value()) << update.error();
    auto refused = u->download(**update);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot find the running program's file");
    EXPECT_EQ(server_.requests("/download/velmora"), 0);
}

TEST_F(UpdaterTest, AStalePackageLeftByAnEarlierRunIsRemovedAtStart) {
    const auto dir = program_.parent_path();
    // Stale names are made of a dot, the program's file name, ".update-" and six characters.
    const std::vector<std::string> stale{".velmora.update-a1B2c3", ".velmora.update-ZZZZZZ"};
    for (const auto& name : stale) {
        testing::write_file(dir / name, std::string(1 << 20, 'x'));
    }
    // Only the updater's own names go: similar names of other files stay.
    const std::vector<std::string> kept{"velmora.update-a1B2c3", ".velmora.update-short",
                                        ".other.update-a1B2c3", "notes.txt"};
    for (const auto& name : kept) {
        testing::write_file(dir / name, "keep");
    }
    (void)updater();
    // Creating the updater was enough to remove these; no check or download took place.
    for (const auto& name : stale) {
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_EQ(testing::read_file(dir / name), "keep") << name;
    }
    EXPECT_EQ(testing::read_file(program_), kOldProgram);
}

// The page's road: check, then download_and_install for the answer's rid.
class UpdaterCommandsTest : public UpdaterTest {
  protected:
    UpdaterCommandsTest()
        : authority_(context::build_authority().value()),
          bridge_(authority_, "velmora-app://localhost", "secret",
                  {"main", "main", context::ExecutionContext::Local}) {
        // Runs in the constructor's body, when resources_ exists too, although it is declared
        // after bridge_. The program file was already written by the base class.
        register_updater_commands(bridge_, resources_, updater());
    }

    // Sends a command as the page would, with the origin and token the bridge was built with, and
    // blocks until the reply comes. The reply shares ownership of the promise, so the promise
    // outlives whichever side finishes first.
    Answer call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        auto answered = std::make_shared<std::promise<Answer>>();
        bridge_.handle({"velmora-app://localhost", "secret", cmd, std::move(args)},
                       shell::Reply([answered](Answer a) { answered->set_value(a); }));
        return answered->get_future().get();
    }

    context::Authority authority_;
    shell::IpcBridge bridge_;
    shell::ResourceTable resources_;
};

TEST_F(UpdaterCommandsTest, CheckAnswersNullOrTheUpdateAndDownloadAndInstallInstallsIt) {
    publish("1.14.0", ours_);
    auto none = call("plugin:updater|check");
    ASSERT_TRUE(none.ok()) << none.error();
    // The page sees "no update" as a successful null, not as an error.
    EXPECT_TRUE(none->is_null());

    publish("1.14.1", ours_);
    auto offered = call("plugin:updater|check");
    ASSERT_TRUE(offered.ok()) << offered.error();
    EXPECT_EQ((*offered)["currentVersion"], "1.14.0");
    EXPECT_EQ((*offered)["version"], "1.14.1");
    EXPECT_EQ((*offered)["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ((*offered)["body"], "Fixes and improvements");
    EXPECT_EQ((*offered)["rawJson"]["version"], "1.14.1");
    // The later commands name the offered update by this id.
    const auto rid = (*offered)["rid"].get<std::uint32_t>();

    // Installing before downloading fails but does not use up the id: the same rid installs the
    // update below.
    auto early = call("plugin:updater|install", {{"rid", rid}});
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), "the update has not been downloaded");
    // An id 100 above the one just given out belongs to no update.
    auto unknown = call("plugin:updater|download_and_install", {{"rid", rid + 100}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "resource id " + std::to_string(rid + 100) + " is invalid");

    auto installed = call("plugin:updater|download_and_install", {{"rid", rid}});
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(testing::read_file(program_), kNewProgram);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdaterCommandsTest, DownloadThenInstallAndFailuresReachThePageAsText) {
    publish("1.14.1", ours_);
    auto offered = call("plugin:updater|check");
    ASSERT_TRUE(offered.ok()) << offered.error();
    const auto rid = (*offered)["rid"].get<std::uint32_t>();
    ASSERT_TRUE(call("plugin:updater|download", {{"rid", rid}}).ok());
    EXPECT_EQ(testing::read_file(program_), kOldProgram);  // downloaded, not installed
    // The one extra file is the verified package, waiting beside the program until it is
    // installed; afterwards it is gone.
    EXPECT_EQ(leftovers().size(), 1u);
    ASSERT_TRUE(call("plugin:updater|install", {{"rid", rid}}).ok());
    EXPECT_EQ(testing::read_file(program_), kNewProgram);
    EXPECT_TRUE(leftovers().empty());

    publish("1.14.1", ours_, false, "darwin-x86_64");
    auto failed = call("plugin:updater|check");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the update manifest has no entry for target \"linux-x86_64\"");
}

TEST(UpdaterSetupTest, TheBuildSettingsCannotBeUsedWithoutTheirParts) {
    // A missing endpoint or key does not prevent creation, and only the check reports it, the
    // endpoint first. A key that is present but unusable fails at creation.
    UpdaterConfig config;
    config.current_version = "1.14.0";
    auto u = Updater::create(config).value();
    EXPECT_EQ(u->check().error(), "no update endpoint is configured");
    config.endpoint = "https://updates.velmora.example/latest.json";
    EXPECT_EQ(Updater::create(config).value()->check().error(),
              "no update public key is configured");
    config.pubkey = "bm90IGEga2V5";
    // This text passes as base64 but does not hold a key file, unlike the "%%" in the next test,
    // which fails at the decoding.
    auto bad_key = Updater::create(config);
    ASSERT_FALSE(bad_key.ok());
    EXPECT_EQ(bad_key.error(), "the update public key is not a minisign public key file");
}

TEST(UpdaterSetupTest, SetUpRegistersTheCommandsOrFailsOnABadBuildSetting) {
    // An endpoint and no key: set-up succeeds and the check fails without
    // going to the network.
    auto keyless = context::build_context().value();
    keyless.config.plugins["updater"] = {{"endpoints", {"https://127.0.0.1:1/latest.json"}},
                                         {"pubkey", ""}};
    shell::AppShell shell(std::move(keyless));
    ASSERT_TRUE(setup_updater(shell).ok());
    auto answered = std::make_shared<std::promise<Answer>>();
    // Here the shell makes its own token, so the call must take it from the bridge.
    shell.bridge().handle({shell::kPageOrigin, shell.bridge().token(), "plugin:updater|check",
                           nlohmann::json::object()},
                          shell::Reply([answered](Answer a) { answered->set_value(a); }));
    auto answer = answered->get_future().get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "no update public key is configured");

    auto context = context::build_context().value();
    // Only the key is replaced; the other updater settings stay as the build has them.
    context.config.plugins["updater"]["pubkey"] = "%%";
    shell::AppShell broken(std::move(context));
    auto failed = setup_updater(broken);
    ASSERT_FALSE(failed.ok());
    // Set-up puts its own prefix before the reason the updater gave.
    EXPECT_EQ(failed.error(),
              "updater plugin failed to initialize: the update public key is not valid base64");
}

}  // namespace
}  // namespace velmora::updater
