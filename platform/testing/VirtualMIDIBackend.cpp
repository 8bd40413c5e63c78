// The virtual MIDI backend: sources made by tests, delivered on a thread of their own.
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__)
// The queue's fences are annotated for the sanitizer (VirtualMIDIBackend.h); GCC still warns.
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "testing/VirtualMIDIBackend.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

#include "midi/PacketDelivery.h"

namespace tb::midi {

// Simulates MIDI sources by turning link changes, sends and flushes into messages on one queue,
// which a single thread takes off in order. The source table belongs to the calling side and the
// link table to the delivery thread, so neither needs a lock shared between the two. Queue order
// replaces further synchronisation: a connect posted before a send is applied before that send is
// delivered. Calls that must know the thread has passed their message carry a semaphore and block
// on it. The first message posted starts the thread.
VirtualMIDIBackend::VirtualMIDIBackend() : mQueue(128) {}

// The registry that owns the backend lives until the process ends, and so does this thread.
VirtualMIDIBackend::~VirtualMIDIBackend() {
  // Destroying a std::thread that is still joinable ends the process, and Run never returns, so a
  // join would hang.
  if (mThread.joinable()) mThread.detach();
}

void VirtualMIDIBackend::ListSources(std::vector<SourceDescription>& out) {
  for (const Source& source : mSources) {
    if (source.removed) continue;
    SourceDescription description;
    description.key = std::to_string(source.serial);
    if (source.name) description.name = description.displayName = *source.name;
    description.hasConnectionData = source.hasConnectionData;
    description.connectionData = source.connectionData;
    out.push_back(std::move(description));
  }
}

// Finds removed sources too, so callers check the flag where it matters. The pointer goes stale
// when AddSource grows the vector or Reset clears it.
VirtualMIDIBackend::Source* VirtualMIDIBackend::FindSource(const std::string& key) {
  for (Source& source : mSources)
    if (std::to_string(source.serial) == key) return &source;
  return nullptr;
}

std::string VirtualMIDIBackend::AddSource(const char* name, const Byte* connectionData, ByteCount length) {
  Source source;
  // Reset does not rewind the counter, so a key kept from before it does not match a source made
  // later.
  source.serial = mNextSerial++;
  if (name) source.name = std::string(name);
  // A non-null pointer with length 0 counts as data that is present but empty; null means no data
  // at all.
  source.hasConnectionData = connectionData != nullptr;
  if (connectionData) source.connectionData.assign(connectionData, connectionData + length);
  mSources.push_back(std::move(source));
  return std::to_string(mSources.back().serial);
}

bool VirtualMIDIBackend::SetConnectResult(const std::string& key, OSStatus status) {
  Source* source = FindSource(key);
  if (!source) return false;
  source->connectResult = status;
  return true;
}

bool VirtualMIDIBackend::RemoveSource(const std::string& key) {
  Source* source = FindSource(key);
  if (!source || source->removed) return false;
  // The entry stays in the table, so Disconnect can still find the source and undo its links.
  source->removed = true;
  return true;
}

void VirtualMIDIBackend::Reset() { mSources.clear(); }

void* VirtualMIDIBackend::CreatePortState(const InputPortInfo& port) { return new Port{port.readProc, port.refCon}; }

void VirtualMIDIBackend::DisposePortState(void* state) {
  Message message;
  message.kind = Kind::kDropPort;
  message.port = static_cast<Port*>(state);
  // Waits until the delivery thread has dropped every link to this port. Those links hold the raw
  // pointer, so deleting before that would leave the thread reading freed memory.
  Post(message, true);
  delete static_cast<Port*>(state);
}

OSStatus VirtualMIDIBackend::Connect(void* state, const std::string& sourceKey, void* connRefCon) {
  Source* source = FindSource(sourceKey);
  if (!source || source->removed) return kMIDIUnknownEndpoint;
  // A result set by the test is returned before anything is posted, so a refused connect leaves no
  // link.
  if (source->connectResult != noErr) return source->connectResult;
  Message message;
  message.kind = Kind::kLink;
  message.source = source->serial;
  message.port = static_cast<Port*>(state);
  message.connRefCon = connRefCon;
  Post(message, false);
  return noErr;
}

OSStatus VirtualMIDIBackend::Disconnect(void* state, const std::string& sourceKey) {
  Source* source = FindSource(sourceKey);
  if (!source) return kMIDIUnknownEndpoint;
  Message message;
  message.kind = Kind::kUnlink;
  message.source = source->serial;
  message.port = static_cast<Port*>(state);
  Post(message, true);  // once it returns, the source's packets no longer reach the port
  return noErr;
}

void VirtualMIDIBackend::Send(const std::string& key, const MIDIPacketList* list, ByteCount size) {
  Message message;
  message.kind = Kind::kDeliver;
  message.source = static_cast<uint32_t>(std::stoul(key));
  message.size = static_cast<uint32_t>(size);
  // size must not exceed kMaxListBytes, the length of the message's buffer.
  std::memcpy(message.list, list, size);
  Post(message, false);
}

void VirtualMIDIBackend::WaitUntilDelivered() {
  Message message;
  // The flush does no work itself; its turn comes once every message queued before it has been
  // handled.
  message.kind = Kind::kFlush;
  Post(message, true);
}

void VirtualMIDIBackend::Post(Message& message, bool wait) {
  // Lives on this stack frame while the queued message points to it, so a waiting call must not
  // return before the release.
  std::binary_semaphore done(0);
  if (wait) message.done = &done;
  {
    std::lock_guard<std::mutex> lock(mPostMutex);
    // The delivery thread starts with the first message: a process without virtual sources has none.
    if (!mThread.joinable()) {
      mThread = std::thread([this] { Run(); });
      pthread_setname_np(mThread.native_handle(), "tb-midi-virtual");
    }
    // The queue's memory is allocated up front; a full queue is waited out, never grown.
    while (!mQueue.try_enqueue(message)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Waits outside the lock, so other threads can go on posting. Called on the delivery thread,
  // this would wait for itself forever.
  if (wait) done.acquire();
}

void VirtualMIDIBackend::Run() {
  // One message's buffer, reused: nothing is allocated on this thread.
  static Message message;
  for (;;) {
    mQueue.wait_dequeue(message);
    switch (message.kind) {
      case Kind::kDeliver: {
        const auto* list = reinterpret_cast<const MIDIPacketList*>(message.list);
        for (size_t i = 0; i < mLinkCount; ++i) {
          const Link& link = mLinks[i];
          if (link.source == message.source)
            tb::midi::DeliverAtPacketTime(link.port->readProc, link.port->refCon, link.connRefCon, list);
        }
        break;
      }
      case Kind::kLink: {
        bool found = false;
        // Connecting a linked pair again replaces its refCon; a second entry would deliver each
        // list twice.
        for (size_t i = 0; i < mLinkCount; ++i) {
          if (mLinks[i].source == message.source && mLinks[i].port == message.port) {
            mLinks[i].connRefCon = message.connRefCon;
            found = true;
          }
        }
        if (!found && mLinkCount < mLinks.size())
          mLinks[mLinkCount++] = {message.source, message.port, message.connRefCon};
        break;
      }
      case Kind::kUnlink:
      case Kind::kDropPort:
        for (size_t i = 0; i < mLinkCount;) {
          const bool match =
              mLinks[i].port == message.port && (message.kind == Kind::kDropPort || mLinks[i].source == message.source);
          if (match) {
            // The last link fills the gap and i stays put, so the moved link is tested too. With
            // links A, B, C, dropping A puts C in slot 0, and slot 0 is looked at again.
            mLinks[i] = mLinks[--mLinkCount];
          } else {
            ++i;
          }
        }
        break;
      case Kind::kFlush:
        break;
    }
    if (message.done) message.done->release();
  }
}

}  // namespace tb::midi
