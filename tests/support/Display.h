// The X display the tests may use (a virtual one that scripts/with-test-services.sh starts),
// and the folder where the tests leave the pictures they take.
#pragma once

#include <string>

namespace testsupport {

// The name of the test X display (KORVANI_TEST_X_DISPLAY), or empty when there is none.
std::string TestXDisplay();

// The folder for pictures and other artifacts of a run, made when missing:
// $KORVANI_ARTIFACT_DIR when set, else artifacts/ in the build tree.
std::string ArtifactDir();

}  // namespace testsupport
