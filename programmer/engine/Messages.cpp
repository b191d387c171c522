#include "Messages.h"

#include <cstdio>
#include <mutex>

namespace tarn {
namespace {
std::mutex g_mutex;
MessageHandler g_handler;
}  // namespace

void ShowMessage(const std::string& text, const std::string& caption, bool withOwner)
{
    MessageHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_handler;
    }
    if (handler) {
        handler(text, caption, withOwner);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

void SetMessageHandler(MessageHandler handler)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = std::move(handler);
}

}  // namespace tarn
