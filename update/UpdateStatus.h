#pragma once

#include <string>

namespace KorvaneQV
{

// What the editor page is told about updates.
struct UpdateStatus
{
    bool enabled = true;    // automatic checking is on
    bool checked = false;   // the check has ended, or none is needed
    bool available = false; // a newer release is to be offered
    std::string version;    // the three texts are empty unless available
    std::string url;
    std::string notes;
};

} // namespace KorvaneQV
