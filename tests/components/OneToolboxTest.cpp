// A component library binds to the toolbox of the program that loads it: one toolbox in the
// process, with one set of registries, also where the program carries the toolbox itself (the
// tests do), never a second copy loaded for the library's sake.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <string>

#include "support/TempDir.h"
#include "toolbox/Components.h"
#include "toolbox/CoreFoundation.h"

namespace {

const std::string kRealComponents = std::string(KWV_BUILD_DIR) + "/components";

// The toolbox libraries loaded in the process (this program, which carries the toolbox, has no
// file name of its own in the list).
int LoadedToolboxLibraries() {
  int count = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("libkorvani-toolbox") != std::string::npos) ++*static_cast<int*>(data);
        return 0;
      },
      &count);
  return count;
}

TEST(OneToolboxTest, TheSynthLibraryBindsToTheProgramsToolbox) {
  testsupport::ScopedEnv path("KORVANI_COMPONENT_PATH", kRealComponents.c_str());
  TBRescanComponents();
  ComponentDescription synth{'aumu', 'Kwvp', 'Kwv0', 0, 0};
  Component component = FindNextComponent(nullptr, &synth);
  ASSERT_NE(component, nullptr) << "no synth in " << kRealComponents;
  ComponentInstance instance = nullptr;
  ASSERT_EQ(OpenAComponent(component, &instance), noErr);

  EXPECT_EQ(LoadedToolboxLibraries(), 0);
  void* library = dlopen((kRealComponents + "/korvani-polysynth.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  // The library's own lookup scope finds the toolbox's calls in this program.
  EXPECT_EQ(dlsym(library, "CFRetain"), reinterpret_cast<void*>(&CFRetain));
  EXPECT_EQ(dlsym(library, "OpenAComponent"), reinterpret_cast<void*>(&OpenAComponent));
  dlclose(library);

  EXPECT_EQ(CloseComponent(instance), noErr);
}

}  // namespace
