// The editor window's title names the JACK client when the server gave it another name than
// "korvani": a second instance, or a name asked for on the command line.
#include <jack/jack.h>

#include "HostFixture.h"
#include "backends/Backends.h"
#include "support/JackServer.h"
#include "support/Utf8.h"
#include "support/WaitFor.h"

namespace hosttest {
namespace {

struct TitleRow {
  const char* name;
  const char* askedName;  // null: the default
  bool anotherKorvaniRuns;
  std::string title;
};

void PrintTo(const TitleRow& row, std::ostream* out) { *out << row.name; }

class WindowTitleTest : public HostTest, public ::testing::WithParamInterface<TitleRow> {
 protected:
  void TearDown() override {
    tb::backends::ProcessJack()->Shutdown();
    TBAudioHardwareSetClientName(nullptr);
    mServer.reset();
  }
  std::unique_ptr<testsupport::JackServer> mServer;
};

TEST_P(WindowTitleTest, CarriesTheJackClientNameTheServerGave) {
  if (!testsupport::JackServer::Available()) GTEST_SKIP() << "jackd is not installed";
  const TitleRow& row = GetParam();
  mServer = testsupport::JackServer::Start();
  ASSERT_TRUE(mServer);
  if (row.anotherKorvaniRuns) {
    // Another process: closing a second client of this process after the session's can hang
    // inside libjack.
    ASSERT_GT(mServer->SpawnClient({"jack_midiseq", "korvani", "24000", "0", "60", "4000"}, "korvani:out"), 0);
  }
  TBAudioHardwareSetClientName(row.askedName);
  ProbeHost* host = StartHost();
  {
    // The host's output stays on the test device; the JACK client opens as the program's does.
    testsupport::ScopedEnv jack("KORVANI_AUDIO_BACKENDS", "jack");
    // A loaded machine may refuse the first connection to a server that has just started.
    ASSERT_TRUE(testsupport::WaitFor([] { return tb::backends::ProcessJack()->Get() != nullptr; }, 60));
  }
  host->ShowJackClientNameInTitle();
  CFStringRef title = nullptr;
  ASSERT_EQ(CopyWindowTitleAsCFString(host->Editor()->mEditWindow->GetWindowRef(), &title), noErr);
  EXPECT_EQ(testsupport::TakeUtf8(title), row.title);
}

INSTANTIATE_TEST_SUITE_P(Names, WindowTitleTest,
                         ::testing::Values(TitleRow{"TheOnlyKorvani", nullptr, false, "Korvani"},
                                           TitleRow{"ASecondKorvani", nullptr, true, "korvani-01 — Korvani"},
                                           TitleRow{"ANameAskedFor", "synth-two", false, "synth-two — Korvani"}),
                         [](const ::testing::TestParamInfo<TitleRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hosttest
