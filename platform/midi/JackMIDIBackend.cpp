// JACK MIDI: the sources are the MIDI output ports of the other clients of the server. Each
// input port with a JACK connection gets a JACK port on the shared client and a process
// function in the MIDI input stage, so packets reach the read proc before the audio of the
// same cycle renders.
#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "clock/DeliveryContext.h"
#include "jack/JackConnection.h"
#include "midi/MIDIRegistry.h"
#include "midi/PacketList.h"
#include "toolbox/Clock.h"

namespace tb::midi {
namespace {

using tb::jack::JackConnection;
using tb::jack::JackSession;

constexpr ByteCount kListBytes = 8192;

// The hardware behind an alias such as "alsa_pcm:USB Keys/midi_capture_1": "USB Keys".
std::string HardwareName(const std::string& alias) {
  std::string name = alias;
  const auto colon = name.find(':');
  if (colon != std::string::npos) name.erase(0, colon + 1);
  const auto slash = name.rfind('/');
  if (slash != std::string::npos && slash > 0) name.erase(slash);
  return name.empty() ? alias : name;
}

struct JackPort {
  std::shared_ptr<JackSession> session;  // the one its JACK port belongs to
  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;
  int workId = 0;
  bool heldPlayed = false;  // process thread only, once bound: what came before was played
  MIDIReadProc readProc = nullptr;
  void* refCon = nullptr;
  // The connection refCon when exactly one source is connected (JACK merges the rest).
  std::atomic<void*> connRefCon{nullptr};
  std::map<std::string, void*> connections;  // main thread
  std::string name;                          // the input port's name
  // JACK microseconds to host ticks: ticks = (usec * 1000 + offset) * ticksPerNanosecond.
  int64_t offsetNanoseconds = 0;
  double ticksPerNanosecond = 1.0;
  alignas(8) Byte list[kListBytes];

  MIDITimeStamp Ticks(jack_time_t usec) const {
    const int64_t ns = int64_t(usec) * 1000 + offsetNanoseconds;
    return ns <= 0 ? 0 : MIDITimeStamp(double(ns) * ticksPerNanosecond);
  }
};

// Gathers a cycle's events into packet lists for the read proc. The events of one frame go to
// the read proc together, inside a delivery context naming that frame of this cycle, so that
// what the read proc sends with offset 0 renders from that frame in this cycle.
class CycleDelivery {
 public:
  explicit CycleDelivery(JackPort* p)
      : mPort(p),
        mCycleStart(jack_last_frame_time(p->client)),
        mCycle(tb::clock::DeliveryContext::Current().cycle),
        mConnRefCon(p->connRefCon.load(std::memory_order_acquire)),
        mList(reinterpret_cast<MIDIPacketList*>(p->list)),
        mPacket(MIDIPacketListInit(mList)) {}
  ~CycleDelivery() {
    if (mList->numPackets > 0) Deliver();
  }
  CycleDelivery(const CycleDelivery&) = delete;
  CycleDelivery& operator=(const CycleDelivery&) = delete;

  void Add(jack_nframes_t frame, const jack_midi_data_t* data, size_t size) {
    if (mList->numPackets > 0 && frame != mFrame) Deliver();
    const MIDITimeStamp time = mPort->Ticks(jack_frames_to_time(mPort->client, mCycleStart + frame));
    mFrame = frame;
    mTime = time;
    MIDIPacket* next = AppendPacket(mList, kListBytes, mPacket, time, size, data, false);
    if (!next && mList->numPackets > 0) {
      Deliver();
      next = AppendPacket(mList, kListBytes, mPacket, time, size, data, false);
    }
    if (next) mPacket = next;  // an event larger than the whole list is dropped
  }
  // An event that came before the port's owner was there: played at the cycle's start.
  static void AddHeld(const jack_midi_data_t* data, size_t size, void* self) {
    static_cast<CycleDelivery*>(self)->Add(0, data, size);
  }

 private:
  void Deliver() {
    const tb::clock::ScopedPacketTime time(mTime != 0 ? mTime : 1, mCycle, mFrame);
    mPort->readProc(mList, mPort->refCon, mConnRefCon);
    mPacket = MIDIPacketListInit(mList);
  }

  JackPort* mPort;
  jack_nframes_t mCycleStart;
  uint64_t mCycle;
  void* mConnRefCon;
  MIDIPacketList* mList;
  MIDIPacket* mPacket;
  jack_nframes_t mFrame = 0;
  MIDITimeStamp mTime = 0;
};

// Process thread, MIDI input stage. Real-time: no allocation, no lock, no I/O. What reached the
// port before this function first ran is played first, in its order.
void ProcessPort(jack_nframes_t frames, void* context) {
  auto* p = static_cast<JackPort*>(context);
  void* buffer = jack_port_get_buffer(p->port, frames);
  if (!buffer) return;
  const uint32_t count = jack_midi_get_event_count(buffer);
  if (count == 0 && p->heldPlayed) return;
  CycleDelivery delivery(p);
  if (!p->heldPlayed) {
    p->heldPlayed = true;
    p->session->PlayHeldMIDI(p->port, &CycleDelivery::AddHeld, &delivery);
  }
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) delivery.Add(event.time, event.buffer, event.size);
  }
}

class JackMIDIBackend final : public MIDIBackend {
 public:
  explicit JackMIDIBackend(std::shared_ptr<JackConnection> jack) : mJack(std::move(jack)) {}
  const char* Name() const override { return "jack"; }

  void ListSources(std::vector<SourceDescription>& out) override {
    const std::shared_ptr<JackSession> session = mJack->Get();
    if (!session || !session->client()) return;
    jack_client_t* client = session->client();
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    if (!names) return;
    const std::string ownPrefix = std::string(jack_get_client_name(client)) + ":";
    const int nameSize = jack_port_name_size();
    std::vector<char> alias0(nameSize), alias1(nameSize);
    for (const char** name = names; *name; ++name) {
      jack_port_t* port = jack_port_by_name(client, *name);
      if (!port || jack_port_is_mine(client, port) || std::string(*name).rfind(ownPrefix, 0) == 0) continue;
      SourceDescription description;
      description.key = description.name = *name;
      std::string pretty;
      char* value = nullptr;
      char* type = nullptr;
      if (jack_get_property(jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, &value, &type) == 0) {
        if (value) pretty = value;
        jack_free(value);
        if (type) jack_free(type);
      }
      char* aliases[2] = {alias0.data(), alias1.data()};
      alias0[0] = alias1[0] = '\0';
      const int aliasCount = jack_port_get_aliases(port, aliases);
      for (int a = 0; a < aliasCount && a < 2; ++a) {
        if (aliases[a][0] && std::strcmp(aliases[a], *name) != 0) {
          description.deviceName = HardwareName(aliases[a]);
          break;
        }
      }
      description.displayName = !pretty.empty()                   ? pretty
                                : !description.deviceName.empty() ? description.deviceName
                                                                  : *name;
      out.push_back(std::move(description));
    }
    jack_free(names);
  }

  void* CreatePortState(const InputPortInfo& info) override {
    auto* p = new JackPort();
    p->readProc = info.readProc;
    p->refCon = info.refCon;
    p->name = info.name;
    if (!Bind(p, mJack->Get())) {
      delete p;
      return nullptr;
    }
    return p;
  }

  // Puts the port on a session: a JACK port of our client and a process function. Also used
  // when the server was replaced (the old session, and our port on it, are gone).
  static bool Bind(JackPort* p, const std::shared_ptr<JackSession>& session) {
    if (!session || !session->client()) return false;
    p->session = session;
    p->client = session->client();
    p->port = nullptr;
    // Two input ports of one name get distinct JACK names ("Input Port", "Input Port 2").
    for (int n = 1; n < 100 && !p->port; ++n) {
      const std::string name = n == 1 ? p->name : p->name + " " + std::to_string(n);
      if (session->PortNameFree(name)) p->port = session->RegisterPort(name, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    }
    if (!p->port) return false;
    struct mach_timebase_info timebase {
      1, 1
    };
    mach_timebase_info(&timebase);
    p->ticksPerNanosecond = timebase.numer ? double(timebase.denom) / double(timebase.numer) : 1.0;
    p->offsetNanoseconds = int64_t(mach_absolute_time()) - int64_t(jack_get_time()) * 1000;
    p->heldPlayed = false;
    p->workId = session->Add(tb::jack::Stage::kMIDIInput, &ProcessPort, p);
    if (!p->workId) {
      session->UnregisterPort(p->port);
      p->port = nullptr;
      return false;
    }
    return true;
  }

  void DisposePortState(void* state) override {
    auto* p = static_cast<JackPort*>(state);
    if (p->session) {
      p->session->Remove(p->workId);  // the process function is not running when this returns
      p->session->UnregisterPort(p->port);
    }
    delete p;
  }

  OSStatus Connect(void* state, const std::string& sourceKey, void* connRefCon) override {
    auto* p = static_cast<JackPort*>(state);
    const std::shared_ptr<JackSession> session = mJack->Get();
    if (session && session != p->session) {
      // A new server since the port was made: the old session runs no more cycles of ours.
      if (p->session) p->session->Remove(p->workId);
      p->session = nullptr;
      if (!Bind(p, session)) return kMIDINoConnection;
    }
    if (!p->session || !p->session->ServerAlive()) return kMIDINoConnection;
    if (!jack_port_by_name(p->client, sourceKey.c_str())) return kMIDIUnknownEndpoint;
    // A client's ports exist before it is active, and connecting fails until then.
    int result = jack_connect(p->client, sourceKey.c_str(), jack_port_name(p->port));
    for (int tries = 0; result != 0 && result != EEXIST && tries < 50; ++tries) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      if (!jack_port_by_name(p->client, sourceKey.c_str())) return kMIDIUnknownEndpoint;
      result = jack_connect(p->client, sourceKey.c_str(), jack_port_name(p->port));
    }
    if (result != 0 && result != EEXIST) return kMIDINoConnection;
    p->connections[sourceKey] = connRefCon;
    PublishConnRefCon(p);
    return noErr;
  }

  OSStatus Disconnect(void* state, const std::string& sourceKey) override {
    auto* p = static_cast<JackPort*>(state);
    p->connections.erase(sourceKey);
    PublishConnRefCon(p);
    if (!p->session || !p->session->ServerAlive() || p->session != mJack->Get()) return noErr;
    return jack_disconnect(p->client, sourceKey.c_str(), jack_port_name(p->port)) == 0 ? OSStatus(noErr)
                                                                                       : OSStatus(kMIDINoConnection);
  }

 private:
  static void PublishConnRefCon(JackPort* p) {
    p->connRefCon.store(p->connections.size() == 1 ? p->connections.begin()->second : nullptr,
                        std::memory_order_release);
  }

  std::shared_ptr<JackConnection> mJack;
};

}  // namespace

std::unique_ptr<MIDIBackend> MakeJackMIDIBackend(std::shared_ptr<jack::JackConnection> jack) {
  return std::make_unique<JackMIDIBackend>(std::move(jack));
}

}  // namespace tb::midi
