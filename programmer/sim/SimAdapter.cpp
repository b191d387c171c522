#include "SimAdapter.h"

#include <algorithm>
#include <cstring>

// Bus time model: the CH341A is a full-speed device with 32-byte bulk endpoints. The OUT transfer
// of one exchange (at most eight packets) fits in one 1 ms USB frame and the answer comes back in
// the next poll, so one exchange costs kExchangeMicroseconds (one frame) plus every wait command the
// stream holds, which the chip executes in real time. Output and sample commands take a fraction of
// a microsecond each and are not counted.

namespace {

constexpr size_t kPacketSize = 32;
constexpr uint8_t kStreamStart = 0xAB;
constexpr uint8_t kCmdSample = 0x00;
constexpr uint8_t kCmdEnd = 0x20;
constexpr uint8_t kCmdDirection = 0x40;
constexpr uint8_t kCmdOutput = 0x80;
constexpr uint8_t kCmdWait = 0xC0;
constexpr intptr_t kHandle = 0x341;

constexpr uint8_t kRst = 0x02, kSck = 0x08, kMosi = 0x20;

}  // namespace

struct TSimAdapter::Impl {
    mutable std::mutex mutex;
    std::unique_ptr<TSimTarget> target;
    bool plugged = true;
    bool open = false;
    bool failOpen = false;
    int failNext = 0;
    int shortNext = 0;
    uint8_t outputs = 0;
    uint8_t directions = 0;
    CH341NotifyRoutine notify = nullptr;
    Counters counters;

    // A line that is not an output floats and is pulled high (the CH341's I/O pins and the AVR's
    // reset pin have pull-ups).
    bool Level(uint8_t bit) const { return (directions & bit) ? (outputs & bit) != 0 : true; }

    void DriveTarget(uint64_t nowUs)
    {
        if (target) target->SetLines(Level(kRst), Level(kSck), Level(kMosi), nowUs);
    }

    uint8_t Sample() const
    {
        uint8_t value = 0x40;  // D6 is an input with nothing attached
        for (uint8_t bit = 0x01; bit <= 0x20; bit <<= 1)
            if (Level(bit)) value |= bit;
        const bool miso = target ? target->Miso() : true;
        if (miso) value |= 0x80;
        return value;
    }
};

TSimAdapter::TSimAdapter(TSimClock& clock) : impl_(std::make_unique<Impl>()), clock_(clock) {}

TSimAdapter::~TSimAdapter() = default;

namespace {

// Length of the commands of a packet up to (not including) its end command, or 0 when the packet
// is malformed.
size_t ValidatePacket(const uint8_t* packet, size_t length)
{
    if (length == 0 || length > kPacketSize || packet[0] != kStreamStart) return 0;
    size_t i = 1;
    for (; i < length; ++i) {
        const uint8_t c = packet[i];
        if (c == kCmdEnd) return i;
        if (c == kCmdSample || c >= kCmdDirection) continue;
        return 0;
    }
    return i;
}

}  // namespace

bool TSimAdapter::ExecutePacket(const uint8_t* packet, size_t length, std::vector<uint8_t>& samples)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (packet == nullptr || !impl_->plugged) return false;
    const size_t end = ValidatePacket(packet, length);
    if (end == 0) return false;
    Impl& s = *impl_;
    ++s.counters.packets;
    // The packet runs on its own time line, handed to the clock when it is done.
    const uint64_t start = clock_.NowMicroseconds();
    uint64_t now = start;
    for (size_t i = 1; i < end; ++i) {
        const uint8_t c = packet[i];
        if (c == kCmdSample) {
            samples.push_back(s.Sample());
            ++s.counters.samples;
        } else if (c >= kCmdWait) {
            now += c - kCmdWait;
        } else if (c >= kCmdOutput) {
            s.outputs = c - kCmdOutput;
            s.DriveTarget(now);
        } else {
            s.directions = c - kCmdDirection;
            s.DriveTarget(now);
        }
    }
    if (now != start) clock_.AdvanceMicroseconds(now - start);
    return true;
}

namespace {

// Executes a stream as the adapter does: 32-byte packets, each on its own.
template <typename Exec>
bool ExecuteStream(const uint8_t* stream, size_t length, Exec exec)
{
    for (size_t offset = 0; offset < length; offset += kPacketSize) {
        if (!exec(stream + offset, std::min(kPacketSize, length - offset))) return false;
    }
    return true;
}

}  // namespace

intptr_t TSimAdapter::OpenDevice(uint32_t index)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (index != 0 || !impl_->plugged || impl_->failOpen) return CH341_INVALID_HANDLE;
    impl_->open = true;
    return kHandle;
}

void TSimAdapter::CloseDevice(uint32_t index)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (index == 0) impl_->open = false;
}

bool TSimAdapter::WriteData(uint32_t index, const void* buffer, uint32_t* ioLength)
{
    if (ioLength == nullptr) return false;
    const uint32_t length = *ioLength;
    *ioLength = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        ++impl_->counters.writeDatas;
        if (index != 0 || !impl_->open || buffer == nullptr) return false;
        if (impl_->failNext > 0) {
            --impl_->failNext;
            return false;
        }
    }
    // Samples in a WriteData stream have no reader; the adapter still takes them.
    std::vector<uint8_t> discarded;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const bool ok = ExecuteStream(bytes, length, [&](const uint8_t* p, size_t n) {
        return ExecutePacket(p, n, discarded);
    });
    clock_.AdvanceMicroseconds(kExchangeMicroseconds);
    if (!ok) return false;
    *ioLength = length;
    return true;
}

bool TSimAdapter::WriteRead(uint32_t index, uint32_t writeLength, const void* writeBuffer,
                            uint32_t readStep, uint32_t readTimes, uint32_t* readLength,
                            void* readBuffer)
{
    if (readLength == nullptr) return false;
    *readLength = 0;
    bool shortAnswer = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        ++impl_->counters.writeReads;
        if (index != 0 || !impl_->open || writeBuffer == nullptr || readBuffer == nullptr) return false;
        if (impl_->failNext > 0) {
            --impl_->failNext;
            return false;
        }
        if (impl_->shortNext > 0) {
            --impl_->shortNext;
            shortAnswer = true;
        }
    }
    std::vector<uint8_t> samples;
    const auto* bytes = static_cast<const uint8_t*>(writeBuffer);
    const bool ok = ExecuteStream(bytes, writeLength, [&](const uint8_t* p, size_t n) {
        return ExecutePacket(p, n, samples);
    });
    clock_.AdvanceMicroseconds(kExchangeMicroseconds);
    if (!ok) return false;
    if (shortAnswer && !samples.empty()) samples.pop_back();
    // Never write past what the caller asked for; the count tells it when more came.
    const size_t room = static_cast<size_t>(readStep) * readTimes;
    std::memcpy(readBuffer, samples.data(), std::min(room, samples.size()));
    *readLength = static_cast<uint32_t>(samples.size());
    return true;
}

bool TSimAdapter::SetDeviceNotify(uint32_t index, const char* /*deviceID*/, CH341NotifyRoutine routine)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (index != 0) return false;
    impl_->notify = routine;
    return true;
}

void TSimAdapter::AttachTarget(std::unique_ptr<TSimTarget> target)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->target = std::move(target);
    impl_->DriveTarget(clock_.NowMicroseconds());
}

TSimTarget* TSimAdapter::Target() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->target.get();
}

void TSimAdapter::Unplug()
{
    CH341NotifyRoutine routine = nullptr;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->plugged) return;
        impl_->plugged = false;
        impl_->open = false;
        // Without USB power the adapter forgets its line set-up; the lines float.
        impl_->directions = 0;
        impl_->outputs = 0;
        impl_->DriveTarget(clock_.NowMicroseconds());
        routine = impl_->notify;
    }
    // Called outside the lock so that the routine may call back into the adapter.
    if (routine) routine(0);
}

void TSimAdapter::Plug()
{
    CH341NotifyRoutine routine = nullptr;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->plugged) return;
        impl_->plugged = true;
        routine = impl_->notify;
    }
    if (routine) routine(3);
}

bool TSimAdapter::Plugged() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->plugged;
}

bool TSimAdapter::IsOpen() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->open;
}

void TSimAdapter::FailOpen(bool fail)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->failOpen = fail;
}

void TSimAdapter::FailNextExchanges(int count)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->failNext = std::max(0, count);
}

void TSimAdapter::ShortNextExchanges(int count)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->shortNext = std::max(0, count);
}

TSimAdapter::Counters TSimAdapter::GetCounters() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counters;
}

void TSimAdapter::ResetCounters()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->counters = Counters{};
}

uint8_t TSimAdapter::Outputs() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->outputs;
}

uint8_t TSimAdapter::Directions() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->directions;
}
