#pragma once

#include <string>

#include <nlohmann/json.hpp>

// JSON text as the platform's Java server writes it: doubles in Double.toString form
// (100000.0, 1.08542, 1.0E-5), integers as digits, members in the order they were given.

namespace dxtrade_sim {

std::string java_double(double value);
std::string to_java_json(const nlohmann::ordered_json& value);

}  // namespace dxtrade_sim
