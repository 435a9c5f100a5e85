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

// Readies the environment while the process has one thread. glibc's setenv()
// grows the environment's array with realloc(), which may move it and free the
// old one while another thread reads it in getenv(): GLib's threads do, among
// them umockdev's testbed worker as it first makes its objects (gettext), which
// under load may still be starting when its testbed is gone. That crashed a
// test at start-up, in getenv() on the worker, as QtTest added its variable.
// So the variables of the run are set now (LIBUSB_DEBUG, and QtTest's own), and
// those added and removed again while other threads run (umockdev's
// UMOCKDEV_DIR for each testbed, FixedZone's TZ) are given their room in the
// array: within its size, glibc's realloc leaves it in place.
inline void settleEnvironment()
{
    installLibusbLog();
    qputenv("QT_QTESTLIB_RUNNING", "1");
    std::vector<const char *> room;
    for (const char *name : {"UMOCKDEV_DIR", "TZ"}) {
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, QByteArray());
            room.push_back(name);
        }
    }
    for (const char *name : room)
        qunsetenv(name);
}

inline int runTests(QObject &tests, int argc, char **argv)
{
    if (!runsUnderUmockdev()) {
        fprintf(stderr, "These tests must run with libumockdev-preload.so loaded.\n");
        return 2;
    }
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
        testsupport::settleEnvironment();                               \
        QApplication app(argc, argv);                                   \
        TestClass tests;                                                \
        return testsupport::runTests(tests, argc, argv);                \
    }
