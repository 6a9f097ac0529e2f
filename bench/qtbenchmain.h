#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

// The main of a benchmark program whose code needs Qt's application object
// (timers, sockets, queued signals).
inline int RunQtBenchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
