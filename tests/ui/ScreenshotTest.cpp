// Renders a window with its menu bar and some controls to a PNG, kept as a test artifact.
#include <QFontDatabase>
#include <QImage>
#include <filesystem>
#include <set>

#include "UiTestSupport.h"
#include "support/Display.h"

using namespace uitest;

namespace {

// Fills a window with controls, shows it, saves it as a PNG and reads the file back. The picture
// is judged by its size and its number of colours, not against a stored image, so fonts and styles
// may differ between machines. Showing the window and running its events must come before the
// grab. The last part checks the font and draws one menu by itself.
class ScreenshotTest : public UiTest {};

TEST_F(ScreenshotTest, AWindowWithItsMenuBarAndControlsRendersToPNG) {
  WindowRef window = MainWindow("EditWindow");
  ASSERT_NE(nullptr, window);
  // 420 by 260 is the content alone; the menu bar's height comes on top of it in the picture.
  SizeWindow(window, 420, 260, true);
  Rect r{16, 16, 36, 300};
  ControlRef control = nullptr;
  ASSERT_EQ(noErr, CreateStaticTextControl(window, &r, CFSTR("Cutoff & Resonance"), nullptr, &control));
  r = Rect{44, 16, 64, 300};
  ASSERT_EQ(noErr, CreateSliderControl(window, &r, 60, 0, 100, kControlSliderHorizontal, 0, true, nullptr, &control));
  r = Rect{76, 16, 140, 80};
  ASSERT_EQ(noErr, CreateKnobControl(window, &r, 4, 0, 10, &control));
  r = Rect{76, 100, 100, 260};
  ASSERT_EQ(noErr, CreateCheckBoxControl(window, &r, CFSTR("Mono"), 1, true, &control));
  r = Rect{150, 16, 250, 404};
  ASSERT_EQ(noErr, CreateGroupBoxControl(window, &r, CFSTR("Output"), true, &control));
  r = Rect{180, 32, 208, 160};
  ASSERT_EQ(noErr, CreatePushButtonControl(window, &r, CFSTR("Reset"), &control));
  // Asked of the push button, the last control made; control was overwritten by each call before.
  CFStringRef family = nullptr;
  ASSERT_EQ(noErr, TBCopyControlFontFamily(control, &family));
  const std::string familyName = Text(family);
  ShowWindow(window);
  TBProcessEvents(20);

  const std::string png = testsupport::ArtifactDir() + "/ui-edit-window.png";
  ASSERT_EQ(noErr, TBGrabWindow(window, png.c_str()));
  QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull());
  const int bar = TBMenuBarHeight(window);
  const double scale = image.width() / 420.0;  // a high-density display renders more pixels
  EXPECT_EQ(static_cast<int>(420 * scale), image.width());
  // With a scale of 2 and a bar 24 high, for example, the picture is (260 + 24) * 2 = 568 pixels
  // high.
  EXPECT_EQ(static_cast<int>((260 + bar) * scale), image.height());

  std::set<QRgb> colours;
  // Every second pixel in each direction is enough to tell a drawn window from a blank one.
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8u) << "the picture is not blank";
  // The menu bar's titles are drawn: its band differs from the plain window background.
  std::set<QRgb> barColours;
  // The bar is the top band of the picture, its height scaled to image pixels. Here no pixel is
  // skipped, as the strokes of letters are thin.
  for (int y = 0; y < static_cast<int>(bar * scale); ++y)
    for (int x = 0; x < image.width(); ++x) barColours.insert(image.pixel(x, y));
  EXPECT_GT(barColours.size(), 2u) << "the menu bar shows text";

  // Without a font the text would be boxes: the family drawn with must be installed.
  ASSERT_FALSE(familyName.empty());
  EXPECT_TRUE(QFontDatabase::families().contains(QString::fromStdString(familyName))) << familyName;
  const std::string menuPng = testsupport::ArtifactDir() + "/ui-buffer-size-menu.png";
  // The menu with id 3 comes from the menu bar that MainWindow installed.
  ASSERT_EQ(noErr, TBGrabMenu(GetMenuHandle(3), menuPng.c_str()));
  QImage menuImage(QString::fromStdString(menuPng));
  // Asks for more than 12 pixels an item, 72 in all, so a menu drawn empty or cut short fails.
  EXPECT_GT(menuImage.height(), 6 * 12) << "six items are drawn";
  std::printf("screenshot: %s (%dx%d, font %s)\n", png.c_str(), image.width(), image.height(), familyName.c_str());
}

}  // namespace
