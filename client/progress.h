// The progress bar on standard error while an export or import goes on: done of total, rate,
// time left, fitted to the terminal's width and redrawn when the terminal is resized. It is
// shown only when standard error is a terminal; lines printed while it is shown go above it.
#ifndef ZARVO_CLIENT_PROGRESS_H_
#define ZARVO_CLIENT_PROGRESS_H_

#include <cstddef>
#include <string>

namespace client {

// Starts the bar for `total` steps (none when `total` is 0 or standard error is no terminal).
void BeginProgress(size_t total);
// One more step done, or `done` steps done; the bar is redrawn.
void StepProgress();
void SetProgress(size_t done);
size_t ProgressDone();
// Removes the bar.
void EndProgress();

// The bar for reading `totalBytes` of input into a database, message by message (add --mbox):
// bytes read of the total, and how many messages were stored. Shown as BeginProgress shows its
// bar; EndProgress removes it.
void BeginByteProgress(size_t totalBytes);
// `bytes` read so far and `stored` messages stored; the bar is redrawn when it was last drawn
// a tenth of a second ago or more, or all is read.
void SetByteProgress(size_t bytes, size_t stored);

// Prints `line` and a line feed to standard error above the bar, its control characters
// escaped (client/visible_text.h): a subject in a log line cannot drive the terminal.
void PrintAboveProgress(const std::string& line);

// Prints `line` and a line feed to standard output and flushes it; when standard output is
// the terminal the bar is drawn on, above the bar.
void PrintOutputAboveProgress(const std::string& line);

// The bar's text for `columns` columns: "[####....] 12 of 300  450/s  0:01 left", the bar
// part shorter on a narrow terminal and left out when fewer than ten columns remain for it,
// then the text cut; never more than columns - 1 characters, so the terminal never wraps it.
std::string ProgressLine(size_t done, size_t total, double seconds, int columns);

// The same for bytes read: "[####....] 1200 stored  45.0 of 150.0 MB  300/s  0:12 left", the
// rate in messages, the time left from the bytes still to read.
std::string ByteProgressLine(size_t bytes, size_t totalBytes, size_t stored, double seconds,
                             int columns);

// The terminal's width: TIOCGWINSZ on standard error, else $COLUMNS, else 80.
int TerminalColumns();

}  // namespace client

#endif  // ZARVO_CLIENT_PROGRESS_H_
