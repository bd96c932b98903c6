// The notice on standard error: gathered as the console's output is, and sent in one write that
// waits, and answers a signal, as the console's does.

#include "console_io.h"
#include "services.h"
#include "system.h"

namespace tsedit {

void showNotice(const Notice &notice) {
  Output error(sys::standardError());
  error.put(notice.before);
  error.putName(notice.given);
  error.put(notice.after);
  error.flush();
}

} // namespace tsedit
