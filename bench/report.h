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
    QString id;     // the same for the same figure in both columns, e.g. "click-bulk"
    QString figure; // as the table names it
    Summary value;
    int decimals = 2;
    QString target; // as the table shows it, e.g. "≤ 1.05"; empty for a figure given for reference
    bool met = false;
    QString detail; // the absolute figures behind a ratio, medians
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
