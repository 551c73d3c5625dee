// Builds a simulated world from the tool's JSON world description.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/simulated/world.h"

namespace vcpctl {

// Fills an empty world; file names the description in error messages.
void load_world(vcpb::sim::World &world, const nlohmann::json &description, const std::string &file);

}  // namespace vcpctl
