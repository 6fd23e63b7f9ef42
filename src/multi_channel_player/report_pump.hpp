#pragma once
// How the audio thread's reports (TimeUpdate milestones, the end of a song)
// leave it. The audio thread only writes a report's atomics, pushes it on a
// lock-free list when it is not queued already and rings a futex word; one
// pump thread, asleep until rung, takes the list and delivers each report:
// it builds the event, logs and sends it on the zone-player event queue.

#include <atomic>
#include <memory>

namespace velmora::multi_channel_player {

class PendingReport {
  public:
    virtual ~PendingReport() = default;

    // The pump thread: sends what the report holds now.
    virtual void deliver() = 0;

  private:
    friend void post_report(const std::shared_ptr<PendingReport>& report) noexcept;
    friend class ReportPump;

    std::atomic<bool> queued_{false};
    std::shared_ptr<PendingReport> keep_;  // set by the poster while queued
    PendingReport* next_ = nullptr;
};

// Any thread, the audio thread included: never blocks, allocates or takes a
// lock. A report posted again before the pump took it is delivered once,
// with its latest values.
void post_report(const std::shared_ptr<PendingReport>& report) noexcept;

// Starts the pump thread if it does not run yet (call off the audio thread,
// before the first post).
void start_report_pump();

// Delivers the queued reports and joins the pump thread (at the program's
// end, once no zone plays).
void stop_report_pump();

}  // namespace velmora::multi_channel_player
