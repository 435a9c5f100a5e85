// For the start-up helpers: at the event loop's first turn, writes the
// steady-clock time in nanoseconds to descriptor 3 (a pipe from
// bench_startup), then ends the loop.
#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>

inline void reportFirstTurn()
{
    constexpr int kReportFd = 3;
    QTimer::singleShot(0, [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        dprintf(kReportFd, "%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        QCoreApplication::quit();
    });
}
