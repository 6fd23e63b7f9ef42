// The program's entry until the start-up module provides src/main.cpp: the
// application alone, without .env, crash reporting or file logging.

#include "app/application.hpp"

int main(int argc, char** argv) {
    return velmora::app::run_application(argc, argv);
}
