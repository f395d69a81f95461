#pragma once

#include "audio/AudioFile.h"

#include <string>

// A short description of an input's format, such as "AIFF, 48 kHz, 16-bit, mono".
std::string describeAudioFormat(const QvAudio::AudioFormatInfo& info, QvAudio::FileKind kind);
