#pragma once
// The native side as the program plugs it into the application builder: the
// two command queues, the set-up step's workers (audio session, orchestrator
// thread, download manager, media controls) and the page's native commands.

#include "app/application.hpp"

namespace velmora::app {

AppWiring native_wiring();

}  // namespace velmora::app
