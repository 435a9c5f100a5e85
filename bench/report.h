// A benchmark's rows of the results table, written to the standard output the
// benchmark was started with, one tab-separated line each, which
// scripts/bench puts into the table's column of the run (emulator or real
// kernel). While a Report lives, the program's console log, which writes to
// standard output too, goes to /dev/null: what a user who pipes it away gets,
// one write per line.
#pragma once

#include "stats.h"

#include <QString>

#include <cstdio>

namespace bench {

struct Row {
    QString id;     // the same for the same figure in both columns, e.g. "refresh-500"
    QString figure; // as the table names it, with its floor and its unit
    Summary value;
    int decimals = 1;
    QString floor;  // its floor's median, measured in the same run; empty when it has none
    QString target; // as the table shows it, e.g. "≤ 64"
    bool met = false;
};

class Report
{
public:
    Report();
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    void add(const Row &row);
    // A line of progress or trouble, on standard error.
    static void say(const QString &text);

private:
    FILE *out = nullptr;
};

} // namespace bench
