/*
 * Checks how .env text is parsed, which file is picked when searching from a directory upwards,
 * and how its values are read back. load_dotenv keeps the accepted values inside the program, and
 * get_env_variable looks at them only where the process environment has no such variable. Both
 * places are shared by the whole process, so the loading tests use names of their own and unset
 * them afterwards. The kept values are replaced by the next load.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "startup/dotenv.hpp"
#include "support/temp_dir.hpp"

namespace velmora::startup {
namespace {

using velmora::testing::TempDir;

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode writes the text as it stands, and the temporary stream closes at the end of the
    // statement, so the file is complete before it is loaded.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DotenvParse, ReadsTheUsualForms) {
    // Unquoted values lose the spaces around them, and a # starts a comment only after a space, so
    // a#b stays whole. SINGLE and DOUBLE both hold a backslash followed by n in the file: single
    // quotes keep the two characters, double quotes turn them into a line break.
    const auto entries = parse_dotenv(
        "# comment\n"
        "\n"
        "PLAIN=value\n"
        "export EXPORTED=yes\n"
        "  SPACED = padded value   \n"
        "COMMENTED=kept # dropped\n"
        "HASH=a#b\n"
        "SINGLE='literal \\n # not a comment'\n"
        "DOUBLE=\"line\\nnext \\\"q\\\" \\\\\" # trailing comment\n"
        "EMPTY=\n"
        "URL=https://key@host/1?x=y\n"
        "CRLF=windows\r\n");
    ASSERT_TRUE(entries) << entries.error();
    const EnvEntries expected = {
        {"PLAIN", "value"},
        {"EXPORTED", "yes"},
        {"SPACED", "padded value"},
        {"COMMENTED", "kept"},
        {"HASH", "a#b"},
        {"SINGLE", "literal \\n # not a comment"},
        {"DOUBLE", "line\nnext \"q\" \\"},
        {"EMPTY", ""},
        {"URL", "https://key@host/1?x=y"},
        {"CRLF", "windows"},
    };
    EXPECT_EQ(*entries, expected);
}

TEST(DotenvParse, RefusesMalformedFiles) {
    // One bad line refuses the whole text, even after a good one, as the last case shows. A key
    // may not be empty, start with a digit or contain a space, and only a comment may follow a
    // closing quote.
    for (const char* text :
         {"no equals sign\n", "=value\n", "1KEY=x\n", "BAD KEY=x\n", "Q=\"unterminated\n",
          "Q='unterminated\n", "Q=\"a\" trailing\n", "GOOD=1\nexport\n"}) {
        EXPECT_FALSE(parse_dotenv(text)) << text;
    }
}

class DotenvLoad : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const char* name :
             {"VELMORA_T_UNSET", "VELMORA_T_SET", "VELMORA_T_GOOD", "VELMORA_T_NEAR"}) {
            ::unsetenv(name);
        }
    }
    TempDir root_;
};

// Passed to load_dotenv as the names it may take from a file, in place of its default list.
constexpr std::string_view kTestVariables[] = {"VELMORA_T_UNSET", "VELMORA_T_SET", "VELMORA_T_GOOD",
                                               "VELMORA_T_NEAR"};

TEST_F(DotenvLoad, NearestParentFileSetsOnlyUnsetVariables) {
    write(root_.path() / ".env", "VELMORA_T_NEAR=far\n");
    write(root_.path() / "a" / ".env",
          "VELMORA_T_UNSET=from_file\nVELMORA_T_SET=from_file\nVELMORA_T_NEAR=near\n");
    std::filesystem::create_directories(root_.path() / "a" / "b" / "c");
    ::setenv("VELMORA_T_SET", "mine", 1);

    // The search starts in c, finds nothing there or in b, and stops at the file in a. The file in
    // the root is not merged in, so "far" never shows up, and a variable already set in the
    // environment keeps its value.
    load_dotenv(root_.path() / "a" / "b" / "c", kTestVariables);

    EXPECT_EQ(get_env_variable("VELMORA_T_UNSET"), "from_file");
    EXPECT_EQ(get_env_variable("VELMORA_T_SET"), "mine");
    EXPECT_EQ(get_env_variable("VELMORA_T_NEAR"), "near");
    // The file's values are the program's own: none enters the environment
    // that started processes inherit.
    EXPECT_EQ(std::getenv("VELMORA_T_UNSET"), nullptr);
    EXPECT_EQ(std::getenv("VELMORA_T_NEAR"), nullptr);
}

TEST_F(DotenvLoad, OnlyTheProgramsOwnVariablesAreTaken) {
    write(root_.path() / ".env",
          "LD_PRELOAD=/tmp/evil.so\nWEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9222\n"
          "VELMORA_UPDATER_CA_FILE=/tmp/their-ca.pem\nVELMORA_AUDIO_LATENCY_MS=20\n"
          "VITE_APP_ENV=staging\n");
    ::unsetenv("VITE_APP_ENV");
    // Uses the default list of names. Its limit is exact names and not a prefix: two of the
    // refused variables start with VELMORA_ like the program's own.
    load_dotenv(root_.path());
    EXPECT_EQ(get_env_variable("VITE_APP_ENV"), "staging");
    for (const char* name : {"LD_PRELOAD", "WEBKIT_INSPECTOR_HTTP_SERVER",
                             "VELMORA_UPDATER_CA_FILE", "VELMORA_AUDIO_LATENCY_MS"}) {
        EXPECT_EQ(get_env_variable(name), "") << name;
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
    EXPECT_EQ(std::getenv("VITE_APP_ENV"), nullptr);
    // A later load replaces what the earlier one kept.
    TempDir empty;
    load_dotenv(empty.path());
    EXPECT_EQ(get_env_variable("VITE_APP_ENV"), "");
}

TEST_F(DotenvLoad, MalformedOrMissingFileIsIgnored) {
    write(root_.path() / ".env", "VELMORA_T_GOOD=1\nthis line is not an assignment\n");
    load_dotenv(root_.path(), kTestVariables);
    // The good assignment comes before the broken line and is dropped all the same: a file is
    // taken as a whole or not at all.
    EXPECT_EQ(get_env_variable("VELMORA_T_GOOD"), "");

    TempDir empty;
    // The search goes on above the temporary directory, where the machine may have a .env of its
    // own. So the check rules out just a result inside the empty directory.
    EXPECT_FALSE(find_dotenv(empty.path()) &&
                 find_dotenv(empty.path())->parent_path() == empty.path());
    load_dotenv(empty.path() / "does" / "not" / "exist");  // no failure
}

TEST_F(DotenvLoad, UnsetOrNonUtf8VariablesReadAsEmpty) {
    EXPECT_EQ(get_env_variable("VELMORA_T_UNSET"), "");
    ::setenv("VELMORA_T_SET", "\xff\xfe", 1);
    EXPECT_EQ(get_env_variable("VELMORA_T_SET"), "");
    ::setenv("VELMORA_T_SET", "caf\xc3\xa9", 1);
    EXPECT_EQ(get_env_variable("VELMORA_T_SET"), "caf\xc3\xa9");
    ::setenv("VELMORA_T_SET", "cut \xc3", 1);
    // A lead byte without its continuation byte makes the whole value read as empty, not only the
    // cut character. A caller cannot tell this from an unset variable.
    EXPECT_EQ(get_env_variable("VELMORA_T_SET"), "");
}

}  // namespace
}  // namespace velmora::startup
