// Stopping a long run between two notes or files. While interrupts are caught, a first
// SIGINT, SIGTERM or SIGHUP (a dropped terminal) only raises a flag; the export's selection
// scan and the import's file loop ask it before they hand out the next note or file, so the
// one under way always finishes: no half message file, no temporary file, every note of the
// database stored whole. A second one ends the run at once, for a note or file that never
// finishes: the files the platform made for it and had not finished are removed first; so
// does the first one when the note or file under way has not finished within the stop wait
// (ZARVO_STOP_WAIT seconds, default 60; 0 waits as long as it takes), so that a single
// SIGTERM (`timeout`, `kill`) stops a run whose file never finishes.
#ifndef ZARVO_CLIENT_INTERRUPT_H_
#define ZARVO_CLIENT_INTERRUPT_H_

namespace client {

// Exit status of a run stopped by SIGHUP (128 + its number); SIGINT and SIGTERM give
// ExitInterrupted (130).
constexpr int ExitHungUp = 129;

// Seconds the note or file under way may take after the first interrupt.
constexpr unsigned DefaultStopWait = 60;

// From now on SIGINT, SIGTERM and SIGHUP set the flag instead of ending the process, and say
// so on standard error. System calls under way are restarted (SA_RESTART), so the current
// note's file and database work do not fail on EINTR. The second of them removes the
// platform's unfinished files and ends the process with InterruptedExitStatus().
void CatchInterrupts();
// Whether one of them arrived since CatchInterrupts.
bool Interrupted();
// The exit status of a run stopped by the first of them: ExitHungUp for SIGHUP,
// ExitInterrupted otherwise.
int InterruptedExitStatus();

}  // namespace client

#endif  // ZARVO_CLIENT_INTERRUPT_H_
