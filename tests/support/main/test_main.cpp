// The main of every test executable: Google Test's, run inside a home of the process's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/private_home.h"

int main(int argc, char** argv) {
  const quennix::test::PrivateHome home(QUENNIX_BINARY_DIR "/test-homes");
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
