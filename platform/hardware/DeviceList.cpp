/*
 * Gives each output device an id, picks the default one and passes changes on to observers and
 * property listeners. Queries lock mMutex, build the list if it is not there yet and answer from
 * mDevices, which holds the JACK entries first. A JACK session event replaces only those entries,
 * while Rebuild replaces everything. Ids come from a counter that is not set back, so an id that
 * has left the list does not come to mean another device. Callbacks run from copies of the
 * listener lists once the notifying function has let go of the mutex.
 */
#include "hardware/DeviceList.h"

#include <time.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/BackendList.h"
#include "process/MainThread.h"

namespace tb::hardware {

// The flags vouch for the sample and host times only. A caller with a further clock fills in its
// field and adds its flag, as JackOutput::Process does with the word clock.
AudioTimeStamp MakeTimeStamp(UInt64 sampleTime, UInt64 hostTime) {
  AudioTimeStamp ts{};
  ts.mSampleTime = static_cast<Float64>(sampleTime);
  ts.mHostTime = hostTime;
  ts.mRateScalar = 1.0;
  ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  return ts;
}

DeviceList::DeviceList(std::shared_ptr<jack::JackConnection> jack, RegisteredList registered)
    : mJack(std::move(jack)), mRegistered(registered) {}

// The connection is shared and may outlive the list, and its listener holds a bare pointer to this
// object.
DeviceList::~DeviceList() {
  if (mListening) mJack->RemoveListener(&SessionChanged, this);
}

// The order of preference is the JACK server the client is on, ALSA's "default", the null output,
// then whatever is listed first. With no JACK client, ALSA's default as 4 and the null output as
// 5, the result is 4; an empty list gives 0.
void DeviceList::SetDefault() {
  mDefault = mJackId            ? mJackId
             : mAlsaDefault     ? mAlsaDefault
             : mNull            ? mNull
             : mDevices.empty() ? 0
                                : mDevices.front().id;
}

// The JACK entries come first, one per server offered. An entry whose server is still offered
// keeps its id and its device, so that the output unit playing on it keeps its stream; the
// other devices are left as they are. True when the entries or the one of the client's server
// changed.
bool DeviceList::RebuildJackEntries() {
  std::vector<Listed> before, others;
  for (auto& d : mDevices) (d.jackServer.empty() ? others : before).push_back(d);
  std::vector<Listed> jack;
  std::string current;
  AudioDeviceID currentId = kAudioDeviceUnknown;
  if (tb::core::AudioBackendEnabled("jack")) {
    for (const std::string& server : JackServersToOffer(*mJack, &current)) {
      auto kept = std::find_if(before.begin(), before.end(), [&](const Listed& d) { return d.jackServer == server; });
      jack.push_back(kept != before.end() ? *kept : Listed{mNextId++, JackDevice(mJack, server), server});
      // With the client on no server, currentId stays unknown: JACK servers may then be listed,
      // yet the default goes to another kind of device if ALSA's default or the null output is
      // there.
      if (server == current) currentId = jack.back().id;
    }
  }
  // Compares ids position by position, so a new order counts as a change too. Entries 1, 2
  // becoming 2, 5 have equal sizes but differ at the first place, and 1 moves to mFormer.
  bool changed = before.size() != jack.size() || currentId != mJackId;
  for (size_t i = 0; i < before.size(); ++i) {
    const bool offered = std::any_of(jack.begin(), jack.end(), [&](const Listed& d) { return d.id == before[i].id; });
    // Keeps the device alive: dropping the last reference would run JackOutput's destructor, which
    // stops its stream and gives up its ports.
    if (!offered) mFormer.push_back(before[i]);
    changed = changed || i >= jack.size() || jack[i].id != before[i].id;
  }
  mDevices = std::move(jack);
  mDevices.insert(mDevices.end(), others.begin(), others.end());
  mJackId = currentId;
  SetDefault();
  return changed;
}

AudioDeviceID DeviceList::Add(std::shared_ptr<AudioDevice> device) {
  const AudioDeviceID id = mNextId++;
  mDevices.push_back({id, std::move(device), {}});
  return id;
}

void DeviceList::Build() {
  if (!mListening) {
    mListening = true;
    mJack->AddListener(&SessionChanged, this);
  }
  for (auto& d : mDevices) mFormer.push_back(d);
  mDevices.clear();
  mJackId = mAlsaDefault = mNull = kAudioDeviceUnknown;
  AudioDeviceID alsaDefault = 0, null = 0;
  // Probing ALSA and connecting to JACK each wait on something else (the ALSA configuration and
  // devices, the JACK server): they run side by side, the list keeps its order.
  std::vector<std::shared_ptr<AudioDevice>> alsa;
  std::shared_ptr<AudioDevice> alsaDefaultDevice;
  std::thread alsaProbe;
  if (tb::core::AudioBackendEnabled("alsa")) {
    try {
      // The thread writes alsa and alsaDefaultDevice by reference; neither may be read before the
      // join below.
      alsaProbe = std::thread([&] { alsa = AlsaDevices(&alsaDefaultDevice); });
    } catch (const std::system_error&) {
      alsa = AlsaDevices(&alsaDefaultDevice);  // no thread to be had: one after the other
    }
  }
  // mDevices is empty at this point, so every server offered gets a new id. The default set in
  // there knows of JACK alone and is settled by the SetDefault at the end.
  RebuildJackEntries();
  if (alsaProbe.joinable()) alsaProbe.join();
  for (auto& d : alsa) {
    const AudioDeviceID id = Add(d);
    if (d == alsaDefaultDevice) alsaDefault = id;
  }
  if (tb::core::AudioBackendEnabled("null")) null = Add(NullDevice());
  if (mRegistered)
    for (const RegisteredBackend& backend : mRegistered())
      if (tb::core::AudioBackendEnabled(backend.name))
        for (auto& d : backend.devices()) Add(d);
  mAlsaDefault = alsaDefault;
  mNull = null;
  SetDefault();
  mBuilt = true;
}

// The lists are copied so that a callback may add or remove listeners; such a change counts from
// the next round.
void DeviceList::NotifyListChanged() {
  std::vector<Observer> observers;
  std::vector<HardwareListener> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    observers = mObservers;
    listeners = mHardwareListeners;
  }
  for (const Observer& o : observers) o.observer(o.context);
  for (const HardwareListener& l : listeners)
    if (l.property == kAudioHardwarePropertyDevices) l.proc(kAudioHardwarePropertyDevices, l.data);
}

void DeviceList::NotifyDeviceProperty(AudioDeviceID device, AudioDevicePropertyID property) {
  std::vector<DeviceListener> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    listeners = mDeviceListeners;
  }
  for (const DeviceListener& l : listeners)
    if (l.device == device && l.property == property) l.proc(device, 0, false, property, l.data);
}

void DeviceList::SessionChanged(jack::SessionEvent event, void* context) {
  static_cast<DeviceList*>(context)->JackChanged(event);
}

void DeviceList::JackChanged(jack::SessionEvent event) {
  using tb::jack::SessionEvent;
  if (event == SessionEvent::kLost || event == SessionEvent::kConnected || event == SessionEvent::kServersChanged) {
    bool changed;
    {
      std::lock_guard<std::recursive_mutex> lock(mMutex);
      // Before the first build has finished there are no entries to bring up to date.
      if (!mBuilt) return;
      changed = RebuildJackEntries();
    }
    // The client's server going or coming is told even where the entries stay as they were.
    if (changed || event != SessionEvent::kServersChanged) NotifyListChanged();
  } else if (event == SessionEvent::kBufferSizeChanged) {
    AudioDeviceID jack;
    {
      std::lock_guard<std::recursive_mutex> lock(mMutex);
      jack = mJackId;
    }
    // Only the server the client is on can report a new size; with the client on none, nobody is
    // told.
    if (jack) NotifyDeviceProperty(jack, kAudioDevicePropertyBufferFrameSize);
  }
}

void DeviceList::EnsureBuilt() {
  if (!mBuilt) Build();
}

std::shared_ptr<AudioDevice> DeviceList::Find(AudioDeviceID id) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  EnsureBuilt();
  for (auto& d : mDevices)
    if (d.id == id) return d.device;
  return nullptr;
}

AudioDeviceID DeviceList::DefaultOutput() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  EnsureBuilt();
  return mDefault;
}

AudioDeviceID DeviceList::NullOutput() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  EnsureBuilt();
  return mNull ? mNull : mDefault;
}

AudioDeviceID DeviceList::ListedNamed(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  EnsureBuilt();
  for (auto& d : mDevices) {
    std::string shown;
    if (d.device->Name(&shown) && shown == name) return d.id;
  }
  return kAudioDeviceUnknown;
}

std::vector<AudioDeviceID> DeviceList::Ids() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  EnsureBuilt();
  std::vector<AudioDeviceID> ids;
  for (const Listed& d : mDevices) ids.push_back(d.id);
  return ids;
}

// Needs no built list. A pair added twice is called twice, and one RemoveObserver takes both away.
void DeviceList::AddObserver(DeviceListObserver observer, void* context) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mObservers.push_back({observer, context});
}

void DeviceList::RemoveObserver(DeviceListObserver observer, void* context) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::erase_if(mObservers, [&](const Observer& o) { return o.observer == observer && o.context == context; });
}

void DeviceList::AddHardwareListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc,
                                     void* data) {
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // Built before the server is followed, because JackChanged ignores session events until there
    // is a list.
    EnsureBuilt();
    mHardwareListeners.push_back({property, proc, data});
  }
  // Someone wants to know when devices come and go: the JACK server is followed from now on.
  tb::process::EnableMainThreadHandoff();  // the event loop brings the news
  if (tb::core::AudioBackendEnabled("jack")) mJack->Follow();
}

// The data pointer is not compared: a proc added twice with different data is gone after one call.
bool DeviceList::RemoveHardwareListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return std::erase_if(mHardwareListeners,
                       [&](const HardwareListener& l) { return l.property == property && l.proc == proc; }) > 0;
}

void DeviceList::AddDeviceListener(AudioDeviceID device, AudioDevicePropertyID property,
                                   AudioDevicePropertyListenerProc proc, void* data) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mDeviceListeners.push_back({device, property, proc, data});
}

bool DeviceList::RemoveDeviceListener(AudioDeviceID device, AudioDevicePropertyID property,
                                      AudioDevicePropertyListenerProc proc) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return std::erase_if(mDeviceListeners, [&](const DeviceListener& l) {
           return l.device == device && l.property == property && l.proc == proc;
         }) > 0;
}

// The session is shut down first so that Build connects afresh. Every device gets a new id, even
// one that was listed before: with ids 1 to 3 in use, the first becomes 4. Device listeners keep
// the old id, so they have to be added again.
void DeviceList::Rebuild() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mJack->Shutdown();
  Build();
}

}  // namespace tb::hardware
