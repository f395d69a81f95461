#pragma once

namespace webbridge
{

// Interns the XEmbed atoms on the X server. A host may look the atom "_XEMBED_INFO" up without
// creating it and give up on a fresh server, so the editor view calls this when it is made,
// before the host creates its window. Once per process; does nothing without a display.
void internXEmbedAtoms();

} // namespace webbridge
