#pragma once
// The inputs sent from the input box, newest last, for Up and Down to walk through. Kept between
// runs in the settings store (group "SendHistory"), not in the registry-file export: it is a record
// of work, not configuration.
#include <QString>

#include <optional>
#include <vector>

class QSettings;

namespace tavrel {

// One sent input: the box's text as typed and the input mode it was read in.
struct TSentInput {
    QString Text;
    bool Hex = false;
    bool operator==(const TSentInput& other) const = default;
};

class TSendHistory {
public:
    static constexpr int kLimit = 100;

    // A sent input becomes the newest; an equal earlier entry moves up rather than repeating, and
    // the oldest beyond kLimit go. Empty texts are not kept. Ends any walk.
    void Add(const TSentInput& input);

    // One step back (Up). current is what the box holds: on the first step it is kept as the draft
    // that walking forward past the newest entry gives back, and when it differs from the entry
    // last shown (the user edited it) the walk starts again from the newest with it as the draft.
    // Nothing (stay) when there is no older entry.
    std::optional<TSentInput> Older(const TSentInput& current);
    // One step forward (Down); past the newest, the draft. Nothing when not walking, or when the
    // shown entry was edited (the edit stays in the box).
    std::optional<TSentInput> Newer(const TSentInput& current);
    bool Walking() const { return pos_ >= 0; }

    // Oldest first.
    const std::vector<TSentInput>& Entries() const { return entries_; }
    // Replaces the entries (loading), keeping the newest kLimit of the non-empty ones.
    void SetEntries(std::vector<TSentInput> entries);

private:
    std::vector<TSentInput> entries_;
    int pos_ = -1;  // index of the entry shown while walking, -1 when not walking
    TSentInput draft_;
};

// Array "SendHistory" of the store: Text and Hex (1/0) per entry, oldest first. A missing or damaged
// entry is skipped.
std::vector<TSentInput> ReadSendHistory(QSettings& store);
void WriteSendHistory(QSettings& store, const std::vector<TSentInput>& entries);

}  // namespace tavrel
