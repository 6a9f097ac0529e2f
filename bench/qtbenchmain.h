#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

// One integer option of a benchmark program's own, "--name=N", clamped.
struct IntOption
{
    const char* prefix; // "--presses="
    int* value;
    int least;
    int most;
};

// The main of a benchmark program whose code needs Qt's application object
// (timers, sockets, queued signals).
// The program's own options are taken out before Google Benchmark reads the rest.
inline int RunQtBenchmarks(int argc, char** argv, std::initializer_list<IntOption> options = {})
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const auto option = std::find_if(options.begin(), options.end(), [&](const IntOption& o) {
            return std::strncmp(argv[i], o.prefix, std::strlen(o.prefix)) == 0;
        });
        if (option == options.end())
            rest.push_back(argv[i]);
        else
            *option->value =
                std::clamp(std::atoi(argv[i] + std::strlen(option->prefix)), option->least, option->most);
    }
    argc = int(rest.size());
    argv = rest.data();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
