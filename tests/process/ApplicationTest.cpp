// The process's one application: what the desktop learns of the program from it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>

#include "process/Application.h"

namespace {

// The icon comes from <build>/share/icons, as an install's comes from <prefix>/share/icons.
TEST(ApplicationTest, CarriesTheInstalledIconAndTheDesktopFileName) {
  tb::process::EnsureApplication();
  EXPECT_TRUE(QApplication::windowIcon().availableSizes().contains(QSize(48, 48)))
      << "the 48 px icon beside the program";
  EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "org.korvani.Korvani");
}

}  // namespace
