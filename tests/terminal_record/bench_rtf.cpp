// Cost of writing a long communication record as RTF: an hour of traffic is easily a few megabytes.
#include "RtfExport.h"

#include <benchmark/benchmark.h>

using namespace tavrel;

namespace {

// Frames as the display holds them: a green send with sky-blue escapes, a blue answer with fuchsia
// escapes, the grey interval; repeated.
QList<TextRun> Record(int frames, bool chinese)
{
    QList<TextRun> runs;
    for (int i = 0; i < frames; ++i) {
        runs.append({QStringLiteral("\r\n01 03 00 00 00 0A C5 CD "), QColor(0, 128, 0)});
        runs.append({QStringLiteral("\r\nABCDEFGHIJ"), QColor(0, 0, 255)});
        runs.append({chinese ? QStringLiteral("温度正常") : QStringLiteral("\\CR\\LF"), QColor(255, 0, 255)});
        runs.append({QStringLiteral("15ms"), QColor(128, 128, 128)});
    }
    return runs;
}

void BM_RtfDocument(benchmark::State& state)
{
    const QList<TextRun> runs = Record(static_cast<int>(state.range(0)), state.range(1) != 0);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray doc = RtfDocument(runs);
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.constData());
    }
    state.counters["doc_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_RtfDocument)->Args({1000, 0})->Args({50000, 0})->Args({50000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
