/*
 * Describes the WebView2 runtime's binary interface with no header beyond Windows' own, as pure
 * virtual structs whose table layout is all that matters. Control starts at the loader's entry
 * point, which hands an environment to a completed handler; the environment then makes a
 * controller for a parent window, and the controller gives out the web view that loads pages and
 * runs scripts. Answers and events come back through the handler interfaces, which the host
 * implements and the runtime calls. Newer abilities sit in derived or numbered interfaces that
 * have to be asked for by IID with QueryInterface, which fails on a runtime too old to have them.
 */
#pragma once
// Our own declarations of the system web view runtime's COM interfaces: only the members that the
// host calls, plus every member before them, since a call goes through its slot in the table.
// Member order and identifiers follow the runtime's published interface definitions; nothing
// here may be reordered.

#include <windows.h>

#include <objbase.h>
#include <unknwn.h>

#include <cstdint>

namespace murra::shell::win32::webview2 {

// Filled in by an add_ call and handed back by value to the matching remove_ call. It has to stay
// eight bytes: with 32-bit stdcall the callee pops the arguments, so another size would unbalance
// the stack.
struct EventRegistrationToken {
  std::int64_t value;
};

// Alpha comes first, unlike in a COLORREF: opaque red is {255, 255, 0, 0}. The struct crosses the
// interface by value, so the order of the four bytes is part of the call.
struct Color {
  BYTE A, R, G, B;
};

// The runtime has more kinds (location, notifications, the clipboard, MIDI, …) and may add others;
// the host names only the two it can grant.
enum PermissionKind : int { kPermissionMicrophone = 1, kPermissionCamera = 2 };
// Default leaves the decision to the runtime's own handling, which may prompt the user; allow and
// deny settle it without a prompt.
enum PermissionState : int { kPermissionDefault = 0, kPermissionAllow = 1, kPermissionDeny = 2 };
// The runtime can report kinds beyond these four. The fixed underlying type lets the enum hold
// such a value, so code that switches on it needs a branch for the rest. The kinds call for
// different recoveries: after a browser process exit the controller and web view are dead and must
// be created again, while a page whose render process exited can be reloaded.
enum ProcessFailedKind : int {
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  kRenderProcessUnresponsive = 2,
  kFrameRenderProcessExited = 3,
};
enum MoveFocusReason : int { kMoveFocusProgrammatic = 0 };

// The event arguments and handlers below take ICoreWebView2 pointers, and ICoreWebView2 in turn
// takes the handlers, so its name has to be known before either is defined.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// IIDs, as the runtime defines them.
inline constexpr GUID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// The interfaces here carry no uuid attribute, so __uuidof cannot supply their identifiers and
// these constants do. A handler's IID is one that the host's own object must answer to in
// QueryInterface, since the runtime may ask it.
inline constexpr GUID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// Asked of the runtime's controller, the other way round from the handler IIDs: the host queries,
// and must cope with a refusal.
inline constexpr GUID kIidController2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID kIidWebMessageReceivedHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIidNewWindowRequestedHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIidPermissionRequestedHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID kIidNavigationCompletedHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID kIidProcessFailedHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID kIidExecuteScriptCompletedHandler = {
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID kIidAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID kIidPermissionRequestedArgs2 = {
    0x74d7127f, 0x9de6, 0x4200, {0x87, 0x34, 0x42, 0xd6, 0xfb, 0x4f, 0xf7, 0x41}};
inline constexpr GUID kIidPermissionRequestedArgs3 = {
    0xe61670bc, 0x3dce, 0x4177, {0x86, 0xd2, 0xc6, 0x29, 0xae, 0x3c, 0xb6, 0xac}};
// Belongs to an object that the host implements and passes in, so the runtime does the asking
// here.
inline constexpr GUID kIidEnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};

// ICoreWebView2_13 holds the profile; the host reaches its one member through its slot in the
// table, after every member of ICoreWebView2 and of _2 to _12, which the host never calls.
inline constexpr GUID kIidWebView13 = {
    0xf75f09a8, 0x667e, 0x4983, {0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31, 0x5e, 0x84}};
// Counted from zero with IUnknown's three members included: slots 0 to 2 are IUnknown's, 3 to 104
// the 102 members of ICoreWebView2 and _2 to _12, and 105 is the next. It holds only for a pointer
// obtained with kIidWebView13; the table of an older interface may end sooner. The call passes
// that same pointer as its hidden first argument.
inline constexpr int kWebView13GetProfileSlot = 105;

// Auto follows the system's choice, as `system` does in WebViewHost::set_color_scheme.
enum PreferredColorScheme : int {
  kColorSchemeAuto = 0,
  kColorSchemeLight = 1,
  kColorSchemeDark = 2
};

// The colour scheme is kept by the profile, not by the web view, so setting it reaches other web
// views that share the profile. The five members before the pair are there to put
// get_PreferredColorScheme in slot 8 and put_PreferredColorScheme in slot 9.
struct ICoreWebView2Profile : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProfilePath(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadFolderPath(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadFolderPath(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PreferredColorScheme(PreferredColorScheme*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(PreferredColorScheme) = 0;
};

// Changes apply from the next navigation, so settings meant for the first page must be put before
// Navigate. The flags are BOOL, four bytes wide: a getter given the address of a C++ bool would
// write past it.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
  // When this is off, messages posted by the page do not reach the WebMessageReceived handler.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The document that posted the message, which need not be the address last given to Navigate.
  // The string, like others returned through an LPWSTR*, belongs to the caller and is freed with
  // CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Fails when the page posted something other than a string, so the result has to be checked
  // before the text is used; get_WebMessageAsJson serves such messages.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) = 0;
  // TRUE with no window put through put_NewWindow means that no pop-up opens; left at FALSE, the
  // runtime opens one of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // May yield a number that PermissionKind does not name, so the unnamed kinds need a decision
  // too.
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(PermissionState*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
  // Lets the decision come after Invoke has returned. Without a deferral, the state set by the
  // time the handler returns is the one that counts. It also has to be declared for the derived
  // interfaces: it fills slot 8, so get_Handled lands in slot 9.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown**) = 0;
};

// Whether a frame's handler has decided, so that the web view's handler is not asked.
struct ICoreWebView2PermissionRequestedEventArgs2 : ICoreWebView2PermissionRequestedEventArgs {
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL) = 0;
};

// Whether the runtime remembers the decision for the origin.
struct ICoreWebView2PermissionRequestedEventArgs3 : ICoreWebView2PermissionRequestedEventArgs2 {
  virtual HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL*) = 0;
  // TRUE is the runtime's default: the decision is stored, and later requests of the same kind
  // from that origin are answered without raising the event. FALSE keeps the host being asked.
  virtual HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL saves) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

// The host reads none of its members: a navigation that ended either way is a page loaded.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {};

// The handlers from here on are implemented by the host. Invoke must be their first own member, in
// slot 3, because that is where the runtime calls. The runtime holds a reference while a handler
// is registered, so a handler's lifetime goes by its reference count.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                           ICoreWebView2NavigationCompletedEventArgs*) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                           ICoreWebView2WebMessageReceivedEventArgs*) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                           ICoreWebView2NewWindowRequestedEventArgs*) = 0;
};
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                           ICoreWebView2PermissionRequestedEventArgs*) = 0;
};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                           ICoreWebView2ProcessFailedEventArgs*) = 0;
};
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // The result is JSON text, not the bare value: `1 + 1` arrives as 2, the string a arrives with
  // its quotes, and a script without a value gives null.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR result_json) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // The id is what RemoveScriptToExecuteOnDocumentCreated takes. Registration is asynchronous, so
  // a navigation started before this call may load its page without the script.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR id) = 0;
};

// None of these interfaces may gain a virtual destructor, as it would take up table entries and
// shift the members after it; objects go away through Release.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) = 0;
  // Handlers that the host does not register are typed as plain IUnknown pointers, which keeps the
  // slot without declaring their interfaces. Before such a member is used, its real handler type
  // has to be declared, since the runtime will call Invoke on what it is given.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown*,
                                                                EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*,
                                                                 EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                                      EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) = 0;
  // Returns before the script has run; the HRESULT covers only the handing over, and the script's
  // own outcome goes to the handler.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*, EventRegistrationToken*) = 0;
};

// Declared to its very last member because ICoreWebView2Controller2 derives from it. Its members
// fill slots 3 to 25, which puts get_DefaultBackgroundColor in slot 26 and
// put_DefaultBackgroundColor in 27.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) = 0;
  // Relative to the parent's client area and passed by value. The web view does not follow the
  // parent's size by itself, so this has to be called again after a resize.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*,
                                                              EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
  // The runtime does not see the parent move on its own; without this call, drop-downs and similar
  // pop-ups would stay at the old place.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the web view down at once, whatever references are still held; calls made on it
  // afterwards fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) = 0;
};

// Invoke arrives through the message loop of the thread that asked for the controller, so that
// thread has to keep pumping messages while it waits. The controller is usable only if `result`
// succeeded, and needs an AddRef to outlive the call.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

// Ends after the first member, the only one declared, so it cannot serve as a base for later
// versions of the interface.
struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                           ICoreWebView2Environment* environment) = 0;
};

// Here the runtime is the caller, so an implementation has to provide the members in this order.
// Strings that the getters return must come from CoTaskMemAlloc, because the runtime frees them.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) = 0;
};

// The loader's two entry points, found at run time in WebView2Loader.dll beside the program.
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using GetAvailableBrowserVersionString = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder,
                                                                  LPWSTR* version);

}  // namespace murra::shell::win32::webview2
