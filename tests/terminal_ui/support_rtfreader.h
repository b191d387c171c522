#pragma once
// Reads an RTF file back through an independent reader (unrtf --html) and returns its text as
// runs of one colour, paragraphs as '\n', so tests see what another program makes of the file.
#include "RtfExport.h"

#include <QString>

namespace tavrel::testing {

// When unrtf cannot be run or its output not understood: one run holding the reason, no colour.
QList<TextRun> ReadRtfRuns(const QString& fileName);

// The runs' text in one string.
QString RunsText(const QList<TextRun>& runs);

// Makes sure a QApplication exists (offscreen in the tests); several tests of one binary share it.
void EnsureApplication();

}  // namespace tavrel::testing
