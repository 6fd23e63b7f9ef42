#pragma once
// Decoders turn a song's bytes into interleaved float frames. They run on a
// source's decoder thread and may block on their reader; the audio thread
// never calls them. `open_decoder` picks the decoder by sniffing the first
// bytes: MP3 (libmpg123), Ogg Vorbis (libvorbisfile), WAV and FLAC
// (libsndfile, which is not used for Ogg or MP3 because it seeks those badly).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "audio/source.hpp"
#include "base/byte_reader.hpp"
#include "base/result.hpp"

namespace velmora::audio {

enum class AudioFormat : std::uint8_t { Unknown, Mp3, OggVorbis, Wav, Flac };

std::string_view format_name(AudioFormat format);

// Looks at the first bytes of a song (64 are plenty).
AudioFormat sniff_format(std::span<const std::uint8_t> head);

// Reads the first bytes of `reader`, rewinds it, and tells their format.
Result<AudioFormat> sniff_reader(ByteReader& reader);

class Decoder {
  public:
    virtual ~Decoder() = default;

    virtual std::uint16_t channels() const = 0;
    virtual std::uint32_t sample_rate() const = 0;

    // Frames in the whole song, when the decoder knows.
    virtual std::optional<std::uint64_t> total_frames() const = 0;

    // Decodes up to `frames` interleaved frames into `out`; 0 is the end.
    virtual Result<std::size_t> read(float* out, std::size_t frames) = 0;

    // Moves to frame `frame` (sample-accurate where the format allows).
    virtual SeekResult seek(std::uint64_t frame) = 0;
};

// Sniffs the reader's first bytes, rewinds it and opens the matching decoder.
Result<std::unique_ptr<Decoder>> open_decoder(std::unique_ptr<ByteReader> reader);

// The decoders themselves, for callers that already know the format.
Result<std::unique_ptr<Decoder>> open_mp3_decoder(std::unique_ptr<ByteReader> reader);
Result<std::unique_ptr<Decoder>> open_vorbis_decoder(std::unique_ptr<ByteReader> reader);
Result<std::unique_ptr<Decoder>> open_sndfile_decoder(std::unique_ptr<ByteReader> reader);

}  // namespace velmora::audio
