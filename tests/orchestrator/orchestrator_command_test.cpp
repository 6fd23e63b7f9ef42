/*
 * Pins the exact JSON text of speaker records, so key order and number format count as well as the
 * values.
 */
#include "orchestrator/orchestrator_command.hpp"

#include <gtest/gtest.h>

namespace velmora::orchestrator {
namespace {

TEST(SpeakerResponseJson, KeysInOrderAndShortestFloats) {
    // Widened to double, 0.1F is about 0.10000000149; the expected text needs the shortest digits
    // that still identify the float, 0.1.
    SpeakerResponse speaker{
        {"default-velmora-output-device", "PulseAudio", 0, "Default Speaker", "Default Speaker", 2},
        0.1F};
    EXPECT_EQ(to_json(speaker).dump(),
              R"({"device":{"id":"default-velmora-output-device","host_id":"PulseAudio",)"
              R"("rodio_device_index":0,"rodio_device_name":"Default Speaker",)"
              R"("device_name":"Default Speaker","channels":2},"volume":0.1})");

    // The record the page gets when no answer comes: empty texts and zeros.
    EXPECT_EQ(to_json(SpeakerResponse{}).dump(),
              R"({"device":{"id":"","host_id":"","rodio_device_index":0,"rodio_device_name":"",)"
              R"("device_name":"","channels":0},"volume":0.0})");
    EXPECT_EQ(to_json(std::vector<SpeakerResponse>{}).dump(), "[]");
}

}  // namespace
}  // namespace velmora::orchestrator
