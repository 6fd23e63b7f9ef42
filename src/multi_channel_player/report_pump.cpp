#include "multi_channel_player/report_pump.hpp"

#include <exception>
#include <mutex>
#include <thread>

#include "logging/logger.hpp"
#include "runtime/futex_word.hpp"
#include "runtime/thread.hpp"

namespace velmora::multi_channel_player {

class ReportPump {
  public:
    static ReportPump& instance() {
        // Never destroyed: audio threads may post while the program exits.
        static auto* pump = new ReportPump();
        return *pump;
    }

    void post(const std::shared_ptr<PendingReport>& report) noexcept {
        if (report->queued_.exchange(true, std::memory_order_acq_rel)) {
            return;  // still queued: the pump reads the latest values
        }
        report->keep_ = report;
        PendingReport* head = head_.load(std::memory_order_relaxed);
        do {
            report->next_ = head;
        } while (!head_.compare_exchange_weak(head, report.get(), std::memory_order_release,
                                              std::memory_order_relaxed));
        bell_.ring();
    }

    // Off the audio thread: starts the pump's thread when it is not running.
    void start() {
        std::lock_guard lock(control_);
        if (!thread_.joinable()) {
            stopping_.store(false, std::memory_order_relaxed);
            thread_ = runtime::run_thread("reports", [this] { run(); });
        }
    }

    // Delivers what is queued, then ends and joins the pump's thread. Reports
    // posted afterwards wait for the next start.
    void stop() {
        std::lock_guard lock(control_);
        if (!thread_.joinable()) {
            return;
        }
        stopping_.store(true, std::memory_order_release);
        bell_.ring();
        thread_.join();
    }

  private:
    // The object lives as long as the process (audio threads may post while
    // it exits); its thread is joined by stop().
    ReportPump() { start(); }

    void run() {
        for (;;) {
            const std::uint32_t seen = bell_.value();
            PendingReport* taken = head_.exchange(nullptr, std::memory_order_acquire);
            if (taken == nullptr) {
                if (stopping_.load(std::memory_order_acquire)) {
                    return;
                }
                bell_.wait(seen);
                continue;
            }
            PendingReport* in_order = nullptr;  // oldest first
            while (taken != nullptr) {
                PendingReport* next = taken->next_;
                taken->next_ = in_order;
                in_order = taken;
                taken = next;
            }
            while (in_order != nullptr) {
                PendingReport* next = in_order->next_;
                deliver(*in_order);
                in_order = next;
            }
        }
    }

    static void deliver(PendingReport& report) {
        auto keep = std::move(report.keep_);
        report.queued_.store(false, std::memory_order_release);
        try {
            report.deliver();
        } catch (const std::exception& failure) {
            logging::logger("multi_channel_player")
                ->error("Failed to deliver a playback report: {}", failure.what());
        }
    }

    std::atomic<PendingReport*> head_{nullptr};
    runtime::FutexWord bell_;
    std::mutex control_;  // start and stop
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

void post_report(const std::shared_ptr<PendingReport>& report) noexcept {
    ReportPump::instance().post(report);
}

void start_report_pump() {
    ReportPump::instance().start();
}

void stop_report_pump() {
    ReportPump::instance().stop();
}

}  // namespace velmora::multi_channel_player
