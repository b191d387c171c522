#include "SoundThread.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tarn {
namespace {

struct Sound {
    std::thread thread;
    std::atomic<bool> done{false};
};

struct Registry {
    std::mutex mutex;
    std::list<std::unique_ptr<Sound>> sounds;
    ~Registry() { Join(); }
    void Join()
    {
        std::list<std::unique_ptr<Sound>> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all.swap(sounds);
        }
        for (auto& s : all)
            if (s->thread.joinable()) s->thread.join();
    }
};

Registry& Sounds()
{
    static Registry registry;
    return registry;
}

}  // namespace

void StartSoundThread(std::function<void()> body)
{
    Registry& r = Sounds();
    std::list<std::unique_ptr<Sound>> finished;
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.sounds.begin(); it != r.sounds.end();) {
        if ((*it)->done.load()) {
            finished.push_back(std::move(*it));
            it = r.sounds.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& s : finished) s->thread.join();  // already at its end: returns at once
    auto sound = std::make_unique<Sound>();
    Sound* raw = sound.get();
    raw->thread = std::thread([raw, body = std::move(body)] {
        body();
        raw->done.store(true);
    });
    r.sounds.push_back(std::move(sound));
}

void WaitForSounds() { Sounds().Join(); }

}  // namespace tarn
