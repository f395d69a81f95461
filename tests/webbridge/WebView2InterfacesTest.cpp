// The hand-written WebView2 declarations put every called method in the vtable slot Microsoft's
// interfaces give it: a missing or extra placeholder would call the wrong method of a real
// runtime, which no stand-in built from the same header could notice.

#include "webbridge/WebView2Interfaces.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace webbridge;

namespace
{

// Itanium C++ ABI (GCC, MinGW): a pointer to a virtual member holds 1 + its vtable offset.
template <typename Member>
std::ptrdiff_t slotOf(Member member)
{
    // In this ABI a pointer to a member function is two words, the vtable information and an
    // adjustment of this. A compiler with another layout stops here instead of producing wrong
    // slot numbers.
    static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw[2];
    // Copying the bytes reads the representation without a cast, which the language does not offer
    // from a member pointer to an integer.
    std::memcpy(raw, &member, sizeof(raw));
    // With 8-byte pointers, the method in slot 3 lies at offset 24 and is stored as 25, so (25 -
    // 1) / 8 = 3. The second word is not needed, since it does not affect the slot.
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(WebView2Interfaces, CalledMethodsSitInTheirPublishedSlots)
{
    struct Case
    {
        const char* method;
        std::ptrdiff_t slot;
        std::ptrdiff_t expected;
    };
    const Case cases[] = {
        {"Environment::CreateCoreWebView2Controller",
         slotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
        {"Controller::put_IsVisible", slotOf(&ICoreWebView2Controller::put_IsVisible), 4},
        {"Controller::put_Bounds", slotOf(&ICoreWebView2Controller::put_Bounds), 6},
        {"Controller::Close", slotOf(&ICoreWebView2Controller::Close), 24},
        {"Controller::get_CoreWebView2", slotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
        {"Controller3::put_RasterizationScale",
         slotOf(&ICoreWebView2Controller3::put_RasterizationScale), 29},
        {"Controller3::put_ShouldDetectMonitorScaleChanges",
         slotOf(&ICoreWebView2Controller3::put_ShouldDetectMonitorScaleChanges), 31},
        {"WebView::get_Settings", slotOf(&ICoreWebView2::get_Settings), 3},
        {"WebView::Navigate", slotOf(&ICoreWebView2::Navigate), 5},
        {"WebView::add_NavigationStarting", slotOf(&ICoreWebView2::add_NavigationStarting), 7},
        {"WebView::remove_NavigationStarting", slotOf(&ICoreWebView2::remove_NavigationStarting),
         8},
        {"WebView::add_PermissionRequested", slotOf(&ICoreWebView2::add_PermissionRequested), 23},
        {"WebView::remove_PermissionRequested", slotOf(&ICoreWebView2::remove_PermissionRequested),
         24},
        {"WebView::AddScriptToExecuteOnDocumentCreated",
         slotOf(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
        {"WebView::ExecuteScript", slotOf(&ICoreWebView2::ExecuteScript), 29},
        {"WebView::PostWebMessageAsString", slotOf(&ICoreWebView2::PostWebMessageAsString), 33},
        {"WebView::add_WebMessageReceived", slotOf(&ICoreWebView2::add_WebMessageReceived), 34},
        {"WebView::remove_WebMessageReceived", slotOf(&ICoreWebView2::remove_WebMessageReceived),
         35},
        {"WebView::add_NewWindowRequested", slotOf(&ICoreWebView2::add_NewWindowRequested), 44},
        {"WebView::remove_NewWindowRequested", slotOf(&ICoreWebView2::remove_NewWindowRequested),
         45},
        {"WebView::OpenDevToolsWindow", slotOf(&ICoreWebView2::OpenDevToolsWindow), 51},
        {"Settings::put_IsZoomControlEnabled",
         slotOf(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
        {"Settings5::put_IsPinchZoomEnabled",
         slotOf(&ICoreWebView2Settings5::put_IsPinchZoomEnabled), 30},
        {"WebMessageArgs::get_Source",
         slotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
        {"WebMessageArgs::TryGetWebMessageAsString",
         slotOf(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
        {"PermissionArgs::get_Uri", slotOf(&ICoreWebView2PermissionRequestedEventArgs::get_Uri), 3},
        {"PermissionArgs::get_PermissionKind",
         slotOf(&ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind), 4},
        {"PermissionArgs::put_State", slotOf(&ICoreWebView2PermissionRequestedEventArgs::put_State),
         7},
        {"NavigationArgs::get_Uri", slotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
        {"NavigationArgs::put_Cancel",
         slotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
        {"NewWindowArgs::get_Uri", slotOf(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
        {"NewWindowArgs::put_Handled",
         slotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
        {"EnvironmentCompleted::Invoke",
         slotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
        {"ControllerCompleted::Invoke",
         slotOf(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
        {"ScriptCompleted::Invoke", slotOf(&ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3},
        {"InitScriptAdded::Invoke",
         slotOf(&ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::Invoke), 3},
        {"WebMessageReceived::Invoke", slotOf(&ICoreWebView2WebMessageReceivedEventHandler::Invoke),
         3},
        {"PermissionRequested::Invoke",
         slotOf(&ICoreWebView2PermissionRequestedEventHandler::Invoke), 3},
        {"NavigationStarting::Invoke", slotOf(&ICoreWebView2NavigationStartingEventHandler::Invoke),
         3},
        {"NewWindowRequested::Invoke", slotOf(&ICoreWebView2NewWindowRequestedEventHandler::Invoke),
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(c.slot, c.expected);
    }
}

} // namespace
