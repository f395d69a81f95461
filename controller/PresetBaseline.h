#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace KorvaneQV
{

// The last preset loaded or saved: its name and the normalized values it holds, by parameter
// id. Knobs reset to these values; the controller's state keeps them with the project.
struct PresetBaseline
{
    std::string name;
    std::map<uint32_t, double> values;
};

} // namespace KorvaneQV
