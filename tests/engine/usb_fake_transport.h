#pragma once
// A USB transport without USB: each OUT packet is executed by an adapter model, the answers queue
// up in the adapter the way the chip holds them for the IN endpoint, and the faults of a real bus
// can be injected (errors, short and late answers, unplugging, hot-plug with and without events).
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CH341Usb.h"

class FakeUsbTransport final : public ch341::IUsbTransport {
public:
    using Execute = std::function<bool(const uint8_t* packet, size_t length, std::vector<uint8_t>& samples)>;
    explicit FakeUsbTransport(Execute execute) : execute_(std::move(execute)) {}

    // --- the bench ---
    bool keepOuts = true;  // off for long runs
    bool hotplugSupported = true;
    bool eventsCome = true;  // false: a container without udev
    std::deque<ch341::UsbResult> openResults;  // consumed by Open before the usual answer
    // Faults for the next exchange.
    bool failOut = false;       // the OUT transfer fails, nothing is executed
    size_t outShortBy = 0;      // the OUT transfer stops this many bytes early
    int failInAt = -1;          // that IN transfer fails; its packet stays in the adapter
    bool shortAnswer = false;   // the first answer lacks its last sample
    bool lateAnswer = false;    // the last answer comes only after the exchange gave up
    // The faults above hit the OUT transfer after this many more (a run's later exchange).
    size_t outsBeforeFault = 0;
    // The adapter is pulled out after this many more OUT transfers (-1: never).
    int unplugAfterOuts = -1;

    void Plug()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++attached_;
        if (eventsCome) events_.push_back(ch341::kStatusArrived);
        cv_.notify_all();
    }
    void Unplug()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (attached_ > 0) --attached_;
        open_ = false;
        Forget();
        if (eventsCome) events_.push_back(ch341::kStatusRemoved);
        cv_.notify_all();
    }
    void SetAttached(int count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        attached_ = count;
    }

    // --- what happened ---
    struct Record {
        std::vector<std::vector<uint8_t>> outs;  // bytes of every OUT transfer
        size_t exchanges = 0, inTransfers = 0, cancels = 0, staleReads = 0, opens = 0;
        size_t submittedOuts = 0, mostOutsInFlight = 0;  // a run's queued OUT transfers
        size_t callsInsideCallback = 0;
    };
    Record Recorded()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return record_;
    }
    size_t HeldAnswers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size() + late_.size();
    }
    bool InsideCallback()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return insideCallback_ && std::this_thread::get_id() == callbackThread_;
    }

    // --- IUsbTransport ---
    int CountAdapters() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        return attached_;
    }

    ch341::UsbResult Open(uint32_t index) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        ++record_.opens;
        if (!openResults.empty()) {
            const ch341::UsbResult result = openResults.front();
            openResults.pop_front();
            if (result != ch341::UsbResult::Ok) return result;
        }
        if (static_cast<int>(index) >= attached_) return ch341::UsbResult::NotFound;
        open_ = true;
        return ch341::UsbResult::Ok;
    }

    void Close() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        open_ = false;
    }

    void Exchange(const uint8_t* out, size_t outLength, size_t inCount, std::chrono::milliseconds,
                  ch341::TransferOutcome& outResult,
                  std::vector<ch341::TransferOutcome>& inResults) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        ++record_.exchanges;
        if (keepOuts) record_.outs.emplace_back(out, out + outLength);
        record_.inTransfers += inCount;
        outResult = ch341::TransferOutcome{};
        inResults.assign(inCount, ch341::TransferOutcome{});
        if (!open_) {
            outResult.result = ch341::UsbResult::NoDevice;
            for (auto& in : inResults) in.result = ch341::UsbResult::NoDevice;
            return;
        }
        outResult = ExecuteOut(out, outLength);
        for (size_t i = 0; i < inCount; ++i) {
            auto& in = inResults[i];
            if (static_cast<int>(i) == failInAt) {
                in.result = ch341::UsbResult::Error;
                continue;
            }
            if (held_.empty()) {
                in.result = ch341::UsbResult::TimedOut;  // still in flight
                continue;
            }
            in.result = ch341::UsbResult::Ok;
            in.length = held_.front().size();
            std::copy(held_.front().begin(), held_.front().end(), in.data);
            held_.pop_front();
        }
        failInAt = -1;
    }

    ch341::UsbResult Submit(bool in, const uint8_t* data, size_t length, uint64_t tag) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        if (!open_) return ch341::UsbResult::NoDevice;
        if (in) {
            ++record_.inTransfers;
            queuedIns_.push_back(tag);
            return ch341::UsbResult::Ok;
        }
        ++record_.submittedOuts;
        if (keepOuts) record_.outs.emplace_back(data, data + length);
        // The adapter takes the packets as they come; they wait for nothing but the bus.
        ch341::IUsbTransport::Completion c;
        c.tag = tag;
        c.outcome = ExecuteOut(data, length);
        finishedOuts_.push_back(c);
        record_.mostOutsInFlight = std::max(record_.mostOutsInFlight, ++outsInFlight_);
        return ch341::UsbResult::Ok;
    }

    void Reap(std::chrono::milliseconds, std::vector<ch341::IUsbTransport::Completion>& done) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        for (auto& c : finishedOuts_) {
            if (!open_) c.outcome = {ch341::UsbResult::NoDevice};
            done.push_back(c);
            --outsInFlight_;
        }
        finishedOuts_.clear();
        // An IN transfer completes with the next answer the adapter holds; without one it stays
        // in flight, and the host's wait runs out.
        while (!queuedIns_.empty() && (!held_.empty() || !open_)) {
            ch341::IUsbTransport::Completion c;
            c.tag = queuedIns_.front();
            queuedIns_.pop_front();
            if (open_) {
                c.outcome.result = ch341::UsbResult::Ok;
                c.outcome.length = held_.front().size();
                std::copy(held_.front().begin(), held_.front().end(), c.outcome.data);
                held_.pop_front();
            } else {
                c.outcome.result = ch341::UsbResult::NoDevice;
            }
            done.push_back(c);
        }
    }

    void CancelAll() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        ++record_.cancels;
        queuedIns_.clear();
        finishedOuts_.clear();
        outsInFlight_ = 0;
        // The adapter answers just after the host gave up waiting.
        for (auto& answer : late_) held_.push_back(std::move(answer));
        late_.clear();
        lateFromNow_ = false;
    }

    int ReadStale(uint8_t* buffer, size_t capacity, std::chrono::milliseconds) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        ++record_.staleReads;
        if (!open_) return -1;
        if (held_.empty()) return 0;
        const size_t n = std::min(capacity, held_.front().size());
        std::copy(held_.front().begin(), held_.front().begin() + n, buffer);
        held_.pop_front();
        return static_cast<int>(n);
    }

    bool StartHotplug(std::function<void(uint32_t)> sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        if (!hotplugSupported) return false;
        sink_ = std::move(sink);
        events_.clear();
        return true;
    }

    void HandleEvents(std::chrono::milliseconds timeout) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Touch();
        cv_.wait_for(lock, timeout, [this] { return woken_ || !events_.empty(); });
        woken_ = false;
        while (!events_.empty() && sink_) {
            const uint32_t status = events_.front();
            events_.pop_front();
            insideCallback_ = true;
            callbackThread_ = std::this_thread::get_id();
            lock.unlock();
            sink_(status);
            lock.lock();
            insideCallback_ = false;
        }
    }

    void WakeEvents() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }

    void StopHotplug() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Touch();
        sink_ = nullptr;
    }

private:
    // One OUT transfer reaching the adapter, with the faults it was given; the answers wait for
    // IN transfers.
    ch341::TransferOutcome ExecuteOut(const uint8_t* out, size_t outLength)
    {
        ch341::TransferOutcome result;
        if (unplugAfterOuts == 0) {
            unplugAfterOuts = -1;
            if (attached_ > 0) --attached_;
            open_ = false;
            Forget();
        } else if (unplugAfterOuts > 0) {
            --unplugAfterOuts;
        }
        if (!open_) {
            result.result = ch341::UsbResult::NoDevice;
            return result;
        }
        const bool faulty = outsBeforeFault == 0;
        if (!faulty) --outsBeforeFault;
        if (faulty && failOut) {
            failOut = false;
            result.result = ch341::UsbResult::Error;
            return result;
        }
        const size_t sent = outLength - (faulty ? std::min(outLength, outShortBy) : 0);
        if (faulty) outShortBy = 0;
        result.result = ch341::UsbResult::Ok;
        result.length = sent;
        std::vector<std::vector<uint8_t>> answers;
        for (size_t at = 0; at < sent; at += ch341::kPacketSize) {
            std::vector<uint8_t> samples;
            if (!execute_(out + at, std::min(ch341::kPacketSize, sent - at), samples)) break;
            if (!samples.empty()) answers.push_back(std::move(samples));
        }
        if (faulty && shortAnswer && !answers.empty()) {
            answers.front().pop_back();
            shortAnswer = false;
        }
        if (faulty && lateAnswer && !answers.empty()) {
            late_.push_back(std::move(answers.back()));
            answers.pop_back();
            lateAnswer = false;
            lateFromNow_ = true;
            for (auto& answer : answers) held_.push_back(std::move(answer));
            return result;
        }
        // The adapter answers in order: behind a late answer every later one is late too.
        for (auto& answer : answers) {
            if (lateFromNow_) late_.push_back(std::move(answer));
            else held_.push_back(std::move(answer));
        }
        return result;
    }

    // Without power the adapter loses the answers it held.
    void Forget()
    {
        held_.clear();
        late_.clear();
        lateFromNow_ = false;
    }

    // Any transport call made from inside the hot-plug callback is a fault of the library.
    void Touch()
    {
        if (insideCallback_ && std::this_thread::get_id() == callbackThread_)
            ++record_.callsInsideCallback;
    }

    Execute execute_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int attached_ = 1;
    bool open_ = false;
    std::deque<std::vector<uint8_t>> held_;  // answers waiting at the IN endpoint
    std::vector<std::vector<uint8_t>> late_;
    bool lateFromNow_ = false;
    std::deque<uint64_t> queuedIns_;  // a run's IN transfers in flight
    std::vector<ch341::IUsbTransport::Completion> finishedOuts_;
    size_t outsInFlight_ = 0;
    std::deque<uint32_t> events_;
    std::function<void(uint32_t)> sink_;
    bool woken_ = false;
    bool insideCallback_ = false;
    std::thread::id callbackThread_;
    Record record_;
};
