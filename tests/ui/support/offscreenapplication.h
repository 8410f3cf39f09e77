// The application object of a UI test program that has no Qt test main (the concurrency
// programs, which link no Qt test runner so that ThreadSanitizer sees only their own threads):
// made offscreen before the first test and deleted after the last.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

namespace uitest {

class OffscreenApplication : public testing::Environment {
public:
    explicit OffscreenApplication(const char* programName) : m_name(programName) {}

    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_argv[0] = m_name.data();
        m_app = new QApplication(m_argc, m_argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QByteArray m_name;
    // QApplication keeps references to both for its whole life.
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    QApplication* m_app = nullptr;
};

}  // namespace uitest
