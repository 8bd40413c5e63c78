/*
 * Turns device descriptions into JSON and publishes it through two scoped environment variables.
 * The list constructor delegates to the JSON one. Both variables are set as members before the
 * constructor body resets the audio hardware, so the reset comes after the new declaration is in
 * place.
 */
#include "support/TestDevices.h"

namespace testsupport {

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string JsonList(const std::vector<unsigned>& values) {
  std::string out = "[";
  // The comma goes before every value but the first: 2 and 4 give [2,4], and no values give [].
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

}  // namespace

TestDevices::TestDevices(const std::string& json)
    : mBackends("KORVANI_AUDIO_BACKENDS", "test"), mDevices("KORVANI_TEST_AUDIO_DEVICES", json.c_str()) {
  TBResetAudioHardware();
}

TestDevices::TestDevices(const std::vector<TestDevice>& devices) : TestDevices(Json(devices)) {}

std::string TestDevices::Json(const std::vector<TestDevice>& devices) {
  std::string out = "[";
  for (size_t i = 0; i < devices.size(); ++i) {
    const TestDevice& d = devices[i];
    out += i ? "," : "";
    out += "{";
    out += d.name.empty() ? std::string("\"nameless\":true,") : "\"name\":" + JsonString(d.name) + ",";
    out += "\"outputs\":" + JsonList(d.outputs) + ",\"inputs\":" + JsonList(d.inputs) +
           ",\"refuse\":" + JsonList(d.refusedBufferSizes) + "}";
  }
  return out + "]";
}

}  // namespace testsupport
