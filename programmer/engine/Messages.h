#pragma once
// The programmer's modal message box, as a seam: the window shows a real box, tests record,
// the command line prints to standard error.
#include <functional>
#include <string>

namespace tarn {

// withOwner: the box belongs to the main window (only a few boxes do; most have no owner window).
using MessageHandler =
    std::function<void(const std::string& text, const std::string& caption, bool withOwner)>;

void ShowMessage(const std::string& text, const std::string& caption = std::string(),
                 bool withOwner = false);
// An empty handler restores the default, which writes the text to standard error.
void SetMessageHandler(MessageHandler handler);

}  // namespace tarn
