// How many zones one core plays in real time: renders N zones, each an MP3
// at 44.1 kHz stereo decoded, resampled to 48 kHz and mixed into one 48 kHz
// stereo device mix, as fast as it can without a device. Prints the CPU time
// per second of audio per zone, the zones one core sustains, and, from the
// same run, the CPU time sox takes to decode and resample the same file.
// A second figure takes the program's own path: each zone's decoder thread
// fills its ring buffer and the mix reads the rings (all threads counted).
//
//   zones_bench [--zones N] [--seconds S]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoded_source.hpp"
#include "audio/decoder.hpp"
#include "audio/file_byte_reader.hpp"
#include "audio/mixer.hpp"
#include "machine_load.hpp"

namespace {

using namespace velmora;

// Decodes on the pulling thread: the bench measures the work of decoding,
// not the hand-over between threads (a copy through the ring per sample).
class InlineDecoderSource final : public audio::Source {
  public:
    explicit InlineDecoderSource(std::unique_ptr<audio::Decoder> decoder)
        : decoder_(std::move(decoder)) {}
    std::uint16_t channels() const override { return decoder_->channels(); }
    std::uint32_t sample_rate() const override { return decoder_->sample_rate(); }
    std::size_t pull(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            auto got = decoder_->read(out + done * channels(), frames - done);
            if (!got || *got == 0) {
                break;
            }
            done += *got;
        }
        return done;
    }

  private:
    std::unique_ptr<audio::Decoder> decoder_;
};

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string make_song(const std::filesystem::path& dir, int seconds) {
    const auto wav = (dir / "song.wav").string();
    const auto mp3 = (dir / "song.mp3").string();
    // Noise with a tone, so the encoder has real work to store.
    const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " +
                                std::to_string(seconds) + " pinknoise synth " +
                                std::to_string(seconds) +
                                " sine mix 440 vol 0.3 "
                                "&& lame --quiet -b 192 '" +
                                wav + "' '" + mp3 + "'";
    return std::system(command.c_str()) == 0 ? mp3 : std::string();
}

// CPU seconds (user + system) that sox takes to decode and resample to 48 kHz.
double sox_cpu_seconds(const std::string& mp3) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("sox", "sox", "-q", mp3.c_str(), "-t", "f32", "/dev/null", "rate", "-h", "48000",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::unique_ptr<audio::Decoder> open_song(const std::string& song, int zone) {
    auto reader = audio::FileByteReader::open(song);
    auto decoder = reader ? audio::open_decoder(std::move(reader.value()))
                          : Result<std::unique_ptr<audio::Decoder>>(error(reader.error()));
    if (!decoder) {
        std::fprintf(stderr, "zone %d: %s\n", zone, decoder.error().c_str());
        return nullptr;
    }
    return std::move(decoder.value());
}

constexpr std::size_t kPeriod = 480;  // 10 ms at 48 kHz

// Decoding on the mixing thread; its CPU per second of audio per zone.
double inline_cpu_per_zone(const std::string& song, int zones) {
    audio::Mixer mixer(audio::OutputConfig{48000, 2});
    for (int z = 0; z < zones; ++z) {
        auto decoder = open_song(song, z);
        if (!decoder) {
            return -1.0;
        }
        if (auto added = mixer.add(std::make_shared<InlineDecoderSource>(std::move(decoder)));
            !added) {
            std::fprintf(stderr, "zone %d: %s\n", z, added.error().c_str());
            return -1.0;
        }
    }
    std::vector<float> mix(2 * kPeriod);
    const double start = thread_cpu_seconds();
    std::size_t frames = 0;
    while (mixer.source_count() > 0) {
        mixer.render(mix.data(), kPeriod);
        frames += kPeriod;
    }
    const double cpu = thread_cpu_seconds() - start;
    return cpu / (static_cast<double>(frames) / 48000.0 * zones);
}

// The program's path: decoder threads fill rings, the mix reads them. Each
// period waits until every ring holds it, so no zone plays silence.
double threaded_cpu_per_zone(const std::string& song, int zones) {
    audio::Mixer mixer(audio::OutputConfig{48000, 2});
    std::vector<std::shared_ptr<audio::DecodedSource>> sources;
    for (int z = 0; z < zones; ++z) {
        auto decoder = open_song(song, z);
        if (!decoder) {
            return -1.0;
        }
        sources.push_back(std::make_shared<audio::DecodedSource>(std::move(decoder)));
        if (auto added = mixer.add(sources.back()); !added) {
            std::fprintf(stderr, "zone %d: %s\n", z, added.error().c_str());
            return -1.0;
        }
    }
    std::vector<float> mix(2 * kPeriod);
    const double start = process_cpu_seconds();
    std::size_t frames = 0;
    while (mixer.source_count() > 0) {
        for (const auto& source : sources) {
            (void)source->wait_buffered(kPeriod, std::chrono::seconds(5));
        }
        mixer.render(mix.data(), kPeriod);
        frames += kPeriod;
    }
    const double cpu = process_cpu_seconds() - start;
    return cpu / (static_cast<double>(frames) / 48000.0 * zones);
}

}  // namespace

int main(int argc, char** argv) {
    int zones = 32;
    int seconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--zones") {
            zones = std::max(1, std::atoi(argv[i + 1]));
        } else if (name == "--seconds") {
            seconds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    char dir_template[] = "/tmp/velmora-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string song = make_song(dir, seconds);
    if (song.empty()) {
        std::fprintf(stderr, "could not make the MP3 fixture (sox and lame are needed)\n");
        return 1;
    }

    const double per_zone = inline_cpu_per_zone(song, zones);
    const double threaded_per_zone = threaded_cpu_per_zone(song, zones);
    if (per_zone < 0 || threaded_per_zone < 0) {
        return 1;
    }
    const double sox_cpu = sox_cpu_seconds(song);
    const double sox_per_second = sox_cpu / seconds;

    std::printf("zones_bench: %d zones, %d s MP3 44.1 kHz stereo -> 48 kHz stereo mix (%s)\n",
                zones, seconds, velmora::bench::load_average().c_str());
    std::printf("  CPU per second of audio per zone: %.3f ms\n", per_zone * 1000.0);
    std::printf("  zones one core sustains in real time: %.0f (target >= 250)\n", 1.0 / per_zone);
    std::printf("  through decoder threads and ring buffers (all threads): %.3f ms\n",
                threaded_per_zone * 1000.0);
    if (sox_cpu >= 0) {
        std::printf("  sox decode + resample to 48 kHz, per second of audio: %.3f ms (%s)\n",
                    sox_per_second * 1000.0,
                    per_zone < sox_per_second ? "ours is cheaper" : "ours is NOT cheaper");
    } else {
        std::printf("  sox reference: could not run sox\n");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
