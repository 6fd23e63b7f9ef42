// Starts crash reporting with the DSN given as argument, then lets an
// exception escape a plain thread so that std::terminate ends the process.

#include <stdexcept>
#include <thread>

#include "crash_report/crash_report.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    velmora::crash_report::ClientOptions options;
    options.dsn = argv[1];
    options.release = "Velmora@1.10.0";
    options.environment = "production";
    options.shutdown_timeout = std::chrono::seconds(5);
    auto guard = velmora::crash_report::init(options);
    if (!guard) {
        return 3;
    }
    velmora::crash_report::install_terminate_handler();
    std::thread([] { throw std::runtime_error("escaped a plain thread"); }).join();
    return 0;
}
