// What standard error is. A terminal gets the messages with their colour
// sequences, and counters whose carriage return lets them update one line;
// a file or a pipe gets the plain text of the log instead, in whole lines (a
// line given in pieces once it ends, each message on a line of its own), and
// at most one counter line every 10 seconds, the others dropped. Every
// message is written to each stream whole, under the log's lock, so the
// messages of several threads never meet within a line.
#ifndef __KALDEN_CORE_TERMINAL_H__
#define __KALDEN_CORE_TERMINAL_H__

namespace TORVEL {

// Whether standard error is a terminal: decided once at start-up, from the
// descriptor, by __setFailureHandlers (or by the first call).
bool stderrIsTerminal();
// Overrides that decision (tests, which capture standard error in a file).
void setStderrTerminal(bool B_terminal);

} // namespace TORVEL

#endif
