/*
 * Checks how JSON sent by the page is read into parameter records: which inputs are refused, with
 * which exact text, and what the accepted ones contain. The failure table erases the record type
 * behind a function that returns only the error text, so one loop covers records of different
 * types. The other tests call read directly and look at the fields, covering optional values,
 * unknown keys and records given as arrays.
 */
#include "params/params.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::params {
namespace {

using nlohmann::json;

// One row: a record kind, the JSON the page sent, and either the failure text
// or a check of the record read.
struct Case {
    const char* what;
    // Holds the reader for one record type, so rows for different types fit in the same array.
    std::function<std::string(const json&)> read_error;  // "" when the read succeeds
    const char* input;
    const char* error;
};

// Builds the check for record type R. The record itself is dropped; a success gives an empty text,
// which matches no row of the table, so an input that is wrongly accepted fails its row.
template <class R>
std::function<std::string(const json&)> reader() {
    return [](const json& value) {
        auto record = read<R>(value);
        return record ? std::string() : record.error();
    };
}

// Several rows carry two mistakes at once, and the expected text shows which check comes first.
// Wrong kinds among a record's own keys come before its missing keys, and zoneId and deviceId are
// looked at last: with zoneId 5 and positionMs "x", the complaint is about positionMs.
TEST(ParameterRecords, FailureTextsAndOrderOfChecks) {
    // Kind is checked before range. 65536 is one more than a u16 holds, and 1e39 is beyond the
    // largest f32, about 3.4e38. 18446744073709551615 does fit a u64, so it passes the kind check
    // and fails the limit of one week instead: 7 * 24 * 3600 = 604800 s, or 604800000 ms. Likewise
    // a play status of 300 fails as a u8, while 5 fits a u8 and fails against the list of known
    // values.
    const Case cases[] = {
        // value kinds
        {"u64 negative", reader<SeekParameters>(),
         R"({"zoneId":"z","deviceId":"d","positionMs":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"u64 fraction", reader<SeekParameters>(),
         R"({"zoneId":"z","deviceId":"d","positionMs":1234.5})",
         "invalid type: floating point `1234.5`, expected u64"},
        {"u16 too large", reader<EnableChannelParameters>(),
         R"({"zoneId":"z","deviceId":"d","channel":65536})",
         "invalid value: integer `65536`, expected u16"},
        {"u16 in a list", reader<InitPlayerParameters>(),
         R"({"zoneId":"z","deviceId":"d","channels":[1,-2],"isAdvancedMode":true})",
         "invalid value: integer `-2`, expected u16"},
        {"list is not a sequence", reader<InitPlayerParameters>(),
         R"({"zoneId":"z","deviceId":"d","channels":{},"isAdvancedMode":true})",
         "invalid type: map, expected a sequence"},
        {"f32 from a string", reader<SetVolumeParameters>(),
         R"({"zoneId":"z","deviceId":"d","volume":"1"})",
         "invalid type: string \"1\", expected f32"},
        {"f32 that overflows", reader<SetVolumeParameters>(),
         R"({"zoneId":"z","deviceId":"d","volume":1e39})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected a "
         "finite f32"},
        // ranges: nothing the player's clock or mix cannot hold
        {"position beyond a week", reader<SeekParameters>(),
         R"({"zoneId":"z","deviceId":"d","positionMs":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected at most 604800000 ms"},
        {"load position beyond a week", reader<LoadParameters>(),
         R"({"zoneId":"z","deviceId":"d","songId":"s","positionMs":604800001,"autoplay":true})",
         "invalid value: integer `604800001`, expected at most 604800000 ms"},
        {"duration beyond a week", reader<LoadParameters>(),
         R"({"zoneId":"z","deviceId":"d","songId":"s","songDuration":9223372036854775807,)"
         R"("positionMs":0,"autoplay":true})",
         "invalid value: integer `9223372036854775807`, expected at most 604800 s"},
        {"song data duration", reader<SongData>(), R"({"id":"s","duration":604801})",
         "invalid value: integer `604801`, expected at most 604800 s"},
        {"now-playing duration", reader<NowPlayingMetadata>(),
         R"({"duration":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected at most 604800000 ms"},
        {"negative volume", reader<SetVolumeParameters>(),
         R"({"zoneId":"z","deviceId":"d","volume":-0.5})",
         "invalid value: floating point `-0.5`, expected a volume from 0 to 1"},
        {"channel volume above full", reader<SetChannelVolumeParameters>(),
         R"({"zoneId":"z","deviceId":"d","channel":0,"volume":1.5})",
         "invalid value: floating point `1.5`, expected a volume from 0 to 1"},
        {"boolean from a number", reader<LoadParameters>(),
         R"({"zoneId":"z","deviceId":"d","songId":"s","positionMs":0,"autoplay":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"null text", reader<SetSentryUserParameters>(),
         R"({"id":"u","email":"e","accountId":null})", "invalid type: null, expected a string"},
        // order of checks
        {"own key missing before zoneId", reader<LoadParameters>(),
         R"({"deviceId":"d","positionMs":0,"autoplay":true})", "missing field `songId`"},
        {"zoneId missing once own keys are there", reader<LoadParameters>(),
         R"({"deviceId":"d","songId":"s","positionMs":0,"autoplay":true})",
         "missing field `zoneId`"},
        {"deviceId missing", reader<SeekParameters>(), R"({"zoneId":"z","positionMs":0})",
         "missing field `deviceId`"},
        {"wrong-kind own key before missing own key", reader<LoadParameters>(),
         R"({"autoplay":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {"wrong-kind base key after own keys", reader<SeekParameters>(),
         R"({"zoneId":5,"positionMs":"x"})", "invalid type: string \"x\", expected u64"},
        {"wrong-kind base key", reader<SeekParameters>(), R"({"zoneId":5,"positionMs":1})",
         "invalid type: integer `5`, expected a string"},
        {"keys walked in byte order", reader<SetChannelVolumeParameters>(),
         R"({"volume":"loud","channel":-1,"zoneId":"z","deviceId":"d"})",
         "invalid value: integer `-1`, expected u16"},
        // record forms
        {"flattened record as array", reader<LoadParameters>(), R"(["z","d","s",null,null,0,true])",
         "invalid type: sequence, expected struct LoadParameters"},
        {"record as string", reader<BaseParameters>(), R"("zone")",
         "invalid type: string \"zone\", expected struct BaseParameters"},
        {"base array too short", reader<BaseParameters>(), R"(["z"])",
         "invalid length 1, expected struct BaseParameters with 2 elements"},
        {"base array too long", reader<BaseParameters>(), R"(["z","d","x"])",
         "invalid length 3, expected fewer elements in array"},
        {"metadata array too short", reader<NowPlayingMetadata>(), R"(["t","a","b",null])",
         "invalid length 4, expected struct NowPlayingMetadata with 5 elements"},
        {"metadata array too long", reader<NowPlayingMetadata>(), R"(["t","a","b",null,1,2])",
         "invalid length 6, expected fewer elements in array"},
        {"playlist array empty", reader<PlaylistData>(), R"([])",
         "invalid length 0, expected struct PlaylistData with 1 element"},
        {"nested song fails", reader<DeleteSongsParameters>(),
         R"({"playlist":{"id":"p"},"songs":[{"id":"a"},{"signedUrl":"u"}],"isPartialDeletion":false})",
         "missing field `id`"},
        // play status
        {"play status 5", reader<SetNowPlayingPlaybackStatusParameters>(),
         R"({"status":{"play_status":5}})", "invalid value: 5, expected one of: 1, 2, 3, 4"},
        {"play status 300", reader<SetNowPlayingPlaybackStatusParameters>(),
         R"({"status":{"play_status":300}})", "invalid value: integer `300`, expected u8"},
        {"status missing", reader<SetNowPlayingPlaybackStatusParameters>(), R"({})",
         "missing field `status`"},
    };
    // Array forms need every element, even where the object form may leave a key out: four
    // metadata elements are refused although an object with only a duration gets as far as its
    // range check. Records that include zoneId and deviceId among their own keys, such as
    // LoadParameters, refuse the array form altogether.
    for (const auto& c : cases) {
        // nlohmann::json keeps object keys sorted, so the order in which a row writes them does
        // not matter: "channel" is reported before "volume" although the text has volume first.
        EXPECT_EQ(c.read_error(json::parse(c.input)), c.error) << c.what;
    }
}

// An optional key may be absent or null, with the same result, and a key the record does not know,
// here "x", is skipped without an error.
TEST(ParameterRecords, LoadOptionalsAndUnknownKeys) {
    auto without = read<LoadParameters>(json::parse(
        R"({"zoneId":"z","deviceId":"d","songId":"s","positionMs":1234,"autoplay":true,"x":1})"));
    ASSERT_TRUE(without.ok()) << without.error();
    EXPECT_EQ(without->base.zone_id, "z");
    EXPECT_EQ(without->base.device_id, "d");
    EXPECT_FALSE(without->song_signed_url.has_value());
    EXPECT_FALSE(without->song_duration.has_value());
    // Milliseconds are stored as sent, with no conversion.
    EXPECT_EQ(without->position_ms, 1234U);

    auto nulls = read<LoadParameters>(
        json::parse(R"({"zoneId":"z","deviceId":"d","songId":"s","songSignedUrl":null,)"
                    R"("songDuration":null,"positionMs":0,"autoplay":false})"));
    ASSERT_TRUE(nulls.ok()) << nulls.error();
    EXPECT_FALSE(nulls->song_signed_url.has_value());
    EXPECT_FALSE(nulls->song_duration.has_value());

    auto given = read<LoadParameters>(
        json::parse(R"({"zoneId":"z","deviceId":"d","songId":"s","songSignedUrl":"",)"
                    R"("songDuration":245,"positionMs":0,"autoplay":false})"));
    ASSERT_TRUE(given.ok()) << given.error();
    // An empty text is a value of its own and must not be folded into the absent case, unlike null
    // above.
    EXPECT_EQ(given->song_signed_url, std::optional<std::string>(""));
    EXPECT_EQ(given->song_duration, std::optional<std::uint64_t>(245));
}

TEST(ParameterRecords, ArrayFormsAndNumbers) {
    // Elements are taken by position, zone first and device second.
    auto base = read<BaseParameters>(json::parse(R"(["zone","device"])"));
    ASSERT_TRUE(base.ok());
    EXPECT_EQ(base->zone_id, "zone");
    EXPECT_EQ(base->device_id, "device");

    auto volume =
        read<SetVolumeParameters>(json::parse(R"({"zoneId":"z","deviceId":"d","volume":1})"));
    ASSERT_TRUE(volume.ok());
    // An integer is accepted where a float is expected, and 1 is the upper end of the allowed
    // volume range, so the limit is inclusive.
    EXPECT_EQ(volume->volume, 1.0F);

    auto channels = read<InitPlayerParameters>(
        json::parse(R"({"zoneId":"z","deviceId":"d","channels":[],"isAdvancedMode":false})"));
    ASSERT_TRUE(channels.ok());
    // An empty list is valid; only a value that is not a list is refused.
    EXPECT_TRUE(channels->channels.empty());

    // A nested record may be an array whatever the parent's form.
    auto deletion =
        read<DeleteSongsParameters>(json::parse(R"([["p"],[{"id":"a"},["b","u",3]],true])"));
    // The parent and the playlist are arrays here, while the song list mixes an object with an
    // array.
    ASSERT_TRUE(deletion.ok()) << deletion.error();
    EXPECT_EQ(deletion->playlist.id, "p");
    // Fatal, because the lines below index both songs.
    ASSERT_EQ(deletion->songs.size(), 2U);
    // The object form with only an id leaves the other two song fields empty, whereas the array
    // form of the second song fills them by position: id, signed URL, duration.
    EXPECT_FALSE(deletion->songs[0].signed_url.has_value());
    EXPECT_FALSE(deletion->songs[0].duration.has_value());
    EXPECT_EQ(deletion->songs[1].signed_url, std::optional<std::string>("u"));
    EXPECT_EQ(deletion->songs[1].duration, std::optional<std::uint64_t>(3));
    EXPECT_TRUE(deletion->is_partial_deletion);

    // The status key itself is required, but the record inside it may be empty. Both fields then
    // stay unset rather than taking a default play status or position.
    auto status = read<SetNowPlayingPlaybackStatusParameters>(json::parse(R"({"status":{}})"));
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status->status.play_status.has_value());
    EXPECT_FALSE(status->status.position_ms.has_value());

    auto playing =
        read<SetNowPlayingPlaybackStatusParameters>(json::parse(R"({"status":[4,90000]})"));
    ASSERT_TRUE(playing.ok());
    // The number 4 from the page maps to Loading; the accepted numbers are 1 to 4.
    EXPECT_EQ(playing->status.play_status, playback::PlayStatus::Loading);
    EXPECT_EQ(playing->status.position_ms, std::optional<std::uint64_t>(90000));

    // Records without zoneId and deviceId, like this one, can also be sent as a plain array; the
    // third element is the account id.
    auto user = read<SetSentryUserParameters>(json::parse(R"(["1","a@b.c","acc"])"));
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user->account_id, "acc");
}

}  // namespace
}  // namespace velmora::params
