#include "SendHistory.h"

#include "Settings.h"

#include <QSettings>

#include <algorithm>

namespace tavrel {

namespace {

const char* const kGroup = "SendHistory";

void Trim(std::vector<TSentInput>& entries)
{
    std::erase_if(entries, [](const TSentInput& e) { return e.Text.isEmpty(); });
    if (entries.size() > static_cast<size_t>(TSendHistory::kLimit))
        entries.erase(entries.begin(), entries.end() - TSendHistory::kLimit);
}

}  // namespace

void TSendHistory::Add(const TSentInput& input)
{
    pos_ = -1;
    if (input.Text.isEmpty())
        return;
    std::erase(entries_, input);
    entries_.push_back(input);
    Trim(entries_);
}

std::optional<TSentInput> TSendHistory::Older(const TSentInput& current)
{
    if (pos_ >= 0 && !(current == entries_[static_cast<size_t>(pos_)]))
        pos_ = -1;  // edited: that text is the new draft
    if (pos_ < 0) {
        if (entries_.empty())
            return std::nullopt;
        draft_ = current;
        pos_ = static_cast<int>(entries_.size()) - 1;
        return entries_[static_cast<size_t>(pos_)];
    }
    if (pos_ == 0)
        return std::nullopt;
    return entries_[static_cast<size_t>(--pos_)];
}

std::optional<TSentInput> TSendHistory::Newer(const TSentInput& current)
{
    if (pos_ < 0)
        return std::nullopt;
    if (!(current == entries_[static_cast<size_t>(pos_)])) {
        pos_ = -1;
        return std::nullopt;
    }
    if (pos_ == static_cast<int>(entries_.size()) - 1) {
        pos_ = -1;
        return draft_;
    }
    return entries_[static_cast<size_t>(++pos_)];
}

void TSendHistory::SetEntries(std::vector<TSentInput> entries)
{
    Trim(entries);
    entries_ = std::move(entries);
    pos_ = -1;
}

std::vector<TSentInput> ReadSendHistory(QSettings& store)
{
    std::vector<TSentInput> entries;
    const int count = store.beginReadArray(QLatin1String(kGroup));
    // Only the newest ones are kept anyway; a damaged size cannot make us read for ever.
    const int first = std::max(0, count - TSendHistory::kLimit);
    for (int i = first; i < count; ++i) {
        store.setArrayIndex(i);
        const QVariant text = store.value(QStringLiteral("Text"));
        if (!text.isValid())
            continue;
        entries.push_back({StoredString(text), store.value(QStringLiteral("Hex")).toInt() != 0});
    }
    store.endArray();
    return entries;
}

void WriteSendHistory(QSettings& store, const std::vector<TSentInput>& entries)
{
    WriteStoredArray(store, kGroup, entries.size(), [&](size_t i) {
        store.setValue(QStringLiteral("Text"), entries[i].Text);
        store.setValue(QStringLiteral("Hex"), entries[i].Hex ? 1 : 0);
    });
}

}  // namespace tavrel
