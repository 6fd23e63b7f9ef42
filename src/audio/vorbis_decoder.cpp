// Ogg Vorbis through libvorbisfile, reading through our ByteReader.
//
// Opened as seekable, libvorbisfile reads the last page first to learn the
// song's length; on a download that is still arriving that would wait for
// the whole download. A growing reader is therefore opened as a plain
// stream: seeks decode forward from where they can (from the start when the
// target lies behind), and once the download has completed the next seek
// reopens the song as seekable and jumps straight there.

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/decoder_open.hpp"

namespace velmora::audio {

namespace {

constexpr std::size_t kSkipFrames = 4096;

// Processor time one call into libvorbisfile may take. Damaged files can send
// its page search round in circles for ever; waiting for a download costs no
// processor time, so a slow server never trips this.
constexpr std::chrono::nanoseconds kCallBudget = std::chrono::seconds(2);
constexpr const char* kStuck = "Ogg Vorbis decoder: no progress in damaged data";

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The reader as libvorbisfile sees it: once the call in progress has used up
// its budget, every read and seek fails, so libvorbisfile returns an error
// instead of going on.
struct GuardedReader {
    ByteReader* reader = nullptr;
    std::chrono::nanoseconds call_started{0};
    bool exhausted = false;

    void begin_call() {
        call_started = thread_cpu_time();
        exhausted = false;
    }
    bool over_budget() {
        exhausted = exhausted || thread_cpu_time() - call_started > kCallBudget;
        return exhausted;
    }
};

size_t read_callback(void* buffer, size_t size, size_t count, void* source) {
    auto* guarded = static_cast<GuardedReader*>(source);
    auto n = guarded->over_budget() ? Result<std::size_t>(error("over budget"))
                                    : guarded->reader->read(buffer, size * count);
    if (!n) {
        errno = EIO;  // vorbisfile tells a failed read from the end by errno
        return 0;
    }
    return size == 0 ? 0 : *n / size;
}

int seek_callback(void* source, ogg_int64_t offset, int whence) {
    auto* guarded = static_cast<GuardedReader*>(source);
    if (guarded->over_budget()) {
        return -1;
    }
    return guarded->reader->seek(offset, whence) ? 0 : -1;
}

long tell_callback(void* source) {
    return static_cast<long>(static_cast<GuardedReader*>(source)->reader->tell());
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
    explicit VorbisDecoder(std::unique_ptr<ByteReader> reader)
        : reader_(std::move(reader)), guarded_{reader_.get()} {}
    ~VorbisDecoder() override {
        if (open_) {
            ov_clear(&file_);
        }
    }
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    Status open() {
        if (auto opened = open_file(); !opened) {
            return opened;
        }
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
        if (streaming_) {
            return std::nullopt;
        }
        const ogg_int64_t total = ov_pcm_total(const_cast<OggVorbis_File*>(&file_), -1);
        return total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt;
    }

    Result<std::size_t> read(float* out, std::size_t frames) override {
        guarded_.begin_call();
        std::size_t done = 0;
        while (done < frames) {
            if (guarded_.over_budget()) {
                return error(kStuck);
            }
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
                return error(guarded_.exhausted
                                 ? kStuck
                                 : "Ogg Vorbis decoder: " + describe(static_cast<int>(got)));
            }
            if (got == 0) {
                break;
            }
            interleave(planes, static_cast<std::size_t>(got), section, out + done * channels_);
            done += static_cast<std::size_t>(got);
        }
        position_ += done;
        return done;
    }

    SeekResult seek(std::uint64_t frame) override {
        guarded_.begin_call();
        if (streaming_ && (!reader_->growing() || frame < position_)) {
            // Complete now: reopen as seekable. Still arriving and behind
            // us: start the stream again from its first byte.
            ov_clear(&file_);
            open_ = false;
            if (auto reopened = open_file(); !reopened) {
                return unexpected(SeekError{SeekErrorKind::DecoderFailed, reopened.error()});
            }
        }
        if (streaming_) {
            return skip_to(frame);
        }
        // The start is found by a raw seek, never by libvorbisfile's page
        // search: on a page that claims a granule position but ends no
        // packet, that search reads a packet it never set and loops for ever
        // when the stack happens to hold -1 there.
        const int code = frame == 0 ? ov_raw_seek(&file_, 0)
                                    : ov_pcm_seek(&file_, static_cast<ogg_int64_t>(frame));
        if (code != 0) {
            const std::string why = guarded_.exhausted ? kStuck : describe(code);
            return unexpected(SeekError{SeekErrorKind::DecoderFailed, why});
        }
        position_ = frame;
        return {};
    }

  private:
    // From the reader's first byte; as a stream while the reader grows.
    Status open_file() {
        if (auto rewound = reader_->seek(0, SEEK_SET); !rewound) {
            return error("Ogg Vorbis decoder: " + rewound.error());
        }
        streaming_ = reader_->growing();
        const ov_callbacks callbacks{read_callback, streaming_ ? nullptr : seek_callback, nullptr,
                                     tell_callback};
        guarded_.begin_call();
        if (const int code = ov_open_callbacks(&guarded_, &file_, nullptr, 0, callbacks);
            code != 0) {
            return error(guarded_.exhausted ? kStuck : "Ogg Vorbis decoder: " + describe(code));
        }
        open_ = true;
        position_ = 0;
        return {};
    }

    // Decodes and drops frames up to `frame`; reads wait for the download.
    SeekResult skip_to(std::uint64_t frame) {
        std::vector<float> scratch(kSkipFrames * channels_);
        while (position_ < frame) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kSkipFrames, frame - position_));
            auto got = read(scratch.data(), want);
            if (!got) {
                return unexpected(SeekError{SeekErrorKind::DecoderFailed, got.error()});
            }
            if (*got == 0) {
                return unexpected(
                    SeekError{SeekErrorKind::DecoderFailed, "position beyond the end"});
            }
        }
        return {};
    }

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
    GuardedReader guarded_;  // what libvorbisfile's callbacks get
    OggVorbis_File file_{};
    bool open_ = false;
    bool streaming_ = false;      // opened without seeking while the reader grew
    std::uint64_t position_ = 0;  // the next frame read() hands out
    std::uint32_t rate_ = 0;
    std::uint16_t channels_ = 0;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_vorbis_decoder(std::unique_ptr<ByteReader> reader) {
    return detail::open_as<VorbisDecoder>(std::move(reader));
}

}  // namespace velmora::audio
