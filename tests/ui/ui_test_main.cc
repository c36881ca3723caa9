// The window's tests run headless (offscreen), with the user's configuration in a temporary
// folder of their own, so that the remembered mode never touches the real one. (On Windows the
// settings are in the registry: the Windows build runs these tests in a Wine prefix of its own,
// and chooses the platform here since Wine hands no QT_* variable on to Windows programs.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "ui/Main.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QApplication app(argc, argv);
  k58::SetUpApplication();
  return RUN_ALL_TESTS();
}
