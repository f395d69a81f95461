// A small host for the tests that embeds a bundle's editor in a GTK 3 GtkSocket and sizes its
// window as Ardour 7 was measured to: the view's size read just after attaching becomes the
// smallest the window may have; resizeView resizes the view at once and the window later; the
// socket's allocations reach the view only when they differ from the view's size; the view's
// size constraints are never asked. Keys reach it as in Ardour too: it binds Space, and hands
// every other key its window gets to the socket, which sends it on into the editor. Prints each
// allocation of the socket as "size W H" and each key its window gets as "press KEY" or
// "release KEY" (with " shift" when Shift is held) on its output. Closing the window removes the
// view and ends the host.

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/plugprovider.h"

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <map>
#include <string>

using namespace Steinberg;
using Steinberg::Vst::PluginContextFactory;
using Steinberg::Vst::PlugProvider;

namespace
{

// The host's frame: resizes the view and its window, and runs the view's descriptors and timers
// on GLib's main loop.
class Frame : public U::Implements<U::Directly<IPlugFrame, Linux::IRunLoop>>
{
public:
    GtkWidget* window = nullptr;
    IPlugView* view = nullptr;

    tresult PLUGIN_API resizeView(IPlugView* resized, ViewRect* size) override
    {
        if (size == nullptr || resized != view)
            return kInvalidArgument;
        view->onSize(size);
        gtk_window_resize(GTK_WINDOW(window), size->getWidth(), size->getHeight());
        return kResultTrue;
    }

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler,
                                            Linux::FileDescriptor fd) override
    {
        if (handler == nullptr || events.count(handler) != 0)
            return kInvalidArgument;
        handler->addRef();
        auto& event = events[handler];
        event = {handler, fd, 0};
        event.source = g_unix_fd_add(fd, G_IO_IN, onReadable, &event);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        const auto found = events.find(handler);
        if (found == events.end())
            return kResultFalse;
        g_source_remove(found->second.source);
        events.erase(found);
        handler->release();
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler,
                                     Linux::TimerInterval milliseconds) override
    {
        if (handler == nullptr || milliseconds == 0 || timers.count(handler) != 0)
            return kInvalidArgument;
        handler->addRef();
        timers[handler] = g_timeout_add(static_cast<guint>(milliseconds), onTimer, handler);
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        const auto found = timers.find(handler);
        if (found == timers.end())
            return kResultFalse;
        g_source_remove(found->second);
        timers.erase(found);
        handler->release();
        return kResultTrue;
    }

private:
    struct Event
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
        guint source;
    };
    static gboolean onReadable(gint, GIOCondition, gpointer data)
    {
        const auto* event = static_cast<Event*>(data);
        event->handler->onFDIsSet(event->fd);
        return G_SOURCE_CONTINUE;
    }
    static gboolean onTimer(gpointer data)
    {
        static_cast<Linux::ITimerHandler*>(data)->onTimer();
        return G_SOURCE_CONTINUE;
    }

    std::map<Linux::IEventHandler*, Event> events;
    std::map<Linux::ITimerHandler*, guint> timers;
};

void onAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data)
{
    std::printf("size %d %d\n", allocation->width, allocation->height);
    std::fflush(stdout);
    auto* view = static_cast<IPlugView*>(data);
    ViewRect current;
    if (view->getSize(&current) == kResultTrue &&
        (current.getWidth() != allocation->width || current.getHeight() != allocation->height))
    {
        ViewRect size(0, 0, allocation->width, allocation->height);
        view->onSize(&size);
    }
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer socket)
{
    std::printf("%s %s%s\n", event->type == GDK_KEY_PRESS ? "press" : "release",
                gdk_keyval_name(gdk_keyval_to_lower(event->keyval)),
                (event->state & GDK_SHIFT_MASK) != 0 ? " shift" : "");
    std::fflush(stdout);
    if (event->keyval == GDK_KEY_space)
        return TRUE; // the transport
    gtk_widget_grab_focus(static_cast<GtkWidget*>(socket));
    gtk_widget_event(static_cast<GtkWidget*>(socket), reinterpret_cast<GdkEvent*>(event));
    return TRUE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* view = static_cast<IPlugView*>(data);
    view->removed();
    view->setFrame(nullptr);
    gtk_main_quit();
    return TRUE;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "socket-host: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage: socket-host BUNDLE");
    // Core X input, as GTK 2 hosts have: a synthetic key sent to the window reaches it.
    gdk_disable_multidevice();
    gtk_init(&argc, &argv);
    Vst::HostApplication context;
    PluginContextFactory::instance().setPluginContext(&context);
    std::string error;
    const auto module = VST3::Hosting::Module::create(argv[1], error);
    if (!module)
        return fail(error);
    IPtr<PlugProvider> provider;
    for (const auto& info : module->getFactory().classInfos())
        if (info.category() == kVstAudioEffectClass)
        {
            provider = owned(new PlugProvider(module->getFactory(), info, true));
            break;
        }
    if (!provider || !provider->initialize())
        return fail("no audio effect in the bundle");
    const IPtr<Vst::IEditController> controller = provider->getControllerPtr();
    const IPtr<IPlugView> view = owned(controller->createView(Vst::ViewType::kEditor));
    if (!view)
        return fail("no editor");

    auto frame = owned(new Frame);
    frame->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    frame->view = view;
    gtk_window_set_title(GTK_WINDOW(frame->window), "Socket host");
    ViewRect opening;
    view->getSize(&opening);
    gtk_window_set_default_size(GTK_WINDOW(frame->window), opening.getWidth(), opening.getHeight());
    GtkWidget* socket = gtk_socket_new();
    gtk_container_add(GTK_CONTAINER(frame->window), socket);
    gtk_widget_show_all(frame->window);

    view->setFrame(frame);
    const auto parent = static_cast<uintptr_t>(gtk_socket_get_id(GTK_SOCKET(socket)));
    if (view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) !=
        kResultTrue)
        return fail("the view was not attached");
    ViewRect smallest;
    view->getSize(&smallest);
    gtk_widget_set_size_request(socket, smallest.getWidth(), smallest.getHeight());
    g_signal_connect(socket, "size-allocate", G_CALLBACK(onAllocate), view.get());
    g_signal_connect(frame->window, "delete-event", G_CALLBACK(onDelete), view.get());
    g_signal_connect(frame->window, "key-press-event", G_CALLBACK(onKey), socket);
    g_signal_connect(frame->window, "key-release-event", G_CALLBACK(onKey), socket);
    gtk_main();
    PluginContextFactory::instance().setPluginContext(nullptr);
    return 0;
}
