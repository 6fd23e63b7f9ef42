#pragma once
// Measurements of recorded audio for tests: one channel out of interleaved
// samples, level, the amplitude of one frequency, and gaps.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::test {

std::vector<float> channel_of(std::span<const float> interleaved, std::uint16_t channels,
                              std::uint16_t index);

double rms(std::span<const float> samples);

// Amplitude of the `frequency` component (Goertzel): a sine of amplitude A
// measures about A.
double tone_amplitude(std::span<const float> samples, std::uint32_t sample_rate, double frequency);

// Longest run of consecutive samples whose magnitude is below `threshold`.
std::size_t longest_quiet_run(std::span<const float> samples, float threshold = 1e-4F);

// Where that run starts (size() when there is none).
std::size_t longest_quiet_run_start(std::span<const float> samples, float threshold = 1e-4F);

// Index of the first sample whose magnitude reaches `threshold`, or size().
std::size_t first_loud(std::span<const float> samples, float threshold = 1e-3F);

// Index one past the last sample whose magnitude reaches `threshold`, or 0.
std::size_t last_loud_end(std::span<const float> samples, float threshold = 1e-3F);

// Every channel of `interleaved`, cut to the stretch where channel `reference`
// sounds, less `margin` samples at both ends. Empty channels when the sound is
// not longer than twice the margin.
std::vector<std::vector<float>> sounding_channels(std::span<const float> interleaved,
                                                  std::uint16_t channels, std::uint16_t reference,
                                                  std::size_t margin = 0);

}  // namespace velmora::test
