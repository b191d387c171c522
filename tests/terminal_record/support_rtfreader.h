#pragma once
// Reads an RTF file back through an independent reader (unrtf --html) and returns its text as
// runs of one colour, paragraphs as '\n', so tests see what another program makes of the file.
#include "RtfExport.h"

#include <QColor>
#include <QString>

#include <string>

namespace tavrel::testing {

// When unrtf cannot be run or its output not understood: one run holding the reason, no colour.
QList<TextRun> ReadRtfRuns(const QString& fileName);

// The colours of the display and of the header, as a reader gives them back.
inline const QColor kBlack(0, 0, 0);
inline const QColor kGreen(0, 128, 0);
inline const QColor kSkyBlue(166, 202, 240);
inline const QColor kBlue(0, 0, 255);
inline const QColor kFuchsia(255, 0, 255);
inline const QColor kGrey(128, 128, 128);

// The runs as "[#rrggbb]text|...", for failure messages.
std::string Describe(const QList<TextRun>& runs);

// The runs' text in one string.
QString RunsText(const QList<TextRun>& runs);

// Makes sure a QApplication exists (offscreen in the tests); several tests of one binary share it.
void EnsureApplication();

}  // namespace tavrel::testing
