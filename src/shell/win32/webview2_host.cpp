// The web view host on the system's web view runtime. The runtime cannot run under Wine; there the
// Windows tests run this host against a stand-in loader and runtime of their own.
#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "build_config.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/crash_reloads.hpp"
#include "shell/permissions.hpp"
#include "shell/report.hpp"
#include "shell/url.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/web_view_host.hpp"
#include "shell/win32/webview2_com.hpp"

namespace murra::shell::win32 {
namespace {

using namespace webview2;

// The web view's message channel is held from document start, before page scripts run, and only
// the top document gets the function: frames never reach the native side.
constexpr const char* kPageTransport = R"js(
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const channel = window.chrome.webview;
  const send = channel.postMessage.bind(channel);
  const listen = (receive) => channel.addEventListener('message', (event) => {
    if (typeof event.data === 'string') receive(event.data);
  });
)js";

constexpr char kRuntimeMissing[] =
    "the system web view runtime is missing: install the Microsoft Edge WebView2 Runtime, then "
    "start Murra again";
constexpr char kRuntimeTooOld[] =
    ": update the Microsoft Edge WebView2 Runtime, then start Murra again";
// The loader ships with the program: without it the package is broken, whatever is installed.
constexpr char kLoaderMissing[] =
    "WebView2Loader.dll is missing beside Murra.exe: install Murra again";
// A hidden window must not slow the page down: calls ring while it is in the tray.
constexpr wchar_t kBrowserArguments[] =
    L"--disable-background-timer-throttling --disable-renderer-backgrounding "
    L"--disable-backgrounding-occluded-windows";
// The oldest runtime that offers every interface used here; the newest of them is the permission
// request's SavesInProfile (ICoreWebView2PermissionRequestedEventArgs3), without which the runtime
// would keep the microphone and camera decisions in the profile. Older runtimes are refused.
constexpr wchar_t kMinimumRuntime[] = L"111.0.1661.34";

struct CoString {
  LPWSTR raw = nullptr;
  ~CoString() { CoTaskMemFree(raw); }
  std::string text() const { return raw ? narrow(raw) : std::string(); }
};

LPWSTR co_copy(const wchar_t* text) {
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) std::memcpy(out, text, bytes);
  return out;
}

class Options final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  Options() : ComObject(kIidEnvironmentOptions) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(value, kBrowserArguments);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(value, L""); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(value, kMinimumRuntime);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

 private:
  static HRESULT give(LPWSTR* value, const wchar_t* text) {
    if (value == nullptr) return E_POINTER;
    *value = co_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
};

Result<std::wstring> profile_folder(const std::string& identifier) {
  wchar_t* local = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  if (FAILED(result)) {
    CoTaskMemFree(local);
    return fail("the local application-data folder is unknown: " + hresult_text(result));
  }
  std::wstring folder = std::wstring(local) + L"\\" + widen(identifier) + L"\\webview";
  CoTaskMemFree(local);
  return folder;
}

// Waits in a message loop of our own while the runtime answers through posted messages.
Result<void> pump_until(const bool& done) {
  MSG message;
  while (!done) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return fail("the program was asked to end while the web view was being made");
    }
    if (got < 0) return fail(system_error_text(GetLastError()));
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return {};
}

void open_in_browser(const std::string& uri) {
  const auto address = browser_address(uri);
  if (!address) return;
  auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", widen(*address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32)
    report("Couldn't open the link in the browser: ", "error " + std::to_string(result));
}

// A page that stays unresponsive this long is taken for hung and reloaded. The runtime tells us
// every few seconds while a page is busy; a long script or a heavy first load keeps it busy for a
// few of them, and a reload would drop the call in progress, so a busy page is left to finish.
constexpr std::chrono::seconds kUnresponsiveFor{30};
// Reports further apart than this belong to separate spells: the page answered in between.
constexpr std::chrono::seconds kUnresponsiveGap{15};
// A web view that could not be made after its browser process ended is tried again this much
// later: the old browser may still be letting go of the profile.
constexpr std::chrono::seconds kMakeAgainAfter{2};
constexpr char kNoWebView[] = "its web view could not be made again";

std::chrono::steady_clock::duration unresponsive_limit() {
  if constexpr (build::kTestBuild) {
    // So that a test sees a hung page reloaded without waiting half a minute.
    if (const char* text = std::getenv("MURRA_TEST_UNRESPONSIVE_SECONDS")) {
      if (const long seconds = std::strtol(text, nullptr, 10); seconds > 0) {
        return std::chrono::seconds(seconds);
      }
    }
  }
  return kUnresponsiveFor;
}

shell::PermissionKind permission_kind(PermissionKind kind) {
  switch (kind) {
    case kPermissionMicrophone:
      return shell::PermissionKind::microphone;
    case kPermissionCamera:
      return shell::PermissionKind::camera;
  }
  return shell::PermissionKind::other;
}

// Dotted version numbers compared part by part; a missing part counts as 0.
bool older_than(std::wstring_view version, std::wstring_view minimum) {
  auto next = [](std::wstring_view& text) {
    unsigned long part = 0;
    while (!text.empty() && text.front() >= L'0' && text.front() <= L'9') {
      part = part * 10 + static_cast<unsigned long>(text.front() - L'0');
      text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == L'.') text.remove_prefix(1);
    return part;
  };
  while (!version.empty() || !minimum.empty()) {
    const auto have = next(version), need = next(minimum);
    if (have != need) return have < need;
  }
  return false;
}

class SystemWebView final : public WebViewHost {
 public:
  ~SystemWebView() override {
    if (parent_) KillTimer(parent_, timer_id());
    life_.reset();
    tear_down();
    if (loader_) FreeLibrary(loader_);
  }

  Result<void> start(WebViewContext context) {
    definition_ = *context.definition;
    parent_ = context.parent;
    on_invoke_ = std::move(context.on_invoke);
    on_page_loaded_ = std::move(context.on_page_loaded);
    // Only beside the program: a loader found elsewhere could be anyone's.
    loader_ = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (loader_ == nullptr) return fail(kLoaderMissing);
    auto version = reinterpret_cast<GetAvailableBrowserVersionString>(reinterpret_cast<void*>(
        GetProcAddress(loader_, "GetAvailableCoreWebView2BrowserVersionString")));
    create_ = reinterpret_cast<CreateEnvironmentWithOptions>(reinterpret_cast<void*>(
        GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    if (version == nullptr || create_ == nullptr) return fail(kLoaderMissing);
    CoString installed;
    if (FAILED(version(nullptr, &installed.raw)) || installed.raw == nullptr) {
      return fail(kRuntimeMissing);
    }
    if (older_than(installed.raw, kMinimumRuntime)) {
      std::string text = "the system web view runtime ";
      text += installed.text();
      text += " is older than ";
      text += narrow(kMinimumRuntime);
      text += kRuntimeTooOld;
      return fail(text);
    }
    auto folder = profile_folder(context.identifier);
    if (!folder) return std::unexpected(folder.error());
    folder_ = std::move(*folder);

    bool done = false;
    Result<void> outcome;
    create([&](Result<void> made) {
      outcome = std::move(made);
      done = true;
    });
    if (auto waited = pump_until(done); !waited) return waited;
    return outcome;
  }

  void set_bounds(RECT bounds) override {
    bounds_ = bounds;
    if (controller_) controller_->put_Bounds(bounds);
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(kMoveFocusProgrammatic);
  }

  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void reload_if_stopped() override {
    if (!dead()) return;
    KillTimer(parent_, timer_id());
    crash_reloads_.revived();
    report("The page is reloaded as the window is brought forward", "");
    revive();
  }

  Result<void> evaluate_script(const std::string& script) override {
    if (!web_view_) return fail("the web view is gone");
    HRESULT result = with_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        kIidExecuteScriptCompletedHandler, nullptr,
        [&](auto* handler) { return web_view_->ExecuteScript(widen(script).c_str(), handler); });
    if (FAILED(result)) return fail(hresult_text(result));
    return {};
  }

  Result<void> set_color_scheme(Theme theme) override {
    theme_ = theme;
    if (!web_view_) return fail("the web view is gone");
    return apply_color_scheme(theme);
  }

 private:
  // Makes the environment, its controller and web view, and sets them up; `finished` hears how
  // it went, later, from the message loop.
  void create(std::function<void(Result<void>)> finished) {
    creating_ = true;
    std::weak_ptr<int> life = life_;
    auto done = [this, life, finished](Result<void> made) {
      if (life.expired()) return;
      creating_ = false;
      if (made) browser_gone_ = false;
      finished(std::move(made));
    };
    auto* options = new Options();
    HRESULT started = with_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    HRESULT, ICoreWebView2Environment*>(
        kIidEnvironmentCompletedHandler,
        [this, life, done](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (life.expired()) return S_OK;
          if (FAILED(result) || !environment) {
            done(fail("cannot start the web view: " + hresult_text(result)));
            return S_OK;
          }
          environment->AddRef();
          environment_.reset(environment);
          create_controller(done);
          return S_OK;
        },
        [&](auto* handler) { return create_(nullptr, folder_.c_str(), options, handler); });
    options->Release();
    if (FAILED(started)) done(fail("cannot start the web view: " + hresult_text(started)));
  }

  void create_controller(const std::function<void(Result<void>)>& done) {
    std::weak_ptr<int> life = life_;
    HRESULT started = with_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>(
        kIidControllerCompletedHandler,
        [this, life, done](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (life.expired()) return S_OK;
          if (FAILED(result) || !controller) {
            done(fail("cannot create the web view: " + hresult_text(result)));
            return S_OK;
          }
          controller->AddRef();
          controller_.reset(controller);
          ICoreWebView2* web_view = nullptr;
          if (FAILED(controller_->get_CoreWebView2(&web_view)) || web_view == nullptr) {
            done(fail("the web view has no page"));
            return S_OK;
          }
          web_view_.reset(web_view);
          configure();
          done({});
          return S_OK;
        },
        [&](auto* handler) {
          return environment_->CreateCoreWebView2Controller(parent_, handler);
        });
    if (FAILED(started)) done(fail("cannot create the web view: " + hresult_text(started)));
  }

  void tear_down() {
    web_view_.reset();
    if (controller_) controller_->Close();
    controller_.reset();
    environment_.reset();
  }

  // A web view made again gets what the window gave the first one; the first gets its colour
  // scheme and bounds from the window once it is made.
  void configure() {
    apply_settings(definition_.zoom_hotkeys, definition_.developer_tools);
    apply_background(definition_.background);
    // The page runs while the window is hidden in the tray.
    controller_->put_IsVisible(TRUE);
    listen_for_messages();
    send_new_windows_to_browser();
    decide_permissions(definition_.grants_media);
    reload_after_process_failures();
    tell_page_loads();
    load_first_page(definition_.url);
    if (theme_) (void)apply_color_scheme(*theme_);
    if (bounds_) controller_->put_Bounds(*bounds_);
  }

  Result<void> apply_color_scheme(Theme theme) {
    ComPtr<IUnknown> web_view13;
    HRESULT result =
        web_view_->QueryInterface(kIidWebView13, reinterpret_cast<void**>(&web_view13.raw));
    if (FAILED(result)) return fail("this web view runtime cannot set the page's colour scheme");
    using GetProfile = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, ICoreWebView2Profile**);
    auto** table = *reinterpret_cast<void***>(web_view13.raw);
    ComPtr<ICoreWebView2Profile> profile;
    result =
        reinterpret_cast<GetProfile>(table[kWebView13GetProfileSlot])(web_view13.raw, &profile.raw);
    if (SUCCEEDED(result) && profile) {
      result = profile->put_PreferredColorScheme(theme == Theme::light  ? kColorSchemeLight
                                                 : theme == Theme::dark ? kColorSchemeDark
                                                                        : kColorSchemeAuto);
    }
    if (FAILED(result)) return fail(hresult_text(result));
    return {};
  }

  void apply_settings(bool zoom_hotkeys, bool developer_tools) {
    ICoreWebView2Settings* settings = nullptr;
    if (SUCCEEDED(web_view_->get_Settings(&settings)) && settings) {
      settings->put_IsZoomControlEnabled(zoom_hotkeys ? TRUE : FALSE);
      // The runtime turns them on unless told otherwise.
      settings->put_AreDevToolsEnabled(developer_tools ? TRUE : FALSE);
      settings->Release();
    }
  }

  void apply_background(const Rgba& colour) {
    ICoreWebView2Controller2* controller2 = nullptr;
    if (SUCCEEDED(
            controller_->QueryInterface(kIidController2, reinterpret_cast<void**>(&controller2))) &&
        controller2) {
      controller2->put_DefaultBackgroundColor(
          Color{colour.alpha, colour.red, colour.green, colour.blue});
      controller2->Release();
    }
  }

  void listen_for_messages() {
    EventRegistrationToken token{};
    with_callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                  ICoreWebView2WebMessageReceivedEventArgs*>(
        kIidWebMessageReceivedHandler,
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          message_received(args);
          return S_OK;
        },
        [&](auto* handler) { return web_view_->add_WebMessageReceived(handler, &token); });
  }

  void send_new_windows_to_browser() {
    EventRegistrationToken token{};
    with_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                  ICoreWebView2NewWindowRequestedEventArgs*>(
        kIidNewWindowRequestedHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          CoString uri;
          args->get_Uri(&uri.raw);
          args->put_Handled(TRUE);
          open_in_browser(uri.text());
          return S_OK;
        },
        [&](auto* handler) { return web_view_->add_NewWindowRequested(handler, &token); });
  }

  void decide_permissions(const std::function<bool(const std::string&)>& grants_media) {
    EventRegistrationToken token{};
    with_callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                  ICoreWebView2PermissionRequestedEventArgs*>(
        kIidPermissionRequestedHandler,
        [grants = grants_media](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
          // Every kind gets its answer here: one left undecided goes to the runtime's own
          // prompt, whose answer it keeps in the profile for the origin.
          PermissionKind kind{};
          args->get_PermissionKind(&kind);
          CoString uri;
          args->get_Uri(&uri.raw);
          // Each request is decided here, never by a decision the runtime kept for the origin.
          // Every runtime from kMinimumRuntime on can be told so; one that cannot would keep
          // whatever is answered, so it is refused rather than granted for good.
          ComPtr<ICoreWebView2PermissionRequestedEventArgs3> args3;
          const bool unsaved =
              SUCCEEDED(args->QueryInterface(kIidPermissionRequestedArgs3,
                                             reinterpret_cast<void**>(&args3.raw))) &&
              args3 && SUCCEEDED(args3->put_SavesInProfile(FALSE));
          const bool allowed =
              unsaved && shell::permission_granted(permission_kind(kind), uri.text(), grants);
          args->put_State(allowed ? kPermissionAllow : kPermissionDeny);
          return S_OK;
        },
        [&](auto* handler) { return web_view_->add_PermissionRequested(handler, &token); });
  }

  void reload_after_process_failures() {
    EventRegistrationToken token{};
    with_callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                  ICoreWebView2ProcessFailedEventArgs*>(
        kIidProcessFailedHandler,
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          ProcessFailedKind kind{};
          args->get_ProcessFailedKind(&kind);
          process_failed(kind);
          return S_OK;
        },
        [&](auto* handler) { return web_view_->add_ProcessFailed(handler, &token); });
  }

  // Every navigation of the top document that ends, in success or not, as on Linux.
  void tell_page_loads() {
    EventRegistrationToken token{};
    with_callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                  ICoreWebView2NavigationCompletedEventArgs*>(
        kIidNavigationCompletedHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
          if (on_page_loaded_) on_page_loaded_();
          return S_OK;
        },
        [&](auto* handler) { return web_view_->add_NavigationCompleted(handler, &token); });
  }

  void load_first_page(const std::string& address) {
    const std::wstring url = widen(address);
    std::weak_ptr<int> life = life_;
    ICoreWebView2* target = web_view_.raw;
    // The bridge script must be in place before the first document starts.
    HRESULT added = with_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                  HRESULT, LPCWSTR>(
        kIidAddScriptCompletedHandler,
        [this, life, target, url](HRESULT, LPCWSTR) {
          if (!life.expired() && web_view_.raw == target) web_view_->Navigate(url.c_str());
          return S_OK;
        },
        [&](auto* handler) {
          return web_view_->AddScriptToExecuteOnDocumentCreated(
              widen(bridge_page_script(kPageTransport, definition_.page_api)).c_str(), handler);
        });
    if (FAILED(added)) web_view_->Navigate(url.c_str());
  }

  void message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoString text, source;
    if (FAILED(args->TryGetWebMessageAsString(&text.raw)) || text.raw == nullptr) return;
    args->get_Source(&source.raw);
    auto reply = answer_bridge_message(text.text(), definition_.label, source.text(), on_invoke_);
    if (reply && web_view_) web_view_->PostWebMessageAsString(widen(*reply).c_str());
  }

  // Whether the page has now stayed unresponsive long enough to be taken for hung.
  bool hung(std::chrono::steady_clock::time_point now) {
    if (!unresponsive_since_ || now - unresponsive_last_ > kUnresponsiveGap) {
      unresponsive_since_ = now;
    }
    unresponsive_last_ = now;
    if (now - *unresponsive_since_ < unresponsive_limit_) return false;
    unresponsive_since_.reset();
    return true;
  }

  void process_failed(ProcessFailedKind kind) {
    const auto now = std::chrono::steady_clock::now();
    const char* why = nullptr;
    switch (kind) {
      case kBrowserProcessExited:
        why = "its browser process ended";
        // Everything of the old browser is dead; only a web view made anew shows a page again.
        browser_gone_ = true;
        tear_down();
        break;
      case kRenderProcessExited:
        why = "the web process ended";
        break;
      case kRenderProcessUnresponsive:
        if (!hung(now)) return;
        why = "the web process stopped answering";
        break;
      default:
        return;
    }
    unresponsive_since_.reset();
    if (!crash_reloads_.take(now)) {
      report("The page stopped and was not reloaded again: ", why);
      schedule_retry();
      return;
    }
    report("The page stopped and is reloaded: ", why);
    revive();
  }

  // Loads the page again; one whose browser process ended needs a whole new web view.
  void revive() {
    unresponsive_since_.reset();
    if (!browser_gone_) {
      if (web_view_) web_view_->Reload();
      return;
    }
    if (creating_) return;
    std::weak_ptr<int> life = life_;
    create([this, life](Result<void> made) {
      if (made || life.expired()) return;
      report("The web view could not be made again: ", made.error().text);
      // Whatever was made of it belongs to no page; the next try starts from nothing.
      tear_down();
      schedule_retry();
    });
  }

  // Whether the window shows no live page: one left stopped by the budget, or one whose web view
  // is gone and is not being made.
  bool dead() const { return crash_reloads_.stopped() || (browser_gone_ && !creating_); }

  // The window's timer that tries a page left stopped again is named after this host.
  UINT_PTR timer_id() const { return reinterpret_cast<UINT_PTR>(this); }

  // A dead page is not left for good: a web view that could not be made is tried again after a
  // pause, and a page left stopped once its budget allows. Each try counts against the budget.
  void schedule_retry() {
    if (!parent_) return;
    const auto now = std::chrono::steady_clock::now();
    auto at = crash_reloads_.retry_at();
    if (!at && !browser_gone_) return;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(at ? *at - now : kMakeAgainAfter);
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), USER_TIMER_MINIMUM,
                                                               USER_TIMER_MAXIMUM);
    SetTimer(parent_, timer_id(), static_cast<UINT>(ms), on_retry);
  }

  static void CALLBACK on_retry(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    auto* self = reinterpret_cast<SystemWebView*>(id);
    if (!self->dead()) return;
    const bool stopped = self->crash_reloads_.stopped();
    if (self->crash_reloads_.take(std::chrono::steady_clock::now())) {
      if (stopped) {
        report("The page left stopped is reloaded: its budget of reloads has room again", "");
      }
      self->revive();
    } else {
      if (!stopped) report("The page stopped and was not reloaded again: ", kNoWebView);
      self->schedule_retry();
    }
  }

  WindowDefinition definition_;
  InvokeSink on_invoke_;
  std::function<void()> on_page_loaded_;
  HMODULE loader_ = nullptr;
  CreateEnvironmentWithOptions create_ = nullptr;
  std::wstring folder_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
  HWND parent_ = nullptr;
  std::optional<Theme> theme_;
  std::optional<RECT> bounds_;
  CrashReloads crash_reloads_;
  bool browser_gone_ = false;
  bool creating_ = false;
  std::chrono::steady_clock::duration unresponsive_limit_ = unresponsive_limit();
  std::optional<std::chrono::steady_clock::time_point> unresponsive_since_;
  std::chrono::steady_clock::time_point unresponsive_last_{};
  // Callbacks still held by the runtime when the host goes find it expired.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace

Result<std::unique_ptr<WebViewHost>> create_system_web_view(WebViewContext context) {
  auto host = std::make_unique<SystemWebView>();
  if (auto started = host->start(std::move(context)); !started) {
    return std::unexpected(started.error());
  }
  return std::unique_ptr<WebViewHost>(std::move(host));
}

}  // namespace murra::shell::win32
