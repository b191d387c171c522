// A night at full speed, shortened: a gigabyte through a pseudo-terminal as fast as the window takes
// it, with throughput, processor time per byte and resident memory printed every 100 MB; and a
// paced run at 921600 baud with a capture file, checked afterwards for every byte in order.
// Long by design: TT_STREAM_MB (default 1024) and TT_PACED_SECONDS (default 600) set the lengths.
// Run from a release build: build/bench/bin/terminal_ui_bench_long_session.
#include "support_bench.h"
#include "support_capture.h"

#include "SaveDialog.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tavrel;
using namespace benchsupport;

namespace {

// The display text of stream bytes: CR and LF as escapes, the rest printable ASCII.
QString Rendered(const std::vector<uint8_t>& bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size() * 12 / 10));
    for (uint8_t b : bytes)
        out += b == '\r' ? QStringLiteral("\\CR") : b == '\n' ? QStringLiteral("\\LF") : QString(QChar(b));
    return out;
}

void BM_OneGigabyteFlatOut(benchmark::State& state)
{
    const int mb = qEnvironmentVariableIntValue("TT_STREAM_MB");
    const uint64_t total = static_cast<uint64_t>(mb > 0 ? mb : 1024) << 20;
    // A large window: more columns per row, the most memory the default row limit can take.
    OpenWindow w(1280, 800);
    if (!w.Open()) {
        state.SkipWithError("port did not open");
        return;
    }
    const quint64 expectedChars = total / 26 * 30 + total % 26;
    TDisplay& display = *w.form->RichEdit_Show;
    long rssAt200 = 0, rssMax = 0;
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        std::printf("%8s %8s %9s %10s %8s %8s\n", "MB", "s", "MB/s", "us/byte", "RSS MB", "rows");
        QElapsedTimer t;
        t.start();
        const double c0 = ThreadCpuSeconds();
        uint64_t mark = 100u << 20, lastBytes = 0;
        double lastCpu = c0, lastSeconds = 0;
        Feeder device(w.peer, total, 0, 0);
        RunUntil(
            [&] {
                // What the device has written is what the window has read, give or take the few
                // kilobytes a pseudo-terminal holds.
                const uint64_t bytes = device.Sent();
                if (bytes >= mark || display.AppendedLength() >= expectedChars) {
                    const double now = t.elapsed() / 1000.0, c = ThreadCpuSeconds();
                    const long rss = RssKb();
                    rssMax = std::max(rssMax, rss);
                    if (mark == (200u << 20))
                        rssAt200 = rss;
                    std::printf("%8.0f %8.1f %9.2f %10.4f %8.1f %8lld\n", bytes / 1048576.0, now,
                                (bytes - lastBytes) / 1048576.0 / (now - lastSeconds),
                                (c - lastCpu) * 1e6 / double(bytes - lastBytes), rss / 1024.0,
                                static_cast<long long>(display.RowCount()));
                    std::fflush(stdout);
                    lastBytes = bytes;
                    lastCpu = c;
                    lastSeconds = now;
                    mark += 100u << 20;
                }
                return display.AppendedLength() >= expectedChars;
            },
            50, 4 * 3600 * 1000);
        seconds = t.elapsed() / 1000.0;
        cpu = ThreadCpuSeconds() - c0;
    }
    state.counters["bytes_per_s"] = total / seconds;
    state.counters["cpu_us_per_byte"] = cpu * 1e6 / total;
    state.counters["rss_max_mb"] = rssMax / 1024.0;
    state.counters["rss_growth_after_200MB_mb"] = rssAt200 ? (RssKb() - rssAt200) / 1024.0 : -1;
    state.counters["rows"] = static_cast<double>(display.RowCount());
    // What the display holds is exactly the end of the stream.
    const uint64_t tailBytes = std::min<uint64_t>(total, static_cast<uint64_t>(display.HeldLength()) + 64);
    std::vector<uint8_t> tail;
    Feeder::StreamBytes(true, total - tailBytes, tailBytes, tail);
    state.counters["display_is_the_stream_end"] = Rendered(tail).endsWith(display.Text()) ? 1 : 0;
}
BENCHMARK(BM_OneGigabyteFlatOut)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Paced921600WithCapture(benchmark::State& state)
{
    const int s = qEnvironmentVariableIntValue("TT_PACED_SECONDS");
    const int seconds = s > 0 ? s : 600;
    const uint64_t total = 92160u * static_cast<uint64_t>(seconds);
    OpenWindow w;
    if (!w.Open()) {
        state.SkipWithError("port did not open");
        return;
    }
    QTemporaryDir dir;
    SetFolderDialogRunner([&](QWidget*, const QString&) { return dir.path(); });
    w.form->MenuItem_Capture->trigger();
    if (!w.form->Capture().Active()) {
        state.SkipWithError("capture did not start");
        return;
    }
    const QString path = w.form->Capture().Path();
    const quint64 expectedChars = total / 26 * 30 + total % 26;
    TDisplay& display = *w.form->RichEdit_Show;
    double cpu = 0, elapsed = 0;
    for (auto _ : state) {
        std::printf("%8s %8s %10s %8s %10s\n", "s", "MB", "cpu share", "RSS MB", "file MB");
        QElapsedTimer t;
        t.start();
        const double c0 = ThreadCpuSeconds();
        double lastCpu = c0, lastSeconds = 0;
        qint64 nextReport = 60000;
        Feeder device(w.peer, total, 92160.0, 10);
        RunUntil(
            [&] {
                const bool done = display.AppendedLength() >= expectedChars;
                if (t.elapsed() >= nextReport || done) {
                    const double now = t.elapsed() / 1000.0, c = ThreadCpuSeconds();
                    std::printf("%8.0f %8.1f %9.2f%% %8.1f %10.1f\n", now, device.Sent() / 1048576.0,
                                100 * (c - lastCpu) / (now - lastSeconds), RssKb() / 1024.0,
                                QFileInfo(path).size() / 1048576.0);
                    std::fflush(stdout);
                    lastCpu = c;
                    lastSeconds = now;
                    nextReport += 60000;
                }
                return done;
            },
            200, (seconds + 120) * 1000LL);
        elapsed = t.elapsed() / 1000.0;
        cpu = ThreadCpuSeconds() - c0;
    }
    w.form->MenuItem_Capture->trigger();  // stops and writes the rest
    SetFolderDialogRunner({});

    // Every byte in the file, in order, received, and nothing else.
    uint64_t at = 0, lines = 0;
    bool inOrder = true;
    std::vector<uint8_t> expected;
    std::string problem;
    const bool parsed = tavrel::testing::ParseCapture(
        path,
        [&](const QString&, tavrel::testing::CaptureChunk& c, const QString&) {
            ++lines;
            if (c.direction != "RX") {
                inOrder = false;
                return;
            }
            DeviceLines(at, c.bytes.size(), expected);
            inOrder = inOrder && expected == c.bytes;
            at += c.bytes.size();
        },
        [](const QString&) {}, problem);
    if (!parsed)
        std::printf("capture file: %s\n", problem.c_str());
    state.counters["window_cpu_share"] = cpu / elapsed;
    state.counters["cpu_us_per_byte"] = cpu * 1e6 / total;
    state.counters["rss_mb"] = RssKb() / 1024.0;
    state.counters["capture_lines"] = static_cast<double>(lines);
    state.counters["capture_mb"] = QFileInfo(path).size() / 1048576.0;
    state.counters["capture_every_byte_in_order"] = parsed && inOrder && at == total ? 1 : 0;
}
BENCHMARK(BM_Paced921600WithCapture)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
