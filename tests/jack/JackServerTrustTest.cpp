// Only the user's own JACK servers: a socket under one of the user's server names that another
// user planted (or that another user's process listens on) is neither listed nor connected to,
// and is named once on standard error; the checks of a socket, case by case.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jack/JackConnection.h"
#include "jack/JackServers.h"
#include "support/TempDir.h"
#include "toolbox/testing/TestingUI.h"

namespace {

using tb::jack::ServerTrusted;
using tb::jack::SocketRefusal;

// Checks which unix sockets count as the user's own JACK servers. The first test hands
// SocketRefusal a path and a copy of the kernel's socket table, and gets back a reason or an empty
// string. The fixture's tests bind sockets where ServerSocket says a server's would be, give the
// file or the listening process to another uid, and then ask the listing, ServerTrusted or a
// JackConnection. Captured standard error shows how often each refusal was told.
constexpr uid_t kOtherUid = 4242;  // no account needed: root may give a file to any uid

std::string SocketTable() {
  std::ifstream in("/proc/net/unix");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A unix socket bound at path, listening unless said otherwise; closed and removed at the end.
class Socket {
 public:
  explicit Socket(const std::string& path, bool listening = true) : mPath(path) {
    // A file left at this path by an earlier run would make bind fail.
    unlink(path.c_str());
    mFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array, which was zeroed above, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path << ": " << strerror(errno);
    if (listening) {
      EXPECT_EQ(listen(mFd, 8), 0);
    }
  }
  // Closing a bound unix socket leaves its file behind, so the file is removed separately.
  ~Socket() {
    close(mFd);
    unlink(mPath.c_str());
  }
  // A copy would close the descriptor and remove the file a second time.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Whether anyone has connected to it (a connection waits to be accepted).
  bool Connected() const {
    // A zero timeout only looks. Nothing here accepts, so a connection made earlier still shows.
    pollfd p{mFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
  int mFd = -1;
};

// For uid 0 the name "a" gives /dev/shm/jack_a_0_0.
std::string ServerSocket(const std::string& name) {
  return "/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0";
}

bool Listed(const std::string& name) {
  const std::vector<std::string> running = tb::jack::RunningServers();
  return std::find(running.begin(), running.end(), name) != running.end();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(JackServerTrustTest, ASocketCountsOnlyWhenItAndItsFolderAreTheUsersAndItListens) {
  testsupport::TempDir dir;
  const uid_t me = getuid();
  const bool root = geteuid() == 0;
  auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = dir.path() + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask: with 022, 0777 would become 0755 and the open folder would
    // not be open. chmod sets it exactly.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  // In a sticky folder only the owner of a file or of the folder, or root, may replace the file.
  // That is why inSticky counts and inOpen does not.
  const std::string own = folder("own", 0700), open = folder("open", 0777), sticky = folder("sticky", 01777),
                    theirs = folder("theirs", 0755);
  Socket good(own + "/s"), quiet(own + "/quiet", false), inOpen(open + "/s"), inSticky(sticky + "/s"),
      planted(own + "/planted"), inTheirs(theirs + "/s");
  ASSERT_EQ(symlink(good.path().c_str(), (own + "/link").c_str()), 0);
  dir.WriteFile("own/file", "");
  if (root) {
    ASSERT_EQ(chown(planted.path().c_str(), kOtherUid, kOtherUid), 0);
    // Only the folder changes hands; the socket in it stays the user's, so the refusal must come
    // from the folder.
    ASSERT_EQ(chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
  }
  // Read once all the sockets are bound, or the table would lack them.
  const std::string table = SocketTable();
  const struct {
    std::string path, refusal;  // empty: it counts
    bool needsRoot;
  } cases[] = {
      {good.path(), "", false},
      {inSticky.path(), "", false},
      {quiet.path(), "no server listens", false},
      {own + "/link", "symbolic link", false},
      {own + "/file", "not a socket", false},
      {own + "/missing", "not there", false},
      {inOpen.path(), "others may replace it", false},
      {planted.path(), "belongs to another user (uid 4242)", true},
      {inTheirs.path(), "its folder belongs to another user", true},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && !root) {
      std::printf("skipped %s: only root can give a file to another uid\n", c.path.c_str());
      continue;
    }
    const std::string why = SocketRefusal(c.path, me, table);
    if (c.refusal.empty()) {
      EXPECT_EQ(why, "") << c.path;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.path << ": " << why;
    }
  }
}

class PlantedSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "planting a socket as another user needs root (chown to another uid)";
  }
  // The process id keeps runs side by side apart. Neither name contains the other, so Count tells
  // their messages apart.
  const std::string mName = "planted-" + std::to_string(getpid());
  const std::string mDefault = "planted-default-" + std::to_string(getpid());
};

TEST_F(PlantedSocketTest, AnotherUsersSocketsUnderTheUsersServerNamesAreNeitherListedNorConnectedTo) {
  Socket named(ServerSocket(mName)), byDefault(ServerSocket(mDefault));
  for (const Socket* s : {&named, &byDefault}) ASSERT_EQ(chown(s->path().c_str(), kOtherUid, kOtherUid), 0);
  testsupport::ScopedEnv defaultServer("JACK_DEFAULT_SERVER", mDefault.c_str());

  // Capturing starts before the first question: a refusal is told once, and a later start would
  // miss it.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Listed(mName));
  EXPECT_FALSE(Listed(mDefault));
  EXPECT_FALSE(ServerTrusted(mName));
  EXPECT_FALSE(ServerTrusted(""));  // JACK's default: JACK_DEFAULT_SERVER
  std::shared_ptr<tb::jack::JackConnection> jack = tb::jack::JackConnection::Create();
  EXPECT_EQ(jack->Get(), nullptr);
  EXPECT_FALSE(jack->MoveTo(mName));
  // Followed, the search for a lost server tries four times a second, and the listing once.
  jack->Follow();
  // At four looks a second, 1300 ms allows about five, each a chance to repeat the message that
  // must appear once.
  TBProcessEvents(1300);
  EXPECT_FALSE(jack->MoveTo(mName));
  // The connection goes before the capture ends, so whatever it prints until then is counted too.
  jack.reset();
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(named.Connected()) << "the planted socket was connected to";
  EXPECT_FALSE(byDefault.Connected()) << "the planted socket under the default name was connected to";
  EXPECT_EQ(Count(said, named.path()), 1u) << said;
  EXPECT_EQ(Count(said, byDefault.path()), 1u) << said;
  EXPECT_NE(said.find("belongs to another user"), std::string::npos) << said;
}

// The file may be the user's while the process listening on it runs as someone else: its
// credentials tell (SO_PEERCRED), and the probe is all that connects.
TEST_F(PlantedSocketTest, ASocketOfTheUsersWhoseListenerRunsAsAnotherUserIsRefused) {
  const std::string path = ServerSocket(mName);
  unlink(path.c_str());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // _exit leaves without running the test program's exit handlers in the child.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
    // The order matters: bind comes first so that the file is the user's, and listen comes last
    // because Linux takes the credentials SO_PEERCRED reports at that call. The group changes
    // before the user, since after setuid the right to change it is gone.
    if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(2);
    if (listen(fd, 8) != 0) _exit(3);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(4);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that exits early makes read return 0 instead of
  // blocking for ever.
  close(ready[1]);
  char byte = 0;
  const bool listening = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  // A failure is only remembered here and asserted at the end: ASSERT returns at once and would
  // skip the killing of the child and the removal of the file.
  if (listening) {
    // The checks of the file alone find nothing wrong, so the refusal below must come from the
    // listener's credentials.
    EXPECT_EQ(SocketRefusal(path, getuid(), SocketTable()), "") << "the file is the user's";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ServerTrusted(mName));
    EXPECT_FALSE(ServerTrusted(mName));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(said, "runs as another user (uid 4242)"), 1u) << said;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  unlink(path.c_str());
  ASSERT_TRUE(listening) << "the child could not listen";
}

}  // namespace
