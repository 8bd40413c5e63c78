// Discovery of component libraries on the search path, and the life of instances.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/Utf8.h"
#include "toolbox/AudioUnit.h"
#include "toolbox/Components.h"

namespace {

using testsupport::ScopedEnv;

// Points the component search at folders of prepared libraries, then checks which components are
// listed, in what order, and what the scan writes to standard error. Most tests go through Use(),
// which sets the path variable, rescans and keeps the captured text in errors; Found() then walks
// the resulting list and returns names. That list belongs to the whole process, so TearDown
// restores the environment and scans again. Other tests cover the default folders, a library that
// kills the scanning process, and instances used after they were closed.
const std::string kRoot = KWV_COMPONENTS_DIR;
// The last two zeros are flags and mask; with an empty mask a component's flags play no part in
// the match.
ComponentDescription kInstrumentIdentity{'aumu', 'Kwvp', 'Kwv0', 0, 0};

// A failed name lookup gives an empty string, which Found() would still list as an entry.
std::string NameOf(Component c) {
  CFStringRef name = nullptr;
  if (CopyComponentName(c, &name) != noErr) return "";
  return testsupport::TakeUtf8(name);
}

// Names of the matching components from libraries (in-process test components left out).
std::vector<std::string> Found(ComponentDescription looking) {
  std::vector<std::string> names;
  // Null starts at the front of the list, and each match passed back in continues behind itself.
  // The rfind from position 0 is a prefix test: only names that begin with "In-process" are
  // dropped.
  for (Component c = FindNextComponent(nullptr, &looking); c; c = FindNextComponent(c, &looking))
    if (NameOf(c).rfind("In-process", 0) != 0) names.push_back(NameOf(c));
  return names;
}

// Captures what the scan writes on standard error.
std::string RescanCapturingErrors() {
  // Pushes out earlier buffered text first, so that only the scan's own output ends up in the
  // capture.
  fflush(stderr);
  testing::internal::CaptureStderr();
  TBRescanComponents();
  fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". Counting "\n" gives the number of warning lines.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ComponentSearchTest : public ::testing::Test {
 protected:
  void Use(const std::string& path) {
    env.reset();  // restore first, or the old one's restore would undo the new value
    env = std::make_unique<ScopedEnv>("KORVANI_COMPONENT_PATH", path.c_str());
    // Replaced on each call, so errors speaks only of the latest scan.
    errors = RescanCapturingErrors();
  }
  void TearDown() override {
    // The old path must be back before the rescan, or the test's folders would stay listed.
    env.reset();
    TBRescanComponents();
  }
  std::unique_ptr<ScopedEnv> env;
  std::string errors;
};

TEST_F(ComponentSearchTest, TwoFoldersListInPathOrderAndTheFirstIsFound) {
  Use(kRoot + "/first:" + kRoot + "/second");
  EXPECT_EQ(CountComponents(&kInstrumentIdentity), 2);
  EXPECT_EQ(Found(kInstrumentIdentity), (std::vector<std::string>{"Test Instrument A", "Test Instrument B"}));
  Use(kRoot + "/second:" + kRoot + "/first");
  EXPECT_EQ(Found(kInstrumentIdentity), (std::vector<std::string>{"Test Instrument B", "Test Instrument A"}));
  EXPECT_TRUE(errors.empty()) << errors;

  ComponentDescription info{};
  // The second folder now leads the path, so the first match is Test Instrument B.
  Component first = FindNextComponent(nullptr, &kInstrumentIdentity);
  ASSERT_EQ(GetComponentInfo(first, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(info.componentType, 'aumu');
  EXPECT_EQ(info.componentSubType, 'Kwvp');
  EXPECT_EQ(info.componentFlags, 2u);  // B's own flags, not the search description's
}

TEST_F(ComponentSearchTest, BuiltInsComeFirstAndWildcardsMatch) {
  Use(kRoot + "/first");
  // Zero fields match anything, so the first hit is simply the head of the list: a built-in output
  // unit, ahead of what the folder supplies.
  ComponentDescription any{};
  Component c = FindNextComponent(nullptr, &any);
  ComponentDescription info{};
  ASSERT_EQ(GetComponentInfo(c, &info, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(info.componentType, 'auou');
  EXPECT_EQ(info.componentSubType, 'ahal');

  ComponentDescription allKwv0{'aumu', 0, 'Kwv0', 0, 0};
  EXPECT_EQ(Found(allKwv0), (std::vector<std::string>{"Test Instrument A", "Test Instrument A2"}));
  // Flags are compared under the mask only.
  ComponentDescription flagged{'aumu', 0, 'Kwv0', 1, 1};
  EXPECT_EQ(Found(flagged), (std::vector<std::string>{"Test Instrument A"}));
  // Mask 0 compares no bits, so the 1 in the flags is ignored and both A and A2 match; under mask
  // 1 only A did.
  ComponentDescription unmasked{'aumu', 0, 'Kwv0', 1, 0};
  EXPECT_EQ(Found(unmasked).size(), 2u);
}

TEST_F(ComponentSearchTest, BrokenLibrariesAreSkippedWithOneWarningEach) {
  // The broken folder comes first, so finding Test Instrument A shows that the scan carries on
  // past every failure.
  Use(kRoot + "/broken:" + kRoot + "/first");
  EXPECT_EQ(Found(kInstrumentIdentity), (std::vector<std::string>{"Test Instrument A"}));
  ComponentDescription effect{'aufx', 'Kwfx', 'Kwv0', 0, 0};
  EXPECT_EQ(CountComponents(&effect), 1) << "a sound library after broken ones still loads";
  for (const char* file : {"a-not-a-library.so", "b-wrong-abi.so", "c-no-open.so", "d-absurd-count.so",
                           "e-short-interface.so", "f-typeless.so", "g-null-table.so"})
    EXPECT_EQ(Count(errors, std::string("/broken/") + file + ":"), 1u) << file << " in:\n" << errors;
  EXPECT_EQ(Count(errors, "z-effect.so"), 0u);
  // Seven broken files and seven line ends: no library is reported twice and nothing else is
  // written.
  EXPECT_EQ(Count(errors, "\n"), 7u) << errors;
}

TEST_F(ComponentSearchTest, ALibraryBuiltForABIVersion1IsRefusedWithOneWarningNamingIt) {
  Use(kRoot + "/older:" + kRoot + "/first");
  EXPECT_EQ(Found(kInstrumentIdentity), (std::vector<std::string>{"Test Instrument A"}));
  EXPECT_EQ(Count(errors, kRoot + "/older/version-1.so: it registers no component table for ABI version 2"), 1u)
      << errors;
  EXPECT_EQ(Count(errors, "\n"), 1u) << errors;
}

TEST_F(ComponentSearchTest, ADanglingLinkOrAFolderNamedLikeALibraryIsSkippedWithAWarning) {
  testsupport::TempDir folder;
  // The link's target is never created, so it dangles from the start. Both entries end in .so,
  // which makes the scan look at them.
  ASSERT_EQ(symlink((folder.path() + "/removed.so").c_str(), (folder.path() + "/a-gone.so").c_str()), 0);
  ASSERT_EQ(mkdir((folder.path() + "/b-folder.so").c_str(), 0700), 0);
  Use(folder.path() + ":" + kRoot + "/first");
  EXPECT_EQ(Found(kInstrumentIdentity), (std::vector<std::string>{"Test Instrument A"}));
  EXPECT_EQ(Count(errors, folder.path() + "/a-gone.so: it is a symbolic link to " + folder.path() +
                              "/removed.so, which is not there"),
            1u)
      << errors;
  EXPECT_EQ(Count(errors, folder.path() + "/b-folder.so: it is not a file"), 1u) << errors;
  EXPECT_EQ(Count(errors, "\n"), 2u) << errors;
}

TEST_F(ComponentSearchTest, MissingFoldersAndRelativeEntriesAreIgnored) {
  testsupport::TempDir here;
  // The entries are a missing absolute folder, an empty one, the relative "first" and ".", and one
  // good folder. Were "first" taken relative to kRoot, Test Instrument A would be listed as well.
  Use(kRoot + "/no-such-folder::first:.:" + kRoot + "/second");
  EXPECT_EQ(Found(kInstrumentIdentity), (std::vector<std::string>{"Test Instrument B"}));
  EXPECT_TRUE(errors.empty()) << errors;
  CFStringRef description = TBCopyComponentSearchPathDescription();
  // A missing folder stays in the description because it is absolute; the empty and relative
  // entries are left out.
  EXPECT_STREQ(CFStringGetCStringPtr(description, kCFStringEncodingUTF8),
               (kRoot + "/no-such-folder, " + kRoot + "/second").c_str());
  CFRelease(description);
}

// The program's own folder is found from the executable (here the test, in <build>/bin).
// A library whose list function ends the program ends one scan only: the next skips it with one
// line naming it, and lists the others; so does every scan after it, until the library changes.
TEST_F(ComponentSearchTest, ALibraryThatCrashedWhileListedIsSkippedAtTheNextStartWithALine) {
  testsupport::TempDir config;
  // Set before the fork, so the child and the later scans share one configuration folder that
  // belongs to this test alone.
  ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
  const std::string path = std::string(KWV_COMPONENTS_DIR) + "/crashing:" + KWV_COMPONENTS_DIR + "/first";
  // The first scan runs in a child because the library ends the process that lists it, which would
  // otherwise be the test program.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KORVANI_COMPONENT_PATH", path.c_str(), 1);
    TBRescanComponents();
    // Reached only if the library did not crash; the normal exit status then fails the WIFSIGNALED
    // check. _exit skips exit handlers and does not flush the stdio buffers copied from the
    // parent.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the library ends the first scan";

  const std::string library = std::string(KWV_COMPONENTS_DIR) + "/crashing/k-aborts.so";
  // The second round shows that a scan which skipped the library does not clear it for the next
  // one.
  for (int scan = 0; scan < 2; ++scan) {
    Use(path);
    EXPECT_EQ(Count(errors, "\n"), 1u) << errors;
    EXPECT_NE(errors.find("korvani: skipping component library " + library +
                          ": it ended Korvani while it was listed at an earlier start"),
              std::string::npos)
        << errors;
    EXPECT_EQ(Found(kInstrumentIdentity), std::vector<std::string>{"Test Instrument A"});
  }
}

TEST(ComponentSearchPathTest, DefaultsToTheUserFolderThenTheProgramsOwnThenTheSystemFolders) {
  // A null value stands for an unset variable, without which the default folders apply.
  ScopedEnv unset("KORVANI_COMPONENT_PATH", nullptr);
  // The leading comma belongs here because the user's folder comes before this text in both cases
  // below.
  const std::string rest = ", " KWV_BUILD_DIR
                           "/lib/korvani/components, /usr/local/lib/korvani/components, "
                           "/usr/lib/korvani/components";
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
    CFStringRef d = TBCopyComponentSearchPathDescription();
    EXPECT_EQ(CFStringGetCStringPtr(d, kCFStringEncodingUTF8), "/data/home/korvani/components" + rest);
    CFRelease(d);
  }
  // With XDG_DATA_HOME unset, the user's folder is built from HOME and .local/share instead.
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  CFStringRef d = TBCopyComponentSearchPathDescription();
  EXPECT_EQ(CFStringGetCStringPtr(d, kCFStringEncodingUTF8), "/home/someone/.local/share/korvani/components" + rest);
  CFRelease(d);
}

TEST_F(ComponentSearchTest, AClosedInstanceIsRefusedEvenWhenItsSlotIsReused) {
  Use(kRoot + "/first");
  Component c = FindNextComponent(nullptr, &kInstrumentIdentity);
  ComponentInstance first = nullptr, second = nullptr;
  ASSERT_EQ(OpenAComponent(c, &first), noErr);
  EXPECT_EQ(GetComponentFromInstance(first), c);
  ASSERT_EQ(CloseComponent(first), noErr);
  ASSERT_EQ(OpenAComponent(c, &second), noErr);  // takes the freed slot
  // The handles differ although the slot is the same, which is what lets calls through the old one
  // be told apart and refused.
  EXPECT_NE(first, second);
  EXPECT_EQ(GetComponentFromInstance(first), nullptr);
  EXPECT_NE(CloseComponent(first), noErr);
  UInt32 frames = 0, size = sizeof frames;
  EXPECT_EQ(AudioUnitGetProperty(first, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &frames, &size),
            badComponentInstance);
  EXPECT_EQ(MusicDeviceMIDIEvent(first, 0x90, 60, 100, 0), badComponentInstance);
  // The refused calls through first have not disturbed the instance that now uses the slot.
  EXPECT_EQ(AudioUnitGetProperty(second, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &frames, &size), noErr);
  EXPECT_EQ(CloseComponent(second), noErr);
  // This value never came from OpenAComponent and points to no object, so it has to be refused
  // without being dereferenced.
  EXPECT_EQ(MusicDeviceMIDIEvent(reinterpret_cast<AudioUnit>(uintptr_t(0xdeadbeef)), 0x90, 60, 100, 0),
            badComponentInstance);
}

}  // namespace
