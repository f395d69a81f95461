#pragma once

#include "pluginterfaces/base/funknown.h"

#include <array>

namespace KorvaneQV
{

// Fixed class identifiers: hosts store them in their projects, so they never change.
inline const Steinberg::FUID KorvaneQVProcessorUID(0x6B2E41D3, 0x9A0C4F57, 0xB8E21C64, 0x3F7DA905);
inline const Steinberg::FUID KorvaneQVControllerUID(0x1D84C7A2, 0x5E3B4A90, 0x8C6F02B7, 0xE49A3D18);

constexpr const char* kVendor = "KorvaneDSP";
constexpr const char* kVendorUrl = "https://www.korvanedsp.com";
constexpr const char* kVendorEmail = "support@korvanedsp.com";
constexpr const char* kPluginVersion = "1.1.0.0";

// Message ids and attributes between the controller and the processor.
constexpr const char* kEditorOpenMessage = "KorvaneQV.EditorOpen";
constexpr const char* kEditorOpenAttribute = "open";
constexpr const char* kLearnMessage = "KorvaneQV.Learn";
constexpr const char* kLearnAttribute = "learn";
// A parameter value the controller was given, sent whether or not the host forwards it: hosts
// such as Ardour pass some edits, or edits while the processor is inactive, nowhere else, and
// would save the processor's old state.
constexpr const char* kParameterMessage = "KorvaneQV.Parameter";
constexpr const char* kParameterIdAttribute = "id";
constexpr const char* kParameterValueAttribute = "value";
// 1 for an edit the controller made itself (the page, a preset, learning); 0 or missing for a
// value the host set on the controller, which an active processor has from the host's queues.
constexpr const char* kParameterEditAttribute = "edit";
// Every message id above, which only the plug-in itself may send.
inline constexpr std::array<const char*, 3> kInternalMessageIds = {
    kEditorOpenMessage, kLearnMessage, kParameterMessage};

} // namespace KorvaneQV
