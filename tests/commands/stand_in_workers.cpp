/*
 * Renders queued commands as one line of text and sends canned replies to them, so a test can
 * compare what arrived and what came back with fixed values. Both jobs dispatch on the command
 * variant through std::visit. The loop in StandInWorker calls describe on a request before it runs
 * the answer callable, so the text is on record before a reply goes out. The describe overloads
 * only read the request, while the answer functions take it by mutable reference because they send
 * through its reply channel. Nothing here keeps state between calls.
 */
#include "commands/stand_in_workers.hpp"

#include <sstream>
#include <type_traits>
#include <variant>

namespace velmora::testing {
namespace {

namespace cmd = orchestrator::command;
namespace dm = download_manager;

// Merges several lambdas into one callable by inheriting from each, so std::visit picks the branch
// by the type of the alternative. Without the using-declaration the call operators would sit in
// separate bases and the call would be ambiguous.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the base list from the lambdas passed in braces, whose types have no name to write out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The quotes keep a present but empty text, printed as "", distinct from an absent one, printed as
// none. Quotes inside the text are not escaped.
std::string opt(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "none";
}

// The format follows T through std::to_string: an integer 3 prints as 3, a floating-point 3 as
// 3.000000.
template <class T>
std::string opt_number(const std::optional<T>& number) {
    return number ? std::to_string(*number) : "none";
}

// Joins the songs in vector order without a separator. Songs 1 and 2 with neither URL nor duration
// give [(1 none none)(2 none none)], and an empty list gives [].
std::string songs_text(const std::vector<params::SongData>& songs) {
    std::ostringstream out;
    out << "[";
    for (const auto& song : songs) {
        out << "(" << song.id << " " << opt(song.signed_url) << " " << opt_number(song.duration)
            << ")";
    }
    out << "]";
    return out.str();
}

}  // namespace

// There is no generic fallback branch, so a command type added to the variant does not compile
// here until it gets a description of its own.
std::string describe(const orchestrator::OrchestratorCommand& request) {
    std::ostringstream out;
    std::visit(
        Overloaded{
            [&](const cmd::InitPlayer& r) {
                out << "InitPlayer " << r.zone_id << " " << r.device_id << " [";
                // Each channel brings its own leading space and the closing bracket another, so
                // channels 1 and 2 print as [ 1 2 ] and an empty list as [ ].
                for (auto channel : r.channels) {
                    out << " " << channel;
                }
                out << " ] " << r.is_advanced_mode;
            },
            [&](const cmd::EnableChannel& r) {
                out << "EnableChannel " << r.zone_id << " " << r.device_id << " " << r.channel;
            },
            [&](const cmd::DisableChannel& r) {
                out << "DisableChannel " << r.zone_id << " " << r.device_id << " " << r.channel;
            },
            [&](const cmd::Load& r) {
                const auto& l = r.load;
                // The duration is converted to nanoseconds before it is printed, so the text does
                // not depend on the unit the field is stored in: one and a half seconds gives
                // 1500000000ns.
                out << "Load " << l.zone_id << " " << l.device_id << " " << l.song_id << " "
                    << opt(l.song_signed_url) << " "
                    << (l.duration
                            ? std::to_string(std::chrono::nanoseconds(*l.duration).count()) + "ns"
                            : "none")
                    << " " << l.position_ms << " " << l.autoplay;
            },
            [&](const cmd::Play& r) { out << "Play " << r.zone_id << " " << r.device_id; },
            [&](const cmd::Pause& r) { out << "Pause " << r.zone_id << " " << r.device_id; },
            [&](const cmd::Stop& r) { out << "Stop " << r.zone_id << " " << r.device_id; },
            [&](const cmd::Seek& r) {
                out << "Seek " << r.zone_id << " " << r.device_id << " " << r.position_ms;
            },
            [&](const cmd::SetVolume& r) {
                out << "SetVolume " << r.zone_id << " " << r.device_id << " " << r.volume;
            },
            [&](const cmd::SetChannelVolume& r) {
                out << "SetChannelVolume " << r.zone_id << " " << r.device_id << " " << r.channel
                    << " " << r.volume;
            },
            [&](const cmd::GetSpeakers&) { out << "GetSpeakers"; },
            [&](const cmd::GetDefaultSpeaker&) { out << "GetDefaultSpeaker"; },
            [&](const cmd::GetVolume& r) {
                out << "GetVolume " << r.zone_id << " " << r.device_id;
            },
            [&](const cmd::ClearZonePlayers&) { out << "ClearZonePlayers"; },
            [&](const cmd::SetSentryUser& r) {
                out << "SetSentryUser " << r.id << " " << r.email << " " << r.account_id;
            },
        },
        request);
    return out.str();
}

// Only the inputs of a command are printed. The reply channels that GetStorageUsage and
// DeleteSongs carry leave no trace in the text.
std::string describe(const download_manager::DownloadCommand& request) {
    std::ostringstream out;
    std::visit(Overloaded{
                   [&](const dm::ClearStorage&) { out << "ClearStorage"; },
                   [&](const dm::GetStorageUsage&) { out << "GetStorageUsage"; },
                   [&](const dm::DownloadSongs& r) {
                       out << "DownloadSongs " << r.playlist_id << " " << songs_text(r.songs);
                   },
                   [&](const dm::DeleteSongs& r) {
                       out << "DeleteSongs " << r.playlist_id << " " << songs_text(r.songs) << " "
                           << r.is_partial_deletion;
                   },
               },
               request);
    return out.str();
}

// The id also goes into both Sink texts, so speakers made from different ids can be told apart by
// either. The device is filled by position, so these values must stay in the field order of its
// type.
orchestrator::SpeakerResponse sample_speaker(const std::string& id, std::uint16_t channels) {
    orchestrator::SpeakerResponse speaker;
    speaker.device = {id, "PulseAudio", 1, "Sink " + id, "Sink " + id, channels};
    speaker.volume = 1.0F;
    return speaker;
}

// Overload resolution prefers a lambda that names the command type over the generic one, so the
// last branch takes just the commands without a canned reply. The result of send is discarded, so
// the caller does not learn whether a reply was delivered.
void answer_orchestrator(orchestrator::OrchestratorCommand& request) {
    std::visit(Overloaded{
                   [](cmd::Pause& r) { (void)r.reply.send(12500); },
                   [](cmd::GetVolume& r) { (void)r.reply.send(0.5F); },
                   [](cmd::GetSpeakers& r) {
                       (void)r.reply.send({sample_speaker("a", 2), sample_speaker("b", 4)});
                   },
                   [](cmd::GetDefaultSpeaker& r) {
                       (void)r.reply.send(sample_speaker("default-velmora-output-device", 2));
                   },
                   [](auto&) {},
               },
               request);
}

// Each DeleteSongs gets delete_failure back unchanged, which lets a test choose the outcome of a
// deletion. Capturing it by reference is enough, because the visit ends before this function
// returns.
void answer_downloads(download_manager::DownloadCommand& request,
                      const std::string& delete_failure) {
    std::visit(Overloaded{
                   [](dm::GetStorageUsage& r) { (void)r.reply.send("1.50 KB"); },
                   [&](dm::DeleteSongs& r) { (void)r.reply.send(delete_failure); },
                   [](auto&) {},
               },
               request);
}

}  // namespace velmora::testing
