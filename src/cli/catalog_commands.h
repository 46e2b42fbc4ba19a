#pragma once

#include <QStringList>

namespace venquil::cli {

// venquil-cli catalog [LEVEL...] [--links]: the entries below a level, or the page links of
// every book under it. Returns the exit status; throws UsageError.
int run_catalog(const QStringList& args);

// venquil-cli search WORDS... [--links] [--all]: the desktop search's matches.
int run_search(const QStringList& args);

}  // namespace venquil::cli
