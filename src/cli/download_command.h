#pragma once

#include <QStringList>

namespace venquil::cli {

// venquil-cli download [-d DIR] [-i FILE|-] [-o FILE] [-j N] [LINK...]: the links downloaded
// as the desktop program's batch does. Returns the exit status; throws UsageError.
int run_download(const QStringList& args);

}  // namespace venquil::cli
