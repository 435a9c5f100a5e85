// main() of every test binary: checks that the process runs under umockdev's
// preload (without it libusb would silently see no devices, or the host's),
// then runs the QtTest class with an application object.
#pragma once

#include "libusblog.h"
#include "usbemu/testbed.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <vector>

namespace testsupport {

inline bool runsUnderUmockdev()
{
    // umockdev only tells once a testbed has redirected /sys.
    usbemu::Testbed probe;
    return usbemu::inMockEnvironment();
}

inline int runTests(QObject &tests, int argc, char **argv)
{
    if (!runsUnderUmockdev()) {
        fprintf(stderr, "These tests must run with libumockdev-preload.so loaded.\n");
        return 2;
    }
    installLibusbLog();
    // Standard output belongs to the program's console log; QtTest reports on
    // standard error so that the two never mix.
    std::vector<char *> args(argv, argv + argc);
    char option[] = "-o";
    char target[] = "/dev/stderr,txt";
    args.push_back(option);
    args.push_back(target);
    return QTest::qExec(&tests, static_cast<int>(args.size()), args.data());
}

} // namespace testsupport

#define USBWB_TEST_MAIN(TestClass)                                      \
    int main(int argc, char **argv)                                     \
    {                                                                   \
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() \
                                       ? QByteArray("offscreen")        \
                                       : qgetenv("QT_QPA_PLATFORM"));   \
        QApplication app(argc, argv);                                   \
        TestClass tests;                                                \
        return testsupport::runTests(tests, argc, argv);                \
    }
