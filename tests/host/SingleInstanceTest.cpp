// The socket one Korvani listens on for the files of programs started after it: what is handed
// over arrives whole, a stale socket is taken over, and another user never gets through.
#include "host/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WaitFor;

class SingleInstanceTest : public ::testing::TestWithParam<bool> {
 protected:
  // With a runtime folder (a socket file), or without (the abstract namespace).
  void SetUp() override {
    chmod(mRuntime.path().c_str(), 0700);
    mRuntimeDir = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", GetParam() ? mRuntime.path().c_str() : nullptr);
  }
  // Gives paths from another thread while this one accepts, as the two programs do.
  SingleInstance::HandOver GiveWhileAccepting(SingleInstance& running, const std::vector<std::string>& paths,
                                              std::vector<std::vector<std::string>>* received) {
    std::atomic<int> result{-1};
    std::thread giver([&] {
      SingleInstance starting(Key());
      result = static_cast<int>(starting.Give(paths, 5));
    });
    EXPECT_TRUE(WaitFor(
        [&] {
          running.Accept([&](const std::vector<std::string>& got) { received->push_back(got); });
          return result >= 0;
        },
        10));
    giver.join();
    return static_cast<SingleInstance::HandOver>(result.load());
  }

  // Unique to the test: abstract sockets are shared by every process of the machine.
  std::string Key() const { return mRuntime.path(); }

  TempDir mRuntime;
  std::unique_ptr<ScopedEnv> mRuntimeDir;
};

TEST_P(SingleInstanceTest, FilesHandedOverArriveWholeAndInOrder) {
  SingleInstance running(Key());
  EXPECT_EQ(running.Give({"/a.mid"}, 1), SingleInstance::HandOver::kNone) << "no instance yet";
  ASSERT_TRUE(running.Listen()) << running.Describe();
  EXPECT_FALSE(SingleInstance(Key()).Listen()) << "one listener per key";
  EXPECT_TRUE(SingleInstance(Key()).AnotherRuns());
  EXPECT_FALSE(SingleInstance(Key() + "/other").AnotherRuns()) << "other settings, other instance";

  std::vector<std::vector<std::string>> received;
  const std::vector<std::string> paths{"/music/first song.mid", "/music/ä\nline.mid", std::string(3000, 'x')};
  EXPECT_EQ(GiveWhileAccepting(running, paths, &received), SingleInstance::HandOver::kTaken);
  EXPECT_EQ(GiveWhileAccepting(running, {}, &received), SingleInstance::HandOver::kTaken) << "no files: raise";
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], paths);
  EXPECT_TRUE(received[1].empty());
}

TEST_P(SingleInstanceTest, AProbeIsNoHandOver) {
  SingleInstance running(Key());
  ASSERT_TRUE(running.Listen());
  EXPECT_TRUE(SingleInstance(Key()).AnotherRuns());  // connects and goes
  int calls = 0;
  running.Accept([&](const std::vector<std::string>&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST_P(SingleInstanceTest, AnotherUserNeverReachesTheInstance) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  SingleInstance running(Key());
  ASSERT_TRUE(running.Listen());
  const std::string address = running.Describe();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // Straight at the running one's address, as a stranger who knows it would.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (address[0] == '@') {
      memcpy(to.sun_path + 1, address.c_str() + 1, address.size() - 1);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    } else {
      memcpy(to.sun_path, address.c_str(), address.size() + 1);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) _exit(0);  // not even that
    const char message[] = "korvani-open\0/stranger.mid";
    if (write(fd, message, sizeof message) < 0) _exit(4);
    shutdown(fd, SHUT_WR);
    char answer[8] = {};
    _exit(read(fd, answer, sizeof answer) > 0 ? 1 : 0);
  }
  int status = 0;
  int calls = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        running.Accept([&](const std::vector<std::string>&) { ++calls; });
        return waitpid(child, &status, WNOHANG) == child;
      },
      10));
  EXPECT_EQ(calls, 0) << "a stranger's files were taken";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the stranger got an answer";
}

INSTANTIATE_TEST_SUITE_P(Sockets, SingleInstanceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "RuntimeFolder" : "AbstractNamespace");
                         });

TEST(SingleInstanceStaleTest, ASocketFileLeftByAnEndedProgramIsTakenOver) {
  TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().c_str());
  {
    // A listener that goes without removing its file, as a killed program does.
    SingleInstance ended("key");
    ASSERT_TRUE(ended.Listen());
    const std::string path = ended.Describe();
    ASSERT_EQ(link(path.c_str(), (path + ".kept").c_str()), 0);
  }
  struct stat info {};
  const std::string path = SingleInstance("key").Describe();
  ASSERT_EQ(rename((path + ".kept").c_str(), path.c_str()), 0);
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  SingleInstance next("key");
  EXPECT_EQ(next.Give({"/a.mid"}, 1), SingleInstance::HandOver::kNone);
  EXPECT_TRUE(next.Listen());
  EXPECT_TRUE(SingleInstance("key").AnotherRuns());
}

}  // namespace
