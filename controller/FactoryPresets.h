#pragma once

#include "engine/QvSettings.h"

#include <cstdint>
#include <span>

namespace KorvaneQV
{

// A preset written into the presets folder the first time it is used.
struct FactoryPreset
{
    const char* category;
    const char* name;
    QvSettings settings;
    int32_t version;
};

// The factory presets in the order they are installed.
std::span<const FactoryPreset> factoryPresets();

} // namespace KorvaneQV
