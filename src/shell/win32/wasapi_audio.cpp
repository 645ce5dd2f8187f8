// The ringer's audio output: the render endpoints in their shared format, each stream fed by a
// thread of its own that loops the ringtone from memory.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/audio.hpp"
#include "shell/report.hpp"
#include "shell/wav.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/loop_converter.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell {
namespace {

using win32::ComObject;
using win32::ComPtr;
using win32::hresult_text;
using win32::LoopConverter;
using win32::OutputFormat;

constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// The endpoint's name as the sound settings show it, and the two texts it is made of.
constexpr PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
constexpr PROPERTYKEY kDeviceDescription = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 2};
constexpr PROPERTYKEY kInterfaceFriendlyName = {
    {0x026e516e, 0xb814, 0x414b, {0x83, 0xcd, 0x85, 0x6d, 0x6f, 0xef, 0x48, 0x22}}, 2};
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
// 100-nanosecond units.
// Room for a busy machine: an empty buffer would put a gap into the loop.
constexpr REFERENCE_TIME kBufferTime = 2'500'000;  // 250 ms
constexpr DWORD kWaitMs = 50;
// How far a stream may fall from the loop's phase before it is put back: well above what the
// device's clock wavers by (Wine's moves in 10 ms steps, and after a stall it parts ways with
// the server's playing, so that a tighter step keeps seeking), so that only time lost moves it.
constexpr std::chrono::milliseconds kStepTolerance{50};

// Brings both ways of describing a format, the plain tag and the extensible subtype, to one GUID
// and then matches it with the sample width. An unknown tag leaves the GUID zero, which matches
// neither and ends in the failure.
Result<OutputFormat> output_format(const WAVEFORMATEX& format) {
  OutputFormat out;
  out.channels = format.nChannels;
  out.rate = format.nSamplesPerSec;
  GUID subtype{};
  // The cast reads past WAVEFORMATEX, so the extension must be there: it is 22 bytes long.
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
    subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat;
  } else if (format.wFormatTag == WAVE_FORMAT_PCM) {
    subtype = kSubtypePcm;
  } else if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    subtype = kSubtypeFloat;
  }
  if (IsEqualGUID(subtype, kSubtypeFloat) && format.wBitsPerSample == 32) {
    out.sample = OutputFormat::Sample::float32;
  } else if (IsEqualGUID(subtype, kSubtypePcm) && format.wBitsPerSample == 16) {
    out.sample = OutputFormat::Sample::int16;
  } else if (IsEqualGUID(subtype, kSubtypePcm) && format.wBitsPerSample == 24) {
    out.sample = OutputFormat::Sample::int24;
  } else if (IsEqualGUID(subtype, kSubtypePcm) && format.wBitsPerSample == 32) {
    out.sample = OutputFormat::Sample::int32;
  } else {
    return fail("the audio device's format is not one Murra can play (" +
                std::to_string(format.wBitsPerSample) + "-bit samples)");
  }
  if (out.channels == 0 || out.rate == 0) return fail("the audio device reports no channels");
  // The converter's output is packed, so padded samples are refused: stereo float32 must come to 8
  // bytes a frame.
  if (format.nBlockAlign != out.channels * out.bytes_per_sample()) {
    return fail("the audio device's frames have an unexpected size");
  }
  return out;
}

std::string audio_error(const char* what, HRESULT result) {
  if (result == kNotFound) return "no audio output device was found";
  if (result == AUDCLNT_E_DEVICE_INVALIDATED) return "the audio output went away";
  return std::string(what) + ": " + hresult_text(result);
}

// COM in the multithreaded apartment for the calling thread, unless the thread is in one
// already (the window's thread is single-threaded: its apartment serves as well).
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  Result<void> ready() const {
    if (SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE) return {};
    return fail(audio_error("cannot start COM", result_));
  }

 private:
  HRESULT result_;
};

Result<void> make_enumerator(ComPtr<IMMDeviceEnumerator>& out) {
  HRESULT r = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                               __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&out.raw));
  if (FAILED(r)) return fail(audio_error("cannot list the audio devices", r));
  return {};
}

std::string device_id(IMMDevice& device) {
  LPWSTR id = nullptr;
  std::string out;
  if (SUCCEEDED(device.GetId(&id)) && id != nullptr) out = win32::narrow(id);
  CoTaskMemFree(id);
  return out;
}

std::string friendly_name(IMMDevice& device) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device.OpenPropertyStore(STGM_READ, &store.raw))) return {};
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string out;
  if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr) {
    out = win32::narrow(value.pwszVal);
  }
  PropVariantClear(&value);
  return out;
}

Result<std::vector<OutputDevice>> list_outputs(IMMDeviceEnumerator& devices) {
  ComPtr<IMMDeviceCollection> collection;
  HRESULT r = devices.EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection.raw);
  if (FAILED(r)) return fail(audio_error("cannot list the audio devices", r));
  std::string default_id;
  ComPtr<IMMDevice> fallback;
  if (SUCCEEDED(devices.GetDefaultAudioEndpoint(eRender, eConsole, &fallback.raw)) && fallback) {
    default_id = device_id(*fallback.raw);
  }
  UINT count = 0;
  r = collection->GetCount(&count);
  if (FAILED(r)) return fail(audio_error("cannot list the audio devices", r));
  std::vector<OutputDevice> out;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(collection->Item(i, &device.raw)) || !device) continue;
    OutputDevice entry;
    entry.id = device_id(*device.raw);
    if (entry.id.empty()) continue;
    entry.name = friendly_name(*device.raw);
    entry.is_default = entry.id == default_id;
    out.push_back(std::move(entry));
  }
  return out;
}

// Hears the endpoints' changes from the system's threads; each one that matters sets `event`.
class EndpointEvents final : public ComObject<IMMNotificationClient> {
 public:
  EndpointEvents(HANDLE event, bool default_only)
      : ComObject(__uuidof(IMMNotificationClient), true),
        event_(event),
        default_only_(default_only) {}

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return any(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return any(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return any(); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == eRender && role == eConsole) SetEvent(event_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) override {
    auto is = [&](const PROPERTYKEY& name) {
      return IsEqualGUID(key.fmtid, name.fmtid) && key.pid == name.pid;
    };
    if (is(kFriendlyName) || is(kDeviceDescription) || is(kInterfaceFriendlyName)) return any();
    return S_OK;
  }

 private:
  HRESULT any() {
    if (!default_only_) SetEvent(event_);
    return S_OK;
  }
  HANDLE event_;
  bool default_only_;
};

// The enumerator and its registration, kept on the thread that made them.
class Registration {
 public:
  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    if (devices_ && events_) devices_->UnregisterEndpointNotificationCallback(events_);
    if (events_) events_->Release();
  }
  Result<void> start(IMMDeviceEnumerator& devices, HANDLE event, bool default_only) {
    events_ = new EndpointEvents(event, default_only);
    HRESULT r = devices.RegisterEndpointNotificationCallback(events_);
    if (FAILED(r)) return fail(audio_error("cannot watch the audio devices", r));
    devices.AddRef();
    devices_.reset(&devices);
    return {};
  }

 private:
  ComPtr<IMMDeviceEnumerator> devices_;
  EndpointEvents* events_ = nullptr;
};

// A thread that holds the registration and calls the listener after each change, away from the
// system's notification thread (which must not wait on anything).
class Watcher {
 public:
  explicit Watcher(std::function<void()> changed) : changed_(std::move(changed)) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stop_ == nullptr || event_ == nullptr) {
      report("Couldn't watch the audio outputs: ", win32::system_error_text(GetLastError()));
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Watcher() {
    if (stop_ != nullptr) SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    if (stop_ != nullptr) CloseHandle(stop_);
    if (event_ != nullptr) CloseHandle(event_);
  }
  void set(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
  }

 private:
  void run() {
    ComScope com;
    ComPtr<IMMDeviceEnumerator> devices;
    Registration registration;
    auto watching = [&]() -> Result<void> {
      if (auto ready = com.ready(); !ready) return ready;
      if (auto made = make_enumerator(devices); !made) return made;
      return registration.start(*devices.raw, event_, false);
    }();
    // The list still answers; only its changes go unheard.
    if (!watching) {
      report("Couldn't watch the audio outputs: ", watching.error());
      return;
    }
    HANDLE waits[2] = {stop_, event_};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      std::function<void()> changed;
      {
        std::lock_guard lock(mutex_);
        changed = changed_;
      }
      if (changed) changed();
    }
  }

  std::mutex mutex_;
  std::function<void()> changed_;
  HANDLE stop_ = nullptr;
  HANDLE event_ = nullptr;
  std::thread thread_;
};

// One open shared-mode stream on one endpoint.
class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (client_) client_->Stop();
    if (ready_ != nullptr) CloseHandle(ready_);
    CoTaskMemFree(mix_);
  }

  HANDLE ready() const { return ready_; }

  // Opens the endpoint (the default one for an empty id) and fills its buffer from `converter`
  // once it has been moved to the loop's phase at this moment; the stream then starts.
  Result<void> open(IMMDeviceEnumerator& devices, const std::string& id, const PcmWav& wav,
                    float gain, std::chrono::steady_clock::time_point loop_start) {
    ComPtr<IMMDevice> device;
    HRESULT r = id.empty() ? devices.GetDefaultAudioEndpoint(eRender, eConsole, &device.raw)
                           : devices.GetDevice(win32::widen(id).c_str(), &device.raw);
    if (id.empty() && (FAILED(r) || !device))
      return fail(audio_error("no default audio output", r));
    if (FAILED(r) || !device) return fail("the audio output is not present");
    DWORD state = 0;
    if (!id.empty() && (FAILED(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE)) {
      return fail("the audio output is not present");
    }
    r = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                         reinterpret_cast<void**>(&client_.raw));
    if (FAILED(r)) return fail(audio_error("cannot open the audio output", r));
    r = client_->GetMixFormat(&mix_);
    if (FAILED(r) || mix_ == nullptr) return fail(audio_error("cannot read the audio format", r));
    auto format = output_format(*mix_);
    if (!format) return std::unexpected(format.error());
    r = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                            kBufferTime, 0, mix_, nullptr);
    if (FAILED(r)) return fail(audio_error("cannot open the audio stream", r));
    ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (ready_ == nullptr) return fail(win32::system_error_text(GetLastError()));
    r = client_->SetEventHandle(ready_);
    if (FAILED(r)) return fail(audio_error("cannot open the audio stream", r));
    r = client_->GetBufferSize(&buffer_frames_);
    if (FAILED(r)) return fail(audio_error("cannot open the audio stream", r));
    r = client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&renderer_.raw));
    if (FAILED(r)) return fail(audio_error("cannot open the audio stream", r));
    frame_bytes_ = mix_->nBlockAlign;
    converter_.emplace(wav, *format, gain);
    loop_start_ = loop_start;
    rate_ = format->rate;
    loop_length_ = converter_->length();
    seek(std::chrono::steady_clock::now() - loop_start_);
    // Without the device's clock the stream cannot tell time it lost; it still plays.
    if (FAILED(client_->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock_.raw))) ||
        FAILED(clock_->GetFrequency(&clock_frequency_)) || clock_frequency_ == 0) {
      clock_.reset();
    }
    if (auto fed = feed(); !fed) return fed;
    r = client_->Start();
    if (FAILED(r)) return fail(audio_error("cannot start the audio stream", r));
    running_ = true;
    return {};
  }

  // Tops the device's buffer up with the loop's next frames.
  Result<void> feed() {
    UINT32 padding = 0;
    HRESULT r = client_->GetCurrentPadding(&padding);
    if (FAILED(r)) return fail(audio_error("the audio output failed", r));
    const UINT32 room = buffer_frames_ - padding;
    if (room == 0) return {};
    if (running_) keep_in_step();
    BYTE* data = nullptr;
    r = renderer_->GetBuffer(room, &data);
    if (FAILED(r)) return fail(audio_error("the audio output failed", r));
    converter_->fill(std::span(reinterpret_cast<std::byte*>(data), size_t{room} * frame_bytes_));
    r = renderer_->ReleaseBuffer(room, 0);
    if (FAILED(r)) return fail(audio_error("the audio output failed", r));
    written_ += room;
    return {};
  }

 private:
  using Nanoseconds = std::chrono::nanoseconds;

  Nanoseconds frames_time(long long frames) const {
    return Nanoseconds(frames * 1'000'000'000LL / rate_);
  }

  void seek(Nanoseconds elapsed) {
    converter_->seek(elapsed);
    seeked_to_ = elapsed;
    written_at_seek_ = written_;
  }

  // A starved stream (a busy machine, a stalled process) comes back late by the time it lost:
  // the device's clock tells when the next frame will play, and where that moved by more than a
  // little from where it was at the start, the stream goes on where the loop is then, in step
  // with the others.
  void keep_in_step() {
    if (!clock_ || loop_length_.count() <= 0) return;
    UINT64 position = 0, at = 0;
    LARGE_INTEGER now_count, count_rate;
    if (FAILED(clock_->GetPosition(&position, &at)) || at == 0 ||
        !QueryPerformanceCounter(&now_count) || !QueryPerformanceFrequency(&count_rate)) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto counted = static_cast<long long>(static_cast<unsigned __int128>(now_count.QuadPart) *
                                                10'000'000u / count_rate.QuadPart);
    const auto played =
        static_cast<long long>(static_cast<unsigned __int128>(position) * rate_ / clock_frequency_);
    // When the next frame plays, from now; and where in the loop it should be then.
    const auto plays_in = Nanoseconds((static_cast<long long>(at) - counted) * 100) +
                          frames_time(static_cast<long long>(written_) - played);
    const auto due = (now - loop_start_) + plays_in;
    const auto next = seeked_to_ + frames_time(static_cast<long long>(written_ - written_at_seek_));
    auto off = (due - next) % loop_length_;
    if (off > loop_length_ / 2) off -= loop_length_;
    if (off < -loop_length_ / 2) off += loop_length_;
    if (!baseline_) {
      baseline_ = off;  // the device's own latency, which every stream has alike
      return;
    }
    if (std::chrono::abs(off - *baseline_) <= kStepTolerance) return;
    seek(due - *baseline_);
  }

  ComPtr<IAudioClient> client_;
  ComPtr<IAudioRenderClient> renderer_;
  WAVEFORMATEX* mix_ = nullptr;
  HANDLE ready_ = nullptr;
  UINT32 buffer_frames_ = 0;
  size_t frame_bytes_ = 0;
  std::optional<LoopConverter> converter_;
  ComPtr<IAudioClock> clock_;
  UINT64 clock_frequency_ = 0;
  unsigned rate_ = 0;
  Nanoseconds loop_length_{0};
  std::chrono::steady_clock::time_point loop_start_;
  Nanoseconds seeked_to_{0};
  unsigned long long written_ = 0;
  unsigned long long written_at_seek_ = 0;
  std::optional<Nanoseconds> baseline_;
  bool running_ = false;
};

class WasapiPlayback final : public Playback {
 public:
  WasapiPlayback(PcmWav wav, PlayTarget target, PlaybackErrorHandler on_error)
      : wav_(wav), target_(std::move(target)), on_error_(std::move(on_error)) {}

  Result<void> start() {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    moved_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stop_ == nullptr || moved_ == nullptr)
      return fail(win32::system_error_text(GetLastError()));
    std::promise<Result<void>> opened;
    auto outcome = opened.get_future();
    thread_ = std::thread([this, opened = std::move(opened)]() mutable { render(opened); });
    auto result = outcome.get();
    if (!result) {
      thread_.join();
      thread_ = {};
    }
    return result;
  }

  ~WasapiPlayback() override {
    if (stop_ != nullptr) SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    if (stop_ != nullptr) CloseHandle(stop_);
    if (moved_ != nullptr) CloseHandle(moved_);
  }

 private:
  bool follows_default() const { return target_.device.empty(); }

  // Everything of the device lives on this thread, in its own apartment.
  void render(std::promise<Result<void>>& opened) {
    ComScope com;
    ComPtr<IMMDeviceEnumerator> devices;
    Registration registration;
    auto stream = std::make_unique<Stream>();
    auto first = [&]() -> Result<void> {
      if (auto ready = com.ready(); !ready) return ready;
      if (auto made = make_enumerator(devices); !made) return made;
      // The default output may change while it rings: hear of it before opening it. Unheard,
      // the ring stays where it started.
      if (follows_default()) {
        if (auto watching = registration.start(*devices.raw, moved_, true); !watching) {
          report("Couldn't watch the audio outputs: ", watching.error());
        }
      }
      return stream->open(*devices.raw, target_.device, wav_, target_.gain, target_.loop_start);
    }();
    if (!first) {
      stream.reset();
      opened.set_value(std::unexpected(first.error()));
      return;
    }
    opened.set_value({});
    play(*devices.raw, stream);
  }

  void play(IMMDeviceEnumerator& devices, std::unique_ptr<Stream>& stream) {
    for (;;) {
      HANDLE waits[3] = {stop_, moved_, stream->ready()};
      DWORD woke = WaitForMultipleObjects(3, waits, FALSE, kWaitMs);
      if (woke == WAIT_OBJECT_0) return;
      auto fed = woke == WAIT_OBJECT_0 + 1 ? reopen(devices, stream) : stream->feed();
      // On the default output a lost device moves the ring to the new default as well.
      if (!fed && follows_default()) fed = reopen(devices, stream);
      if (fed) continue;
      stream.reset();
      if (on_error_) on_error_(fed.error().text);
      // One line per failure: stay quiet until the ringer lets this playback go.
      WaitForSingleObject(stop_, INFINITE);
      return;
    }
  }

  // The ring goes on on whichever output is the default now, at the loop's phase.
  Result<void> reopen(IMMDeviceEnumerator& devices, std::unique_ptr<Stream>& stream) {
    stream = std::make_unique<Stream>();
    return stream->open(devices, {}, wav_, target_.gain, target_.loop_start);
  }

  PcmWav wav_;
  PlayTarget target_;
  PlaybackErrorHandler on_error_;
  HANDLE stop_ = nullptr;
  HANDLE moved_ = nullptr;
  std::thread thread_;
};

class WasapiOutput final : public AudioOutput {
 public:
  Result<std::vector<OutputDevice>> outputs() override {
    ComScope com;
    if (auto ready = com.ready(); !ready) return std::unexpected(ready.error());
    ComPtr<IMMDeviceEnumerator> devices;
    if (auto made = make_enumerator(devices); !made) return std::unexpected(made.error());
    return list_outputs(*devices.raw);
  }

  void watch_outputs(std::function<void()> changed) override {
    std::lock_guard lock(mutex_);
    if (watcher_) {
      watcher_->set(std::move(changed));
    } else {
      watcher_ = std::make_unique<Watcher>(std::move(changed));
    }
  }

  Result<std::unique_ptr<Playback>> play_looped(std::span<const std::byte> wav,
                                                const PlayTarget& target,
                                                PlaybackErrorHandler on_error) override {
    auto decoded = read_pcm_wav(wav);
    if (!decoded) return std::unexpected(decoded.error());
    auto playback = std::make_unique<WasapiPlayback>(*decoded, target, std::move(on_error));
    if (auto started = playback->start(); !started) return std::unexpected(started.error());
    return playback;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace

// Opens no device yet. Each play_looped looks up the default device of that moment.
std::shared_ptr<AudioOutput> make_audio_output() {
  return std::make_shared<WasapiOutput>();
}

}  // namespace murra::shell
