// The tone on Linux: a square wave, like a PC speaker, on the default ALSA device. Without a
// sound device (or when it is busy) the beep is silent but still takes its time, so the rhythm
// of a sound stays the same.
#include "Beep.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tarn {
namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

bool PlayTone(uint32_t frequency, uint32_t milliseconds)
{
    static const bool quiet = (snd_lib_error_set_handler(QuietAlsa), true);
    (void)quiet;
    constexpr unsigned kRate = 44100;
    snd_pcm_t* pcm = nullptr;
    // Non-blocking open: a device held by someone else must not hang the sound thread.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    bool ok = snd_pcm_nonblock(pcm, 0) >= 0 &&
              snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                                 100000) >= 0;
    if (ok) {
        const size_t frames = static_cast<size_t>(kRate) * milliseconds / 1000;
        std::vector<int16_t> wave(frames);
        const double period = frequency ? static_cast<double>(kRate) / frequency : 1.0;
        for (size_t i = 0; i < frames; ++i)
            wave[i] = (static_cast<double>(i) - period * static_cast<long>(i / period) < period / 2) ? 6000
                                                                                                   : -6000;
        size_t done = 0;
        while (ok && done < frames) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, wave.data() + done, frames - done);
            if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
            if (n < 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        if (ok) snd_pcm_drain(pcm);
    }
    snd_pcm_close(pcm);
    return ok;
}

}  // namespace

void SystemBeep(uint32_t frequency, uint32_t milliseconds)
{
    if (!PlayTone(frequency, milliseconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace tarn
