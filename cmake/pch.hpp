#pragma once
#include <spdlog/spdlog.h>
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>
