#pragma once
// A front end and a beeper that show and play nothing, for benchmarks that drive the session.
#include "Beep.h"
#include "ProgrammerSession.h"

namespace benchsupport {

class QuietFrontEnd final : public tarn::IProgrammerFrontEnd {
public:
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void StepProgress() override {}
    void SetChipIDCaption(const std::string&) override {}
    void AppendLogLine(const std::string& line) override { last = line; }
    void SetAdapterStatus(const std::string&) override {}
    void ShowReadData(const std::vector<uint8_t>&, bool) override {}
    void ShowWriteImage(const std::vector<uint8_t>&, const std::string&, bool) override {}
    std::string last;  // the last log line
};

class SilentBeeper final : public tarn::IBeeper {
public:
    void Beep(uint32_t, uint32_t) override {}
    void Pause(uint32_t) override {}
};

}  // namespace benchsupport
