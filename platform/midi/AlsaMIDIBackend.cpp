// The ALSA sequencer, used only when /dev/snd/seq exists (machines without sound support in
// the kernel have none: then this backend lists nothing and says nothing). Readable,
// subscribable ports of other clients are sources; connecting subscribes our port to them.
// A delivery thread turns sequencer events back into bytes and calls the read procs.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "clock/DeliveryContext.h"
#include "midi/MIDIRegistry.h"
#include "midi/PacketList.h"
#include "toolbox/Clock.h"

namespace tb::midi {
namespace {

constexpr ByteCount kListBytes = 4096;
constexpr size_t kMaxPorts = 256;

// One input port: made by CreatePortState, freed by DisposePortState, and not changed once the
// delivery thread can see it.
struct AlsaPort {
  int seqPort = -1;
  MIDIReadProc readProc = nullptr;
  void* refCon = nullptr;
};

// The registry's calls list, create and connect ports, while one delivery thread, started by the
// first successful Open, reads events. The two sides meet in mPorts, where a port is published and
// withdrawn atomically, and in mPasses, which tells DisposePortState when a withdrawn port may be
// freed.
class AlsaMIDIBackend final : public MIDIBackend {
 public:
  ~AlsaMIDIBackend() override {
    if (mThread.joinable()) mThread.detach();  // the registry lives until the process ends
  }

  const char* Name() const override { return "alsa"; }

  void ListSources(std::vector<SourceDescription>& out) override {
    if (!Open()) return;
    // Rebuilt on each listing: Connect and Disconnect find a source only if the latest listing had
    // it.
    mAddresses.clear();
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The query returns the next client above the given number, so -1 starts from client 0. The
    // port query below works the same way and is reset for each client.
    snd_seq_client_info_set_client(client, -1);
    const int self = snd_seq_client_id(mSeq);
    while (snd_seq_query_next_client(mSeq, client) >= 0) {
      const int id = snd_seq_client_info_get_client(client);
      if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
      std::string card;
      const int cardNumber = snd_seq_client_info_get_card(client);
      char* cardName = nullptr;
      // A client without a sound card gives a negative number and keeps an empty device name. The
      // name is allocated by ALSA and must be freed here.
      if (cardNumber >= 0 && snd_card_get_name(cardNumber, &cardName) == 0 && cardName) {
        card = cardName;
        free(cardName);
      }
      snd_seq_port_info_set_client(port, id);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(mSeq, port) >= 0) {
        const unsigned caps = snd_seq_port_info_get_capability(port);
        const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        // Both bits are needed: a port with READ but not SUBS_READ can't be subscribed to and is
        // skipped, as is one that asks not to be exported.
        if ((caps & wanted) != wanted || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
        SourceDescription description;
        description.key = std::string(snd_seq_client_info_get_name(client)) + ":" + snd_seq_port_info_get_name(port);
        description.name = description.displayName = snd_seq_port_info_get_name(port);
        description.deviceName = card;
        mAddresses[description.key] = *snd_seq_port_info_get_addr(port);
        out.push_back(std::move(description));
      }
    }
  }

  void* CreatePortState(const InputPortInfo& info) override {
    if (!Open()) return nullptr;
    auto* p = new AlsaPort{-1, info.readProc, info.refCon};
    p->seqPort =
        snd_seq_create_simple_port(mSeq, info.name.c_str(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // The port number is the index into mPorts, so a number of 256 or more is given back to ALSA
    // and refused.
    if (p->seqPort < 0 || size_t(p->seqPort) >= kMaxPorts) {
      if (p->seqPort >= 0) snd_seq_delete_simple_port(mSeq, p->seqPort);
      delete p;
      return nullptr;
    }
    // Published last: the release store pairs with the acquire load in Run, so the delivery thread
    // sees a port whose fields are all set.
    mPorts[p->seqPort].store(p, std::memory_order_release);
    return p;
  }

  void DisposePortState(void* state) override {
    auto* p = static_cast<AlsaPort*>(state);
    // Withdrawn before anything is freed, so that later events for this port find null and are
    // dropped.
    mPorts[p->seqPort].store(nullptr, std::memory_order_release);
    snd_seq_delete_simple_port(mSeq, p->seqPort);
    // Two full passes of the delivery loop prove it no longer holds the port.
    const uint64_t seen = mPasses.load(std::memory_order_acquire);
    // If seen is 7, pass 7 may still be inside the read proc, and the wait ends when pass 9
    // begins. Each poll lasts 50 ms at most, so an idle thread gets there in about a tenth of a
    // second. Without a running loop the count would never move, hence the test of mRunning. Not
    // to be called from a read proc, which would wait for its own pass to end.
    while (mRunning.load(std::memory_order_acquire) && mPasses.load(std::memory_order_acquire) < seen + 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete p;
  }

  OSStatus Connect(void* state, const std::string& sourceKey, void* /*connRefCon*/) override {
    auto it = mAddresses.find(sourceKey);
    if (it == mAddresses.end()) return kMIDIUnknownEndpoint;
    const int result =
        snd_seq_connect_from(mSeq, static_cast<AlsaPort*>(state)->seqPort, it->second.client, it->second.port);
    // ALSA answers EBUSY when the subscription already exists, so connecting twice succeeds.
    return result == 0 || result == -EBUSY ? OSStatus(noErr) : OSStatus(kMIDINoConnection);
  }

  OSStatus Disconnect(void* state, const std::string& sourceKey) override {
    auto it = mAddresses.find(sourceKey);
    if (it == mAddresses.end()) return kMIDIUnknownEndpoint;
    return snd_seq_disconnect_from(mSeq, static_cast<AlsaPort*>(state)->seqPort, it->second.client, it->second.port) ==
                   0
               ? OSStatus(noErr)
               : OSStatus(kMIDINoConnection);
  }

 private:
  // Tries once per backend: after a failure mTried makes each later call return false at once.
  bool Open() {
    if (mSeq) return true;
    if (mTried) return false;
    mTried = true;
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) return false;
    // Non-blocking, so that reading an empty queue fails at once and Run goes back to poll instead
    // of hanging in the inner loop.
    if (snd_seq_open(&mSeq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      mSeq = nullptr;
      return false;
    }
    snd_seq_set_client_name(mSeq, "Korvani");
    // The system's announcements (ports and clients that come, go or change) arrive on a port
    // of our own that no one else sees.
    mAnnouncePort =
        snd_seq_create_simple_port(mSeq, "Korvani announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                   SND_SEQ_PORT_TYPE_APPLICATION);
    // If this port is missing, MIDI still flows, but this backend posts no setup checks.
    if (mAnnouncePort >= 0 && size_t(mAnnouncePort) < kMaxPorts)
      snd_seq_connect_from(mSeq, mAnnouncePort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    // Started last, because the thread reads mSeq and mAnnouncePort without a lock.
    mThread = std::thread([this] { Run(); });
    pthread_setname_np(mThread.native_handle(), "tb-midi-alsa");
    return true;
  }

  void Run() {
    snd_midi_event_t* decoder = nullptr;
    if (snd_midi_event_new(kListBytes, &decoder) < 0) {
      mRunning.store(false, std::memory_order_release);
      return;
    }
    // Two note-ons in a row on one channel thus decode to 3 bytes each; with running status the
    // second would have 2 and could not be read alone.
    snd_midi_event_no_status(decoder, 1);  // every message with its status byte
    const int count = snd_seq_poll_descriptors_count(mSeq, POLLIN);
    std::array<pollfd, 8> fds{};
    const int used = snd_seq_poll_descriptors(mSeq, fds.data(), std::min<int>(count, fds.size()), POLLIN);
    alignas(8) static Byte buffer[kListBytes];
    alignas(8) static Byte bytes[kListBytes];
    for (;;) {
      mPasses.fetch_add(1, std::memory_order_acq_rel);
      // The timeout keeps the passes counting when no MIDI arrives, which DisposePortState relies
      // on.
      if (poll(fds.data(), used, 50) <= 0) continue;
      snd_seq_event_t* event = nullptr;
      while (snd_seq_event_input(mSeq, &event) >= 0 && event) {
        const unsigned dest = event->dest.port;
        if (event->source.client == SND_SEQ_CLIENT_SYSTEM && int(dest) == mAnnouncePort) {
          if (Announces(event->type)) MIDIRegistry::PostSetupCheck();
          continue;
        }
        AlsaPort* p = dest < kMaxPorts ? mPorts[dest].load(std::memory_order_acquire) : nullptr;
        if (!p) continue;
        // Sequencer events with no MIDI form give an error or no bytes and are skipped.
        const long length = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
        if (length <= 0) continue;
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        MIDIPacket* packet = MIDIPacketListInit(list);
        // The time at which the event is read here; the sequencer's own timestamp is not used.
        const MIDITimeStamp now = mach_absolute_time();
        if (AppendPacket(list, sizeof buffer, packet, now, ByteCount(length), bytes, false)) {
          const tb::clock::ScopedPacketTime time(now);
          p->readProc(list, p->refCon, nullptr);
        }
      }
    }
  }

  // Only what can alter the list of sources counts. Subscriptions, such as those Connect makes,
  // are announced too but fall to the default.
  static bool Announces(int type) {
    switch (type) {
      case SND_SEQ_EVENT_CLIENT_START:
      case SND_SEQ_EVENT_CLIENT_EXIT:
      case SND_SEQ_EVENT_CLIENT_CHANGE:
      case SND_SEQ_EVENT_PORT_START:
      case SND_SEQ_EVENT_PORT_EXIT:
      case SND_SEQ_EVENT_PORT_CHANGE:
        return true;
      default:
        return false;
    }
  }

  snd_seq_t* mSeq = nullptr;
  int mAnnouncePort = -1;  // written before the delivery thread starts
  bool mTried = false;
  std::thread mThread;
  // Source key to ALSA address; the delivery thread does not touch it.
  std::map<std::string, snd_seq_addr_t> mAddresses;
  // Indexed by our ALSA port number; null where no input port is live.
  std::array<std::atomic<AlsaPort*>, kMaxPorts> mPorts{};
  std::atomic<uint64_t> mPasses{0};
  std::atomic<bool> mRunning{true};  // false when the delivery thread could not start its decoder
};

}  // namespace

std::unique_ptr<MIDIBackend> MakeAlsaMIDIBackend() { return std::make_unique<AlsaMIDIBackend>(); }

}  // namespace tb::midi
