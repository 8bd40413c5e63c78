// Virtual sources made by tests. Packets go through a lock-free queue to the toolbox's MIDI
// delivery thread, which calls the read procs of the connected ports.
#pragma once

// GCC's ThreadSanitizer does not model the queue's fences: tell it what they order, the way the
// queue itself does under clang.
#if defined(__SANITIZE_THREAD__) && !defined(AE_TSAN_ANNOTATE_RELEASE)
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
namespace tb::midi {
inline int gQueueOrderTag;
}
#define AE_TSAN_ANNOTATE_RELEASE() AnnotateHappensBefore(__FILE__, __LINE__, (void*)&::tb::midi::gQueueOrderTag)
#define AE_TSAN_ANNOTATE_ACQUIRE() AnnotateHappensAfter(__FILE__, __LINE__, (void*)&::tb::midi::gQueueOrderTag)
#endif
#include <readerwriterqueue/readerwriterqueue.h>

#include <array>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include "midi/MIDIBackend.h"

namespace tb::midi {

class VirtualMIDIBackend final : public MIDIBackend {
 public:
  static constexpr ByteCount kMaxListBytes = 4096;

  VirtualMIDIBackend();
  ~VirtualMIDIBackend() override;

  const char* Name() const override { return "virtual"; }
  void ListSources(std::vector<SourceDescription>& out) override;
  void* CreatePortState(const InputPortInfo& port) override;
  void DisposePortState(void* state) override;
  OSStatus Connect(void* state, const std::string& sourceKey, void* connRefCon) override;
  OSStatus Disconnect(void* state, const std::string& sourceKey) override;
  void Reset() override;

  // The calls below are made with the registry locked, except Send and WaitUntilDelivered.
  std::string AddSource(const char* name, const Byte* connectionData, ByteCount length);
  bool SetConnectResult(const std::string& key, OSStatus status);
  bool RemoveSource(const std::string& key);
  // Queues a validated packet list for the delivery thread; waits while the queue is full.
  void Send(const std::string& key, const MIDIPacketList* list, ByteCount size);
  void WaitUntilDelivered();

 private:
  struct Port {
    MIDIReadProc readProc;
    void* refCon;
  };
  enum class Kind : uint8_t { kDeliver, kLink, kUnlink, kDropPort, kFlush };
  struct Message {
    Kind kind = Kind::kFlush;
    uint32_t source = 0;
    Port* port = nullptr;
    void* connRefCon = nullptr;
    std::binary_semaphore* done = nullptr;
    uint32_t size = 0;
    alignas(8) Byte list[kMaxListBytes];
  };
  struct Link {
    uint32_t source;
    Port* port;
    void* connRefCon;
  };
  struct Source {
    uint32_t serial;
    std::optional<std::string> name;
    bool hasConnectionData;
    std::vector<Byte> connectionData;
    OSStatus connectResult = noErr;
    bool removed = false;
  };

  Source* FindSource(const std::string& key);
  void Post(Message& message, bool wait);
  void Run();

  std::vector<Source> mSources;
  uint32_t mNextSerial = 1;
  std::mutex mPostMutex;  // several sending threads take turns as the queue's one producer
  moodycamel::BlockingReaderWriterQueue<Message> mQueue;
  std::thread mThread;
  // Delivery thread only.
  std::array<Link, 1024> mLinks{};
  size_t mLinkCount = 0;
};

}  // namespace tb::midi
