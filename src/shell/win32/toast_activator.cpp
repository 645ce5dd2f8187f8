/*
 * Receives toast clicks through a COM class object and passes them to a handler as activations.
 * register_class() registers a Factory, whose ActivationCallback objects turn the invoked
 * arguments into an Activation and hand it to the shared Sink. The Sink queues clicks until
 * on_activated() sets a handler. A plain click carries the text that toast_launch() wrote, read
 * back by activation_from_launch(); a button's arguments are looked up in ToastActionValues.
 */
#include "shell/win32/toast_activator.hpp"

#include <objbase.h>

#include <nlohmann/json.hpp>

#include "shell/json.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/toast_com.hpp"

namespace murra::shell::win32 {
namespace {

using toast::INotificationActivationCallback;
using toast::NOTIFICATION_USER_INPUT_DATA;

// Clicks held for a handler not yet registered; one start brings one click.
constexpr size_t kWaitingClicks = 16;

class ActivationCallback final : public ComObject<INotificationActivationCallback> {
 public:
  explicit ActivationCallback(std::shared_ptr<ToastActivator::Sink> sink)
      : ComObject(toast::kIidActivationCallback, /*agile=*/true), sink_(std::move(sink)) {}

  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR invoked_args,
                                     const NOTIFICATION_USER_INPUT_DATA*, ULONG) override {
    sink_->deliver(activation_from_arguments(invoked_args ? narrow(invoked_args) : std::string(),
                                             sink_->values.get()));
    return S_OK;
  }

 private:
  // Shared, because a callback that COM still holds can outlive the ToastActivator.
  std::shared_ptr<ToastActivator::Sink> sink_;
};

class Factory final : public ComObject<IClassFactory> {
 public:
  explicit Factory(std::shared_ptr<ToastActivator::Sink> sink)
      : ComObject(IID_IClassFactory), sink_(std::move(sink)) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* callback = new ActivationCallback(sink_);
    HRESULT result = callback->QueryInterface(riid, out);
    // A successful QueryInterface took a reference for the caller, so the one from creation is
    // given up here; if the interface was refused, none is left.
    callback->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<ToastActivator::Sink> sink_;
};

}  // namespace

const CLSID& toast_activator_clsid() {
  static const CLSID clsid = [] {
    CLSID parsed{};
    CLSIDFromString(widen(MURRA_TOAST_ACTIVATOR_CLSID).c_str(), &parsed);
    return parsed;
  }();
  return clsid;
}

std::string toast_launch(const Notification& notification) {
  // The extra values are JSON texts already; they are carried as the members' values.
  std::string launch = "{";
  // Two entries, a with the text 1 and b with the text "x", give {"a":1,"b":"x"}; no entries give
  // {}. The key is plain text, so dump() quotes and escapes it.
  for (const auto& [key, value] : notification.extra) {
    if (launch.size() > 1) launch += ',';
    launch += nlohmann::json(key).dump();
    launch += ':';
    launch += value;
  }
  launch += '}';
  return launch;
}

Activation activation_from_launch(std::string_view launch) {
  Activation activation{
      .action = std::string(kClickAction), .input = std::nullopt, .notification = std::nullopt};
  auto parsed = parse_json(launch);
  // Text that is no JSON object gives a plain click without a notification, whereas {} gives a
  // notification with no extra values.
  if (!parsed || !parsed->root().is_object()) return activation;
  Notification notification;
  for (std::size_t i = 0; i < parsed->root().size(); ++i) {
    auto member = parsed->root().member(i);
    // Written back as JSON text, the form in which toast_launch() takes the extra values.
    notification.extra[member.key] = write_json(member.value);
  }
  activation.notification = std::move(notification);
  return activation;
}

Activation activation_from_arguments(std::string_view arguments, ToastActionValues* values) {
  if (!ToastActionValues::is_button(arguments)) return activation_from_launch(arguments);
  if (values != nullptr) return values->take(arguments);
  // Without issued values a button cannot be checked, so it counts as a plain click on no
  // notification.
  return Activation{.action = std::string(kClickAction), .input = {}, .notification = {}};
}

void ToastActivator::Sink::deliver(Activation activation) {
  std::function<void(Activation)> copy;
  {
    std::lock_guard guard(lock);
    if (!handler) {
      // At 16 waiting clicks the oldest gives way to the new one.
      if (waiting.size() == kWaitingClicks) waiting.pop_front();
      waiting.push_back(std::move(activation));
      return;
    }
    // Copied so that the handler runs without the lock: it may call on_activated(), which takes
    // the same mutex.
    copy = handler;
  }
  copy(std::move(activation));
}

Result<std::unique_ptr<ToastActivator>> ToastActivator::register_class(
    const CLSID& clsid, std::shared_ptr<ToastActionValues> values) {
  auto sink = std::make_shared<Sink>();
  sink->values = std::move(values);
  auto* factory = new Factory(sink);
  DWORD cookie = 0;
  HRESULT result =
      CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  // COM holds its own reference while the class is registered; after a failed registration this
  // release gives up the last one.
  factory->Release();
  if (FAILED(result)) return fail("cannot register the toast activator: " + hresult_text(result));
  return std::unique_ptr<ToastActivator>(new ToastActivator(std::move(sink), cookie));
}

ToastActivator::ToastActivator(std::shared_ptr<Sink> sink, DWORD cookie)
    : sink_(std::move(sink)), cookie_(cookie) {}

ToastActivator::~ToastActivator() {
  CoRevokeClassObject(cookie_);
  std::lock_guard guard(sink_->lock);
  // Callbacks still held elsewhere keep the Sink alive, so the handler is cleared for clicks that
  // come later.
  sink_->handler = nullptr;
}

void ToastActivator::on_activated(std::function<void(Activation)> handler) {
  std::deque<Activation> waiting;
  {
    std::lock_guard guard(sink_->lock);
    sink_->handler = handler;
    // Taken under the same lock that sets the handler: a click is either in this queue or goes
    // straight to the new handler, never both.
    waiting.swap(sink_->waiting);
  }
  // A null handler makes later clicks wait again, but those taken from the queue here are dropped.
  if (handler) {
    for (auto& activation : waiting) handler(std::move(activation));
  }
}

}  // namespace murra::shell::win32
