#pragma once

#include <QStringList>

namespace venquil::cli {

// venquil-cli token set | status | clear: the token the desktop program stores. set reads it
// from stdin only: an argument is visible to every user in the process list.
int run_token(const QStringList& args);

}  // namespace venquil::cli
