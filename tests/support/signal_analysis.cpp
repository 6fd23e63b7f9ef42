/*
 * Measures recorded float samples: level, the strength of one frequency, and where sound and
 * silence lie. The level, tone and gap functions treat their input as a single channel, so
 * interleaved audio goes through channel_of() first. sounding_channels() joins that step with the
 * two loudness searches to cut off the silence around a sound.
 */
#include "support/signal_analysis.hpp"

#include <cmath>
#include <numbers>

namespace velmora::test {

// channels must not be zero, as it is both divisor and step. With 2 channels and index 1 this
// takes samples 1, 3, 5 and so on.
std::vector<float> channel_of(std::span<const float> interleaved, std::uint16_t channels,
                              std::uint16_t index) {
    std::vector<float> out;
    out.reserve(interleaved.size() / channels);
    for (std::size_t i = index; i < interleaved.size(); i += channels) {
        out.push_back(interleaved[i]);
    }
    return out;
}

double rms(std::span<const float> samples) {
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double tone_amplitude(std::span<const float> samples, std::uint32_t sample_rate, double frequency) {
    if (samples.empty()) {
        return 0.0;
    }
    const double omega = 2.0 * std::numbers::pi * frequency / sample_rate;
    const double coefficient = 2.0 * std::cos(omega);
    double previous = 0.0;
    double before = 0.0;
    for (const float s : samples) {
        const double current = s + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    // Squared magnitude at the one frequency. A sine of amplitude A over N samples gives a
    // magnitude near A*N/2, hence the factor 2/N below; rounding can push a tiny power under zero,
    // which max() keeps out of sqrt().
    const double power = previous * previous + before * before - coefficient * previous * before;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

namespace {

struct QuietRun {
    std::size_t start;
    std::size_t length;
};

QuietRun find_longest_quiet_run(std::span<const float> samples, float threshold) {
    QuietRun longest{samples.size(), 0};
    std::size_t run = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        run = std::fabs(samples[i]) < threshold ? run + 1 : 0;
        // Strictly greater keeps the earliest of equally long runs. For quiet samples at 1 and 2,
        // i = 2 and run = 2 give the start 2 + 1 - 2 = 1.
        if (run > longest.length) {
            longest = {i + 1 - run, run};
        }
    }
    return longest;
}

}  // namespace

std::size_t longest_quiet_run(std::span<const float> samples, float threshold) {
    return find_longest_quiet_run(samples, threshold).length;
}

std::size_t longest_quiet_run_start(std::span<const float> samples, float threshold) {
    return find_longest_quiet_run(samples, threshold).start;
}

std::size_t first_loud(std::span<const float> samples, float threshold) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) >= threshold) {
            return i;
        }
    }
    return samples.size();
}

std::size_t last_loud_end(std::span<const float> samples, float threshold) {
    // i is one past the sample tested, so the unsigned counter stops at 0 without wrapping.
    for (std::size_t i = samples.size(); i > 0; --i) {
        if (std::fabs(samples[i - 1]) >= threshold) {
            return i;
        }
    }
    return 0;
}

std::vector<std::vector<float>> sounding_channels(std::span<const float> interleaved,
                                                  std::uint16_t channels, std::uint16_t reference,
                                                  std::size_t margin) {
    const auto guide = channel_of(interleaved, channels, reference);
    const std::size_t start = first_loud(guide) + margin;
    const std::size_t end = last_loud_end(guide);
    std::vector<std::vector<float>> out(channels);
    // A recording whose reference channel stays silent has end 0 and a start at its size or later,
    // so it returns here. With sound from 100 up to 500 and a margin of 50, samples 150 to 449 are
    // kept.
    if (end < start + margin) {
        return out;
    }
    for (std::uint16_t c = 0; c < channels; ++c) {
        auto samples = channel_of(interleaved, channels, c);
        out[c].assign(samples.begin() + static_cast<std::ptrdiff_t>(start),
                      samples.begin() + static_cast<std::ptrdiff_t>(end - margin));
    }
    return out;
}

}  // namespace velmora::test
