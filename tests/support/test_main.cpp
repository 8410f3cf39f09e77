/*
 * Runs the GoogleTest suite between making a temporary home folder and removing it again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace testenv {
void setUpHome();
void tearDownHome();
}  // namespace testenv

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    testenv::setUpHome();
    int rc = RUN_ALL_TESTS();
    testenv::tearDownHome();
    return rc;
}
