#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace KorvaneQV
{

// The last loaded or saved preset: its name and the normalized values it set, by parameter id.
// An empty name means no preset.
struct PresetBaseline
{
    std::string name;
    std::map<uint32_t, double> values;
};

} // namespace KorvaneQV
