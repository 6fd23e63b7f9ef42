# velmora-console as a child process spoken to in JSON lines: the console
# tests and the benchmarks drive it through this one library. Included by
# tests/support and by bench (the release preset builds the benchmarks
# without the tests).
if(NOT TARGET velmora_console_driver)
  add_library(velmora_console_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/console_process.cpp)
  add_library(velmora::console_driver ALIAS velmora_console_driver)
  target_link_libraries(velmora_console_driver PUBLIC velmora_options Threads::Threads)
  target_include_directories(velmora_console_driver PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  velmora_time_scale(velmora_console_driver)
endif()
