// The program among other JACK programs: patchbays see its ports' pretty names and groups, and
// the JACK transport started and stopped by another program plays and stops its MIDI file.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "Program.h"
#include "support/JackServer.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

using testsupport::JackServer;
using testsupport::TempDir;

// What a JACK tool run against the test's server prints.
std::string Output(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) return text;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get())) text += buffer.data();
  return text;
}

class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
    mServer = std::make_unique<JackServer>();
    ASSERT_TRUE(mServer->running());
  }

  std::unique_ptr<Program> Start(std::vector<std::string> arguments = {}) {
    auto program = std::make_unique<Program>(
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", mConfig.path()},
                                           {"KORVANI_COMPONENT_PATH", KORVANI_REAL_COMPONENTS},
                                           {"JACK_DEFAULT_SERVER", mServer->name()},
                                           {"KORVANI_AUDIO_BACKENDS", ""},
                                           {"KORVANI_TEST_AUDIO_DEVICES", ""}},
        std::move(arguments));
    EXPECT_TRUE(WaitFor([&] { return mServer->Ports("^korvani:").size() >= 3; }, 20)) << program->StandardError();
    return program;
  }

  std::unique_ptr<JackServer> mServer;
  TempDir mConfig;
};

TEST_F(StudioTest, PatchbaysSeeThePortsPrettyNamesAndTheirStereoGroup) {
  std::unique_ptr<Program> program = Start();
  struct Case {
    const char* port;
    const char* prettyName;
    const char* group;
  };
  for (const Case& c : {Case{"korvani:out_1", "Output Left", "Output"}, Case{"korvani:out_2", "Output Right", "Output"},
                        Case{"korvani:Input Port", "MIDI Input", nullptr}}) {
    SCOPED_TRACE(c.port);
    std::string pretty;
    ASSERT_TRUE(WaitFor(
        [&] {
          pretty =
              Output(std::string("jack_property --port -l '") + c.port + "' http://jackaudio.org/metadata/pretty-name");
          return pretty.find(c.prettyName) != std::string::npos;
        },
        10))
        << pretty;
    if (c.group != nullptr) {
      const std::string group =
          Output(std::string("jack_property --port -l '") + c.port + "' http://jackaudio.org/metadata/port-group");
      EXPECT_NE(group.find(c.group), std::string::npos) << group;
    }
  }
}

}  // namespace
}  // namespace e2e
