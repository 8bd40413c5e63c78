// Each JACK server as one output device: ports out_1 and out_2 of the process's JACK client,
// connected to the physical playback ports the way JACK programs do (an instrument with more
// outputs gets a port for each, named after them, the first two being out_1 and out_2 renamed), rendered in the process
// cycle after the MIDI of that cycle has been delivered. The client is on one server at a time;
// the device of another server takes it there when the output unit takes the device up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "hardware/AudioDevice.h"
#include "backends/Backends.h"
#include "core/BackendList.h"
#include "jack/JackConnection.h"
#include "jack/JackServers.h"

namespace tb::hardware {
namespace {

using jack::JackConnection;
using jack::JackSession;
using jack::RunningServers;

const char* const kPortNames[2] = {"out_1", "out_2"};
constexpr unsigned long kPortFlags = JackPortIsOutput | JackPortIsTerminal;

class JackOutput : public AudioDevice {
 public:
  JackOutput(std::shared_ptr<JackConnection> jack, std::string serverName)
      : mJack(std::move(jack)), mServerName(std::move(serverName)) {}
  ~JackOutput() override {
    Stop();
    ReleasePorts();
  }

  bool Name(std::string* name) const override { return *name = "JACK (" + mServerName + ")", true; }
  std::vector<UInt32> Streams(bool input) const override {
    return input ? std::vector<UInt32>{} : std::vector<UInt32>{PortCount()};
  }
  void SetOutputChannelNames(const std::vector<std::string>& names) override { mChannelNames = names; }
  // A server the client is not on tells nothing until the client is there.
  Float64 SampleRate() const override {
    const std::shared_ptr<JackSession> s = Session();
    return s ? s->SampleRate() : 48000.0;
  }
  UInt32 BufferSize() const override {
    const std::shared_ptr<JackSession> s = Session();
    return s ? s->BufferSize() : 0;
  }
  OSStatus SetBufferSize(UInt32 frames) override {
    const std::shared_ptr<JackSession> s = Session();
    if (!s) return kAudioHardwareNotRunningError;
    if (s->SetBufferSize(frames) != 0) return kAudioHardwareIllegalOperationError;
    return noErr;
  }
  // The client's own server while it answers; another one while it runs.
  bool Alive() const override {
    if (const std::shared_ptr<JackSession> s = Session()) return s->ServerAlive();
    const std::vector<std::string> running = RunningServers();
    return std::find(running.begin(), running.end(), mServerName) != running.end();
  }
  bool Shared() const override { return true; }

  OSStatus Take() override {
    if (Session()) return noErr;
    return mJack->MoveTo(mServerName) ? OSStatus(noErr) : OSStatus(kAudioHardwareNotRunningError);
  }

  OSStatus Start(const RenderTarget& target) override {
    Stop();
    std::shared_ptr<JackSession> s = Session();
    if (!s) return kAudioHardwareNotRunningError;
    if (!EnsurePorts(s)) return kAudioHardwareUnspecifiedError;
    mTarget = target;
    mSampleTime = 0;
    mFade.store(kPlaying);
    mSession = s;
    mWork = s->Add(jack::Stage::kAudioOutput, &JackOutput::Process, this);
    return noErr;
  }

  // The ports stay: connections the user made to them survive a stop and a new start (a new
  // buffer size, a new instrument). While stopped they play silence.
  void Stop() override {
    if (!mSession) return;
    FadeOut();
    mSession->Remove(mWork);
    mSession = nullptr;
    mWork = 0;
  }

  void Release() override {
    Stop();
    ReleasePorts();
  }

 private:
  enum FadeState { kPlaying, kFadeRequested, kFaded };

  // The session when the process's client is on this device's server, else null.
  std::shared_ptr<JackSession> Session() const {
    std::shared_ptr<JackSession> s = mJack->Get();
    return s && mJack->ServerName() == mServerName ? s : nullptr;
  }

  // Stopping mid-note would click: the process thread renders one last cycle faded to silence
  // and plays silence after it. A server that has stopped calling us is not waited for long.
  void FadeOut() {
    if (!mSession->ServerAlive()) return;
    mFade.store(kFadeRequested);
    const jack_nframes_t rate = std::max<jack_nframes_t>(mSession->SampleRate(), 1);
    const auto cycle =
        std::chrono::microseconds(1000000ull * std::max<jack_nframes_t>(mSession->BufferSize(), 1) / rate);
    // A busy machine may run a few cycles late; a stalled server is given up on after a moment.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::max<std::chrono::microseconds>(8 * cycle, std::chrono::milliseconds(250));
    while (mFade.load() != kFaded && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
  }

  UInt32 PortCount() const { return std::max<UInt32>(2, static_cast<UInt32>(mChannelNames.size())); }

  // Registers out_1 and out_2 once per session, with a function that silences the ports in every
  // cycle that did not render into them, and connects them to the playback ports the first time;
  // then as many more as the input has channels. Sessions are told apart by their objects, held
  // until the ports are let go of: a new client may get the address of one that was closed.
  bool EnsurePorts(const std::shared_ptr<JackSession>& s) {
    if (mPortSession != s || mPortClient != s->client() || mPorts.size() < 2) {
      mPorts.clear();  // a session that has closed took them along
      for (const char* name : kPortNames) mPorts.push_back(s->RegisterPort(name, JACK_DEFAULT_AUDIO_TYPE, kPortFlags));
      if (!mPorts[0] || !mPorts[1]) {
        s->UnregisterPort(mPorts[0]);
        s->UnregisterPort(mPorts[1]);
        mPorts.clear();
        mPortClient = nullptr;
        mPortSession = nullptr;
        return false;
      }
      mPortClient = s->client();
      mPortSession = s;
      mSilence = s->Add(jack::Stage::kOutputSilence, &JackOutput::Silence, this);
      ConnectToPlayback(s.get());
    }
    MatchChannels(s);
    return true;
  }

  // As many ports as the input's channels, named after them; back to out_1 and out_2 for stereo.
  // The silence stage is out meanwhile (it walks the ports).
  void MatchChannels(const std::shared_ptr<JackSession>& s) {
    if (mPorts.size() == PortCount() && mNamedAfter == mChannelNames && mPlanes.size() == mPorts.size()) return;
    s->Remove(mSilence);
    while (mPorts.size() > PortCount()) {
      s->UnregisterPort(mPorts.back());
      mPorts.pop_back();
    }
    for (size_t c = mPorts.size(); c < PortCount(); ++c) {
      jack_port_t* port = s->RegisterPort(PortName(c), JACK_DEFAULT_AUDIO_TYPE, kPortFlags);
      if (!port) break;  // the server has no room: the unit mixes the rest into those there are
      mPorts.push_back(port);
    }
    for (size_t c = 0; c < 2; ++c) jack_port_rename(s->client(), mPorts[c], PortName(c).c_str());
    mNamedAfter = mChannelNames;
    mPlanes.assign(mPorts.size(), nullptr);
    mSilence = s->Add(jack::Stage::kOutputSilence, &JackOutput::Silence, this);
  }

  // The port of channel c: out_<c+1> for stereo, else the channel's name (made unique and fit for JACK).
  std::string PortName(size_t c) const {
    if (mChannelNames.size() <= 2) return kPortNames[c];
    std::string name = std::to_string(c + 1) + " " + mChannelNames[c];
    for (char& ch : name)
      if (ch == ':' || static_cast<unsigned char>(ch) < 0x20) ch = '-';
    return name.substr(0, 60);
  }

  // Only while the client that owns them lives; a session that has since closed took them along.
  void ReleasePorts() {
    const std::shared_ptr<JackSession> s = std::move(mPortSession);
    if (s && mPortClient && s->client() == mPortClient) {
      s->Remove(mSilence);
      for (jack_port_t* port : mPorts) s->UnregisterPort(port);
    }
    mPorts.clear();
    mNamedAfter.clear();
    mPortClient = nullptr;
    mPortSession = nullptr;
  }

  // out_1 to the first physical playback port, out_2 to the second (or the first again when
  // the machine has one): what jack_connect users and JACK programs expect.
  void ConnectToPlayback(JackSession* s) {
    const char** playback =
        jack_get_ports(s->client(), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!playback) return;
    for (int i = 0; i < 2 && playback[0]; ++i) {
      const char* destination = playback[1] && i == 1 ? playback[1] : playback[0];
      jack_connect(s->client(), jack_port_name(mPorts[i]), destination);
    }
    jack_free(playback);
  }

  static void Silence(jack_nframes_t frames, void* context) {
    auto* self = static_cast<JackOutput*>(context);
    if (self->mRendered) {
      self->mRendered = false;
      return;
    }
    for (jack_port_t* port : self->mPorts)
      std::fill_n(static_cast<float*>(jack_port_get_buffer(port, frames)), frames, 0.0f);
  }

  static void Process(jack_nframes_t frames, void* context) {
    auto* self = static_cast<JackOutput*>(context);
    const int fade = self->mFade.load(std::memory_order_acquire);
    if (fade == kFaded) return;                   // the silence stage clears the ports
    std::vector<float*>& planes = self->mPlanes;  // sized with the ports: no allocation here
    for (size_t c = 0; c < planes.size(); ++c)
      planes[c] = static_cast<float*>(jack_port_get_buffer(self->mPorts[c], frames));
    AudioTimeStamp ts = MakeTimeStamp(self->mSampleTime, mach_absolute_time());
    // The server's frame clock: a cycle it ran without us shows as a jump.
    ts.mWordClockTime = jack_last_frame_time(self->mSession->client());
    ts.mFlags |= kAudioTimeStampWordClockTimeValid;
    self->mTarget.render(self->mTarget.context, frames, planes.data(), static_cast<UInt32>(planes.size()), &ts);
    self->mRendered = true;
    self->mSampleTime += frames;
    if (fade == kFadeRequested) {
      const float step = 1.0f / static_cast<float>(std::max<jack_nframes_t>(frames, 1));
      for (float* plane : planes)
        for (jack_nframes_t f = 0; f < frames; ++f) plane[f] *= 1.0f - step * static_cast<float>(f + 1);
      self->mFade.store(kFaded, std::memory_order_release);
    }
  }

  std::shared_ptr<JackConnection> mJack;
  std::string mServerName;
  std::shared_ptr<JackSession> mSession;  // while a stream runs
  int mWork = 0;
  int mSilence = 0;
  jack_client_t* mPortClient = nullptr;
  std::shared_ptr<JackSession> mPortSession;            // the one out_1 and out_2 belong to
  std::vector<jack_port_t*> mPorts;                     // out_1, out_2, then one a further channel of the input
  std::vector<float*> mPlanes;                          // process thread: the ports' buffers of the cycle
  std::vector<std::string> mChannelNames, mNamedAfter;  // asked for; what the ports are named after
  RenderTarget mTarget;
  std::atomic<int> mFade{kPlaying};
  UInt64 mSampleTime = 0;
  bool mRendered = false;  // process thread only: this cycle's render wrote the ports
};

}  // namespace

std::shared_ptr<AudioDevice> JackDevice(std::shared_ptr<jack::JackConnection> jack, const std::string& server) {
  return std::make_shared<JackOutput>(std::move(jack), server);
}

std::vector<std::string> JackServersToOffer(JackConnection& jack, std::string* current) {
  current->clear();
  const bool connected = jack.Get() != nullptr;  // connects on first use
  const std::string followed = jack.ServerName();
  if (connected) *current = followed;
  const std::string variable = tb::core::JackDefaultServer();
  const std::string first = variable.empty() ? "default" : variable;
  std::vector<std::string> servers = RunningServers();
  // KORVANI_JACK_SERVERS, when set, names the only servers offered besides the default one and
  // the one the client is on (tests keep to their own servers with it: others on the machine
  // belong to other programs).
  std::erase_if(servers, [&](const std::string& s) { return s != first && !tb::core::JackServerOffered(s); });
  // The server the client is on is offered even where its socket is not seen (PipeWire's JACK
  // has none); one that went away under the client is offered again when the client is back.
  std::erase(servers, followed);
  if (connected) servers.push_back(followed);
  std::stable_sort(servers.begin(), servers.end(), [&](const std::string& a, const std::string& b) {
    return (a == first) != (b == first) ? a == first : a < b;
  });
  return servers;
}

}  // namespace tb::hardware

// The output ports, and the MIDI input port under the name the host gives it, wait for the
// device and the host's port (JackSession::RegisterPort hands them over), so that other
// programs can connect to them while the window is still being built. Only the ports the stored
// choice will use: a stored device that is not a JACK server (the Null Output, a sound card)
// gets no outputs on JACK, where the MIDI input still lives.
void TBAudioHardwareStartEarlyOn(const char* clientName, const char* deviceName) {
  const std::string device = deviceName ? deviceName : "";
  const std::string prefix = "JACK (";
  const bool jackDevice = device.rfind(prefix, 0) == 0;
  std::vector<tb::jack::ReservedPort> ports;
  if (device.empty() || jackDevice)
    for (const char* name : tb::hardware::kPortNames)
      ports.push_back({name, JACK_DEFAULT_AUDIO_TYPE, tb::hardware::kPortFlags});
  ports.push_back({"Input Port", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput});
  // A stored JACK device whose server runs: the client opens there, never on the default one.
  std::string server;
  if (jackDevice && device.size() > prefix.size() + 1 && device.back() == ')') {
    server = device.substr(prefix.size(), device.size() - prefix.size() - 1);
    const std::vector<std::string> running = tb::jack::RunningServers();
    if (std::find(running.begin(), running.end(), server) == running.end()) server.clear();
  }
  tb::backends::ProcessJack()->StartEarly(clientName ? clientName : "", std::move(ports), server);
}

void TBAudioHardwareStartEarly(const char* clientName) { TBAudioHardwareStartEarlyOn(clientName, nullptr); }
