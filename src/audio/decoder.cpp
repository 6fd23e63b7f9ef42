/*
 * Picks a decoder from a song's leading bytes, not from a name or a declared type. Opening reads a
 * short head through the reader, rewinds it, matches known signatures and passes ownership of the
 * reader to the chosen decoder. The remaining functions turn formats and seek errors into text.
 */
#include "audio/decoder.hpp"
#include "logging/debug_text.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace velmora::audio {

namespace {

// The size is checked first, so a head too short for the signature is a plain mismatch and nothing
// past its end is read.
bool starts_with(std::span<const std::uint8_t> head, std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

bool contains(std::span<const std::uint8_t> head, std::string_view needle) {
    for (std::size_t at = 0; at + needle.size() <= head.size(); ++at) {
        if (starts_with(head, needle, at)) {
            return true;
        }
    }
    return false;
}

// An MPEG audio frame header: 11 sync bits, a known version and layer.
bool is_mpeg_frame(std::span<const std::uint8_t> head) {
    // The first byte and the top three bits of the second make up the 11 sync bits.
    if (head.size() < 2 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) {
        return false;
    }
    // Version 1 and layer 0 are reserved values in the header. For a second byte of 0xFB, version
    // is 3 and layer is 1, so it passes.
    const unsigned version = (head[1] >> 3) & 0x3;
    const unsigned layer = (head[1] >> 1) & 0x3;
    return version != 1 && layer != 0;
}

}  // namespace

std::string to_debug_string(const SeekError& error) {
    switch (error.kind) {
        case SeekErrorKind::NotSupported:
            return "NotSupported { underlying_source: " + logging::debug_quoted(error.detail) +
                   " }";
        case SeekErrorKind::DecoderFailed:
            return "Decoder(" + logging::debug_quoted(error.detail) + ")";
        case SeekErrorKind::Other:
            break;
    }
    return "Other(" + logging::debug_quoted(error.detail) + ")";
}

std::string_view format_name(AudioFormat format) {
    switch (format) {
        case AudioFormat::Mp3:
            return "MP3";
        case AudioFormat::OggVorbis:
            return "Ogg Vorbis";
        case AudioFormat::Wav:
            return "WAV";
        case AudioFormat::Flac:
            return "FLAC";
        case AudioFormat::Unknown:
            break;
    }
    return "unknown";
}

AudioFormat sniff_format(std::span<const std::uint8_t> head) {
    if (starts_with(head, "fLaC")) {
        return AudioFormat::Flac;
    }
    // RIFF also wraps other kinds of content, so the form type after the 4-byte tag and 4-byte
    // size must match too.
    if ((starts_with(head, "RIFF") || starts_with(head, "RF64")) && starts_with(head, "WAVE", 8)) {
        return AudioFormat::Wav;
    }
    if (starts_with(head, "OggS")) {
        // Only Vorbis in Ogg: Opus and Ogg FLAC are not played.
        return contains(head, "\x01vorbis") ? AudioFormat::OggVorbis : AudioFormat::Unknown;
    }
    // Tried last, since a frame header is a much weaker sign than the four-letter signatures
    // above.
    if (starts_with(head, "ID3") || is_mpeg_frame(head)) {
        return AudioFormat::Mp3;
    }
    return AudioFormat::Unknown;
}

Result<AudioFormat> sniff_reader(ByteReader& reader) {
    std::array<std::uint8_t, 64> head{};
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats until the head is full or the data
    // ends.
    while (got < head.size()) {
        auto n = reader.read(head.data() + got, head.size() - got);
        if (!n) {
            return error("Failed to read audio data: " + n.error());
        }
        if (*n == 0) {
            break;
        }
        got += *n;
    }
    // The decoder must start at the first byte, so a reader that cannot rewind fails here.
    if (auto rewound = reader.seek(0, SEEK_SET); !rewound) {
        return error("Failed to rewind audio data: " + rewound.error());
    }
    // Passes only the bytes read, not the zero padding. Empty input therefore comes out as
    // Unknown, which `open_decoder` reports as unsupported.
    return sniff_format(std::span(head.data(), got));
}

Result<std::unique_ptr<Decoder>> open_decoder(std::unique_ptr<ByteReader> reader) {
    auto format = sniff_reader(*reader);
    if (!format) {
        return error(format.error());
    }
    switch (*format) {
        case AudioFormat::Mp3:
            return open_mp3_decoder(std::move(reader));
        case AudioFormat::OggVorbis:
            return open_vorbis_decoder(std::move(reader));
        case AudioFormat::Wav:
        case AudioFormat::Flac:
            return open_sndfile_decoder(std::move(reader));
        case AudioFormat::Unknown:
            break;
    }
    return error("Unsupported audio format");
}

}  // namespace velmora::audio
