#pragma once
// Records the terminal's message boxes and restores the shared options around each test.
#include "Codec.h"
#include "TermShared.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tavrel::Options = tavrel::TerminalOptions();
        tavrel::CheckSettings = tavrel::TCheckSettings();
        tavrel::SetMessageHandler([this](const QString& text, const QString& caption) {
            messages.append(text);
            captions.append(caption);
        });
    }
    void TearDown() override
    {
        tavrel::SetMessageHandler({});
        tavrel::Options = tavrel::TerminalOptions();
        tavrel::CheckSettings = tavrel::TCheckSettings();
    }
    QStringList messages;
    QStringList captions;
};

inline tavrel::ByteRun Bytes(std::initializer_list<int> values)
{
    tavrel::ByteRun r;
    for (int v : values)
        r.push_back(static_cast<uint8_t>(v));
    return r;
}

inline tavrel::ByteRun Text(const std::string& s) { return tavrel::ByteRun(s.begin(), s.end()); }
