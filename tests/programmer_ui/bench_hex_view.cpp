// Time to fill a hex view with 128 KB (what a flash read of the largest chip shows) and paint it.
#include <benchmark/benchmark.h>

#include <QPixmap>

#include "HexView.h"
#include "UiBench.h"

static void BM_HexViewFill128KAndPaint(benchmark::State& state)
{
    uitest::EnsureApplication();
    THexView view;
    view.resize(427, 318);
    std::vector<uint8_t> data(131072);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    for (auto _ : state) {
        view.Clear();
        view.AppendBuffer(data.data(), static_cast<qint64>(data.size()));
        view.SetCaret(view.DataSize() - 1);
        QPixmap shot = view.grab();
        benchmark::DoNotOptimize(shot);
    }
    state.counters["lines_painted"] = view.LastPaintedLines();
}
BENCHMARK(BM_HexViewFill128KAndPaint)->Unit(benchmark::kMillisecond);
