// The output device (menu 2) and the buffer size (menu 3): the list of output-capable devices,
// the device played on, the size asked of it, the moves between JACK servers, and the devices
// followed while the program runs, with the notices that tell the user what changed. Main
// thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolbox/AudioHardware.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Menus.h"

class OutputSelector {
 public:
  // What the selector needs of its host: the output unit (its status when it cannot be had),
  // the instrument put in again with the size now asked (true when it was), and a notice.
  struct Host {
    std::function<OSStatus(AudioUnit*)> outputUnit;
    std::function<bool()> reselect;
    std::function<void(const std::string&)> notice;
  };

  explicit OutputSelector(Host host);
  OutputSelector(const OutputSelector&) = delete;
  OutputSelector& operator=(const OutputSelector&) = delete;

  // Lists the devices into menu 2, makes the stored one current, applies the stored buffer
  // size, and from then on follows the devices.
  void BuildDeviceMenu();
  // Before the graph first starts: the output unit takes the stored device when it is listed,
  // so that the start plays there at once and shows no outputs anywhere else meanwhile.
  void TakeStoredDevice();
  // Number of entries of the device list (0 before the device menu is first built).
  UInt32 DeviceListCount() const { return static_cast<UInt32>(mDevices.size()); }
  // Entry i of the device list; the caller passes i < DeviceListCount().
  AudioDeviceID DeviceListEntry(UInt32 index) const { return mDevices[index]; }
  OSStatus SetOutputDevice(UInt32 index);
  // The output unit's current device, or 0 when it cannot be had.
  AudioDeviceID GetOutputDevice() const;
  void CheckDeviceMenu(MenuRef menu) const;
  void CheckBufferMenu(MenuRef menu) const;
  // The devices changed (a JACK server went away or came): menu 2 is built again, the stored
  // device taken when it is there, and what changed is told.
  void DeviceListChanged();
  // The current device's buffer size changed (another program may have changed it): menu 3
  // checks the size the device runs at.
  void DeviceBufferSizeChanged();
  // Applies the asked size to the device, or, on a device shared with other programs when the
  // user chose no size, takes the device's own size (the selection's step for the buffer size).
  void ApplyBufferSize(AudioDeviceID device);

  // The menu commands: device i chosen, a size of n frames chosen.
  bool HandleDeviceCommand(UInt32 index);
  void HandleBufferCommand(UInt32 frames);

  // The size asked of the device (the size it runs at, once it told).
  UInt32 BufferFrames() const { return mBufferFrames; }
  // Asks this size of the device at the next selection.
  void SetBufferFrames(UInt32 frames) { mBufferFrames = frames; }

 private:
  static OSStatus DevicesChanged(AudioHardwarePropertyID, void* selector);
  static OSStatus BufferSizeChanged(AudioDeviceID, UInt32, Boolean, AudioDevicePropertyID, void* selector);
  void FillDeviceMenu(MenuRef menu) const;
  bool BufferSizeChosen() const;
  void ApplyStoredBufferSize();
  void TellWhatChanged(const std::string& before);
  void FollowStoredDevice();

  Host mHost;
  // Output-capable devices, in hardware order; entry i is item i + 1 of menu 2 and command 100 + i.
  std::vector<AudioDeviceID> mDevices;
  UInt32 mBufferFrames;
  // True once the user chose a buffer size (or one is stored): only then is a shared device's
  // size changed.
  bool mBufferFramesChosen = false;
  bool mFollowingDevices = false;  // the device-list listener is installed
  // The device whose buffer size the selector listens to, and the name of the device it last
  // played on (to tell what changed).
  AudioDeviceID mListenedDevice = 0;
  std::string mPlayingOn;
  std::string mGoneDevice;  // the device that went away under the program, until it is back
};
