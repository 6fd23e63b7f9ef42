// Decoding the four formats through the one reader interface, and sniffing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/file_byte_reader.hpp"
#include "support/audio_fixtures.hpp"
#include "support/signal_analysis.hpp"

namespace velmora::audio {
namespace {

using test::channel_of;
using test::tone_frequency;

// This is a view, not a copy, so the string must outlive the span. The length comes from size(),
// so zero bytes inside the text count too.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SniffFormat, RecognisesEachContainerByItsFirstBytes) {
    using namespace std::string_literals;
    // Four bytes of capture pattern and 24 zeros put the codec's own marker at offset 28 in both
    // heads. They are identical up to there, so only the marker tells Vorbis from Opus.
    const std::string ogg_head = std::string("OggS") + std::string(24, '\0') + "\x01vorbis"s;
    const std::string opus_head = std::string("OggS") + std::string(24, '\0') + "OpusHead";
    // The s suffix keeps the zero bytes: without it the FLAC head would end at its first zero,
    // after four bytes. Heads with no zero in them can do without it.
    const struct {
        std::string head;
        AudioFormat expected;
    } cases[] = {
        {"fLaC\0\0\0\""s, AudioFormat::Flac},
        {"RIFF\x24\0\0\0WAVEfmt "s, AudioFormat::Wav},
        {"RIFF\x24\0\0\0AVI LIST"s, AudioFormat::Unknown},
        {ogg_head, AudioFormat::OggVorbis},
        {opus_head, AudioFormat::Unknown},
        {"ID3\x04\0\0\0\0\0\0"s, AudioFormat::Mp3},
        {"\xFF\xFB\x90\x64", AudioFormat::Mp3},       // MPEG-1 layer III
        {"\xFF\xE0\x00\x00"s, AudioFormat::Unknown},  // sync without a layer
        {"<html>", AudioFormat::Unknown},
        {"", AudioFormat::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_format(bytes(c.head)), c.expected) << format_name(c.expected);
    }
}

class DecoderFormats : public ::testing::TestWithParam<std::string> {
  protected:
    // A fatal failure here makes googletest skip the test body, which is why the tests use
    // decoder_ without checking it for null. Each test opens its own decoder, so seeks don't carry
    // over.
    void SetUp() override {
        test::ToneSpec tone_spec;
        tone_spec.segment_hz = {440.0, 1000.0};
        path_ = test::make_tones(dir_.path(), "tones", tone_spec, GetParam());
        ASSERT_FALSE(path_.empty()) << "could not make the " << GetParam() << " fixture";
        auto reader = FileByteReader::open(path_);
        ASSERT_TRUE(reader) << reader.error();
        auto decoder = open_decoder(std::move(reader.value()));
        ASSERT_TRUE(decoder) << decoder.error();
        decoder_ = std::move(decoder.value());
    }

    // read() may deliver fewer frames than asked, so this loops until the request is met, the song
    // ends (0 frames) or an error fails the test. Asked for 200000 frames of an 88200-frame stereo
    // song, it returns 176400 samples.
    std::vector<float> decode(std::size_t frames) {
        std::vector<float> out(frames * decoder_->channels());
        std::size_t done = 0;
        while (done < frames) {
            auto got = decoder_->read(out.data() + done * decoder_->channels(), frames - done);
            EXPECT_TRUE(got) << got.error();
            if (!got || *got == 0) {
                break;
            }
            done += *got;
        }
        out.resize(done * decoder_->channels());
        return out;
    }

    double frequency_of(const std::vector<float>& samples) {
        return tone_frequency(channel_of(samples, decoder_->channels(), 0), 44100);
    }

    // Declared first so that it is destroyed last, after the decoder that reads a file inside it.
    test::TempDir dir_;
    std::filesystem::path path_;
    std::unique_ptr<Decoder> decoder_;
};

TEST_P(DecoderFormats, DecodesTheWholeSongAtItsOwnFormat) {
    EXPECT_EQ(decoder_->channels(), 2);
    EXPECT_EQ(decoder_->sample_rate(), 44100U);
    const auto all = decode(200000);
    // Gapless MP3 trims the encoder's padding, so every format gives 2 s.
    EXPECT_NEAR(static_cast<double>(all.size() / 2), 88200.0, 2.0);
    // The tone changes at frame 44100. The first window stops at 39690 and the second starts at
    // 48510, 0.1 s clear on either side, so neither holds both tones.
    const std::vector<float> first(all.begin() + 4410, all.begin() + 2 * 39690);
    const std::vector<float> second(all.begin() + 2 * 48510, all.begin() + 2 * 83790);
    EXPECT_NEAR(frequency_of(first), 440.0, 5.0);
    EXPECT_NEAR(frequency_of(second), 1000.0, 5.0);
}

TEST_P(DecoderFormats, SeeksToTheFrameAskedFor) {
    // Frame 55125 is 1.25 s in, and the half second read from there stays inside the second tone.
    // The next seek goes backwards, to 0.1 s.
    ASSERT_TRUE(decoder_->seek(44100 + 11025).ok());
    EXPECT_NEAR(frequency_of(decode(22050)), 1000.0, 5.0);
    ASSERT_TRUE(decoder_->seek(4410).ok());
    EXPECT_NEAR(frequency_of(decode(22050)), 440.0, 5.0);
    // Landing exactly: from 0.9 s the tone changes 0.1 s (4410 frames) in.
    ASSERT_TRUE(decoder_->seek(39690).ok());
    // These frames run from 39690 to 48510, with the change expected at index 4410. The windows
    // leave out 3900 to 4900, so a landing wrong by more than about 500 frames puts the other tone
    // into one of them.
    const auto around = decode(8820);
    const std::vector<float> before(around.begin(), around.begin() + 2 * 3900);
    const std::vector<float> after(around.begin() + 2 * 4900, around.end());
    EXPECT_NEAR(frequency_of(before), 440.0, 8.0);
    EXPECT_NEAR(frequency_of(after), 1000.0, 12.0);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, DecoderFormats, ::testing::Values("wav", "flac", "mp3", "ogg"),
                         [](const auto& info) { return info.param; });

TEST(OpenDecoder, RefusesDataItCannotPlay) {
    test::TempDir dir;
    const auto path = dir.path() / "page.html";
    {
        // The scope closes the file before the reader opens it; until then the text may still sit
        // in stdio's buffer.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fputs("<html><body>not a song</body></html>", file);
        std::fclose(file);
    }
    auto reader = FileByteReader::open(path);
    ASSERT_TRUE(reader);
    auto decoder = open_decoder(std::move(reader.value()));
    ASSERT_FALSE(decoder);
    EXPECT_EQ(decoder.error(), "Unsupported audio format");
}

TEST(OpenDecoder, ReportsAMissingFile) {
    auto reader = FileByteReader::open("/nonexistent/song.vlmr");
    ASSERT_FALSE(reader);
    EXPECT_NE(reader.error().find("Failed to open file"), std::string::npos);
}

// A song whose bytes end long before the length its reader claims: past the
// real Ogg data lie a terabyte of zeros that hold no page. libvorbisfile
// searches them backwards for the last page, page size by page size, which
// would take hours; the decoder gives up within its processor budget.
class EndlessZerosReader final : public ByteReader {
  public:
    explicit EndlessZerosReader(std::string head) : head_(std::move(head)) {}
    // Fills the whole buffer, but cuts the returned count at kSize, where it becomes 0. With a
    // 100-byte head and position 90, a read of 20 gives 10 real bytes and 10 zeros and returns 20.
    Result<std::size_t> read(void* buffer, std::size_t size) override {
        auto* out = static_cast<char*>(buffer);
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = position_ + i < head_.size() ? head_[position_ + i] : '\0';
        }
        const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSize - position_));
        position_ += got;
        return got;
    }
    // SEEK_END counts from the claimed length, so a search from the end starts among the zeros:
    // offset -65536 lands at 2^40 - 65536. A target before the start is clamped to 0.
    Result<std::uint64_t> seek(std::int64_t offset, int origin) override {
        const std::int64_t base = origin == SEEK_SET   ? 0
                                  : origin == SEEK_CUR ? static_cast<std::int64_t>(position_)
                                                       : static_cast<std::int64_t>(kSize);
        position_ = static_cast<std::uint64_t>(std::max<std::int64_t>(base + offset, 0));
        return position_;
    }
    std::uint64_t tell() const override { return position_; }
    std::optional<std::uint64_t> size() const override { return kSize; }

  private:
    static constexpr std::uint64_t kSize = std::uint64_t{1} << 40;
    std::string head_;
    std::uint64_t position_ = 0;
};

TEST(OpenDecoder, GivesUpOnDamagedOggDataThatWouldKeepItBusyForHours) {
    test::TempDir dir;
    const auto path = test::make_tones(dir.path(), "song", {}, "ogg");
    ASSERT_FALSE(path.empty());
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    // Called directly instead of through open_decoder, so the error is the Vorbis decoder's own.
    // It gives up while opening, before a frame is asked for.
    auto decoder = open_vorbis_decoder(std::make_unique<EndlessZerosReader>(bytes));
    ASSERT_FALSE(decoder.ok());
    EXPECT_EQ(decoder.error(), "Ogg Vorbis decoder: no progress in damaged data");
    // Two seconds of processor time, however busy the machine is.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace velmora::audio
