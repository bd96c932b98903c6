#include "app.h"

int main() {
  tsedit::prepareProcess();
  int exitCode = 0;
  int signal = 0;
  {
    tsedit::Session session(tsedit::standardConsole());
    exitCode = session.run();
    signal = session.endingSignal();
  } // the terminal is back in its first state here
  tsedit::endBySignal(signal);
  return exitCode;
}
