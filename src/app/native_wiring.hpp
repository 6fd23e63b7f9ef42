#pragma once
// The native core as the program plugs it into the application builder: the
// set-up step starts its workers (audio session, orchestrator thread,
// download manager, media controls), the page's native commands go to its
// dispatcher, and it stops once the window's loop has ended.

#include "app/application.hpp"

namespace velmora::app {

AppWiring native_wiring();

}  // namespace velmora::app
