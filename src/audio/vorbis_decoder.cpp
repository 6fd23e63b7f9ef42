// Ogg Vorbis through libvorbisfile, reading through our ByteReader.

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <string>

#include "audio/decoder.hpp"
#include "audio/decoder_open.hpp"

namespace velmora::audio {

namespace {

size_t read_callback(void* buffer, size_t size, size_t count, void* source) {
    auto n = static_cast<ByteReader*>(source)->read(buffer, size * count);
    if (!n) {
        errno = EIO;  // vorbisfile tells a failed read from the end by errno
        return 0;
    }
    return size == 0 ? 0 : *n / size;
}

int seek_callback(void* source, ogg_int64_t offset, int whence) {
    return static_cast<ByteReader*>(source)->seek(offset, whence) ? 0 : -1;
}

long tell_callback(void* source) {
    return static_cast<long>(static_cast<ByteReader*>(source)->tell());
}

std::string describe(int code) {
    switch (code) {
        case OV_EREAD:
            return "read error";
        case OV_ENOTVORBIS:
            return "not Vorbis data";
        case OV_EVERSION:
            return "Vorbis version mismatch";
        case OV_EBADHEADER:
            return "invalid Vorbis header";
        case OV_ENOSEEK:
            return "stream is not seekable";
        case OV_EINVAL:
            return "invalid argument";
        case OV_EBADLINK:
            return "invalid stream section";
        case OV_HOLE:
            return "interruption in the data";
        default:
            return "error " + std::to_string(code);
    }
}

class VorbisDecoder final : public Decoder {
  public:
    explicit VorbisDecoder(std::unique_ptr<ByteReader> reader) : reader_(std::move(reader)) {}
    ~VorbisDecoder() override {
        if (open_) {
            ov_clear(&file_);
        }
    }
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    Status open() {
        const ov_callbacks callbacks{read_callback, seek_callback, nullptr, tell_callback};
        if (const int code = ov_open_callbacks(reader_.get(), &file_, nullptr, 0, callbacks);
            code != 0) {
            return error("Ogg Vorbis decoder: " + describe(code));
        }
        open_ = true;
        const vorbis_info* info = ov_info(&file_, -1);
        if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
            return error("Ogg Vorbis decoder: no stream information");
        }
        channels_ = static_cast<std::uint16_t>(info->channels);
        rate_ = static_cast<std::uint32_t>(info->rate);
        return {};
    }

    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }

    std::optional<std::uint64_t> total_frames() const override {
        const ogg_int64_t total = ov_pcm_total(const_cast<OggVorbis_File*>(&file_), -1);
        return total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt;
    }

    Result<std::size_t> read(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            float** planes = nullptr;
            int section = 0;
            const long got =
                ov_read_float(&file_, &planes, static_cast<int>(frames - done), &section);
            if (got == OV_HOLE) {
                continue;  // a gap in the data: go on after it
            }
            if (got < 0) {
                if (done > 0) {
                    break;
                }
                return error("Ogg Vorbis decoder: " + describe(static_cast<int>(got)));
            }
            if (got == 0) {
                break;
            }
            interleave(planes, static_cast<std::size_t>(got), section, out + done * channels_);
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    SeekResult seek(std::uint64_t frame) override {
        if (const int code = ov_pcm_seek(&file_, static_cast<ogg_int64_t>(frame)); code != 0) {
            return unexpected(SeekError{SeekErrorKind::DecoderFailed, describe(code)});
        }
        return {};
    }

  private:
    // A chained stream may change its channel count; extra channels are
    // dropped and missing ones repeat the last.
    void interleave(float** planes, std::size_t frames, int section, float* out) {
        const vorbis_info* info = ov_info(&file_, section);
        const int have = info != nullptr ? std::max(info->channels, 1) : channels_;
        for (std::size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels_; ++c) {
                *out++ = planes[std::min(c, have - 1)][i];
            }
        }
    }

    std::unique_ptr<ByteReader> reader_;
    OggVorbis_File file_{};
    bool open_ = false;
    std::uint32_t rate_ = 0;
    std::uint16_t channels_ = 0;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_vorbis_decoder(std::unique_ptr<ByteReader> reader) {
    return detail::open_as<VorbisDecoder>(std::move(reader));
}

}  // namespace velmora::audio
