// How fast the display renders, what an idle open port costs, and how much memory the display
// takes per received byte. Run from a release build for figures that mean something.
#include "support_terminal.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace tavrel;
using namespace termtest;

namespace {

// Processor time of the window's thread alone (the device's writer thread is not the program).
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long RssKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// A device printing readings: text with a CR LF, shown as escapes, every dozen characters.
std::vector<uint8_t> DeviceText(size_t size)
{
    std::vector<uint8_t> out;
    const std::string line = "T=23.51C P=1013\r\n";
    while (out.size() < size)
        out.insert(out.end(), line.begin(), line.end());
    out.resize(size);
    return out;
}

// ShowData of 92-byte chunks (one millisecond at 921600 baud) into a shown display, with the
// event loop run as the window runs it: the batches are laid out and painted.
void RenderChunks(benchmark::State& state, bool hex)
{
    EnsureApp();
    TDisplay display;
    display.resize(520, 300);
    display.show();
    Options = TerminalOptions();
    const std::vector<uint8_t> data = DeviceText(92 * 1000);
    size_t total = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += 92) {
            ShowData(display, data.data() + at, 92, hex, false);
            if ((at / 92) % 16 == 0)
                QCoreApplication::processEvents();
        }
        display.Flush();
        QCoreApplication::processEvents();
        total += data.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["display_chars"] = static_cast<double>(display.HeldLength());
}

void BM_RenderAscii(benchmark::State& state) { RenderChunks(state, false); }
void BM_RenderHex(benchmark::State& state) { RenderChunks(state, true); }
BENCHMARK(BM_RenderAscii)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RenderHex)->Unit(benchmark::kMillisecond)->Iterations(20);

struct OpenWindow {
    OpenWindow()
    {
        EnsureApp();
        MapPort(7, peer.Path());
        SetMessageHandler([](const QString&, const QString&) {});
        form = new TForm1;
        form->show();
        form->ComboBox_Port->setCurrentIndex(6);
        form->ComboBox_BaudRate->setCurrentText(QStringLiteral("921600"));
        form->Button_OpenClose->click();
    }
    ~OpenWindow()
    {
        delete form;
        SetMessageHandler({});
    }
    PtyPeer peer;
    TForm1* form = nullptr;
};

// Processor time per second of an open port with no traffic.
void BM_IdleOpenPort(benchmark::State& state)
{
    OpenWindow w;
    if (!Comm || !Comm->Opened) {
        state.SkipWithError("port did not open");
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += CpuSeconds() - c0;
        wall += t.elapsed() / 1000.0;
    }
    state.counters["cpu_ms_per_s"] = 1000.0 * cpu / wall;
}
BENCHMARK(BM_IdleOpenPort)->Unit(benchmark::kMillisecond)->Iterations(1);

// A device streaming text as fast as the pseudo-terminal takes it, through the whole window:
// port, tick, rendering. Reports the rate, the longest the event loop was kept from a 10 ms
// timer, and the memory of the process once the whole run is in the display.
void StreamThroughWindow(benchmark::State& state, size_t bytes, bool paced)
{
    OpenWindow w;
    if (!Comm || !Comm->Opened) {
        state.SkipWithError("port did not open");
        return;
    }
    w.form->SpeedButton_ShowAsc->setChecked(true);
    const std::vector<uint8_t> data = DeviceText(bytes);
    // The display text of the data, to know when everything is in.
    qsizetype expectedChars = 0;
    for (uint8_t b : data)
        expectedChars += (b == '\r' || b == '\n') ? 3 : 1;
    const long rss0 = RssKb();
    for (auto _ : state) {
        w.form->RichEdit_Show->Clear();
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const size_t piece = paced ? 92 : 4096;
            QElapsedTimer t;
            t.start();
            for (size_t at = 0; at < data.size(); at += piece) {
                if (paced)  // 921600 baud: 92 bytes a millisecond
                    while (t.nsecsElapsed() / 1000000 < static_cast<qint64>(at / 92))
                        ::usleep(900);
                w.peer.Write(std::vector<uint8_t>(data.begin() + at,
                                                  data.begin() + std::min(data.size(), at + piece)));
            }
            done = true;
        });
        qint64 worstGap = 0;
        QElapsedTimer gap;
        gap.start();
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            worstGap = std::max(worstGap, gap.elapsed() - 10);
            gap.restart();
        });
        probe.start(10);
        QElapsedTimer t;
        t.start();
        const double c0 = ThreadCpuSeconds();
        // The window's own event loop, asked every 20 ms whether everything is in.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if ((done && w.form->RichEdit_Show->AppendedLength() >= static_cast<quint64>(expectedChars)) ||
                t.elapsed() > 600000)
                loop.quit();
        });
        check.start(20);
        loop.exec();
        const double seconds = t.elapsed() / 1000.0;
        const double cpu = ThreadCpuSeconds() - c0;
        writer.join();
        probe.stop();
        state.counters["bytes_per_s"] = data.size() / seconds;
        state.counters["window_cpu_share"] = cpu / seconds;
        state.counters["worst_loop_delay_ms"] = static_cast<double>(worstGap);
    }
    const long rss = RssKb();
    state.counters["rss_mb"] = rss / 1024.0;
    state.counters["display_bytes_per_received_byte"] = (rss - rss0) * 1024.0 / bytes;
    // Every byte in the display, in order.
    QString expected;
    expected.reserve(expectedChars);
    for (uint8_t b : data)
        expected += b == '\r' ? QStringLiteral("\\CR") : b == '\n' ? QStringLiteral("\\LF") : QString(QChar(b));
    state.counters["all_shown"] = w.form->RichEdit_Show->Text() == expected ? 1 : 0;
}

// Five seconds unless TT_STREAM_SECONDS asks for a longer stream.
void BM_Stream921600Paced(benchmark::State& state)
{
    const int seconds = std::max(1, qEnvironmentVariableIntValue("TT_STREAM_SECONDS"));
    StreamThroughWindow(state, 92160u * (seconds > 1 ? seconds : 5), true);
}
void BM_StreamFlatOut10MB(benchmark::State& state) { StreamThroughWindow(state, 10u << 20, false); }
BENCHMARK(BM_Stream921600Paced)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StreamFlatOut10MB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
