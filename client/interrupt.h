// Stopping a long run between two notes or files. While interrupts are caught, SIGINT and
// SIGTERM only raise a flag; the export's selection scan and the import's file loop ask it
// before they hand out the next note or file, so the one under way always finishes: no half
// message file, no temporary file, every note of the database stored whole.
#ifndef ZARVO_CLIENT_INTERRUPT_H_
#define ZARVO_CLIENT_INTERRUPT_H_

namespace client {

// From now on SIGINT and SIGTERM set the flag instead of ending the process. System calls
// under way are restarted (SA_RESTART), so the current note's file and database work do not
// fail on EINTR.
void CatchInterrupts();
// Whether SIGINT or SIGTERM arrived since CatchInterrupts.
bool Interrupted();

}  // namespace client

#endif  // ZARVO_CLIENT_INTERRUPT_H_
