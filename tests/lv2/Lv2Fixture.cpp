/*
 * Finds music device components by name, opens one as a unit that renders offline, and writes LV2
 * bundles that describe test plug-ins. A description found in the component registry goes to Unit,
 * which sets rate and block size before it initialises. Its renders share one pair of channel
 * buffers and one sample clock, so each call continues the same timeline and overwrites the last
 * block. The bundle writers need no unit: each puts a whole manifest into a subfolder of its own,
 * complete once the function returns and its stream closes.
 */
#include "Lv2Fixture.h"

#include <filesystem>
#include <fstream>

#include <array>

#include "support/Utf8.h"

namespace lv2test {

std::vector<std::string> InstrumentNames() {
  std::vector<std::string> names;
  // Zero subtype and manufacturer are wildcards, so the search matches on the type alone; passing
  // the last hit back in resumes after it.
  ComponentDescription looking{kAudioUnitType_MusicDevice, 0, 0, 0, 0};
  for (Component c = FindNextComponent(nullptr, &looking); c; c = FindNextComponent(c, &looking)) {
    CFStringRef name = nullptr;
    CopyComponentName(c, &name);
    names.push_back(testsupport::TakeUtf8(name));
  }
  return names;
}

// The first match in registry order wins when two components share a name.
ComponentDescription FindInstrument(const std::string& name) {
  ComponentDescription looking{kAudioUnitType_MusicDevice, 0, 0, 0, 0};
  for (Component c = FindNextComponent(nullptr, &looking); c; c = FindNextComponent(c, &looking)) {
    CFStringRef text = nullptr;
    CopyComponentName(c, &text);
    if (testsupport::TakeUtf8(text) == name) {
      // The search description holds only the type, so the component's own full description is
      // fetched for the caller.
      ComponentDescription d{};
      GetComponentInfo(c, &d, nullptr, nullptr, nullptr);
      return d;
    }
  }
  return {};
}

// Nothing is thrown or reported on failure: callers must test the object before using it. With
// initialize false the unit is only opened and configured, which lets a test set properties first
// and call AudioUnitInitialize itself.
Unit::Unit(const ComponentDescription& description, bool initialize) {
  ComponentDescription d = description;
  Component c = FindNextComponent(nullptr, &d);
  if (!c || OpenAComponent(c, &mUnit) != noErr) return;
  const Float64 rate = kRate;
  const UInt32 frames = kBlock;
  // Rate and maximum slice are set before initialising, because a unit sizes its resources from
  // them at that point.
  AudioUnitSetProperty(mUnit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, sizeof rate);
  AudioUnitSetProperty(mUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames,
                       sizeof frames);
  // A unit that fails to initialise is closed here and cleared, so that the bool test is false and
  // the destructor doesn't close it a second time.
  if (initialize && AudioUnitInitialize(mUnit) != noErr) {
    CloseComponent(mUnit);
    mUnit = nullptr;
  }
}

Unit::~Unit() {
  if (mUnit) CloseComponent(mUnit);
}

OSStatus Unit::RenderBlock() {
  // AudioBufferList ends in an array of one AudioBuffer, so room for one more is added to hold the
  // second channel.
  std::array<Byte, sizeof(AudioBufferList) + sizeof(AudioBuffer)> storage{};
  auto* buffers = reinterpret_cast<AudioBufferList*>(storage.data());
  buffers->mNumberBuffers = 2;
  // The channels are not interleaved: each buffer carries one channel of 256 floats, 1024 bytes.
  buffers->mBuffers[0] = {1, sizeof mLeft, mLeft};
  (&buffers->mBuffers[0])[1] = {1, sizeof mRight, mRight};
  AudioTimeStamp time{};
  time.mSampleTime = mSampleTime;
  time.mFlags = kAudioTimeStampSampleTimeValid;
  AudioUnitRenderActionFlags flags = 0;
  // The clock moves on whether or not the render succeeds; successive calls are stamped 0, 256,
  // 512 and so on.
  mSampleTime += kBlock;
  return AudioUnitRender(mUnit, &flags, &time, 0, kBlock, buffers);
}

// Renders whole blocks and trims the copy. Render(300) runs two blocks, returns 300 frames and
// drops the other 212, so the next call starts at frame 512, not 300. Zero frames renders nothing.
// A failed block fails the test but doesn't stop the loop.
std::vector<float> Unit::Render(size_t frames) {
  std::vector<float> left;
  while (left.size() < frames) {
    EXPECT_EQ(RenderBlock(), noErr);
    left.insert(left.end(), mLeft, mLeft + kBlock);
  }
  left.resize(frames);
  return left;
}

std::vector<float> Unit::PlayNote(UInt8 note, UInt8 velocity, size_t onFrames, size_t frames) {
  MusicDeviceMIDIEvent(mUnit, 0x90, note, velocity, 0);
  std::vector<float> sound = Render(onFrames);
  // The note off takes effect with the next block rendered. When frames is not above onFrames,
  // that block belongs to a later call and the result still has onFrames frames.
  MusicDeviceMIDIEvent(mUnit, 0x80, note, 0, 0);
  if (frames > onFrames) {
    std::vector<float> rest = Render(frames - onFrames);
    sound.insert(sound.end(), rest.begin(), rest.end());
  }
  return sound;
}

std::vector<Parameter> Parameters(AudioUnit unit) {
  std::vector<Parameter> parameters;
  UInt32 size = 0;
  // The list's size in bytes is asked for first, to size the vector that receives the identifiers.
  if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr) !=
      noErr)
    return parameters;
  std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
  if (ids.empty()) return parameters;
  AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size);
  for (AudioUnitParameterID id : ids) {
    Parameter p{id, {}, ""};
    UInt32 infoSize = sizeof p.info;
    // The parameter's identifier goes in the element argument. One whose info can't be read is
    // left out, so the result may be shorter than the list.
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &p.info, &infoSize) !=
        noErr)
      continue;
    p.name = p.info.name;
    if (p.info.cfNameString) CFRelease(p.info.cfNameString);
    // Cleared after the release, because copies of the Parameter outlive the string; name keeps
    // the text.
    p.info.cfNameString = nullptr;
    parameters.push_back(p);
  }
  return parameters;
}

// The pointer refers into the caller's vector and is valid only while that vector lives unchanged.
// Null when no name matches.
const Parameter* ParameterNamed(const std::vector<Parameter>& parameters, const std::string& name) {
  for (const Parameter& p : parameters)
    if (p.name == name) return &p;
  return nullptr;
}

void WriteEchoBundle(const std::string& folder, const std::string& uiUri, bool timePosition) {
  const std::string bundle = folder + "/echo.lv2";
  std::filesystem::create_directories(bundle);
  std::ofstream manifest(bundle + "/manifest.ttl");
  manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
              "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
              "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
              "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
              "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
              "<urn:korvani:test:echo> a lv2:Plugin , lv2:InstrumentPlugin ;\n"
              "  doap:name \"Korvani Echo\" ; lv2:binary <file://" LV2_ECHO_PLUGIN
              "> ;\n"
              "  lv2:requiredFeature urid:map ;\n"
              "  lv2:port [ a lv2:InputPort , atom:AtomPort ; atom:bufferType atom:Sequence ;\n"
              "    atom:supports midi:MidiEvent"
           << (timePosition ? " , time:Position" : "")
           << " ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
              "  [ a lv2:OutputPort , atom:AtomPort ; atom:bufferType atom:Sequence ;\n"
              "    atom:supports midi:MidiEvent ; lv2:index 1 ; lv2:symbol \"notify\" ; lv2:name \"Notify\" ] ,\n"
              "  [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 2 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";
  // A second statement about the same subject, possible because the text above already ended its
  // own with a full stop.
  if (!uiUri.empty()) manifest << "<urn:korvani:test:echo> ui:ui <" << uiUri << "> .\n";
}

void WriteFaultyBundle(const std::string& folder) {
  const std::string bundle = folder + "/faulty.lv2";
  std::filesystem::create_directories(bundle);
  std::ofstream manifest(bundle + "/manifest.ttl");
  manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
              "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
              "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n";
  // Both plug-ins name the same binary, so only the URI tells them apart.
  for (const char* name : {"abort", "hang"}) {
    manifest << "<urn:korvani:test:" << name << "> a lv2:Plugin , lv2:InstrumentPlugin ;\n"
             << "  doap:name \"Korvani " << (name[0] == 'a' ? "Abort" : "Hang")
             << "\" ; lv2:binary <file://" LV2_FAULTY_PLUGIN
                "> ;\n"
                "  lv2:port [ a lv2:InputPort , atom:AtomPort ; atom:bufferType atom:Sequence ;\n"
                "    atom:supports midi:MidiEvent ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
                "  [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";
  }
}

void WriteManyPortsBundle(const std::string& folder, int ports) {
  const std::string bundle = folder + "/many.lv2";
  std::filesystem::create_directories(bundle);
  std::ofstream manifest(bundle + "/manifest.ttl");
  manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
              "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
              "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
              "<urn:korvani:test:many> a lv2:Plugin , lv2:InstrumentPlugin ;\n"
              "  doap:name \"Korvani Many Ports\" ; lv2:binary <file://" LV2_FAULTY_PLUGIN
              "> ;\n"
              "  lv2:port [ a lv2:InputPort , atom:AtomPort ; atom:bufferType atom:Sequence ;\n"
              "    atom:supports midi:MidiEvent ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
              "  [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\" ]";
  // Each port brings its own leading comma and the closing full stop follows the loop, so the list
  // is well formed even for zero ports. Indices start at 2, after the MIDI input and the audio
  // output: three ports get 2, 3 and 4, with symbols p0 to p2.
  for (int i = 0; i < ports; ++i)
    manifest << " ,\n  [ a lv2:InputPort , lv2:ControlPort ; lv2:index " << i + 2 << " ; lv2:symbol \"p" << i
             << "\" ; lv2:name \"Parameter " << i << "\" ; lv2:default 0.5 ; lv2:minimum 0 ; lv2:maximum 1 ]";
  manifest << " .\n";
}

}  // namespace lv2test
