#include "app.h"

int main() {
  tsedit::installSignalHandlers();
  int exitCode = 0;
  int signal = 0;
  {
    tsedit::Session session(0, 1);
    exitCode = session.run();
    signal = session.endingSignal();
  } // the terminal is back in its first state here
  tsedit::endBySignal(signal);
  return exitCode;
}
