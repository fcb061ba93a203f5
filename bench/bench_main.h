// The main of a benchmark that needs a Qt application object (events, fonts,
// widgets): TApp is QCoreApplication, QGuiApplication or QApplication.
#pragma once

#include <benchmark/benchmark.h>

namespace quellix::bench {

template <typename TApp>
int RunBenchmarksWith(int argc, char** argv)
{
    TApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace quellix::bench
