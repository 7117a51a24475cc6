#pragma once
// The main function of a benchmark of windows: they are drawn off screen, nothing is shown.

#include "bench/common/bench_main.h"

#include <QApplication>

inline int runOffscreenBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv) ? 0 : 1;
}
