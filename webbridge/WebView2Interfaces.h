/*
 * Describes the WebView2 COM objects to the compiler, so that a C++ virtual call reaches the
 * function the runtime put at the same vtable position. Calls run both ways: the runtime
 * implements the environment, controller, settings, web view and event arguments, while the host
 * implements the completion and event handlers, whose IIDs it answers to in QueryInterface.
 * Objects arrive in a chain: the environment handler receives the environment, which creates the
 * controller, which hands out the web view, where events and scripts are registered. The compiler
 * cannot check a slot's position against the runtime, so the trailing slot numbers must be kept
 * exact by hand.
 */
#pragma once

// The WebView2 COM interfaces the Windows web view calls, declared here because MinGW-w64 has no
// WebView2 header. They follow Microsoft's published WebView2 interfaces (names, IIDs, vtable
// order and parameter types, Copyright (C) Microsoft Corporation, BSD-style licence); written anew
// for this project. Only the methods the web view calls have real signatures; every other slot up
// to the last one used is a placeholder of the same position, so the vtable layout matches. No
// virtual destructors: a destructor would add vtable slots.
//
// Windows-only: include it from Windows sources, never from a shared header.

#include <eventtoken.h>
#include <unknwn.h>
#include <windows.h>

namespace webbridge
{

// The remove_ methods take the token by value, so a token type of another size would change how
// the argument is passed while still compiling. This stops the build instead.
static_assert(sizeof(EventRegistrationToken) == 8, "WebView2 passes tokens as one 64-bit value");

// GUIDs as the registry and IDL write them.
inline constexpr IID IID_ICoreWebView2_10 = {
    0xB1690564, 0x6F5A, 0x4983, {0x8E, 0x48, 0x31, 0xD1, 0x14, 0x3F, 0xEC, 0xDB}};
// For QueryInterface on the plain settings object. The C++ inheritance below describes layout
// only: a runtime that lacks this interface answers E_NOINTERFACE, which a cast would hide until
// the call went past the end of the vtable.
inline constexpr IID IID_ICoreWebView2Settings5 = {
    0x183E7052, 0x1D03, 0x43A0, {0xAB, 0x99, 0x98, 0xE0, 0x43, 0xB6, 0x6B, 0x39}};
inline constexpr IID IID_ICoreWebView2Controller3 = {
    0xF9614724, 0x5D2B, 0x41DC, {0xAE, 0xF7, 0x73, 0xD6, 0x2B, 0x51, 0x54, 0x3B}};
// The handler IIDs are template arguments of type const IID&, so their address is part of the
// handler's type. Being inline gives each one address in the whole program; with constexpr alone,
// every source file would have its own copy and so its own distinct handler class.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr IID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
inline constexpr IID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
inline constexpr IID IID_ICoreWebView2PermissionRequestedEventHandler = {
    0x15E1C6A3, 0xC72A, 0x4DF3, {0x91, 0xD7, 0xD0, 0x97, 0xFB, 0xEC, 0x6B, 0xFD}};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};

// The runtime writes this through a pointer, so the int underlying type fixes the size of the
// write. It also makes a number outside this list a valid enum value, which a newer runtime may
// report: code that chooses by kind needs a branch for the rest.
enum COREWEBVIEW2_PERMISSION_KIND : int
{
    COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
    COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
    COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
    COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
    COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
    COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
    COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
};

enum COREWEBVIEW2_PERMISSION_STATE : int
{
    // Leaves the decision to the runtime, as when a handler puts no state at all. Refusing a
    // request therefore takes an explicit DENY.
    COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
    COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
    COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};

// Declared ahead because the handlers name these types before their definitions, and the
// definitions in turn name the handlers. Pointers need no complete type.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
// Stays an incomplete type, so the compiler knows no conversion to IUnknown*; the loader uses
// reinterpret_cast for that reason.
struct ICoreWebView2EnvironmentOptions; // passed as null only

// A slot the web view never calls: it only keeps the following slots in place.
#define KQV_WEBVIEW2_UNUSED_SLOT(n)                                                                \
    virtual HRESULT STDMETHODCALLTYPE unusedSlot##n()                                              \
    {                                                                                              \
        return E_NOTIMPL;                                                                          \
    }

// Reports the end of environment creation, the first asynchronous step. By COM rules the
// environment is lent for the length of the call: a handler that keeps it must AddRef it, and must
// check errorCode before using it.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                             ICoreWebView2Environment* environment) = 0; // 3
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                             ICoreWebView2Controller* controller) = 0; // 3
};

// The result is JSON text, not the bare value: a script yielding the string hi delivers "hi" with
// its quotes, and one yielding undefined delivers null. The text belongs to the runtime, so it
// must be copied or parsed before Invoke returns.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultAsJson) = 0; // 3
};

// The id names the registered script for a later removal, but removal is a placeholder here (slot
// 28 of ICoreWebView2). A script added through these declarations thus keeps running in later
// documents.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0; // 3
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown
{
    // The URI of the document that sent the message. As with the other LPWSTR out parameters here,
    // the caller owns the string and frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0; // 3
    // The string getter after this slot works only for a message the page posted as a string; for
    // a posted object it fails, so its result must be checked before the text is used.
    KQV_WEBVIEW2_UNUSED_SLOT(4)                                       // get_WebMessageAsJson
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0; // 5
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown
{
    // Events carry no errorCode, unlike completions. BrowserHandler covers both because its
    // argument list is a parameter pack, which must match this signature exactly or its override
    // fails to compile.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                              // 3
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND*) = 0; // 4
    // With no deferral declared here, the state has to be put before Invoke returns.
    KQV_WEBVIEW2_UNUSED_SLOT(5) // get_IsUserInitiated
    KQV_WEBVIEW2_UNUSED_SLOT(6) // get_State
    virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0; // 7
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

// Raised before the navigation goes ahead, so the handler can read the URI and still stop it.
// Cancelling works only from within Invoke.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;    // 3
    KQV_WEBVIEW2_UNUSED_SLOT(4)                                    // get_IsUserInitiated
    KQV_WEBVIEW2_UNUSED_SLOT(5)                                    // get_IsRedirected
    KQV_WEBVIEW2_UNUSED_SLOT(6)                                    // get_RequestHeaders
    KQV_WEBVIEW2_UNUSED_SLOT(7)                                    // get_Cancel
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0; // 8
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;      // 3
    // Setting Handled to TRUE without supplying a window through slot 4 keeps the runtime from
    // opening a window of its own.
    KQV_WEBVIEW2_UNUSED_SLOT(4)                                      // put_NewWindow
    KQV_WEBVIEW2_UNUSED_SLOT(5)                                      // get_NewWindow
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0; // 6
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// The published interface has more methods after this one. They can be left out because the
// runtime supplies the vtable, but a struct derived from this one would first have to fill those
// slots.
struct ICoreWebView2Environment : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

struct ICoreWebView2Settings : IUnknown
{
    // The placeholder's body does not run on a runtime object: calling unusedSlot3() there would
    // enter get_IsScriptEnabled without its argument.
    KQV_WEBVIEW2_UNUSED_SLOT(3)  // get_IsScriptEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(4)  // put_IsScriptEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(5)  // get_IsWebMessageEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(6)  // put_IsWebMessageEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(7)  // get_AreDefaultScriptDialogsEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(8)  // put_AreDefaultScriptDialogsEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(9)  // get_IsStatusBarEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(10) // put_IsStatusBarEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(11) // get_AreDevToolsEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(12) // put_AreDevToolsEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(13) // get_AreDefaultContextMenusEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(14) // put_AreDefaultContextMenusEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(15) // get_AreHostObjectsAllowed
    KQV_WEBVIEW2_UNUSED_SLOT(16) // put_AreHostObjectsAllowed
    KQV_WEBVIEW2_UNUSED_SLOT(17) // get_IsZoomControlEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0; // 18
};

// Settings2 to Settings4 add slots 21 to 28; only Settings5's own setter is called.
struct ICoreWebView2Settings5 : ICoreWebView2Settings
{
    // Numbering continues from the base's 18, and must not reuse a base number. A second
    // unusedSlot17, say, would override the inherited one instead of adding a slot, moving
    // put_IsPinchZoomEnabled from 30 to 29, where the runtime has the getter.
    KQV_WEBVIEW2_UNUSED_SLOT(19) // get_IsBuiltInErrorPageEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(20) // put_IsBuiltInErrorPageEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(21) // get_UserAgent
    KQV_WEBVIEW2_UNUSED_SLOT(22) // put_UserAgent
    KQV_WEBVIEW2_UNUSED_SLOT(23) // get_AreBrowserAcceleratorKeysEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(24) // put_AreBrowserAcceleratorKeysEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(25) // get_IsPasswordAutosaveEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(26) // put_IsPasswordAutosaveEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(27) // get_IsGeneralAutofillEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(28) // put_IsGeneralAutofillEnabled
    KQV_WEBVIEW2_UNUSED_SLOT(29) // get_IsPinchZoomEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL enabled) = 0; // 30
};

struct ICoreWebView2Controller : IUnknown
{
    KQV_WEBVIEW2_UNUSED_SLOT(3)                                        // get_IsVisible
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0; // 4
    KQV_WEBVIEW2_UNUSED_SLOT(5)                                        // get_Bounds
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;     // 6
    // Seventeen placeholders, 7 to 23, hold Close at 24. With 8-byte pointers that is byte offset
    // 24 * 8 = 192 in the vtable.
    KQV_WEBVIEW2_UNUSED_SLOT(7)                                        // get_ZoomFactor
    KQV_WEBVIEW2_UNUSED_SLOT(8)                                        // put_ZoomFactor
    KQV_WEBVIEW2_UNUSED_SLOT(9)                                        // add_ZoomFactorChanged
    KQV_WEBVIEW2_UNUSED_SLOT(10)                                       // remove_ZoomFactorChanged
    KQV_WEBVIEW2_UNUSED_SLOT(11)                                       // SetBoundsAndZoomFactor
    KQV_WEBVIEW2_UNUSED_SLOT(12)                                       // MoveFocus
    KQV_WEBVIEW2_UNUSED_SLOT(13)                                       // add_MoveFocusRequested
    KQV_WEBVIEW2_UNUSED_SLOT(14)                                       // remove_MoveFocusRequested
    KQV_WEBVIEW2_UNUSED_SLOT(15)                                       // add_GotFocus
    KQV_WEBVIEW2_UNUSED_SLOT(16)                                       // remove_GotFocus
    KQV_WEBVIEW2_UNUSED_SLOT(17)                                       // add_LostFocus
    KQV_WEBVIEW2_UNUSED_SLOT(18)                                       // remove_LostFocus
    KQV_WEBVIEW2_UNUSED_SLOT(19)                                       // add_AcceleratorKeyPressed
    KQV_WEBVIEW2_UNUSED_SLOT(20)                   // remove_AcceleratorKeyPressed
    KQV_WEBVIEW2_UNUSED_SLOT(21)                   // get_ParentWindow
    KQV_WEBVIEW2_UNUSED_SLOT(22)                   // put_ParentWindow
    KQV_WEBVIEW2_UNUSED_SLOT(23)                   // NotifyParentWindowPositionChanged
    virtual HRESULT STDMETHODCALLTYPE Close() = 0; // 24
    // The returned pointer carries a reference that the caller must release, as COM requires of
    // interface out parameters.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0; // 25
};

// Controller2 adds slots 26 and 27 (the default background colour).
struct ICoreWebView2Controller3 : ICoreWebView2Controller
{
    KQV_WEBVIEW2_UNUSED_SLOT(26) // get_DefaultBackgroundColor
    KQV_WEBVIEW2_UNUSED_SLOT(27) // put_DefaultBackgroundColor
    KQV_WEBVIEW2_UNUSED_SLOT(28) // get_RasterizationScale
    virtual HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) = 0; // 29
    // While detection is on, the runtime sets the scale itself when the monitor's scale changes. A
    // host that sets its own, such as 1.5 for 150%, has to turn detection off to keep it.
    KQV_WEBVIEW2_UNUSED_SLOT(30) // get_ShouldDetectMonitorScaleChanges
    virtual HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL detect) = 0; // 31
};

struct ICoreWebView2 : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0; // 3
    // Navigate returns once the navigation is requested, not when the page has loaded, and the
    // navigation still passes through NavigationStarting.
    KQV_WEBVIEW2_UNUSED_SLOT(4)                                  // get_Source
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0; // 5
    KQV_WEBVIEW2_UNUSED_SLOT(6)                                  // NavigateToString
    virtual HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) = 0; // 7
    // Slot 8. It takes the token that the matching add_ method wrote, so the token must be kept
    // for as long as the handler is registered. The runtime holds its own reference to a
    // registered handler, so the creator can release its first one after adding.
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    KQV_WEBVIEW2_UNUSED_SLOT(9)  // add_ContentLoading
    KQV_WEBVIEW2_UNUSED_SLOT(10) // remove_ContentLoading
    KQV_WEBVIEW2_UNUSED_SLOT(11) // add_SourceChanged
    KQV_WEBVIEW2_UNUSED_SLOT(12) // remove_SourceChanged
    KQV_WEBVIEW2_UNUSED_SLOT(13) // add_HistoryChanged
    KQV_WEBVIEW2_UNUSED_SLOT(14) // remove_HistoryChanged
    KQV_WEBVIEW2_UNUSED_SLOT(15) // add_NavigationCompleted
    KQV_WEBVIEW2_UNUSED_SLOT(16) // remove_NavigationCompleted
    KQV_WEBVIEW2_UNUSED_SLOT(17) // add_FrameNavigationStarting
    KQV_WEBVIEW2_UNUSED_SLOT(18) // remove_FrameNavigationStarting
    KQV_WEBVIEW2_UNUSED_SLOT(19) // add_FrameNavigationCompleted
    KQV_WEBVIEW2_UNUSED_SLOT(20) // remove_FrameNavigationCompleted
    KQV_WEBVIEW2_UNUSED_SLOT(21) // add_ScriptDialogOpening
    KQV_WEBVIEW2_UNUSED_SLOT(22) // remove_ScriptDialogOpening
    virtual HRESULT STDMETHODCALLTYPE
    add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                            EventRegistrationToken* token) = 0; // 23
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    KQV_WEBVIEW2_UNUSED_SLOT(25) // add_ProcessFailed
    KQV_WEBVIEW2_UNUSED_SLOT(26) // remove_ProcessFailed
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0; // 27
    // Unlike an added script, which runs in documents created afterwards, ExecuteScript acts on
    // the current document. It returns before the script has run, and the outcome arrives through
    // the handler.
    KQV_WEBVIEW2_UNUSED_SLOT(28) // RemoveScriptToExecuteOnDocumentCreated
    virtual HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0; // 29
    KQV_WEBVIEW2_UNUSED_SLOT(30) // CapturePreview
    KQV_WEBVIEW2_UNUSED_SLOT(31) // Reload
    KQV_WEBVIEW2_UNUSED_SLOT(32) // PostWebMessageAsJson
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0; // 33
    virtual HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) = 0; // 34
    // Slot 35, between the add_ method at 34 and the placeholder at 36.
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    KQV_WEBVIEW2_UNUSED_SLOT(36) // CallDevToolsProtocolMethod
    KQV_WEBVIEW2_UNUSED_SLOT(37) // get_BrowserProcessId
    KQV_WEBVIEW2_UNUSED_SLOT(38) // get_CanGoBack
    KQV_WEBVIEW2_UNUSED_SLOT(39) // get_CanGoForward
    KQV_WEBVIEW2_UNUSED_SLOT(40) // GoBack
    KQV_WEBVIEW2_UNUSED_SLOT(41) // GoForward
    KQV_WEBVIEW2_UNUSED_SLOT(42) // GetDevToolsProtocolEventReceiver
    KQV_WEBVIEW2_UNUSED_SLOT(43) // Stop
    virtual HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) = 0; // 44
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    // These five keep OpenDevToolsWindow at 51, the last slot declared. The published interface
    // goes on after it, so a later version of the interface cannot be described by deriving from
    // this struct without adding the remaining slots first.
    KQV_WEBVIEW2_UNUSED_SLOT(46)                                // add_DocumentTitleChanged
    KQV_WEBVIEW2_UNUSED_SLOT(47)                                // remove_DocumentTitleChanged
    KQV_WEBVIEW2_UNUSED_SLOT(48)                                // get_DocumentTitle
    KQV_WEBVIEW2_UNUSED_SLOT(49)                                // AddHostObjectToScript
    KQV_WEBVIEW2_UNUSED_SLOT(50)                                // RemoveHostObjectFromScript
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0; // 51
};

#undef KQV_WEBVIEW2_UNUSED_SLOT

} // namespace webbridge
