// WebView2Loader.dll for the Windows tests: a stand-in of the system web view runtime, built from
// the program's own declarations, that the test-build Murra.exe loads from beside itself.
//
// It answers as the runtime does: every completion handler and every event is called later from
// the message loop, never inside the call that started it. Each call it receives is appended as
// one JSON line to the file named by MURRA_TEST_RUNTIME_LOG. The test plays the page and the
// browser through MURRA_TEST_RUNTIME_REQUESTS: each JSON line appended there is taken up on the
// main thread ("message", "permission", "new_window", "process_failed", "move", "end_session").
// A navigation (Navigate, Reload) ends later, from the message loop, with NavigationCompleted.
// MURRA_TEST_RUNTIME_FAULT makes it fail: "no_runtime", "old_runtime" or "environment" at the
// start; "environment_again" or "controller_again" once, at the first making after the start.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/win32/webview2_com.hpp"

namespace {

using namespace murra::shell::win32::webview2;
using nlohmann::json;

// Tells the runner window to run one piece of queued work; lParam carries a heap-allocated
// std::function that the window procedure deletes afterwards.
constexpr UINT kRun = WM_APP + 1;
constexpr UINT kPollMs = 50;
// Calls on a web view whose browser process has gone fail the way the runtime's do.
constexpr HRESULT kGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Set when the DLL is attached, so that the runner's window class is registered, and later
// unregistered, under this module and not under the program.
HMODULE self_module = nullptr;
// The window that all deferred work and the polling timer go through. It is null until the first
// environment is asked for.
HWND runner = nullptr;
// Byte offset in the requests file just past the last complete line taken, so that a poll reads on
// from there.
std::size_t requests_read = 0;
// Goes up by one when the browser process is played as exited. Environments and web views keep the
// number they were made under; one made under 1 answers kGone once this is 2, until the program
// makes a new environment.
int browser_generation = 1;
// How many makings got as far as being queued since the DLL was loaded; the faults that strike at
// the second making go by these.
int environments_made = 0, controllers_made = 0;

// Passing -1 makes the reported size include the terminating null: "abc" gives 4, so the string
// gets 3 characters and the second call writes its null over the string's own terminator. A failed
// conversion gives an empty string. A lone surrogate becomes U+FFFD, which keeps the text valid
// UTF-8 for the JSON log.
std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of narrow, with the same size arithmetic. The text is read up to its first null, so
// anything after an embedded null is dropped.
std::wstring widen(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// Strings handed out through COM must come from the COM task allocator, because the receiver frees
// them with CoTaskMemFree. The terminator is copied too: two characters take (2 + 1) * 2 = 6
// bytes. The result is null when the allocation fails.
LPWSTR co_copy(const std::wstring& text) {
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) std::memcpy(out, text.c_str(), bytes);
  return out;
}

// An unset variable and an empty one look the same to the callers.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Compares the whole value, so one fault can be set at a time.
bool fault_is(const char* name) {
  return environment("MURRA_TEST_RUNTIME_FAULT") == name;
}

// Opens, appends and closes the file for each entry, so a line is written out before the recorded
// call goes on and the test can read the log while the program runs. The entry is taken by value
// because the time stamp is added to it. Without a log path nothing is recorded.
void record(json entry) {
  const std::string path = environment("MURRA_TEST_RUNTIME_LOG");
  if (path.empty()) return;
  entry["ms"] = GetTickCount64();
  std::ofstream out(widen(path).c_str(), std::ios::binary | std::ios::app);
  out << entry.dump() << '\n';
}

// Objects of the stand-in alive, by kind: each must be gone once the program let go of all.
// Kept past the library's own teardown, which may come before its last words.
std::map<std::string, int>& alive() {
  static auto* counts = new std::map<std::string, int>();
  return *counts;
}

// Queues work for the runner and returns at once; ownership of the copied function passes to
// runner_proc through the message. The runner must exist by now, which holds because objects that
// call this are reached through an environment, and making one starts the runner first.
void later(std::function<void()> work) {
  PostMessageW(runner, kRun, 0,
               reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
}

// Reference counting and the count of living objects, shared by the COM objects below. An object
// is born with one reference that belongs to whoever called new, and destroys itself when the last
// one is released. The counter is a plain integer, so an object has to stay on one thread.
template <class I>
class Object : public I {
 public:
  explicit Object(const char* kind) : kind_(kind) { ++alive()[kind_]; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // Virtual, so that the delete in Release runs the derived destructor and lets go of the members
  // held there.
  virtual ~Object() { --alive()[kind_]; }

  // IUnknown is answered here and every other interface is left to find, which returns a pointer
  // without a reference; the reference for the caller is added afterwards, in one place.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = IsEqualIID(riid, IID_IUnknown) ? static_cast<I*>(this) : find(riid);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because refs_ no longer exists after the delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Override to offer more interfaces; return null for an unknown one and do not add a reference.
  virtual void* find(REFIID) { return nullptr; }

 private:
  // Not copied, so it must outlive the object; the classes here pass string literals.
  const char* kind_;
  ULONG refs_ = 1;
};

// Holds one reference of an interface the program handed in, or of one of ours.
template <class T>
struct Ref {
  T* raw = nullptr;
  Ref() = default;
  // Pass false for add to take over the reference a new object is born with: the count stays at 1
  // and this destructor brings it to 0. With true it would be 2, and one reference would be left
  // over, which shows in the "alive" entry at unload.
  explicit Ref(T* value, bool add = true) : raw(value) {
    if (raw && add) raw->AddRef();
  }
  Ref(const Ref& other) : Ref(other.raw) {}
  Ref& operator=(const Ref& other) {
    // The new reference is taken before the old one is dropped, so assigning a Ref to itself
    // cannot destroy the object in between.
    if (other.raw) other.raw->AddRef();
    if (raw) raw->Release();
    raw = other.raw;
    return *this;
  }
  ~Ref() {
    if (raw) raw->Release();
  }
  T* operator->() const { return raw; }
};

// Fills an interface method the program is not expected to call. It must still be overridden to
// keep the class concrete and its table of methods complete. The call is not recorded and its out
// parameters are left untouched.
#define NOT_USED(name, ...)                              \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { \
    return E_NOTIMPL;                                    \
  }

class Settings final : public Object<ICoreWebView2Settings> {
 public:
  Settings() : Object("settings") {}
  NOT_USED(get_IsScriptEnabled, BOOL*)
  NOT_USED(put_IsScriptEnabled, BOOL)
  NOT_USED(get_IsWebMessageEnabled, BOOL*)
  NOT_USED(put_IsWebMessageEnabled, BOOL)
  NOT_USED(get_AreDefaultScriptDialogsEnabled, BOOL*)
  NOT_USED(put_AreDefaultScriptDialogsEnabled, BOOL)
  NOT_USED(get_IsStatusBarEnabled, BOOL*)
  NOT_USED(put_IsStatusBarEnabled, BOOL)
  NOT_USED(get_AreDevToolsEnabled, BOOL*)
  NOT_USED(put_AreDevToolsEnabled, BOOL)
  NOT_USED(get_AreDefaultContextMenusEnabled, BOOL*)
  NOT_USED(put_AreDefaultContextMenusEnabled, BOOL)
  NOT_USED(get_AreHostObjectsAllowed, BOOL*)
  NOT_USED(put_AreHostObjectsAllowed, BOOL)
  NOT_USED(get_IsZoomControlEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override {
    // A BOOL may be any non-zero number; the comparison makes it a plain true or false in the log.
    record({{"call", "put_IsZoomControlEnabled"}, {"value", enabled != FALSE}});
    return S_OK;
  }
};

// The program reaches this object through the version 13 table of the web view, not through a
// method of ICoreWebView2.
class Profile final : public Object<ICoreWebView2Profile> {
 public:
  Profile() : Object("profile") {}
  NOT_USED(get_ProfileName, LPWSTR*)
  NOT_USED(get_IsInPrivateModeEnabled, BOOL*)
  NOT_USED(get_ProfilePath, LPWSTR*)
  NOT_USED(get_DefaultDownloadFolderPath, LPWSTR*)
  NOT_USED(put_DefaultDownloadFolderPath, LPCWSTR)
  NOT_USED(get_PreferredColorScheme, PreferredColorScheme*)
  HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(PreferredColorScheme scheme) override {
    record({{"call", "put_PreferredColorScheme"}, {"value", static_cast<int>(scheme)}});
    return S_OK;
  }
};

// The UTF-16 units of a JSON string literal; none for any other JSON text.
std::optional<std::wstring> string_units(const std::string& literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::wstring out;
  std::string run;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    if (literal[i] != '\\') {
      run += literal[i];
      continue;
    }
    // Plain bytes are gathered and converted together, because a UTF-8 character of several bytes
    // cannot be widened one byte at a time.
    out += widen(run);
    run.clear();
    const char escape = literal[++i];
    if (escape == 'u') {
      // Each escape gives exactly one unit, so a surrogate pair written as two escapes comes out
      // as two units, and half a pair is kept as it is.
      out += static_cast<wchar_t>(std::stoul(literal.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      // The two strings match by position: n is at index 5 of the first and the line feed at index
      // 5 of the second. Any other escape makes the whole literal invalid.
      const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
      if (from.find(escape) == std::string_view::npos) return std::nullopt;
      out += static_cast<wchar_t>(to[from.find(escape)]);
    }
  }
  return out + widen(run);
}

// Keeps the message as the JSON text from the request. One getter passes that text on as it
// stands, the other decodes it and accepts a string alone.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string message_json)
      : Object("message args"), source_(std::move(source)), json_(std::move(message_json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_copy(widen(source_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    *value = co_copy(widen(json_));
    return S_OK;
  }
  // As the runtime: a message that is not a string is refused. A string comes as the page's
  // UTF-16 units, a lone surrogate included, so its JSON escapes are read here unit by unit.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = nullptr;
    auto units = string_units(json_);
    // For a message such as {"a":1} the caller gets this error with the out pointer already set to
    // null.
    if (!units) return E_INVALIDARG;
    *text = co_copy(*units);
    return S_OK;
  }

 private:
  std::string source_, json_;
};

// Carries one permission request to the handlers and their decision back: they write the state and
// the saving flag here, and the web view reads both through outcome once they have returned.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  PermissionArgs(std::string uri, int kind)
      : Object("permission args"), uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_copy(widen(uri_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) override {
    *kind = static_cast<PermissionKind>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(PermissionState* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(PermissionState state) override {
    state_ = state;
    return S_OK;
  }
  NOT_USED(GetDeferral, IUnknown**)
  NOT_USED(get_Handled, BOOL*)
  NOT_USED(put_Handled, BOOL)
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) override {
    *value = saves_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL saves) override {
    saves_ = saves;
    return S_OK;
  }
  // Meant to be read after the handlers ran; before that it gives the default state and true for
  // saving.
  json outcome() const {
    return {{"state", static_cast<int>(state_)}, {"saves_in_profile", saves_ != FALSE}};
  }

 protected:
  void* find(REFIID riid) override {
    static constexpr GUID kArgs = {
        0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
    // One pointer serves all three identifiers because each of these interfaces extends the one
    // before. Under the fault "no_saves_in_profile" the third is refused while the first two still
    // work, so the program meets arguments without the saving flag.
    if (IsEqualIID(riid, kArgs) || IsEqualIID(riid, kIidPermissionRequestedArgs2) ||
        (IsEqualIID(riid, kIidPermissionRequestedArgs3) &&
         environment("MURRA_TEST_RUNTIME_FAULT") != "no_saves_in_profile")) {
      return static_cast<ICoreWebView2PermissionRequestedEventArgs3*>(this);
    }
    return nullptr;
  }

 private:
  std::string uri_;
  int kind_;
  PermissionState state_ = kPermissionDefault;
  // The runtime remembers a decision unless told not to.
  BOOL saves_ = TRUE;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : Object("new window args"), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_copy(widen(uri_));
    return S_OK;
  }
  NOT_USED(put_NewWindow, ICoreWebView2*)
  NOT_USED(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  // Public so that the web view can log the handlers' answer after they have returned.
  bool handled_ = false;

 private:
  std::string uri_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : Object("process failed args"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) override {
    *kind = static_cast<ProcessFailedKind>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationArgs() : Object("navigation args") {}
};

class WebView;
// The web view that played requests go to: the newest one made, until it is closed or destroyed.
// It holds no reference, so both of those paths must clear it.
WebView* current = nullptr;

// The web view's ICoreWebView2_13, of which the program calls only get_Profile through its slot.
struct WebView13 {
  // Must stay the first member: a COM caller takes the first pointer of an object as its table of
  // methods. The owner behind it lets the static functions find their web view.
  void** table;
  WebView* owner;
};

// Plays the page. The program registers handlers through the add_ methods, the raise_ methods call
// them from the message loop, and calls on the view are logged before their outcome is decided. A
// view stops working in two ways: its controller closes it, or its browser generation passes.
class WebView final : public Object<ICoreWebView2> {
 public:
  explicit WebView(int generation) : Object("web view"), generation_(generation) {
    // One table shared by all web views, ending at the get_Profile slot. Being static it starts
    // out as zeros, so an empty first slot means it has not been filled yet.
    static void* table[kWebView13GetProfileSlot + 1];
    if (table[0] == nullptr) {
      // Every slot gets a function first, so that a call through one not served below returns
      // E_NOTIMPL and does not jump to null. The first three are then the IUnknown methods, in the
      // order COM lays down.
      for (auto& slot : table) slot = reinterpret_cast<void*>(&not_used_13);
      table[0] = reinterpret_cast<void*>(&query_13);
      table[1] = reinterpret_cast<void*>(&add_ref_13);
      table[2] = reinterpret_cast<void*>(&release_13);
      table[kWebView13GetProfileSlot] = reinterpret_cast<void*>(&get_profile_13);
    }
    view13_ = {table, this};
    current = this;
  }
  ~WebView() override {
    // Compared first, because a newer web view may have taken the place already and must stay the
    // target.
    if (current == this) current = nullptr;
  }

  bool gone() const { return generation_ != browser_generation; }

  // The controller's Close lets go of every handler, as the runtime does.
  void close() {
    // From here on new handlers are refused and a navigation still queued ends without an event.
    closed_ = true;
    // Dropping the references matters for the counts at unload: a handler that holds the web view
    // in return would otherwise keep both alive.
    messages_.clear();
    new_windows_.clear();
    permissions_.clear();
    failures_.clear();
    navigations_.clear();
    if (current == this) current = nullptr;
  }

  // Not one of the acknowledged events: it comes by itself, after a navigation.
  void raise_navigation_completed() {
    // The view may have been closed, or its browser gone, between the start of the navigation and
    // this queued call.
    if (gone() || closed_) return;
    // A handler may release the program's last reference to this view; this one keeps it alive to
    // the end of the method.
    Ref<WebView> hold(this);
    Ref<NavigationArgs> args(new NavigationArgs(), false);
    // Works on a copy, since a handler that closes the controller empties the member list during
    // the loop. The copy also keeps the handlers themselves alive.
    auto handlers = navigations_;
    for (auto handler : handlers) handler->Invoke(this, args.raw);
    record({{"call", "navigation_completed"}});
  }
  // A navigation ends after the call that started it has returned.
  void navigate_later() {
    // The queued work owns a reference, so the view still exists when the runner gets to it.
    Ref<WebView> held(this);
    later([held] { held->raise_navigation_completed(); });
  }

  void raise_message(const std::string& source, const std::string& message) {
    Ref<WebView> hold(this);
    Ref<MessageArgs> args(new MessageArgs(source, message), false);
    for (auto handler : messages_) handler->Invoke(this, args.raw);
    // Written after the handlers have returned, so in the log it follows whatever calls they made
    // and tells the test that the message has been dealt with.
    record({{"call", "raised"}, {"event", "WebMessageReceived"}});
  }
  void raise_permission(const std::string& uri, int kind) {
    Ref<WebView> hold(this);
    Ref<PermissionArgs> args(new PermissionArgs(uri, kind), false);
    for (auto handler : permissions_) handler->Invoke(this, args.raw);
    json entry = {
        {"call", "raised"}, {"event", "PermissionRequested"}, {"uri", uri}, {"kind", kind}};
    // Adds what the handlers left in the arguments: if one called put_SavesInProfile(FALSE), the
    // line says false, and if none did, true.
    entry.update(args->outcome());
    record(entry);
  }
  void raise_new_window(const std::string& uri) {
    Ref<WebView> hold(this);
    Ref<NewWindowArgs> args(new NewWindowArgs(uri), false);
    for (auto handler : new_windows_) handler->Invoke(this, args.raw);
    record({{"call", "raised"}, {"event", "NewWindowRequested"}, {"handled", args->handled_}});
  }
  void raise_process_failed(int kind) {
    Ref<WebView> hold(this);
    // Raised before the handlers run, so that calls they make on this view already fail with
    // kGone: the view holds 1, the counter says 2. Other kinds of failure leave the view usable,
    // for instance for a Reload.
    if (kind == kBrowserProcessExited) ++browser_generation;
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
    auto handlers = failures_;
    for (auto handler : handlers) handler->Invoke(this, args.raw);
    record({{"call", "raised"}, {"event", "ProcessFailed"}, {"kind", kind}});
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    record({{"call", "get_Settings"}});
    // The caller receives its own reference and must release it; the view keeps the same settings
    // object for its whole life.
    settings_.raw->AddRef();
    *settings = settings_.raw;
    return S_OK;
  }
  NOT_USED(get_Source, LPWSTR*)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Logged before the check, so the test also sees calls that are refused because the browser
    // has gone.
    record({{"call", "Navigate"}, {"uri", narrow(uri)}});
    if (gone()) return kGone;
    navigate_later();
    return S_OK;
  }
  NOT_USED(NavigateToString, LPCWSTR)
  NOT_USED(add_NavigationStarting, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_NavigationStarting, EventRegistrationToken)
  NOT_USED(add_ContentLoading, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_ContentLoading, EventRegistrationToken)
  NOT_USED(add_SourceChanged, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_SourceChanged, EventRegistrationToken)
  NOT_USED(add_HistoryChanged, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_HistoryChanged, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                          EventRegistrationToken* token) override {
    return add("add_NavigationCompleted", navigations_, handler, token);
  }
  NOT_USED(remove_NavigationCompleted, EventRegistrationToken)
  NOT_USED(add_FrameNavigationStarting, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_FrameNavigationStarting, EventRegistrationToken)
  NOT_USED(add_FrameNavigationCompleted, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_FrameNavigationCompleted, EventRegistrationToken)
  NOT_USED(add_ScriptDialogOpening, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_ScriptDialogOpening, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE
  add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                          EventRegistrationToken* token) override {
    return add("add_PermissionRequested", permissions_, handler, token);
  }
  NOT_USED(remove_PermissionRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return add("add_ProcessFailed", failures_, handler, token);
  }
  NOT_USED(remove_ProcessFailed, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    record({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", narrow(script)}});
    if (gone()) return kGone;
    if (handler) {
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(handler);
      // The script is logged but not run. The handler is kept alive by the captured reference and
      // gets the same script id, "1", for every call.
      later([held] { held->Invoke(S_OK, L"1"); });
    }
    return S_OK;
  }
  NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    record({{"call", "ExecuteScript"}, {"script", narrow(script)}});
    if (gone()) return kGone;
    if (handler) {
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> held(handler);
      // Reports success with the JSON text null as the result, whatever the script was.
      later([held] { held->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  NOT_USED(CapturePreview, int, IStream*, IUnknown*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    record({{"call", "Reload"}});
    if (gone()) return kGone;
    navigate_later();
    return S_OK;
  }
  NOT_USED(PostWebMessageAsJson, LPCWSTR)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    record({{"call", "PostWebMessageAsString"}, {"text", narrow(text)}});
    return gone() ? kGone : S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return add("add_WebMessageReceived", messages_, handler, token);
  }
  NOT_USED(remove_WebMessageReceived, EventRegistrationToken)
  NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  NOT_USED(get_BrowserProcessId, UINT32*)
  NOT_USED(get_CanGoBack, BOOL*)
  NOT_USED(get_CanGoForward, BOOL*)
  NOT_USED(GoBack)
  NOT_USED(GoForward)
  NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  NOT_USED(Stop)
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return add("add_NewWindowRequested", new_windows_, handler, token);
  }

 protected:
  void* find(REFIID riid) override {
    // Hands out the small table object and not this class, whose own table follows ICoreWebView2.
    // The reference QueryInterface then adds is counted on the view, and release_13 takes it off
    // there.
    if (IsEqualIID(riid, kIidWebView13)) return &view13_;
    return nullptr;
  }

 private:
  // Common to all add_ methods that are served. The Ref made in the list takes a reference on the
  // handler, which lasts until close or the end of the view.
  template <class Handler>
  HRESULT add(const char* name, std::vector<Ref<Handler>>& handlers, Handler* handler,
              EventRegistrationToken* token) {
    record({{"call", name}});
    if (gone() || closed_) return kGone;
    handlers.emplace_back(handler);
    // Tokens count up from 1 across all events of a view, so no two registrations on it share one.
    if (token) token->value = ++tokens_;
    return S_OK;
  }

  // Forwarding to the owner keeps one identity and one count: asking either table for IUnknown
  // gives the same pointer, as COM requires.
  static HRESULT STDMETHODCALLTYPE query_13(WebView13* self, REFIID riid, void** out) {
    return self->owner->QueryInterface(riid, out);
  }
  static ULONG STDMETHODCALLTYPE add_ref_13(WebView13* self) { return self->owner->AddRef(); }
  static ULONG STDMETHODCALLTYPE release_13(WebView13* self) { return self->owner->Release(); }
  static HRESULT STDMETHODCALLTYPE not_used_13() { return E_NOTIMPL; }
  static HRESULT STDMETHODCALLTYPE get_profile_13(WebView13* self, ICoreWebView2Profile** out) {
    self->owner->profile_.raw->AddRef();
    *out = self->owner->profile_.raw;
    return S_OK;
  }

  // The browser generation this view belongs to, handed down from the environment through the
  // controller.
  int generation_;
  bool closed_ = false;
  std::int64_t tokens_ = 0;
  WebView13 view13_{};
  Ref<Settings> settings_{new Settings(), false};
  Ref<Profile> profile_{new Profile(), false};
  std::vector<Ref<ICoreWebView2WebMessageReceivedEventHandler>> messages_;
  std::vector<Ref<ICoreWebView2NewWindowRequestedEventHandler>> new_windows_;
  std::vector<Ref<ICoreWebView2PermissionRequestedEventHandler>> permissions_;
  std::vector<Ref<ICoreWebView2ProcessFailedEventHandler>> failures_;
  std::vector<Ref<ICoreWebView2NavigationCompletedEventHandler>> navigations_;
};

// The window given for the latest controller, which "move" and "end_session" act on. It is not
// cleared when that controller closes.
HWND current_parent = nullptr;

// Owns the web view and ends its work: both Close and the destructor close the view, even if the
// program still holds a reference to it. Closing twice does no more than empty lists that are
// already empty.
class Controller final : public Object<ICoreWebView2Controller2> {
 public:
  Controller(HWND parent, int generation)
      : Object("controller"), web_view_(new WebView(generation), false) {
    current_parent = parent;
  }
  ~Controller() override {
    if (web_view_.raw) web_view_->close();
  }

  NOT_USED(get_IsVisible, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    record({{"call", "put_IsVisible"}, {"value", visible != FALSE}});
    return S_OK;
  }
  NOT_USED(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record({{"call", "put_Bounds"},
            {"value", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
    return S_OK;
  }
  NOT_USED(get_ZoomFactor, double*)
  NOT_USED(put_ZoomFactor, double)
  NOT_USED(add_ZoomFactorChanged, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_ZoomFactorChanged, EventRegistrationToken)
  NOT_USED(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override { return S_OK; }
  NOT_USED(add_MoveFocusRequested, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_MoveFocusRequested, EventRegistrationToken)
  NOT_USED(add_GotFocus, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_GotFocus, EventRegistrationToken)
  NOT_USED(add_LostFocus, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_LostFocus, EventRegistrationToken)
  NOT_USED(add_AcceleratorKeyPressed, IUnknown*, EventRegistrationToken*)
  NOT_USED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  NOT_USED(get_ParentWindow, HWND*)
  NOT_USED(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    record({{"call", "NotifyParentWindowPositionChanged"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    record({{"call", "Close"}});
    // The view is closed but not released, so get_CoreWebView2 still returns it afterwards; adding
    // a handler to it then fails with kGone.
    if (web_view_.raw) web_view_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    web_view_.raw->AddRef();
    *web_view = web_view_.raw;
    return S_OK;
  }
  NOT_USED(get_DefaultBackgroundColor, Color*)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color colour) override {
    record({{"call", "put_DefaultBackgroundColor"},
            {"value", {colour.A, colour.R, colour.G, colour.B}}});
    return S_OK;
  }

 protected:
  void* find(REFIID riid) override {
    if (IsEqualIID(riid, kIidController2)) return static_cast<ICoreWebView2Controller2*>(this);
    return nullptr;
  }

 private:
  Ref<WebView> web_view_;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  // Takes the generation current at its making. After a browser exit this environment makes no
  // more controllers, and the program needs a new one.
  Environment() : Object("environment"), generation_(browser_generation) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record({{"call", "CreateCoreWebView2Controller"}});
    if (handler == nullptr) return E_POINTER;
    if (generation_ != browser_generation) return kGone;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
    // Copied now, not when the work runs: if the browser exits in between, the controller's web
    // view starts out already gone.
    const int generation = generation_;
    // The count goes up first, whether or not the fault is set. With "controller_again" the first
    // making succeeds, the second fails and the third succeeds; calls refused above do not count.
    const bool fails = ++controllers_made == 2 && fault_is("controller_again");
    later([held, parent, generation, fails] {
      if (fails) {
        held->Invoke(E_ABORT, nullptr);
        return;
      }
      Ref<Controller> controller(new Controller(parent, generation), false);
      held->Invoke(S_OK, controller.raw);
    });
    return S_OK;
  }

 private:
  int generation_;
};

// Carries out one request. The two that act on the window come first because they need no web
// view; the rest play an event on the current one. An unknown "do" is passed over without a log
// line.
void take_request(const json& request) {
  const std::string what = request.value("do", "");
  if (what == "move") {
    RECT at{};
    GetWindowRect(current_parent, &at);
    // Shifts the window by 16 pixels each way, so 100,100 becomes 116,116; the zero size is
    // ignored because of SWP_NOSIZE. Calls the program makes while handling the move are logged
    // before "moved".
    SetWindowPos(current_parent, nullptr, at.left + 16, at.top + 16, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    record({{"call", "moved"}});
    return;
  }
  if (what == "end_session") {
    // Posted, so the program handles it from its message loop after this request is done. TRUE
    // says that the session is really ending.
    PostMessageW(current_parent, WM_ENDSESSION, TRUE, 0);
    return;
  }
  if (current == nullptr) {
    // Logged so that the test learns the request was taken and had no effect.
    record({{"call", "refused"}, {"request", request}, {"why", "no web view"}});
    return;
  }
  if (what == "message") {
    current->raise_message(request.value("source", ""), request.value("json", ""));
  } else if (what == "permission") {
    current->raise_permission(request.value("uri", ""), request.value("kind", 0));
  } else if (what == "new_window") {
    current->raise_new_window(request.value("uri", ""));
  } else if (what == "process_failed") {
    current->raise_process_failed(request.value("kind", 0));
  }
}

// Takes the complete lines added since the last look; a line still being written waits.
void poll_requests() {
  // A handler called from take_request may run a message loop of its own, in which the timer fires
  // again. The flag keeps that inner poll from taking later requests before the current one is
  // finished.
  static bool busy = false;
  const std::string path = environment("MURRA_TEST_RUNTIME_REQUESTS");
  if (busy || path.empty()) return;
  busy = true;
  std::string added;
  {
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    // The file is opened as binary so that this offset counts real bytes. If the file does not
    // exist yet the stream is in a failed state and nothing is read.
    in.seekg(static_cast<std::streamoff>(requests_read), std::ios::beg);
    if (in) added.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t start = 0;
  for (auto end = added.find('\n'); end != std::string::npos; end = added.find('\n', start)) {
    // Moved on before the request is carried out. The line {"do":"move"} ends at position 13, so
    // the offset grows by 14, newline included. Text after the last newline is not counted and is
    // read again at the next poll.
    requests_read += end + 1 - start;
    json request = json::parse(added.substr(start, end - start), nullptr, false);
    start = end + 1;
    // A line that is not valid JSON is skipped, yet it has been counted above, so it does not
    // block the lines after it.
    if (!request.is_discarded()) take_request(request);
  }
  busy = false;
}

// Runs on the thread that made the runner, whenever that thread pumps messages, which is why
// completions and events cannot arrive inside the call that caused them.
LRESULT CALLBACK runner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    auto* work = reinterpret_cast<std::function<void()>*>(lparam);
    (*work)();
    // later gave up ownership when it posted the message, so the function is freed here, along
    // with the references it captured.
    delete work;
    return 0;
  }
  if (message == WM_TIMER) {
    poll_requests();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Does nothing after the first success. The window belongs to the thread that calls this, so that
// thread has to run a message loop or no completion will come.
bool start_runner() {
  if (runner) return true;
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = runner_proc;
  type.hInstance = self_module;
  type.lpszClassName = L"MurraStandInRuntime";
  RegisterClassExW(&type);
  // A message-only window: it is not shown and gets no broadcasts, but posted messages and timers
  // reach it.
  runner = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           self_module, nullptr);
  // Timer messages come after posted ones, so work already queued runs before the next look at the
  // requests file.
  if (runner) SetTimer(runner, 1, kPollMs, nullptr);
  return runner != nullptr;
}

// Takes the getter as a member pointer so that one function reads either option. Missing options
// or a failing getter give an empty string; the text returned by the getter is owned here and
// freed after the copy.
std::string option_text(
    ICoreWebView2EnvironmentOptions* options,
    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (options == nullptr || FAILED((options->*get)(&value))) return {};
  std::string text = narrow(value);
  CoTaskMemFree(value);
  return text;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  const std::string fault = environment("MURRA_TEST_RUNTIME_FAULT");
  record({{"call", "GetAvailableCoreWebView2BrowserVersionString"}});
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  // The version stays null in this case. "old_runtime", by contrast, succeeds and differs just in
  // the number reported.
  if (fault == "no_runtime") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_copy(fault == "old_runtime" ? L"100.0.1185.39" : L"131.0.2903.70");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Recorded with both options read out before anything is checked, so a call that then fails
  // still shows what the program asked for.
  record({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
          {"browser_folder", narrow(browser_folder)},
          {"user_data_folder", narrow(user_data_folder)},
          {"arguments",
           option_text(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
          {"target",
           option_text(options,
                       &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion)}});
  if (handler == nullptr) return E_POINTER;
  // Must come before anything is queued, since the answer below travels through the runner.
  if (!start_runner()) return HRESULT_FROM_WIN32(GetLastError());
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(handler);
  ++environments_made;
  // "environment" fails every making, "environment_again" the second alone, and
  // "environment_again_always" the second and all after it. With the last two the program starts
  // normally and meets the failure when it makes an environment anew.
  const bool fails = fault_is("environment") ||
                     (environments_made == 2 && fault_is("environment_again")) ||
                     (environments_made >= 2 && fault_is("environment_again_always"));
  later([held, fails] {
    if (fails) {
      held->Invoke(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr);
      return;
    }
    // Made when the work runs, so it belongs to the browser generation of that moment. As with the
    // controller, the handler must add a reference to keep it.
    Ref<Environment> created(new Environment(), false);
    held->Invoke(S_OK, created.raw);
  });
  return S_OK;
}

// Keeps the module handle on loading and, on unloading, writes the last log line with the kinds of
// objects still alive. An empty "alive" means that the program released everything.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) self_module = module;
  if (reason == DLL_PROCESS_DETACH) {
    json left = json::object();
    for (const auto& [kind, count] : alive()) {
      if (count != 0) left[kind] = count;
    }
    // Unloaded by the program (not torn down with the process): the window can still go.
    if (reserved == nullptr && runner) {
      // The window procedure is code in this DLL, so the window, and its timer with it, must go
      // before the code is unmapped. The class can be unregistered once no window uses it.
      DestroyWindow(runner);
      UnregisterClassW(L"MurraStandInRuntime", self_module);
    }
    // A null reserved pointer means the DLL was freed by a call, and a non-null one that the
    // process is ending; "by_program" tells the test which it was.
    record({{"call", "unloaded"}, {"alive", left}, {"by_program", reserved == nullptr}});
  }
  return TRUE;
}
