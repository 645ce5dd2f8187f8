#include "shell/win32/toast_notifier.hpp"

#include <windows.h>

#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

#include "shell/win32/com.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/toast_activator.hpp"
#include "shell/win32/toast_com.hpp"

namespace murra::shell::win32 {
namespace {

using namespace toast;

// Toasts kept with their click handler; the system may drop an event of a toast we let go.
constexpr size_t kLiveToasts = 64;

void append_escaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') continue;
    // U+FFFE and U+FFFF are no XML characters either.
    if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      i += 2;
      continue;
    }
    out += static_cast<char>(byte);
  }
}

// The calls of the Windows Runtime, found at run time: a system without it still runs the
// program, with balloons.
struct Runtime {
  decltype(&RoGetActivationFactory) get_factory = nullptr;
  decltype(&RoActivateInstance) activate = nullptr;
  decltype(&WindowsCreateString) create_string = nullptr;
  decltype(&WindowsDeleteString) delete_string = nullptr;
  decltype(&WindowsGetStringRawBuffer) string_buffer = nullptr;

  static Result<Runtime> load() {
    HMODULE module = LoadLibraryW(L"combase.dll");
    if (module == nullptr) return fail("this system has no Windows Runtime");
    Runtime calls;
    calls.get_factory = reinterpret_cast<decltype(get_factory)>(
        reinterpret_cast<void*>(GetProcAddress(module, "RoGetActivationFactory")));
    calls.activate = reinterpret_cast<decltype(activate)>(
        reinterpret_cast<void*>(GetProcAddress(module, "RoActivateInstance")));
    calls.create_string = reinterpret_cast<decltype(create_string)>(
        reinterpret_cast<void*>(GetProcAddress(module, "WindowsCreateString")));
    calls.delete_string = reinterpret_cast<decltype(delete_string)>(
        reinterpret_cast<void*>(GetProcAddress(module, "WindowsDeleteString")));
    calls.string_buffer = reinterpret_cast<decltype(string_buffer)>(
        reinterpret_cast<void*>(GetProcAddress(module, "WindowsGetStringRawBuffer")));
    if (!calls.get_factory || !calls.activate || !calls.create_string || !calls.delete_string ||
        !calls.string_buffer) {
      return fail("this system's Windows Runtime lacks the calls for toasts");
    }
    return calls;
  }
};

class HString {
 public:
  HString(const Runtime& calls, std::wstring_view text) : calls_(calls) {
    if (FAILED(calls.create_string(text.data(), static_cast<UINT32>(text.size()), &raw_))) {
      raw_ = nullptr;
    }
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() {
    if (raw_) calls_.delete_string(raw_);
  }
  HSTRING get() const { return raw_; }

 private:
  const Runtime& calls_;
  HSTRING raw_ = nullptr;
};

std::string setting_text(NotificationSetting setting) {
  switch (setting) {
    case kDisabledByGroupPolicy:
      return "a group policy turns notifications off";
    case kDisabledByManifest:
      return "the program's manifest turns notifications off";
    default:
      return "the system's settings turn notifications off for this program";
  }
}

// Passes clicks on to the handler of the moment; outlives the notifier in pending events.
struct Sink {
  std::mutex lock;
  std::function<void(Activation)> handler;

  void deliver(Activation activation) {
    std::function<void(Activation)> copy;
    {
      std::lock_guard guard(lock);
      copy = handler;
    }
    if (copy) copy(std::move(activation));
  }
};

struct LiveToast {
  IToastNotification* toast;
  std::optional<EventRegistrationToken> token;
  std::string group;
  bool persistent;
};

// The arguments that the toast's Activated event carries: a button's, or the launch arguments.
std::string activated_arguments(const Runtime& calls, IInspectable* args) {
  if (args == nullptr) return {};
  ComPtr<IToastActivatedEventArgs> activated;
  if (FAILED(args->QueryInterface(kIidToastActivatedEventArgs,
                                  reinterpret_cast<void**>(&activated.raw)))) {
    return {};
  }
  HSTRING raw = nullptr;
  if (FAILED(activated->get_Arguments(&raw)) || raw == nullptr) return {};
  UINT32 length = 0;
  const wchar_t* text = calls.string_buffer(raw, &length);
  std::string arguments = text ? narrow(std::wstring_view(text, length)) : std::string();
  calls.delete_string(raw);
  return arguments;
}

}  // namespace

std::string toast_xml(const Notification& notification,
                      std::span<const std::string> button_arguments,
                      bool background_through_activator) {
  // A call's toast stays on screen until it is withdrawn or the user acts on it.
  std::string xml = notification.persistent ? "<toast scenario=\"incomingCall\" " : "<toast ";
  // A click hands the launch arguments to the program in the foreground.
  xml += "activationType=\"foreground\" launch=\"";
  append_escaped(xml, toast_launch(notification));
  xml += "\"><visual><binding template=\"ToastGeneric\"><text>";
  append_escaped(xml, notification.title);
  xml += "</text><text>";
  append_escaped(xml, notification.body);
  xml += "</text></binding></visual>";
  const size_t buttons = std::min(notification.actions.size(), button_arguments.size());
  if (buttons > 0) {
    xml += "<actions>";
    for (size_t i = 0; i < buttons; ++i) {
      const auto& action = notification.actions[i];
      xml += "<action content=\"";
      append_escaped(xml, action.label);
      xml += "\" arguments=\"";
      append_escaped(xml, button_arguments[i]);
      xml += action.in_background && background_through_activator
                 ? "\" activationType=\"background\"/>"
                 : "\" activationType=\"foreground\"/>";
    }
    xml += "</actions>";
  }
  // The ringer already rings for a call.
  if (notification.persistent) xml += "<audio silent=\"true\"/>";
  xml += "</toast>";
  return xml;
}

struct ToastNotifier::State {
  Runtime calls;
  ComPtr<IToastNotifier> notifier;
  ComPtr<IToastNotificationFactory> factory;
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::mutex lock;
  std::deque<LiveToast> live;
  bool clicks_through_activator = false;
  std::shared_ptr<ToastActionValues> values;

  // Lets go of a toast and its handler.
  static void release(const LiveToast& live) {
    if (live.token) live.toast->remove_Activated(*live.token);
    live.toast->Release();
  }
};

ToastNotifier::ToastNotifier(std::unique_ptr<State> state) : state_(std::move(state)) {}

ToastNotifier::~ToastNotifier() {
  {
    std::lock_guard guard(state_->sink->lock);
    state_->sink->handler = nullptr;
  }
  // The notification centre would keep a call's toast after exit, with buttons for a ring that
  // is over.
  HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    std::lock_guard guard(state_->lock);
    for (const auto& live : state_->live) {
      if (live.persistent) state_->notifier->Hide(live.toast);
      State::release(live);
    }
  }
  if (SUCCEEDED(joined)) CoUninitialize();
}

Result<std::unique_ptr<ToastNotifier>> ToastNotifier::create(
    const std::string& app_id, bool clicks_through_activator,
    std::shared_ptr<ToastActionValues> values) {
  // Looked up once: a system without toasts is asked again with each balloon.
  static const Result<Runtime> calls = Runtime::load();
  if (!calls) return std::unexpected(calls.error());
  auto state = std::make_unique<State>();
  state->calls = *calls;
  state->clicks_through_activator = clicks_through_activator;
  state->values = std::move(values);

  ComPtr<IToastNotificationManagerStatics> manager;
  HRESULT result =
      state->calls.get_factory(HString(state->calls, kManagerClass).get(), kIidManagerStatics,
                               reinterpret_cast<void**>(&manager.raw));
  if (FAILED(result))
    return fail("this system has no toast notifications: " + hresult_text(result));
  result = manager->CreateToastNotifierWithId(HString(state->calls, widen(app_id)).get(),
                                              &state->notifier.raw);
  if (FAILED(result)) return fail("no toasts for " + app_id + ": " + hresult_text(result));
  // An identity that no shortcut carries is unknown to the system, which says so here.
  NotificationSetting setting{};
  result = state->notifier->get_Setting(&setting);
  if (FAILED(result)) return fail("no toasts for " + app_id + ": " + hresult_text(result));
  result = state->calls.get_factory(HString(state->calls, kToastClass).get(), kIidToastFactory,
                                    reinterpret_cast<void**>(&state->factory.raw));
  if (FAILED(result))
    return fail("this system has no toast notifications: " + hresult_text(result));
  return std::unique_ptr<ToastNotifier>(new ToastNotifier(std::move(state)));
}

void ToastNotifier::show(const Notification& notification, Failed failed) {
  if (auto shown = show_now(notification); !shown) failed(shown.error());
}

Result<void> ToastNotifier::show_now(const Notification& notification) {
  State& s = *state_;
  NotificationSetting setting{};
  HRESULT result = s.notifier->get_Setting(&setting);
  if (FAILED(result)) return fail(hresult_text(result));
  if (setting != kEnabled) return fail(setting_text(setting));

  ComPtr<IInspectable> document;
  result = s.calls.activate(HString(s.calls, kXmlDocumentClass).get(), &document.raw);
  if (FAILED(result)) return fail("cannot make the toast's content: " + hresult_text(result));
  ComPtr<IXmlDocumentIO> loader;
  result = document->QueryInterface(kIidXmlDocumentIO, reinterpret_cast<void**>(&loader.raw));
  // Without values the toast has no buttons; its click is all there is.
  std::vector<std::string> buttons;
  if (s.values) buttons = s.values->issue(notification);
  if (SUCCEEDED(result)) {
    result = loader->LoadXml(
        HString(s.calls, widen(toast_xml(notification, buttons, s.clicks_through_activator)))
            .get());
  }
  if (FAILED(result)) return fail("cannot make the toast's content: " + hresult_text(result));
  ComPtr<IXmlDocument> content;
  result = document->QueryInterface(kIidXmlDocument, reinterpret_cast<void**>(&content.raw));
  if (FAILED(result)) return fail("cannot make the toast's content: " + hresult_text(result));

  ComPtr<IToastNotification> toast;
  result = s.factory->CreateToastNotification(content.raw, &toast.raw);
  if (FAILED(result)) return fail("cannot make the toast: " + hresult_text(result));
  // With the activator in place the system hands it every click, the pop-up's too, and would
  // raise the toast's own event as well: only one of the two may tell the page.
  std::optional<EventRegistrationToken> token;
  if (!s.clicks_through_activator) {
    EventRegistrationToken added{};
    result = with_callback<IActivatedHandler, IToastNotification*, IInspectable*>(
        kIidActivatedHandler,
        [sink = s.sink, values = s.values, calls = s.calls, notification](IToastNotification*,
                                                                          IInspectable* args) {
          std::string arguments = activated_arguments(calls, args);
          if (ToastActionValues::is_button(arguments)) {
            sink->deliver(activation_from_arguments(arguments, values.get()));
          } else {
            sink->deliver(Activation{
                .action = std::string(kClickAction), .input = {}, .notification = notification});
          }
          return S_OK;
        },
        [&](IActivatedHandler* handler) { return toast->add_Activated(handler, &added); },
        /*agile=*/true);
    if (FAILED(result)) return fail("cannot follow the toast's click: " + hresult_text(result));
    token = added;
  }
  result = s.notifier->Show(toast.raw);
  if (FAILED(result)) {
    if (token) toast->remove_Activated(*token);
    return fail(hresult_text(result));
  }

  std::lock_guard guard(s.lock);
  s.live.push_back({toast.raw, token, notification.group, notification.persistent});
  toast.raw = nullptr;
  if (s.live.size() > kLiveToasts) {
    State::release(s.live.front());
    s.live.pop_front();
  }
  return {};
}

void ToastNotifier::withdraw(const std::string& group) {
  State& s = *state_;
  if (s.values) s.values->forget(group);
  std::vector<LiveToast> going;
  {
    std::lock_guard guard(s.lock);
    for (auto at = s.live.begin(); at != s.live.end();) {
      if (at->group != group) {
        ++at;
        continue;
      }
      going.push_back(*at);
      at = s.live.erase(at);
    }
  }
  if (going.empty()) return;
  // A ring that expires ends on the ringer thread, which has not joined COM; a thread that has
  // already joined keeps its apartment (the call then fails with RPC_E_CHANGED_MODE).
  HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (const auto& live : going) {
    // A toast the user dismissed already cannot be hidden; it is gone all the same.
    s.notifier->Hide(live.toast);
    State::release(live);
  }
  if (SUCCEEDED(joined)) CoUninitialize();
}

void ToastNotifier::on_activated(std::function<void(Activation)> handler) {
  std::lock_guard guard(state_->sink->lock);
  state_->sink->handler = std::move(handler);
}

}  // namespace murra::shell::win32
