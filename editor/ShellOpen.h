#pragma once

#include <string>

namespace KorvaneQV
{

// Hands a folder or an address to the desktop, which opens it with the user's own program
// (ShellExecuteW on Windows, xdg-open elsewhere). The target is one argument of the call, never
// part of a shell command line. UI thread.
class ShellOpener
{
public:
    // True when the desktop took the request: ShellExecuteW succeeded, or xdg-open was found
    // and started in a session of its own.
    virtual bool open(const std::string& utf8Target) = 0;

protected:
    ~ShellOpener() = default;
};

ShellOpener& systemShellOpener();

} // namespace KorvaneQV
