/*
 * Pins down the text and numbers that player events show to the outside: their JSON, their type
 * names and values, the log form of channel data, and the millisecond clocks behind positions and
 * request ids. Most tests walk a table of inputs and expected results, so a new case is usually
 * one more row. The JSON cases all start from one shared base event and set only the fields that
 * matter, which means the expected strings also check the defaults. The status reader is tested in
 * the other direction, from JSON to a value or an exact error text. The last test runs real
 * threads, because unique request ids depend on concurrent callers.
 */
#include "multi_channel_player/player_event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace velmora::multi_channel_player {
namespace {

using Type = MultiChannelPlayerEventType;

// Fields not set here keep their defaults, and the expected strings rely on that: request id,
// position and measuring time come out as 0, while channel table, status and duration come out as
// null.
MultiChannelPlayerEvent base_event(Type type) {
    MultiChannelPlayerEvent event;
    event.player_id = make_shared_text("zone-1");
    // The id travels as a string. Its 19 digits lie beyond 2^53, so a reader that holds numbers as
    // doubles would round it if it were sent unquoted.
    event.device_id = make_shared_text("6201728354126007383");
    event.song_id = make_shared_text("");
    event.event_type = type;
    return event;
}

TEST(PlayerEventJson, GoldenShapes) {
    struct Case {
        const char* name;
        MultiChannelPlayerEvent event;
        const char* json;
    };
    std::vector<Case> cases;

    // A fresh, initialised Simple-Mode zone player that stops.
    auto stopped = base_event(Type::Stopped);
    // An empty table that is set prints as [], whereas one never set prints as null, as in the
    // time update case below.
    stopped.channel_data = std::vector<ChannelData>{};
    stopped.position_measured_at = 1700000000123;
    // The status is written as its number, here 1, while the event type is written by name.
    stopped.play_status = PlayStatus::Stopped;
    cases.push_back({"stopped", stopped,
                     R"({"playerId":"zone-1","deviceId":"6201728354126007383","channelData":[],)"
                     R"("songId":"","playRequestId":0,"eventType":"Stopped","positionMs":0,)"
                     R"("positionMeasuredAt":1700000000123,"playStatus":1,"songDuration":null})"});

    auto loading = base_event(Type::Loading);
    // 0.1F has no exact binary form. Widened to double and printed in full it would read
    // 0.10000000149011612, so the expected 0.1 requires the volume to be written in its short
    // float form.
    loading.channel_data = std::vector<ChannelData>{{1.0F, true}, {0.1F, false}};
    loading.song_id = make_shared_text("song-9");
    loading.play_request_id = 1700000000000;
    loading.position_ms = 1500;
    loading.position_measured_at = 1700000000001;
    loading.play_status = PlayStatus::Loading;
    cases.push_back(
        {"loading", loading,
         R"({"playerId":"zone-1","deviceId":"6201728354126007383","channelData":)"
         R"([{"volume":1.0,"enabled":true},{"volume":0.1,"enabled":false}],"songId":"song-9",)"
         R"("playRequestId":1700000000000,"eventType":"Loading","positionMs":1500,)"
         R"("positionMeasuredAt":1700000000001,"playStatus":4,"songDuration":null})"});

    // Time updates carry no channel table and no status, and a duration (0 without one).
    auto time_update = base_event(Type::TimeUpdate);
    time_update.song_id = make_shared_text("song-9");
    time_update.play_request_id = 42;
    time_update.position_ms = 2000;
    time_update.position_measured_at = 1700000002000;
    // Zero is set on purpose: it must print as 0, since null stands for a duration that was not
    // given.
    time_update.song_duration = 0;
    cases.push_back({"time update", time_update,
                     R"({"playerId":"zone-1","deviceId":"6201728354126007383","channelData":null,)"
                     R"("songId":"song-9","playRequestId":42,"eventType":"TimeUpdate",)"
                     R"("positionMs":2000,"positionMeasuredAt":1700000002000,"playStatus":null,)"
                     R"("songDuration":0})"});

    auto ended = base_event(Type::SongEnded);
    ended.song_id = make_shared_text("song-9");
    ended.play_request_id = 42;
    ended.song_duration = 183000;
    cases.push_back({"song ended", ended,
                     R"({"playerId":"zone-1","deviceId":"6201728354126007383","channelData":null,)"
                     R"("songId":"song-9","playRequestId":42,"eventType":"SongEnded",)"
                     R"("positionMs":0,"positionMeasuredAt":0,"playStatus":null,)"
                     R"("songDuration":183000})"});

    // The stall monitor's failure: channel table, no status, no duration, no position.
    auto stalled = base_event(Type::LoadFailed);
    stalled.channel_data = std::vector<ChannelData>{{0.5F, true}};
    stalled.song_id = make_shared_text("song-9");
    stalled.play_request_id = 42;
    cases.push_back({"stall", stalled,
                     R"({"playerId":"zone-1","deviceId":"6201728354126007383","channelData":)"
                     R"([{"volume":0.5,"enabled":true}],"songId":"song-9","playRequestId":42,)"
                     R"("eventType":"LoadFailed","positionMs":0,"positionMeasuredAt":0,)"
                     R"("playStatus":null,"songDuration":null})"});

    auto channels = base_event(Type::ChannelVolumesChanged);
    // JSON has no NaN, so that volume becomes null while its enabled flag stays true. The zero
    // volume must keep its decimal point and print as 0.0.
    channels.channel_data =
        std::vector<ChannelData>{{std::numeric_limits<float>::quiet_NaN(), true}, {0.0F, false}};
    channels.play_status = PlayStatus::Paused;
    cases.push_back(
        {"channel volumes", channels,
         R"({"playerId":"zone-1","deviceId":"6201728354126007383","channelData":)"
         R"([{"volume":null,"enabled":true},{"volume":0.0,"enabled":false}],)"
         R"("songId":"","playRequestId":0,"eventType":"ChannelVolumesChanged",)"
         R"("positionMs":0,"positionMeasuredAt":0,"playStatus":3,"songDuration":null})"});

    for (const auto& c : cases) {
        // Comparing the dumped text rather than parsed values also fixes key order and spacing. An
        // object that sorts its keys would put channelData before playerId and fail.
        EXPECT_EQ(to_json(c.event).dump(), c.json) << c.name;
    }
}

TEST(PlayerEventJson, EveryTypeHasItsNames) {
    struct Case {
        Type type;
        int value;
        const char* name;
        const char* upper;
    };
    // The numbers are spelled out so that reordering or inserting enum members shows up as a
    // failure. They are not contiguous: the table goes from 9 to 12.
    const Case cases[] = {
        {Type::PlayRequestIdChanged, 1, "PlayRequestIdChanged", "PLAY_REQUEST_ID_CHANGED"},
        {Type::Stopped, 2, "Stopped", "STOPPED"},
        {Type::Loading, 3, "Loading", "LOADING"},
        {Type::Playing, 4, "Playing", "PLAYING"},
        {Type::Paused, 5, "Paused", "PAUSED"},
        {Type::Seeked, 6, "Seeked", "SEEKED"},
        {Type::SongEnded, 7, "SongEnded", "SONG_ENDED"},
        {Type::LoadFailed, 8, "LoadFailed", "LOAD_FAILED"},
        {Type::TimeUpdate, 9, "TimeUpdate", "TIME_UPDATE"},
        {Type::ChannelVolumesChanged, 12, "ChannelVolumesChanged", "CHANNEL_VOLUMES_CHANGED"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.type), c.value);
        EXPECT_EQ(event_type_name(c.type), c.name);
        EXPECT_EQ(event_type_upper_name(c.type), c.upper);
    }
}

TEST(PlayStatusReader, AcceptsOneToFourAndRefusesTheRest) {
    using nlohmann::json;
    struct Case {
        json value;
        // A set status marks a row that must succeed; for those rows the error text is not
        // compared.
        std::optional<PlayStatus> status;
        const char* error;
    };
    // Two checks with different messages are told apart here. 255 fits in eight bits and fails
    // only against the list 1 to 4, while 256 and -1 already fail the u8 range. The text "2" and
    // the fraction 2.5 are refused by type, not converted.
    const Case cases[] = {
        {json(1), PlayStatus::Stopped, ""},
        {json(2), PlayStatus::Playing, ""},
        {json(3), PlayStatus::Paused, ""},
        {json(4), PlayStatus::Loading, ""},
        {json(0), std::nullopt, "invalid value: 0, expected one of: 1, 2, 3, 4"},
        {json(5), std::nullopt, "invalid value: 5, expected one of: 1, 2, 3, 4"},
        {json(255), std::nullopt, "invalid value: 255, expected one of: 1, 2, 3, 4"},
        {json(256), std::nullopt, "invalid value: integer `256`, expected u8"},
        {json(300), std::nullopt, "invalid value: integer `300`, expected u8"},
        {json(-1), std::nullopt, "invalid value: integer `-1`, expected u8"},
        {json("2"), std::nullopt, "invalid type: string \"2\", expected u8"},
        {json(2.5), std::nullopt, "invalid type: floating point `2.5`, expected u8"},
        {json(nullptr), std::nullopt, "invalid type: null, expected u8"},
    };
    for (const auto& c : cases) {
        auto read = playback::read_play_status(c.value);
        if (c.status) {
            // ASSERT leaves the test on failure, so the value below is never read from a failed
            // result.
            ASSERT_TRUE(read.ok()) << c.value.dump() << ": " << read.error();
            EXPECT_EQ(*read, *c.status);
        } else {
            ASSERT_FALSE(read.ok()) << c.value.dump();
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

TEST(ChannelDataText, LogForms) {
    EXPECT_EQ(to_string(ChannelData{1.0F, true}), "ChannelData { volume: 1.0, enabled: true }");
    EXPECT_EQ(to_string(ChannelData{0.25F, false}), "ChannelData { volume: 0.25, enabled: false }");
    const std::vector<ChannelData> two{{1.0F, true}, {0.0F, false}};
    EXPECT_EQ(to_string(two),
              "[ChannelData { volume: 1.0, enabled: true }, ChannelData { volume: 0.0, enabled: "
              "false }]");
    EXPECT_EQ(to_string(std::optional<std::vector<ChannelData>>{}), "None");
    // An empty table and no table stay distinct in the log too: Some([]) against None.
    EXPECT_EQ(to_string(std::optional<std::vector<ChannelData>>{std::vector<ChannelData>{}}),
              "Some([])");
}

TEST(Clock, MillisecondsAreCutNotRounded) {
    using namespace std::chrono;
    // One nanosecond short of 1001 ms, so rounding to nearest would give 1001.
    EXPECT_EQ(to_millis(seconds(1) + nanoseconds(999'999)), 1000U);
    EXPECT_EQ(to_millis(seconds(2) + milliseconds(5) + nanoseconds(999'999)), 2005U);
    EXPECT_EQ(to_millis(nanoseconds(-5)), 0U);
    // A time before the epoch gives 0. Plain conversion of -1000 ms to an unsigned number would
    // wrap to a huge value.
    EXPECT_EQ(wall_clock_ms(system_clock::time_point(seconds(-1))), 0U);
    EXPECT_EQ(wall_clock_ms(system_clock::time_point(milliseconds(1700000000123))), 1700000000123U);
}

// Loads from several zones at once, many within one millisecond: every id is
// new, and none is below the wall clock at which it was asked for.
TEST(Clock, RequestIdsNeverRepeatWithinAMillisecond) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Sized before the threads start, so the outer vector never moves and each thread appends only
    // to its own inner vector, without a lock.
    std::vector<std::vector<std::uint64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    // Read before any thread runs, which makes it a lower bound for all the ids.
    const auto started = wall_clock_ms();
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it; the vectors can be
        // captured by reference because they outlive the joins below.
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kEach; ++i) {
                ids[static_cast<std::size_t>(t)].push_back(next_play_request_id());
            }
        });
    }
    // All threads must finish before their vectors are read.
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::uint64_t> all;
    for (const auto& own : ids) {
        // This checks order within one thread only, and equal neighbours would pass it; repeats
        // are caught by the set size below.
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
        all.insert(own.begin(), own.end());
    }
    // The set drops duplicates, so a single repeat among the 4 * 2000 ids would leave 7999 instead
    // of 8000.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    // The set is ordered, so its first element is the smallest id and one comparison covers them
    // all.
    EXPECT_GE(*all.begin(), started);
}

}  // namespace
}  // namespace velmora::multi_channel_player
