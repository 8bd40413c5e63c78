// Saves what an X window shows (the whole top-level window, menu bar included) as a PNG:
//   korvani-test-grab <window id> <out.png>
// Fails when the display offers no font, since text would then show as boxes.
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvani-test-grab <window id> <out.png>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  if (QFontDatabase::families().isEmpty()) {
    std::fprintf(stderr, "korvani-test-grab: no font family is installed\n");
    return 3;
  }
  WId window = static_cast<WId>(std::strtoull(argv[1], nullptr, 0));
  QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
  if (picture.isNull() || picture.width() < 10 || picture.height() < 10) {
    std::fprintf(stderr, "korvani-test-grab: nothing to grab for window %s\n", argv[1]);
    return 4;
  }
  if (!picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) return 5;
  std::printf("%dx%d %s\n", picture.width(), picture.height(), qPrintable(QFontDatabase::families().first()));
  return 0;
}
