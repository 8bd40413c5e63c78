// Failures the user must hear of: the process ends with a clear sentence and a non-zero status.
#include "HostFixture.h"

namespace hosttest {
namespace {

class HostFailureTest : public HostTest {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HostFailureTest, NoInstrumentEndsTheProcessWithAMessageNamingWhereItLooked) {
  UseComponents(mConfig.path());
  EXPECT_EXIT((new ProbeHost)->Start({}), ::testing::ExitedWithCode(1),
              // The child runs the test again, in a folder of its own.
              "instrument \\(component 'aumu'/'Kwvp'/'Kwv0'\\) is not installed; it looked in /tmp/korvani-test-");
}

TEST_F(HostFailureTest, AFailingCommandIsReportedAndTheHostGoesOn) {
  ProbeHost* host = StartHost();
  // Once the graph is gone from under the host, a re-selection fails part-way.
  AUGraph graph = host->Instrument().Graph();
  AUNode oldNode = host->Instrument().UnitNode();
  AUGraphStop(graph);
  AUGraphRemoveNode(graph, host->Instrument().OutputNode());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host->HandleCommand(1256)) << "handled: reported to the user";
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Changing the buffer size to 256 frames failed: "), std::string::npos) << said;
  EXPECT_EQ(host->Instrument().Unit(), nullptr) << "nothing names an instrument that left the graph";
  EXPECT_NE(host->Instrument().UnitNode(), oldNode);
  EXPECT_EQ(host->HandleCommand(kHICommandQuit), false) << "quit still works";
}

}  // namespace
}  // namespace hosttest
