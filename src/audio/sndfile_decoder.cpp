// WAV and FLAC through libsndfile's virtual I/O, reading through our
// ByteReader.

#include <sndfile.h>

#include <cstdio>
#include <limits>
#include <string>

#include "audio/decoder.hpp"
#include "audio/decoder_open.hpp"

namespace velmora::audio {

namespace {

// Decodes audio by letting libsndfile pull encoded bytes from a ByteReader and hand back
// interleaved float frames. The C callbacks get the reader as their user pointer and turn a failed
// read or seek into -1. The decoder's open() has to succeed before read() or seek(), which use the
// handle it creates; the format getters answer from the info it fills.
ByteReader& reader_of(void* user) {
    return *static_cast<ByteReader*>(user);
}

sf_count_t length_callback(void* user) {
    // A download of unknown length: let the headers tell where the data ends.
    return static_cast<sf_count_t>(
        reader_of(user).size().value_or(std::numeric_limits<std::int64_t>::max() / 2));
}

sf_count_t seek_callback(sf_count_t offset, int whence, void* user) {
    auto at = reader_of(user).seek(offset, whence);
    return at ? static_cast<sf_count_t>(*at) : -1;
}

sf_count_t read_callback(void* buffer, sf_count_t count, void* user) {
    auto n = reader_of(user).read(buffer, static_cast<std::size_t>(count));
    return n ? static_cast<sf_count_t>(*n) : -1;
}

// Fills the write slot of the callback table; the file is opened with SFM_READ, so nothing is
// written.
sf_count_t write_callback(const void*, sf_count_t, void*) {
    return -1;
}

sf_count_t tell_callback(void* user) {
    return static_cast<sf_count_t>(reader_of(user).tell());
}

class SndfileDecoder final : public Decoder {
  public:
    explicit SndfileDecoder(std::unique_ptr<ByteReader> reader) : reader_(std::move(reader)) {}
    // The handle is null when opening failed. This body runs before the members are destroyed, so
    // the reader still exists while libsndfile closes.
    ~SndfileDecoder() override {
        if (file_ != nullptr) {
            sf_close(file_);
        }
    }
    SndfileDecoder(const SndfileDecoder&) = delete;
    SndfileDecoder& operator=(const SndfileDecoder&) = delete;

    Status open() {
        file_ = sf_open_virtual(&io_, SFM_READ, &info_, reader_.get());
        if (file_ == nullptr) {
            // With no handle to ask, a null argument fetches the error of the failed open.
            return error(std::string("Audio file decoder: ") + sf_strerror(nullptr));
        }
        // The bounds keep the casts in channels() and sample_rate() lossless. On rejection the
        // handle stays set and the destructor closes it.
        if (info_.channels <= 0 || info_.channels > 64 || info_.samplerate <= 0) {
            return error("Audio file decoder: unusable stream format");
        }
        return {};
    }

    std::uint16_t channels() const override { return static_cast<std::uint16_t>(info_.channels); }
    std::uint32_t sample_rate() const override {
        return static_cast<std::uint32_t>(info_.samplerate);
    }

    std::optional<std::uint64_t> total_frames() const override {
        return info_.frames >= 0 ? std::optional<std::uint64_t>(info_.frames) : std::nullopt;
    }

    Result<std::size_t> read(float* out, std::size_t frames) override {
        const sf_count_t got = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
        // Zero frames means either the end or a failure, and only the error code tells them apart.
        // A short count above zero is returned as it is.
        if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR) {
            return error(std::string("Audio file decoder: ") + sf_strerror(file_));
        }
        return static_cast<std::size_t>(got);
    }

    SeekResult seek(std::uint64_t frame) override {
        // Counts frames, not samples: one second into 48000 Hz stereo is 48000, not 96000.
        if (sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
            return unexpected(SeekError{SeekErrorKind::DecoderFailed, sf_strerror(file_)});
        }
        return {};
    }

  private:
    std::unique_ptr<ByteReader> reader_;
    SF_VIRTUAL_IO io_{length_callback, seek_callback, read_callback, write_callback, tell_callback};
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_sndfile_decoder(std::unique_ptr<ByteReader> reader) {
    return detail::open_as<SndfileDecoder>(std::move(reader));
}

}  // namespace velmora::audio
