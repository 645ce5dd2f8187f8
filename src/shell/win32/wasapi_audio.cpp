// The ringer's audio output: the default render device in its shared format, fed by a thread of
// its own that loops the ringtone from memory.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <future>
#include <thread>

#include "shell/audio.hpp"
#include "shell/wav.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/loop_converter.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell {
namespace {

using win32::ComPtr;
using win32::hresult_text;
using win32::LoopConverter;
using win32::OutputFormat;

constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// 100-nanosecond units.
// Room for a busy machine: an empty buffer would put a gap into the loop.
constexpr REFERENCE_TIME kBufferTime = 2'500'000;  // 250 ms
constexpr DWORD kWaitMs = 50;

Result<OutputFormat> output_format(const WAVEFORMATEX& format) {
  OutputFormat out;
  out.channels = format.nChannels;
  out.rate = format.nSamplesPerSec;
  GUID subtype{};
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
  if (format.nBlockAlign != out.channels * out.bytes_per_sample()) {
    return fail("the audio device's frames have an unexpected size");
  }
  return out;
}

std::string audio_error(const char* what, HRESULT result) {
  if (result == static_cast<HRESULT>(0x80070490)) return "no audio output device was found";
  return std::string(what) + ": " + hresult_text(result);
}

class WasapiPlayback final : public Playback {
 public:
  WasapiPlayback(PcmWav wav, PlaybackErrorHandler on_error)
      : wav_(wav), on_error_(std::move(on_error)) {}

  Result<void> start() {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr) return fail(win32::system_error_text(GetLastError()));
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
  }

 private:
  // Everything of the device lives on this thread, in its own apartment.
  void render(std::promise<Result<void>>& opened) {
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(com)) {
      opened.set_value(fail(audio_error("cannot start COM", com)));
      return;
    }
    {
      ComPtr<IMMDeviceEnumerator> devices;
      ComPtr<IMMDevice> device;
      ComPtr<IAudioClient> client;
      ComPtr<IAudioRenderClient> renderer;
      WAVEFORMATEX* mix = nullptr;
      HANDLE ready = nullptr;
      auto opening = [&]() -> Result<LoopConverter> {
        HRESULT r =
            CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                             __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices.raw));
        if (FAILED(r)) return fail(audio_error("cannot list the audio devices", r));
        r = devices->GetDefaultAudioEndpoint(eRender, eConsole, &device.raw);
        if (FAILED(r) || device.raw == nullptr)
          return fail(audio_error("no default audio output", r));
        r = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                             reinterpret_cast<void**>(&client.raw));
        if (FAILED(r)) return fail(audio_error("cannot open the audio output", r));
        r = client->GetMixFormat(&mix);
        if (FAILED(r) || mix == nullptr)
          return fail(audio_error("cannot read the audio format", r));
        auto format = output_format(*mix);
        if (!format) return std::unexpected(format.error());
        r = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                               kBufferTime, 0, mix, nullptr);
        if (FAILED(r)) return fail(audio_error("cannot open the audio stream", r));
        ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (ready == nullptr) return fail(win32::system_error_text(GetLastError()));
        r = client->SetEventHandle(ready);
        if (FAILED(r)) return fail(audio_error("cannot open the audio stream", r));
        r = client->GetBufferSize(&buffer_frames_);
        if (FAILED(r)) return fail(audio_error("cannot open the audio stream", r));
        r = client->GetService(__uuidof(IAudioRenderClient),
                               reinterpret_cast<void**>(&renderer.raw));
        if (FAILED(r)) return fail(audio_error("cannot open the audio stream", r));
        frame_bytes_ = mix->nBlockAlign;
        return LoopConverter(wav_, *format);
      };
      auto converter = opening();
      if (converter && feed(*client.raw, *renderer.raw, *converter)) {
        HRESULT r = client->Start();
        if (FAILED(r)) converter = fail(audio_error("cannot start the audio stream", r));
      } else if (converter) {
        converter = fail(last_error_);
      }
      if (!converter) {
        opened.set_value(std::unexpected(converter.error()));
      } else {
        opened.set_value({});
        play(*client.raw, *renderer.raw, *converter, ready);
        client->Stop();
      }
      if (ready) CloseHandle(ready);
      CoTaskMemFree(mix);
    }
    CoUninitialize();
  }

  void play(IAudioClient& client, IAudioRenderClient& renderer, LoopConverter& converter,
            HANDLE ready) {
    HANDLE waits[2] = {stop_, ready};
    for (;;) {
      DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kWaitMs);
      if (woke == WAIT_OBJECT_0) return;
      if (!feed(client, renderer, converter)) {
        if (on_error_) on_error_(last_error_);
        // One line per failure: stay quiet until the ringer lets this playback go.
        WaitForSingleObject(stop_, INFINITE);
        return;
      }
    }
  }

  // Tops the device's buffer up with the loop's next frames.
  bool feed(IAudioClient& client, IAudioRenderClient& renderer, LoopConverter& converter) {
    UINT32 padding = 0;
    HRESULT r = client.GetCurrentPadding(&padding);
    if (FAILED(r)) {
      last_error_ = audio_error("the audio output failed", r);
      return false;
    }
    const UINT32 room = buffer_frames_ - padding;
    if (room == 0) return true;
    BYTE* data = nullptr;
    r = renderer.GetBuffer(room, &data);
    if (FAILED(r)) {
      last_error_ = audio_error("the audio output failed", r);
      return false;
    }
    converter.fill(std::span(reinterpret_cast<std::byte*>(data), size_t{room} * frame_bytes_));
    r = renderer.ReleaseBuffer(room, 0);
    if (FAILED(r)) {
      last_error_ = audio_error("the audio output failed", r);
      return false;
    }
    return true;
  }

  PcmWav wav_;
  PlaybackErrorHandler on_error_;
  HANDLE stop_ = nullptr;
  std::thread thread_;
  UINT32 buffer_frames_ = 0;
  size_t frame_bytes_ = 0;
  std::string last_error_;
};

// Rings on the default device only and lists none yet.
class WasapiOutput final : public AudioOutput {
 public:
  Result<std::vector<OutputDevice>> outputs() override { return std::vector<OutputDevice>{}; }
  void watch_outputs(std::function<void()>) override {}
  Result<std::unique_ptr<Playback>> play_looped(std::span<const std::byte> wav, const PlayTarget&,
                                                PlaybackErrorHandler on_error) override {
    auto decoded = read_pcm_wav(wav);
    if (!decoded) return std::unexpected(decoded.error());
    auto playback = std::make_unique<WasapiPlayback>(*decoded, std::move(on_error));
    if (auto started = playback->start(); !started) return std::unexpected(started.error());
    return playback;
  }
};

}  // namespace

std::shared_ptr<AudioOutput> make_audio_output() {
  return std::make_shared<WasapiOutput>();
}

}  // namespace murra::shell
