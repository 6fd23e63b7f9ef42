// MP3 through libmpg123, reading through our ByteReader. Gapless decoding
// trims the encoder's padding; ten pre-frames refill the bit reservoir after
// a seek so the first frames after it are clean.
//
// On a complete file libmpg123 looks at the end when it opens (the file's
// length and an ID3v1 tag at its end). On a download that is still arriving
// that read would wait for the whole download, so a growing reader is opened
// without that peek but still as seekable: the length then comes from the
// Xing/Info frame (or is estimated from the Content-Length), and a seek reads
// forward from the nearest known frame, waiting only for the bytes it needs.

#include <mpg123.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "audio/decoder.hpp"
#include "audio/decoder_open.hpp"

namespace velmora::audio {

namespace {

constexpr long kPreFrames = 10;

mpg123_ssize_t read_callback(void* handle, void* buffer, size_t size) {
    auto* reader = static_cast<ByteReader*>(handle);
    auto n = reader->read(buffer, size);
    return n ? static_cast<mpg123_ssize_t>(*n) : -1;
}

off_t seek_callback(void* handle, off_t offset, int whence) {
    auto* reader = static_cast<ByteReader*>(handle);
    auto at = reader->seek(offset, whence);
    return at ? static_cast<off_t>(*at) : -1;
}

std::string describe(mpg123_handle* handle, int code) {
    return code == MPG123_ERR && handle != nullptr ? mpg123_strerror(handle)
                                                   : mpg123_plain_strerror(code);
}

class Mp3Decoder final : public Decoder {
  public:
    explicit Mp3Decoder(std::unique_ptr<ByteReader> reader) : reader_(std::move(reader)) {}
    ~Mp3Decoder() override {
        if (handle_ != nullptr) {
            mpg123_close(handle_);
            mpg123_delete(handle_);
        }
    }
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    Status open() {
        static std::once_flag init_once;
        std::call_once(init_once, [] { mpg123_init(); });
        int code = MPG123_OK;
        handle_ = mpg123_new(nullptr, &code);
        if (handle_ == nullptr) {
            return error("MP3 decoder: " + describe(nullptr, code));
        }
        long flags = MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT;
        if (reader_->growing()) {
            flags |= MPG123_NO_PEEK_END | MPG123_FORCE_SEEKABLE;
        }
        mpg123_param(handle_, MPG123_ADD_FLAGS, flags, 0.0);
        mpg123_param(handle_, MPG123_PREFRAMES, kPreFrames, 0.0);
        accept_float_only(0, MPG123_MONO | MPG123_STEREO);
        if ((code = mpg123_replace_reader_handle(handle_, read_callback, seek_callback, nullptr)) !=
                MPG123_OK ||
            (code = mpg123_open_handle(handle_, reader_.get())) != MPG123_OK) {
            return error("MP3 decoder: " + describe(handle_, code));
        }
        if (auto size = reader_->size()) {
            mpg123_set_filesize(handle_, static_cast<off_t>(*size));
        }
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if ((code = mpg123_getformat(handle_, &rate, &channels, &encoding)) != MPG123_OK) {
            return error("MP3 decoder: " + describe(handle_, code));
        }
        // Keep this format for the whole song.
        accept_float_only(rate, channels);
        rate_ = static_cast<std::uint32_t>(rate);
        channels_ = static_cast<std::uint16_t>(channels);
        return {};
    }

    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }

    std::optional<std::uint64_t> total_frames() const override {
        const off_t length = mpg123_length(handle_);
        return length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt;
    }

    Result<std::size_t> read(float* out, std::size_t frames) override {
        const std::size_t frame_bytes = sizeof(float) * channels_;
        std::size_t done_bytes = 0;
        while (done_bytes < frames * frame_bytes) {
            size_t got = 0;
            const int code =
                mpg123_read(handle_, reinterpret_cast<unsigned char*>(out) + done_bytes,
                            frames * frame_bytes - done_bytes, &got);
            done_bytes += got;
            if (code == MPG123_DONE) {
                break;
            }
            if (code != MPG123_OK && code != MPG123_NEW_FORMAT) {
                if (done_bytes > 0) {
                    break;  // hand out what decoded; the error repeats next call
                }
                return error("MP3 decoder: " + describe(handle_, code));
            }
        }
        return done_bytes / frame_bytes;
    }

    SeekResult seek(std::uint64_t frame) override {
        const off_t at = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
        if (at < 0) {
            return unexpected(
                SeekError{SeekErrorKind::DecoderFailed, describe(handle_, static_cast<int>(at))});
        }
        return {};
    }

  private:
    void accept_float_only(long rate, int channels) {
        mpg123_format_none(handle_);
        if (rate != 0) {
            mpg123_format(handle_, rate, channels, MPG123_ENC_FLOAT_32);
            return;
        }
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i) {
            mpg123_format(handle_, rates[i], channels, MPG123_ENC_FLOAT_32);
        }
    }

    std::unique_ptr<ByteReader> reader_;
    mpg123_handle* handle_ = nullptr;
    std::uint32_t rate_ = 0;
    std::uint16_t channels_ = 0;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_mp3_decoder(std::unique_ptr<ByteReader> reader) {
    return detail::open_as<Mp3Decoder>(std::move(reader));
}

}  // namespace velmora::audio
