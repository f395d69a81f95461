/*
 * Picks the reader or writer for an audio file and holds the naming rules of the supported
 * formats. On input, openReader looks at the first bytes, falls back to the extension, and passes
 * the path to a format factory, which opens the file anew. On output, createWriter and
 * outputExtension go by FileKind instead. Extension tests work on the lower-case form with its dot
 * that lowerExtension produces.
 */
#include "audio/AudioFile.h"

#include "audio/FileStream.h"
#include "audio/FormatFactories.h"

#include <cstring>
#include <cwctype>

namespace QvAudio
{
namespace
{
constexpr std::size_t magicBytes = 4;

bool isAiffExtension(const std::wstring& extension)
{
    return extension == L".aif" || extension == L".aiff" || extension == L".aifc";
}

// On Windows the colon counts too, so the drive in C:take.wav isn't taken for part of the name.
bool isSeparator(wchar_t c)
{
#ifdef _WIN32
    return c == L'/' || c == L'\\' || c == L':';
#else
    return c == L'/';
#endif
}

enum class Choice
{
    Wav,
    Aiff,
    Flac
};

// Content beats the name: a FLAC stream called take.wav is opened as FLAC. A file with fewer than
// four bytes or an unknown tag goes by its extension, with WAV as the last resort. A choice comes
// back even when the open fails, so the caller must check opened first.
Choice chooseByContent(const std::wstring& path, bool& opened)
{
    // Closes on return, before the chosen reader opens the path itself.
    FileStream file;
    opened = file.openForReading(path);
    char magic[magicBytes] = {};
    if (opened && file.read(magic, magicBytes) == magicBytes)
    {
        if (std::memcmp(magic, "RIFF", magicBytes) == 0)
        {
            return Choice::Wav;
        }
        if (std::memcmp(magic, "FORM", magicBytes) == 0)
        {
            return Choice::Aiff;
        }
        if (std::memcmp(magic, "fLaC", magicBytes) == 0)
        {
            return Choice::Flac;
        }
    }
    const std::wstring extension = lowerExtension(path);
    if (extension == L".flac")
    {
        return Choice::Flac;
    }
    return isAiffExtension(extension) ? Choice::Aiff : Choice::Wav;
}
} // namespace

std::string unsupportedBitsMessage(long long bits)
{
    return "unsupported sample format (" + std::to_string(bits) + "-bit)";
}

std::unique_ptr<Reader> openReader(const std::wstring& path, std::string& error)
{
    bool opened = false;
    const Choice choice = chooseByContent(path, opened);
    if (!opened)
    {
        error = "can't open the file";
        return nullptr;
    }
    switch (choice)
    {
    case Choice::Aiff:
        return openAiffReader(path, error);
    case Choice::Flac:
        return openFlacReader(path, error);
    case Choice::Wav:
        break;
    }
    return openWavReader(path, error);
}

std::unique_ptr<Writer> createWriter(const std::wstring& path, FileKind kind, int channels,
                                     double sampleRate, int bitsPerSample, bool isFloat,
                                     std::int64_t totalFrames)
{
    switch (kind)
    {
    case Aiff:
    case AiffC:
    case AiffCLittleEndian:
        // Only plain Aiff leaves the AIFF-C request off; the AIFF writer still switches to AIFF-C
        // by itself for float samples.
        return createAiffWriter(path, channels, sampleRate, bitsPerSample, isFloat, kind != Aiff,
                                kind == AiffCLittleEndian);
    case Flac:
        // FLAC stores integer samples only.
        if (isFloat)
        {
            return nullptr;
        }
        return createFlacWriter(path, channels, sampleRate, bitsPerSample, totalFrames);
    case Wav:
        break;
    }
    return createWavWriter(path, channels, sampleRate, bitsPerSample, isFloat);
}

std::wstring outputExtension(FileKind kind, const std::wstring& inputPath)
{
    switch (kind)
    {
    case Aiff:
    case AiffC:
    case AiffCLittleEndian:
    {
        const std::wstring extension = lowerExtension(inputPath);
        // An AIFF input keeps its own spelling: take.aiff stays .aiff even for AIFF-C output,
        // while take.wav becomes .aif or .aifc by kind.
        if (isAiffExtension(extension))
        {
            return extension;
        }
        return kind == Aiff ? L".aif" : L".aifc";
    }
    case Flac:
        return L".flac";
    case Wav:
        break;
    }
    return L".wav";
}

const char* formatName(FileKind kind)
{
    switch (kind)
    {
    case Aiff:
        return "AIFF";
    case AiffC:
        return "AIFF-C";
    case AiffCLittleEndian:
        return "AIFF-C (little-endian)";
    case Flac:
        return "FLAC";
    case Wav:
        break;
    }
    return "WAV";
}

// Matches exactly, so .WAV is refused unless it went through lowerExtension.
bool isSupportedExtension(const std::wstring& lowerCaseExtension)
{
    return lowerCaseExtension == L".wav" || lowerCaseExtension == L".wave" ||
           lowerCaseExtension == L".flac" || isAiffExtension(lowerCaseExtension);
}

// Searches for the dot only after the last separator: dir.v2/Take.WAV gives .wav, and dir.v2/take
// gives an empty result.
std::wstring lowerExtension(const std::wstring& path)
{
    std::size_t nameStart = path.size();
    while (nameStart > 0 && !isSeparator(path[nameStart - 1]))
    {
        --nameStart;
    }
    const std::wstring name = path.substr(nameStart);
    const std::size_t dot = name.rfind(L'.');
    // A leading dot marks a hidden name, so a file called just .wav has no extension. The name ..
    // needs its own test because its last dot is at index 1.
    if (dot == std::wstring::npos || dot == 0 || name == L"..")
    {
        return {};
    }
    std::wstring extension = name.substr(dot);
    for (wchar_t& c : extension)
    {
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    }
    return extension;
}

} // namespace QvAudio
