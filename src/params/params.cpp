/*
 * Turns the JSON arguments of the page's commands into typed records, driven by one table per
 * record type. A call to read() picks the table through shape_of() and hands it to read_record(),
 * which goes on by the value's form: an object is matched by key, an array by position. Each table
 * row pairs a key with a reader and a member, and nested records come back through read(). The
 * first failure ends the walk and its text is passed up unchanged. Calls share only the tables,
 * which are built on first use and then only read.
 */
#include "params/params.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include "jsonio/json_text.hpp"

namespace velmora::params {
namespace {

using nlohmann::json;

// --- value kinds -----------------------------------------------------------

Result<std::string> read_text(const json& value) {
    if (!value.is_string()) {
        return error(jsonio::invalid_type(value, "a string"));
    }
    return value.get<std::string>();
}

Result<bool> read_boolean(const json& value) {
    if (!value.is_boolean()) {
        return error(jsonio::invalid_type(value, "a boolean"));
    }
    return value.get<bool>();
}

// The sign is settled first, because reading -1 as std::uint64_t would wrap to a huge number.
// nlohmann stores a non-negative integer parsed from text as unsigned, so 70000 for a u16 is above
// 65535 and fails as an invalid value, while 1.5, and even 1.0, is no integer and fails as an
// invalid type.
template <class Unsigned>
Result<Unsigned> read_unsigned(const json& value, const char* kind) {
    const bool negative =
        value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (negative || (value.is_number_unsigned() &&
                     value.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max())) {
        return error("invalid value: " + jsonio::describe_found(value) + ", expected " + kind);
    }
    if (!value.is_number_integer()) {
        return error(jsonio::invalid_type(value, kind));
    }
    return static_cast<Unsigned>(value.get<std::uint64_t>());
}

Result<std::uint16_t> read_u16(const json& value) {
    return read_unsigned<std::uint16_t>(value, "u16");
}

Result<std::uint64_t> read_u64(const json& value) {
    return read_unsigned<std::uint64_t>(value, "u64");
}

// Positions and durations: a week is beyond any song, and far inside what
// the player's nanosecond clock can hold, so a huge value is refused here
// instead of overflowing into a garbage position.
constexpr std::uint64_t kMaxSeconds = std::uint64_t{7} * 24 * 3600;
// The same week in the other unit: 604800 s becomes 604800000 ms.
constexpr std::uint64_t kMaxMilliseconds = kMaxSeconds * 1000;

// The limit itself is allowed: 604800 s passes and 604801 s is refused. A failure of read_u64 is
// returned as it is, so a negative value is reported as a bad u64, not as out of bounds.
template <std::uint64_t Max>
Result<std::uint64_t> read_bounded(const json& value, const char* unit) {
    auto number = read_u64(value);
    if (number && *number > Max) {
        return error("invalid value: " + jsonio::describe_found(value) + ", expected at most " +
                     std::to_string(Max) + " " + unit);
    }
    return number;
}

Result<std::uint64_t> read_ms(const json& value) {
    return read_bounded<kMaxMilliseconds>(value, "ms");
}

Result<std::uint64_t> read_seconds(const json& value) {
    return read_bounded<kMaxSeconds>(value, "s");
}

// Any JSON number, to the nearest 32-bit float. A value that does not fit
// (1e39) or is not finite never reaches a mix: it is refused here.
Result<float> read_f32(const json& value) {
    if (!value.is_number()) {
        return error(jsonio::invalid_type(value, "f32"));
    }
    const auto number = static_cast<float>(value.get<double>());
    // Tested after the narrowing, since 1e39 is finite as a double and only turns infinite as a
    // float.
    if (!std::isfinite(number)) {
        return error("invalid value: " + jsonio::describe_found(value) + ", expected a finite f32");
    }
    return number;
}

// 0 is silence, 1.0 full volume.
Result<float> read_volume(const json& value) {
    auto volume = read_f32(value);
    // Both ends are allowed. A NaN would slip through these two comparisons, so the check relies
    // on read_f32 having refused it.
    if (volume && (*volume < 0.0F || *volume > 1.0F)) {
        return error("invalid value: " + jsonio::describe_found(value) +
                     ", expected a volume from 0 to 1");
    }
    return volume;
}

Result<playback::PlayStatus> read_play_status(const json& value) {
    return playback::read_play_status(value);
}

// The element reader is a template argument, so that read_sequence<T, reader> is itself a plain
// function of one JSON value and fits the reader slot of required(). An empty array gives an empty
// vector; one bad element fails the whole sequence.
template <class T, Result<T> (*element)(const json&)>
Result<std::vector<T>> read_sequence(const json& value) {
    if (!value.is_array()) {
        return error(jsonio::invalid_type(value, "a sequence"));
    }
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& item : value) {
        auto read_item = element(item);
        if (!read_item) {
            return error(read_item.error());
        }
        items.push_back(std::move(*read_item));
    }
    return items;
}

// --- records -----------------------------------------------------------------

template <class R>
struct Field {
    std::string_view key;
    bool optional;
    std::function<Status(const json&, R&)> read;  // not called for an optional null
};

// T is deduced from both the member and the reader, so a row that pairs a std::uint16_t member
// with read_u64 does not compile. The member is written only after the reader succeeds. A null
// reaches the reader here and is refused by its type check.
template <class R, class T>
Field<R> required(std::string_view key, T R::*member, Result<T> (*reader)(const json&)) {
    return {key, false, [member, reader](const json& value, R& record) -> Status {
                auto read_value = reader(value);
                if (!read_value) {
                    return error(read_value.error());
                }
                record.*member = std::move(*read_value);
                return {};
            }};
}

// The reader yields a plain T, and assigning it fills the std::optional. For a null, read_field()
// returns before this runs, so the member stays std::nullopt.
template <class R, class T>
Field<R> optional(std::string_view key, std::optional<T> R::*member,
                  Result<T> (*reader)(const json&)) {
    return {key, true, [member, reader](const json& value, R& record) -> Status {
                auto read_value = reader(value);
                if (!read_value) {
                    return error(read_value.error());
                }
                record.*member = std::move(*read_value);
                return {};
            }};
}

// The order of `fields` is part of the format: read_array() assigns by it, and read_object()
// reports the first missing key by it.
template <class R>
struct Shape {
    std::string_view name;  // "LoadParameters"
    std::vector<Field<R>> fields;
};

// True for a record with a member called `base`. Such a member makes read_object() look for the
// zone and device keys and closes the array form, so adding or renaming one changes what JSON the
// record accepts.
template <class R>
constexpr bool kFlattened = requires(R record) {
    record.base;
};

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

// The count includes optional fields: PlaylistData gives "struct PlaylistData with 1 element",
// SongData "struct SongData with 3 elements".
std::string length_expectation(std::string_view name, std::size_t count) {
    return "struct " + std::string(name) + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

Status read_field(const json& value, const auto& field, auto& record) {
    if (field.optional && value.is_null()) {
        return {};
    }
    return field.read(value, record);
}

// The zone and device keys of a flattened record, from the keys its own
// fields did not take.
Status read_flattened_base(const std::vector<std::pair<std::string, const json*>>& others,
                           BaseParameters& base) {
    bool has_zone = false;
    bool has_device = false;
    // The pairs arrive in byte order, so with both values of the wrong type the failure is about
    // deviceId. With both keys missing it is about zoneId, which is checked first below. Other
    // keys are ignored.
    for (const auto& [key, value] : others) {
        if (key != "zoneId" && key != "deviceId") {
            continue;
        }
        auto text = read_text(*value);
        if (!text) {
            return error(text.error());
        }
        (key == "zoneId" ? base.zone_id : base.device_id) = std::move(*text);
        (key == "zoneId" ? has_zone : has_device) = true;
    }
    if (!has_zone) {
        return error(missing_field("zoneId"));
    }
    if (!has_device) {
        return error(missing_field("deviceId"));
    }
    return {};
}

// The order of the steps decides which failure is reported: first the keys present, in byte order,
// then the required fields not seen, in table order, then the zone and device. For LoadParameters,
// {"songId": 1, "autoplay": 2} fails on autoplay, although songId comes first in the table and
// positionMs is missing too.
template <class R>
Result<R> read_object(const json& object, const Shape<R>& shape) {
    R record{};
    // The record's defaults cannot show what was sent: a position of 0 looks the same whether the
    // key held 0 or was absent.
    std::vector<bool> seen(shape.fields.size(), false);
    std::vector<std::pair<std::string, const json*>> others;
    // nlohmann keeps object keys sorted by byte order, the order of the walk.
    for (const auto& [key, value] : object.items()) {
        bool own = false;
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (shape.fields[i].key == key) {
                own = true;
                if (auto status = read_field(value, shape.fields[i], record); !status) {
                    return error(status.error());
                }
                seen[i] = true;
                break;
            }
        }
        if (!own && kFlattened<R>) {
            // The pointer refers to the value inside `object`, which outlives `others`.
            others.emplace_back(key, &value);
        }
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (!shape.fields[i].optional && !seen[i]) {
            return error(missing_field(shape.fields[i].key));
        }
    }
    // Has to be decided at compile time, because `record.base` does not exist in the other
    // records.
    if constexpr (kFlattened<R>) {
        if (auto status = read_flattened_base(others, record.base); !status) {
            return error(status.error());
        }
    }
    return record;
}

// Assigns by position, so an optional field needs its slot too: SongData takes ["s1", null, 200],
// while ["s1"] is read as far as the id and then fails with "invalid length 1, expected struct
// SongData with 3 elements".
template <class R>
Result<R> read_array(const json& array, const Shape<R>& shape) {
    R record{};
    const std::size_t count = shape.fields.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= array.size()) {
            return error("invalid length " + std::to_string(array.size()) + ", expected " +
                         length_expectation(shape.name, count));
        }
        if (auto status = read_field(array[i], shape.fields[i], record); !status) {
            return error(status.error());
        }
    }
    // Surplus elements are noticed only after the fields are read, so a bad element is reported
    // before the excess length.
    if (array.size() > count) {
        return error("invalid length " + std::to_string(array.size()) +
                     ", expected fewer elements in array");
    }
    return record;
}

template <class R>
Result<R> read_record(const json& value, const Shape<R>& shape) {
    if (value.is_object()) {
        return read_object(value, shape);
    }
    // The zone and device of a flattened record are found by key and have no position, so an array
    // given for one is reported as an invalid type.
    if (value.is_array() && !kFlattened<R>) {
        return read_array(value, shape);
    }
    return error(jsonio::invalid_type(value, "struct " + std::string(shape.name)));
}

// --- the shapes, keys in declaration order ------------------------------------

template <class R>
const Shape<R>& shape_of();

// A function-local static is built once, even when several threads arrive together, and later
// calls return the same object. This table serves a base sent on its own; inside a flattened
// record read_flattened_base() does the work.
template <>
const Shape<BaseParameters>& shape_of() {
    static const Shape<BaseParameters> shape{
        "BaseParameters",
        {required("zoneId", &BaseParameters::zone_id, read_text),
         required("deviceId", &BaseParameters::device_id, read_text)}};
    return shape;
}

// `base` has no row here or in the other flattened records, since read_object() fills it. One
// channel outside the u16 range fails the whole list.
template <>
const Shape<InitPlayerParameters>& shape_of() {
    static const Shape<InitPlayerParameters> shape{
        "InitPlayerParameters",
        {required("channels", &InitPlayerParameters::channels,
                  read_sequence<std::uint16_t, read_u16>),
         required("isAdvancedMode", &InitPlayerParameters::is_advanced_mode, read_boolean)}};
    return shape;
}

template <>
const Shape<EnableChannelParameters>& shape_of() {
    static const Shape<EnableChannelParameters> shape{
        "EnableChannelParameters",
        {required("channel", &EnableChannelParameters::channel, read_u16)}};
    return shape;
}

template <>
const Shape<DisableChannelParameters>& shape_of() {
    static const Shape<DisableChannelParameters> shape{
        "DisableChannelParameters",
        {required("channel", &DisableChannelParameters::channel, read_u16)}};
    return shape;
}

// The two times differ in unit: songDuration is in seconds, up to 604800, and positionMs in
// milliseconds, up to 604800000.
template <>
const Shape<LoadParameters>& shape_of() {
    static const Shape<LoadParameters> shape{
        "LoadParameters",
        {required("songId", &LoadParameters::song_id, read_text),
         optional("songSignedUrl", &LoadParameters::song_signed_url, read_text),
         optional("songDuration", &LoadParameters::song_duration, read_seconds),
         required("positionMs", &LoadParameters::position_ms, read_ms),
         required("autoplay", &LoadParameters::autoplay, read_boolean)}};
    return shape;
}

template <>
const Shape<SeekParameters>& shape_of() {
    static const Shape<SeekParameters> shape{
        "SeekParameters", {required("positionMs", &SeekParameters::position_ms, read_ms)}};
    return shape;
}

// The struct's default of 1.0 never stands in for a missing key: the row is required, so leaving
// the volume out fails.
template <>
const Shape<SetVolumeParameters>& shape_of() {
    static const Shape<SetVolumeParameters> shape{
        "SetVolumeParameters", {required("volume", &SetVolumeParameters::volume, read_volume)}};
    return shape;
}

template <>
const Shape<SetChannelVolumeParameters>& shape_of() {
    static const Shape<SetChannelVolumeParameters> shape{
        "SetChannelVolumeParameters",
        {required("channel", &SetChannelVolumeParameters::channel, read_u16),
         required("volume", &SetChannelVolumeParameters::volume, read_volume)}};
    return shape;
}

// Also the element of the song lists below, where one song without an id fails the whole command's
// arguments.
template <>
const Shape<SongData>& shape_of() {
    static const Shape<SongData> shape{"SongData",
                                       {required("id", &SongData::id, read_text),
                                        optional("signedUrl", &SongData::signed_url, read_text),
                                        optional("duration", &SongData::duration, read_seconds)}};
    return shape;
}

template <>
const Shape<PlaylistData>& shape_of() {
    static const Shape<PlaylistData> shape{"PlaylistData",
                                           {required("id", &PlaylistData::id, read_text)}};
    return shape;
}

// The header's declaration is enough to name read<PlaylistData> here, ahead of the template's
// definition. An empty `songs` array is accepted.
template <>
const Shape<DownloadSongsParameters>& shape_of() {
    static const Shape<DownloadSongsParameters> shape{
        "DownloadSongsParameters",
        {required("playlist", &DownloadSongsParameters::playlist, read<PlaylistData>),
         required("songs", &DownloadSongsParameters::songs,
                  read_sequence<SongData, read<SongData>>)}};
    return shape;
}

// A missing isPartialDeletion is an error and is not taken as false.
template <>
const Shape<DeleteSongsParameters>& shape_of() {
    static const Shape<DeleteSongsParameters> shape{
        "DeleteSongsParameters",
        {required("playlist", &DeleteSongsParameters::playlist, read<PlaylistData>),
         required("songs", &DeleteSongsParameters::songs, read_sequence<SongData, read<SongData>>),
         required("isPartialDeletion", &DeleteSongsParameters::is_partial_deletion, read_boolean)}};
    return shape;
}

template <>
const Shape<SetSentryUserParameters>& shape_of() {
    static const Shape<SetSentryUserParameters> shape{
        "SetSentryUserParameters",
        {required("id", &SetSentryUserParameters::id, read_text),
         required("email", &SetSentryUserParameters::email, read_text),
         required("accountId", &SetSentryUserParameters::account_id, read_text)}};
    return shape;
}

// With each row optional, {} is accepted and leaves the record empty. The duration is in
// milliseconds, unlike the one in SongData: a song of 200 s has 200000 here.
template <>
const Shape<NowPlayingMetadata>& shape_of() {
    static const Shape<NowPlayingMetadata> shape{
        "NowPlayingMetadata",
        {optional("title", &NowPlayingMetadata::title, read_text),
         optional("artist", &NowPlayingMetadata::artist, read_text),
         optional("album", &NowPlayingMetadata::album, read_text),
         optional("artwork", &NowPlayingMetadata::artwork, read_text),
         optional("duration", &NowPlayingMetadata::duration, read_ms)}};
    return shape;
}

template <>
const Shape<SetNowPlayingMetadataParameters>& shape_of() {
    static const Shape<SetNowPlayingMetadataParameters> shape{
        "SetNowPlayingMetadataParameters",
        {required("metadata", &SetNowPlayingMetadataParameters::metadata,
                  read<NowPlayingMetadata>)}};
    return shape;
}

template <>
const Shape<SetNowPlayingVolumeParameters>& shape_of() {
    static const Shape<SetNowPlayingVolumeParameters> shape{
        "SetNowPlayingVolumeParameters",
        {required("volume", &SetNowPlayingVolumeParameters::volume, read_volume)}};
    return shape;
}

// These keys are written with underscores, unlike the camelCase keys of the other tables. An
// absent one stays std::nullopt, so a position that was not sent can be told from a position of 0.
template <>
const Shape<PlaybackStatus>& shape_of() {
    static const Shape<PlaybackStatus> shape{
        "PlaybackStatus",
        {optional("play_status", &PlaybackStatus::play_status, read_play_status),
         optional("position_ms", &PlaybackStatus::position_ms, read_ms)}};
    return shape;
}

template <>
const Shape<SetNowPlayingPlaybackStatusParameters>& shape_of() {
    static const Shape<SetNowPlayingPlaybackStatusParameters> shape{
        "SetNowPlayingPlaybackStatusParameters",
        {required("status", &SetNowPlayingPlaybackStatusParameters::status, read<PlaybackStatus>)}};
    return shape;
}

}  // namespace

// Stands after the tables, because a specialization of shape_of() must be declared before code
// that would instantiate it.
template <class Record>
Result<Record> read(const nlohmann::json& value) {
    return read_record(value, shape_of<Record>());
}

// The header only declares read(), so other source files link against these instantiations. A new
// record needs its struct, its table and a line here.
template Result<BaseParameters> read(const nlohmann::json&);
template Result<InitPlayerParameters> read(const nlohmann::json&);
template Result<EnableChannelParameters> read(const nlohmann::json&);
template Result<DisableChannelParameters> read(const nlohmann::json&);
template Result<LoadParameters> read(const nlohmann::json&);
template Result<SeekParameters> read(const nlohmann::json&);
template Result<SetVolumeParameters> read(const nlohmann::json&);
template Result<SetChannelVolumeParameters> read(const nlohmann::json&);
template Result<SongData> read(const nlohmann::json&);
template Result<PlaylistData> read(const nlohmann::json&);
template Result<DownloadSongsParameters> read(const nlohmann::json&);
template Result<DeleteSongsParameters> read(const nlohmann::json&);
template Result<SetSentryUserParameters> read(const nlohmann::json&);
template Result<NowPlayingMetadata> read(const nlohmann::json&);
template Result<SetNowPlayingMetadataParameters> read(const nlohmann::json&);
template Result<SetNowPlayingVolumeParameters> read(const nlohmann::json&);
template Result<PlaybackStatus> read(const nlohmann::json&);
template Result<SetNowPlayingPlaybackStatusParameters> read(const nlohmann::json&);

}  // namespace velmora::params
