#pragma once
// What a programmer object uses of its window: the progress bar and the signature label.
#include <string>

class IISPOwner {
public:
    virtual ~IISPOwner() = default;
    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void StepProgress() = 0;  // position + 1
    virtual void SetChipIDCaption(const std::string& text) = 0;
};
