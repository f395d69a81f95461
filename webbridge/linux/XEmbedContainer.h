#pragma once

#include <memory>
#include <string>

namespace webbridge
{

// The module's own X window inside the host's window, into which the helper's GtkPlug embeds
// itself. It is the XEmbed client of the host (its _XEMBED_INFO is set before the host can look)
// and the XEmbed embedder of the plug (maps, sizes and focuses it, and passes on the keys that a
// GtkSocket host forwards, except those the page sent the host itself). It watches the host's
// windows above it, so it knows whether it can be seen at all, and it can show a line of text where
// the page would be. Uses its own display connection; every request is made under an error trap, so
// a window the host has already destroyed never ends the host. UI thread only.
class XEmbedContainer
{
public:
    // Null when there is no display or the parent is not a window. A size of 0 takes the
    // parent's.
    static std::unique_ptr<XEmbedContainer> create(unsigned long parent, int width, int height);
    ~XEmbedContainer();
    XEmbedContainer(const XEmbedContainer&) = delete;
    XEmbedContainer& operator=(const XEmbedContainer&) = delete;

    unsigned long window() const;
    // False once the window is gone (the host destroyed its own window first); asks the server.
    bool exists();
    // True once the window's destruction has been seen among the events.
    bool wasDestroyed() const;
    // The container and the plug take the size.
    void resize(int width, int height);
    // The helper's plug window: sized to the container, mapped as its _XEMBED_INFO asks, told it
    // is embedded. 0 forgets the plug (its helper has ended).
    void setPlug(unsigned long plug);
    // Handles what arrived on the display connection.
    void processEvents();
    // True once after the host gave the container the XEmbed focus: the page should take the
    // keyboard.
    bool takeFocusRequest();
    // Whether the container is viewable: mapped, and so is every window of the host above it.
    bool isViewable() const;
    // True once after isViewable changed.
    bool takeViewabilityChange();
    // Draws text (lines split at '\n') in the middle of the container, below any plug, until it
    // is given an empty text.
    void showMessage(const std::string& text);
    int connectionFd() const;

    // The module has sent the host's window a key on behalf of the page in the container that
    // has this window, as a synthetic event without a time. A GtkSocket host hands a key it has
    // no use for back to the container just so: that key is dropped there, as the page has had
    // it already; passed on, the page would send it again, for ever. Keys the host's own window
    // got from the server carry their time and always reach the page.
    static void keySentToHost(unsigned long window, unsigned keycode, bool press);

private:
    struct Impl;
    explicit XEmbedContainer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace webbridge
